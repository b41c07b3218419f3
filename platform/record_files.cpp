#include "platform/record_files.h"

#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string ErrnoText(int code)
{
    return std::generic_category().message(code);
}

// Why a path cannot be a record file; empty when it can (or names nothing).
std::string NotRegularReason(const std::string &path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return {};
    if (std::filesystem::is_directory(status))
        return "it is a folder, not a file";
    if (!std::filesystem::is_regular_file(status))
        return "it is not a regular file";
    return {};
}

} // namespace

std::string LineFile::Open(const std::string &path, std::string_view firstLine)
{
    Close();
    pending_.clear();
    if (std::string why = NotRegularReason(path); !why.empty())
        return why;
    // Non-blocking, so that a FIFO put there since the look above cannot
    // hold the window; it is refused below.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Read as well, to look at the last byte; a file we may only write to
    // is taken as it is.
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
    if (fd < 0)
        return ErrnoText(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return ErrnoText(code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return "it is not a regular file";
    }
    fd_ = fd;
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (st.st_size == 0) {
        pending_.append(firstLine);
    } else {
        // A line cut off by an earlier failure must not take the next one.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            pending_.append("\r\n");
    }
    return pending_.empty() ? std::string() : Write();
}

void LineFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string LineFile::Write()
{
    if (fd_ < 0) {
        pending_.clear();
        return {};
    }
    struct stat st {};
    const off_t before = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    std::size_t done = 0;
    int code = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        code = n < 0 ? errno : EIO;
        break;
    }
    if (done == pending_.size()) {
        pending_.clear();
        return {};
    }
    // Keep the lines that made it whole; the cut one goes.
    if (before >= 0) {
        const std::size_t lineEnd = std::string_view(pending_.data(), done).rfind('\n');
        const off_t keep = before + (lineEnd == std::string_view::npos ? 0 : off_t(lineEnd + 1));
        while (::ftruncate(fd_, keep) != 0 && errno == EINTR) {
        }
    }
    pending_.clear();
    Close();
    return ErrnoText(code);
}

std::string LineFile::CheckPath()
{
    if (fd_ < 0)
        return {};
    struct stat st {};
    std::string why;
    if (::stat(path_.c_str(), &st) != 0)
        why = errno == ENOENT || errno == ENOTDIR ? "the file or its folder was deleted or renamed" : ErrnoText(errno);
    else if (std::uint64_t(st.st_dev) != device_ || std::uint64_t(st.st_ino) != inode_)
        why = "another file has taken its name";
    if (!why.empty()) {
        pending_.clear();
        Close();
    }
    return why;
}

ReplaceFile::ReplaceFile(const QString &path) : file_(path)
{
    file_.setDirectWriteFallback(false);
}

ReplaceFile::~ReplaceFile()
{
    Cancel();
}

QString ReplaceFile::Open()
{
    // Replacing a FIFO or a device node with a regular file would take the
    // name from whatever uses it.
    if (const std::string why = NotRegularReason(QFile::encodeName(file_.fileName()).toStdString()); !why.empty())
        return error_ = QString::fromStdString(why);
    // Unbuffered: a full disk is reported by the write that meets it, with
    // the system's reason (a failed buffer flush in the commit is not).
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return error_ = file_.errorString();
    return {};
}

bool ReplaceFile::Write(const char *data, qint64 size)
{
    if (!file_.isOpen())
        return false; // the reason Open gave stands
    // A write cut short by a full disk says why only when tried again.
    while (size > 0) {
        const qint64 n = file_.write(data, size);
        if (n <= 0) {
            error_ = file_.errorString();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QString ReplaceFile::Commit()
{
    // Commit's own flush can fail and still give the temporary file the
    // name: every byte is flushed and on the disk first, and each step's
    // error is looked at, not only what it returns.
    if (!file_.isOpen())
        return error_.isEmpty() ? QStringLiteral("the file is not open") : error_;
    if (!file_.flush() || file_.error() != QFileDevice::NoError) {
        error_ = file_.errorString();
        file_.cancelWriting();
        file_.commit(); // drops the temporary file
        return error_;
    }
    if (file_.handle() >= 0 && ::fsync(file_.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        error_ = QString::fromStdString(ErrnoText(errno));
        file_.cancelWriting();
        file_.commit();
        return error_;
    }
    if (!file_.commit() || file_.error() != QFileDevice::NoError)
        return error_ = file_.errorString();
    return {};
}

void ReplaceFile::Cancel()
{
    if (!file_.isOpen())
        return;
    file_.cancelWriting();
    file_.commit(); // with the writing cancelled: removes the temporary file
}

QString ReplaceFile::Error() const
{
    return error_;
}

} // namespace platform
