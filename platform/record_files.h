#pragma once
// Files the console writes records into: an appending log that takes lines
// whole, and a file replaced only once complete. Both refuse a path that
// names anything but a regular file (a FIFO, a device), and neither
// reports success for bytes the system did not take.

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An appending file of lines, written through at every Write, so that a
// crash loses at most the batch being written.
class LineFile {
public:
    LineFile() = default;
    ~LineFile() { Close(); }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    // Opens (or creates) the file at path (bytes of the file-name encoding)
    // for appending. A new or empty file gets `firstLine`; a file whose
    // last line was cut off gets a line end first. Empty on success, else
    // the reason.
    std::string Open(const std::string &path, std::string_view firstLine);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Lines wait here until Write.
    std::string &Pending() { return pending_; }
    // Writes the pending lines. A line reaches the file whole or not at
    // all: after a short write the file is cut back to its last whole line.
    // On failure the file is closed and the reason returned; empty on
    // success.
    std::string Write();
    // Whether the path still names the open file (not deleted, moved or
    // replaced); when not, the file is closed and the reason returned.
    std::string CheckPath();

private:
    int fd_ = -1;
    std::string path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::string pending_;
};

// A file written under a temporary name in its folder that takes its name
// only when Commit finds every byte written: a failure or a Cancel leaves
// no partial file and a file of that name untouched.
class ReplaceFile {
public:
    explicit ReplaceFile(const QString &path);
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile &) = delete;
    ReplaceFile &operator=(const ReplaceFile &) = delete;

    // Empty on success, else the reason.
    QString Open();
    // All of it, or false with the reason in Error().
    bool Write(const char *data, qint64 size);
    // Empty once the file has its name, else the reason.
    QString Commit();
    void Cancel();
    QString Error() const;

private:
    QSaveFile file_;
    QString error_;
};

} // namespace platform
