#pragma once
// One program at a time on a serial device, in every way programs on this
// system say so: an exclusive flock on the device, the terminal's exclusive
// mode (TIOCEXCL, which root passes by), and a lock file LCK..<name> in the
// lock folder. A lock is honoured only while its owner lives: a lock file
// left by an ended process never keeps the port, even when it cannot be
// removed, nor does exclusive mode that no other process has open.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace serial {

// Folders where other programs' lock files are looked for; ours goes into
// the first one that can be written. Tests point them elsewhere.
QStringList LockFolders();
void SetLockFolders(const QStringList &folders);

// Processes that have the terminal device rdev open, apart from the handle
// ownFd of this process and a pseudo-terminal's device side (a process that
// holds its master: its own slave handle is not a user). unknown: some
// processes could not be looked into (not ours to read).
struct DeviceUsers {
    QList<long> pids;
    bool unknown = false;
};
DeviceUsers FindDeviceUsers(dev_t rdev, int ownFd = -1);
// "process 812 (minicom)", or "process 812" when its name cannot be read.
QString ProcessText(long pid);

// The lock file's name for a device: "/dev/ttyUSB0" -> "LCK..ttyUSB0",
// "/dev/pts/3" -> "LCK..pts_3".
QString LockFileName(const QString &devicePath);

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the device open at fd (devicePath: its canonical path) for this
    // program. Empty on success, else what another program holds, e.g.
    // "process 812 (minicom) holds its lock file /run/lock/LCK..ttyUSB0".
    QString Take(int fd, const QString &devicePath);
    // Lets go of everything Take took; harmless when nothing is held.
    void Release();
    // What was found and passed over by the last Take: a lock file of an
    // ended process that could not be removed, something other than a file
    // at a lock file's name, exclusive mode left by an ended program.
    // Empty when none.
    QString Note() const { return notes_.join(QStringLiteral("; ")); }

private:
    int fd_ = -1;
    bool exclusive_ = false;
    QString lockFile_; // ours, removed on Release
    QStringList notes_;
};

} // namespace serial
