#include "serial/tty_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

std::mutex foldersMutex;
// Where Qt's serial port and the programs of the uucp tradition put theirs.
QStringList folders = {QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QStringLiteral("/var/lock/lockdev"),
                       QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
                       QStringLiteral("/etc/locks"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};

QString ProcessName(long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

bool Alive(long pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QByteArray HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

QByteArray ProgramName()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return QByteArrayLiteral("quorbel");
    return QFileInfo(QString::fromLocal8Bit(exe, int(n))).fileName().toLocal8Bit();
}

// The process that holds a flock on the file open at fd, from the kernel's
// list of locks; 0 when not found.
long FlockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray id = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(qulonglong(st.st_ino));
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"; waiters have "->".
        if (f.size() >= 6 && f[1] == "FLOCK" && f[5] == id && f[4] != self)
            return f[4].toLong();
    }
    return 0;
}

// The owner a lock file names: the decimal number of the uucp and Qt forms
// (the first line), or the binary one of old programs; nullopt when none.
struct LockOwner {
    long pid = 0;
    QByteArray host; // Qt's form names the host; empty: this one
};

// What stands at a lock file's name when it is not a file, for a message.
QString KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

// The lock folder is writable by every user: whatever stands at the name
// is read only when it is a regular file (a link to one included), and
// never in a way that can wait. Opening a FIFO would wait for a writer,
// opening a device would touch it; the name is resolved once (O_PATH, which
// opens nothing) and that very file is read. notAFile, when given, gets
// what stands there instead of a file.
std::optional<LockOwner> ReadLockOwner(const QString &path, QString *notAFile = nullptr)
{
    const int at = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (at < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(at, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (notAFile && st.st_mode != 0)
            *notAFile = KindOf(st.st_mode);
        ::close(at);
        return std::nullopt;
    }
    const QByteArray again = "/proc/self/fd/" + QByteArray::number(at);
    const int fd = ::open(again.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(at);
    if (fd < 0)
        return std::nullopt;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    const QByteArray data(buf, int(n));
    // Four bytes holding a NUL are the binary form (a pid's high byte is 0);
    // the text forms never hold one.
    if (data.size() == 4 && data.contains('\0')) {
        int pid = 0;
        std::memcpy(&pid, data.constData(), 4);
        return LockOwner{pid, {}};
    }
    const QList<QByteArray> lines = data.split('\n');
    bool ok = false;
    const long pid = lines.value(0).trimmed().toLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return LockOwner{pid, lines.size() >= 3 ? lines[2].trimmed() : QByteArray()};
}

// Pseudo-terminal slaves have majors 136 to 143; their number is what the
// master's fdinfo calls tty-index. -1 for other devices.
long PtyIndex(dev_t rdev)
{
    const unsigned m = major(rdev);
    return m >= 136 && m <= 143 ? long(m - 136) * 256 + long(minor(rdev)) : -1;
}

// The pty number a master handle of another process stands for, from its
// fdinfo; -1 when it is not said (older kernels).
long MasterIndex(const QByteArray &fdinfo)
{
    QFile f(QString::fromLocal8Bit(fdinfo));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toLong();
    return -1;
}

} // namespace

DeviceUsers FindDeviceUsers(dev_t rdev, int ownFd)
{
    DeviceUsers users;
    const long ptyIndex = PtyIndex(rdev);
    const dev_t ptmx = makedev(5, 2);
    const long self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        users.unknown = true;
        return users;
    }
    while (const dirent *p = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QByteArray base = "/proc/" + QByteArray(p->d_name);
        DIR *fds = ::opendir((base + "/fd").constData());
        if (!fds) {
            // Gone meanwhile, or not ours to look into.
            if (errno != ENOENT)
                users.unknown = true;
            continue;
        }
        bool usesIt = false, deviceSide = false;
        while (const dirent *f = ::readdir(fds)) {
            const long fd = std::strtol(f->d_name, &end, 10);
            if (f->d_name[0] < '0' || f->d_name[0] > '9' || *end != '\0' || (pid == self && fd == ownFd))
                continue;
            const QByteArray link = base + "/fd/" + QByteArray(f->d_name);
            // Pipes, sockets and the like name no path: never a terminal.
            char target[8];
            if (::readlink(link.constData(), target, sizeof target) <= 0 || target[0] != '/')
                continue;
            struct stat st {};
            if (::stat(link.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == rdev)
                usesIt = true;
            else if (ptyIndex >= 0 && st.st_rdev == ptmx &&
                     MasterIndex(base + "/fdinfo/" + QByteArray(f->d_name)) == ptyIndex)
                deviceSide = true;
        }
        ::closedir(fds);
        // The program that plays the device keeps a slave handle of its own
        // (raw mode before anyone opens it); that is not a user.
        if (usesIt && !deviceSide)
            users.pids << pid;
    }
    ::closedir(proc);
    return users;
}

QString ProcessText(long pid)
{
    const QString name = ProcessName(pid);
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("process %1 (%2)").arg(pid).arg(name);
}

QStringList LockFolders()
{
    std::lock_guard lock(foldersMutex);
    return folders;
}

void SetLockFolders(const QStringList &list)
{
    std::lock_guard lock(foldersMutex);
    folders = list;
}

QString LockFileName(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QStringLiteral("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QString PortLock::Take(int fd, const QString &devicePath)
{
    Release();
    notes_.clear();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const long holder = FlockHolder(fd);
        return holder > 0 ? QStringLiteral("%1 holds an exclusive lock on it").arg(ProcessText(holder))
                          : QStringLiteral("another program holds an exclusive lock on it");
    }
    fd_ = fd;
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        // A pseudo-terminal keeps the mode while its master is open, also
        // when the program that set it has ended (even by a kill): only a
        // program that still has the device open holds it. Only a
        // privileged opener gets past the mode to here; it clears the mode
        // when nobody else has the device open.
        struct stat st {};
        const DeviceUsers users = ::fstat(fd, &st) == 0 ? FindDeviceUsers(st.st_rdev, fd) : DeviceUsers{{}, true};
        if (!users.pids.isEmpty() || users.unknown) {
            Release();
            if (users.pids.isEmpty())
                return QStringLiteral("another program holds it in exclusive mode");
            return QStringLiteral("%1 holds it in exclusive mode").arg(ProcessText(users.pids[0]));
        }
        ::ioctl(fd, TIOCNXCL);
        notes_ << QStringLiteral("its exclusive mode, left by a program that has ended, was cleared");
    }

    const QString name = LockFileName(devicePath);
    const QByteArray host = HostName();
    QStringList seen;
    QString ours;
    for (const QString &folder : LockFolders()) {
        const QFileInfo info(folder);
        const QString real = info.canonicalFilePath();
        if (!info.isDir() || real.isEmpty() || seen.contains(real))
            continue;
        seen << real;
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            QString notAFile;
            const std::optional<LockOwner> owner = ReadLockOwner(path, &notAFile);
            if (!notAFile.isEmpty()) {
                // Nobody's lock: anyone may put a FIFO or a link here. It is
                // not ours to remove either, and our own goes elsewhere.
                notes_ << QStringLiteral("%1 %2 %3, not a lock file, and is passed over")
                              .arg(path,
                                   QFileInfo(path).isSymLink() ? QStringLiteral("leads to") : QStringLiteral("is"),
                                   notAFile);
                continue;
            }
            const bool elsewhere = owner && !owner->host.isEmpty() && owner->host != host;
            if (owner && owner->pid != ::getpid() && (elsewhere || Alive(owner->pid))) {
                Release();
                return elsewhere ? QStringLiteral("process %1 on %2 holds its lock file %3")
                                       .arg(owner->pid)
                                       .arg(QString::fromLocal8Bit(owner->host), path)
                                 : QStringLiteral("%1 holds its lock file %2").arg(ProcessText(owner->pid), path);
            }
            // Left by a process that has ended (or by nobody we can name).
            if (::unlink(QFile::encodeName(path).constData()) != 0) {
                const QString why = QString::fromLocal8Bit(std::strerror(errno));
                notes_ << (owner ? QStringLiteral("the lock file %1 of process %2, which has ended, could not be "
                                                  "removed (%3)")
                                       .arg(path)
                                       .arg(owner->pid)
                                       .arg(why)
                                 : QStringLiteral("the unreadable lock file %1 could not be removed (%2)")
                                       .arg(path, why));
                continue;
            }
        }
        if (ours.isEmpty() && QFileInfo(folder).isWritable())
            ours = path;
    }

    if (!ours.isEmpty()) {
        // Qt's form, which the uucp programs read as well: the number first.
        const QByteArray text = QByteArray::number(::getpid()) + '\n' + ProgramName() + '\n' + host + '\n';
        const int lf = ::open(QFile::encodeName(ours).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              0644);
        if (lf >= 0) {
            const bool written = ::write(lf, text.constData(), size_t(text.size())) == text.size();
            ::close(lf);
            if (written)
                lockFile_ = ours;
            else
                ::unlink(QFile::encodeName(ours).constData());
        }
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    return {};
}

void PortLock::Release()
{
    if (!lockFile_.isEmpty()) {
        // Only while it is still ours.
        const std::optional<LockOwner> owner = ReadLockOwner(lockFile_);
        if (owner && owner->pid == ::getpid())
            ::unlink(QFile::encodeName(lockFile_).constData());
        lockFile_.clear();
    }
    if (fd_ >= 0) {
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
    }
    exclusive_ = false;
    fd_ = -1;
}

} // namespace serial
