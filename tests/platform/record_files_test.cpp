// The files records go into: the capture log's appending line file and the
// export's file that takes its name only when complete, against the faults
// of a disk: full, the file deleted or replaced, a FIFO or device there.
#include "platform/record_files.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/record_files_test.XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

using FullAt = testsupport::FileSizeLimit;

const std::string kHeader = "Direction,Time\r\n";

} // namespace

TEST(LineFile, FirstLineOnlyInANewOrEmptyFile)
{
    TempDir dir;
    const std::string path = dir.path + "/log.csv";
    {
        platform::LineFile log;
        ASSERT_EQ(log.Open(path, kHeader), "");
        log.Pending() = "TX,a\r\n";
        ASSERT_EQ(log.Write(), "");
        // Written through at once: another reader sees it before the log closes.
        EXPECT_EQ(ReadAll(path), kHeader + "TX,a\r\n");
    }
    {
        platform::LineFile log;
        ASSERT_EQ(log.Open(path, kHeader), "");
        log.Pending() = "RX,b\r\n";
        ASSERT_EQ(log.Write(), "");
    }
    EXPECT_EQ(ReadAll(path), kHeader + "TX,a\r\nRX,b\r\n");
    WriteAll(path, "");
    platform::LineFile log;
    ASSERT_EQ(log.Open(path, kHeader), "");
    EXPECT_EQ(ReadAll(path), kHeader);
}

TEST(LineFile, FilesThatCannotBeLogsAreRefused)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path + "/null-link";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir.path, "it is a folder, not a file"},
        {fifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {link, "it is not a regular file"},
        {dir.path + "/missing/log.csv", "No such file or directory"},
    };
    for (const auto &[path, reason] : cases) {
        platform::LineFile log;
        EXPECT_EQ(log.Open(path, kHeader), reason) << path;
        EXPECT_FALSE(log.IsOpen());
    }
}

// A disk that fills up mid-batch: the log closes with the system's reason,
// and the file ends with the last line that made it whole, so that the
// next log appended to it starts on a line of its own.
TEST(LineFile, AFullDiskLeavesOnlyWholeLines)
{
    const std::string lines = "RX,1,01 0A 00 30 31\r\nRX,2,01 0A 00 30 32\r\nRX,3,01 0A 00 30 33\r\n";
    const std::size_t line = lines.size() / 3;
    struct Case {
        const char *name;
        std::size_t room; // bytes the disk takes after the header
        std::size_t kept; // whole lines of the batch left in the file
    };
    const Case cases[] = {
        {"nothing fits", 0, 0},
        {"within the first line", 5, 0},
        {"the first line exactly", line, 1},
        {"within the third line", 2 * line + 7, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/log.csv";
        platform::LineFile log;
        ASSERT_EQ(log.Open(path, kHeader), "");
        std::string reason;
        {
            FullAt full(kHeader.size() + c.room);
            log.Pending() = lines;
            reason = log.Write();
        }
        EXPECT_EQ(reason, "File too large");
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(ReadAll(path), kHeader + lines.substr(0, c.kept * line));
        log.Pending() = "more";
        EXPECT_EQ(log.Write(), ""); // a closed log takes nothing and fails no more
        ASSERT_EQ(log.Open(path, kHeader), "");
        log.Pending() = "TX,4\r\n";
        ASSERT_EQ(log.Write(), "");
        EXPECT_EQ(ReadAll(path), kHeader + lines.substr(0, c.kept * line) + "TX,4\r\n");
    }
}

// A file whose last line was cut by someone else gets a line end before
// the first new line.
TEST(LineFile, ACutLastLineIsEndedBeforeAppending)
{
    TempDir dir;
    const std::string path = dir.path + "/log.csv";
    WriteAll(path, kHeader + "RX,1,01 0A 00 3");
    platform::LineFile log;
    ASSERT_EQ(log.Open(path, kHeader), "");
    log.Pending() = "RX,2\r\n";
    ASSERT_EQ(log.Write(), "");
    EXPECT_EQ(ReadAll(path), kHeader + "RX,1,01 0A 00 3\r\nRX,2\r\n");
}

// The path must go on naming the open file: deleted, moved away, its
// folder gone or another file in its place, the log says so and closes.
TEST(LineFile, APathThatNoLongerNamesTheFileIsFound)
{
    struct Case {
        const char *name;
        void (*change)(const std::string &folder, const std::string &path);
        std::string reason; // empty: still the file
    };
    const Case cases[] = {
        {"untouched", [](const std::string &, const std::string &) {}, ""},
        {"appended to by another", [](const std::string &, const std::string &p) {
             std::ofstream(p, std::ios::app) << "x\r\n";
         }, ""},
        {"deleted", [](const std::string &, const std::string &p) { std::filesystem::remove(p); },
         "the file or its folder was deleted or renamed"},
        {"renamed", [](const std::string &, const std::string &p) { std::filesystem::rename(p, p + ".old"); },
         "the file or its folder was deleted or renamed"},
        {"folder deleted", [](const std::string &f, const std::string &) { std::filesystem::remove_all(f); },
         "the file or its folder was deleted or renamed"},
        {"replaced", [](const std::string &, const std::string &p) {
             std::filesystem::remove(p);
             WriteAll(p, "new\r\n");
         }, "another file has taken its name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.path + "/logs";
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/log.csv";
        platform::LineFile log;
        ASSERT_EQ(log.Open(path, kHeader), "");
        c.change(folder, path);
        EXPECT_EQ(log.CheckPath(), c.reason);
        EXPECT_EQ(log.IsOpen(), c.reason.empty());
    }
}

// The export: a complete file or none. On a disk that fills up, small
// exports (which fit in the file's buffer and reach the disk only when
// committed) and large ones alike leave no file of theirs and an existing
// file of that name as it was.
TEST(ReplaceFile, AFullDiskLeavesNoFileAndTheOldOneUntouched)
{
    struct Case {
        const char *name;
        std::size_t size;
        bool existing;
        rlim_t limit; // 0: room enough
    };
    const Case cases[] = {
        {"small, room enough", 500, false, 0},
        {"small, room enough, over a file", 500, true, 0},
        {"small, disk full", 500, false, 100},
        {"small, disk full, over a file", 500, true, 100},
        {"large, disk full", 3 << 20, false, 1 << 20},
        {"large, disk full, over a file", 3 << 20, true, 1 << 20},
        {"disk already full", 500, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/rows.csv";
        if (c.existing)
            WriteAll(path, "old\n");
        const std::vector<std::string> before = Names(dir.path);
        const std::string text(c.size, 'x');
        QString failure;
        {
            std::unique_ptr<FullAt> full;
            if (c.limit > 0)
                full = std::make_unique<FullAt>(c.limit);
            platform::ReplaceFile file(QString::fromStdString(path));
            failure = file.Open();
            // Written in pieces as the export does.
            for (std::size_t at = 0; failure.isEmpty() && at < text.size(); at += 1 << 20) {
                const std::size_t n = std::min<std::size_t>(1 << 20, text.size() - at);
                if (!file.Write(text.data() + at, qint64(n)))
                    failure = file.Error();
            }
            if (failure.isEmpty())
                failure = file.Commit();
        }
        if (c.limit == 0) {
            EXPECT_EQ(failure.toStdString(), "");
            EXPECT_EQ(ReadAll(path), text);
            EXPECT_EQ(Names(dir.path), std::vector<std::string>{"rows.csv"});
            continue;
        }
        EXPECT_EQ(failure.toStdString(), "File too large");
        EXPECT_EQ(Names(dir.path), before);
        if (c.existing) {
            EXPECT_EQ(ReadAll(path), "old\n");
        }
    }
}

// A name that belongs to a FIFO, a device or a folder is never replaced by
// a regular file.
TEST(ReplaceFile, OnlyARegularFileIsReplaced)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir.path + "/device";
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    const std::string folder = dir.path + "/folder";
    std::filesystem::create_directory(folder);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "it is not a regular file"},
        {device, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {folder, "it is a folder, not a file"},
    };
    for (const auto &[path, reason] : cases) {
        SCOPED_TRACE(path);
        const auto type = std::filesystem::symlink_status(path).type();
        {
            platform::ReplaceFile file(QString::fromStdString(path));
            EXPECT_EQ(file.Open().toStdString(), reason);
            EXPECT_FALSE(file.Write("x", 1));
            EXPECT_EQ(file.Commit().toStdString(), reason);
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
    }
    EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"device", "fifo", "folder"}));
}

// Cancelled, or given up without a commit: nothing is left behind.
TEST(ReplaceFile, ACancelLeavesNothing)
{
    TempDir dir;
    const std::string path = dir.path + "/rows.csv";
    WriteAll(path, "old\n");
    for (const bool cancel : {true, false}) {
        platform::ReplaceFile file(QString::fromStdString(path));
        ASSERT_EQ(file.Open(), QString());
        ASSERT_TRUE(file.Write("new\n", 4));
        if (cancel)
            file.Cancel();
    }
    EXPECT_EQ(ReadAll(path), "old\n");
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{"rows.csv"});
}

// The same on a real file system that fills up (a 64 KiB tmpfs), where
// the system says "No space left on device"; skipped where no file system
// can be mounted.
TEST(RecordFiles, ARealFullDisk)
{
    TempDir dir;
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path};
    const std::string old = dir.path + "/rows.csv";
    WriteAll(old, "old\n");
    const std::string log = dir.path + "/log.csv";
    platform::LineFile logFile;
    ASSERT_EQ(logFile.Open(log, kHeader), "");
    // Fill the rest of the disk.
    {
        std::ofstream filler(dir.path + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }
    const std::string line = "RX,2026-12-16 03:41:07.131733,30.112,CRC OK,6,01 06 00 10 D6 25\r\n";
    std::string reason;
    for (int i = 0; i < 1000 && reason.empty(); ++i) {
        logFile.Pending() = line + line + line;
        reason = logFile.Write();
    }
    EXPECT_EQ(reason, "No space left on device");
    const std::string logged = ReadAll(log);
    ASSERT_GE(logged.size(), kHeader.size());
    EXPECT_EQ((logged.size() - kHeader.size()) % line.size(), 0u) << "a cut line";

    platform::ReplaceFile file(QString::fromStdString(old));
    QString failure = file.Open();
    if (failure.isEmpty() && !file.Write(std::string(300, 'x').data(), 300))
        failure = file.Error();
    if (failure.isEmpty())
        failure = file.Commit();
    EXPECT_EQ(failure.toStdString(), "No space left on device");
    EXPECT_EQ(ReadAll(old), "old\n");
}
