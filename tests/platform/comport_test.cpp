// The serial port against a pseudo-terminal standing in for the device.
#include "serial/clock.h"
#include "platform/comport.h"
#include "link/io_thread.h"
#include "serial/tty_lock.h"
#include "child_run.h"
#include "port_holder.h"
#include "pty_device.h"

#include <QSignalSpy>
#include <atomic>
#include <optional>
#include <thread>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ComPort;
using serial::EComPort;
using testsupport::Bytes;
using testsupport::PortHolder;
using testsupport::PtyDevice;

namespace {
QString path(const PtyDevice &dev)
{
    return QString::fromStdString(dev.SlavePath());
}

// Takes the port's events as the windows do, and keeps them.
struct Reader {
    explicit Reader(ComPort &port) : port(port)
    {
        QObject::connect(&port, &ComPort::EventsWaiting, [this] { take(); });
    }
    void take()
    {
        wire::EventBatch batch;
        port.TakeEvents(batch);
        ++takes;
        for (const wire::Event &e : batch.Events) {
            events.push_back(e);
            if (e.kind == wire::EventKind::Received) {
                const auto bytes = batch.BytesOf(e);
                got.insert(got.end(), bytes.begin(), bytes.end());
            }
            // Nothing is stamped after the instant the take says it had seen.
            QVERIFY(e.monoUs <= batch.SilentUntilUs);
        }
    }
    std::vector<wire::EventKind> kinds() const
    {
        std::vector<wire::EventKind> k;
        for (const auto &e : events)
            k.push_back(e.kind);
        return k;
    }
    const wire::Event *last(wire::EventKind kind) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    ComPort &port;
    int takes = 0;
    std::vector<wire::Event> events;
    Bytes got;
};
using K = wire::EventKind;

// What the port's opening in a child came to: "opened" and what it warned,
// or "refused", the error code and the text.
std::string warnings;
void keepWarning(QtMsgType, const QMessageLogContext &, const QString &text)
{
    warnings += text.toStdString() + "\n";
}
std::string attemptToOpen(const QString &port)
{
    qInstallMessageHandler(keepWarning);
    ComPort p;
    p.Port = port;
    try {
        p.Open();
    } catch (const EComPort &e) {
        return "refused " + std::to_string(e.ErrorCode()) + ": " + e.what();
    }
    p.Close();
    return "opened\n" + warnings;
}
} // namespace

class ComPortTest : public QObject {
    Q_OBJECT
    QTemporaryDir locks_;

    QString lockFileOf(const PtyDevice &dev) const
    {
        return locks_.path() + "/" + serial::LockFileName(QFileInfo(path(dev)).canonicalFilePath());
    }
    static void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Opens, expecting a lock file naming this process, which Close removes.
    void opensAndLocks(ComPort &port, const PtyDevice &dev)
    {
        port.Port = path(dev);
        port.Open();
        QVERIFY(port.Connected());
        QVERIFY2(readFile(lockFileOf(dev)).startsWith(QByteArray::number(::getpid()) + "\n"),
                 readFile(lockFileOf(dev)).constData());
        port.Close();
        QVERIFY(!QFileInfo::exists(lockFileOf(dev)));
    }

private slots:
    void initTestCase()
    {
        serial::SetLockFolders({locks_.path()});
    }

    // Another program that holds the device, in any of the ways programs
    // say so, keeps it, root or not; the message says what was found. Once
    // it has ended, the port opens and its leftover lock file goes.
    void anotherProgramsHoldIsHonoured_data()
    {
        QTest::addColumn<int>("holds");
        QTest::addColumn<QByteArray>("lockFile"); // "%1": the holder's pid
        QTest::addColumn<QString>("said");        // "%1": the holder's pid
        const bool root = ::geteuid() == 0;
        QTest::newRow("flock") << int(PortHolder::Open | PortHolder::Flock) << QByteArray()
                               << "process %1 (";
        QTest::newRow("flock and exclusive mode")
            << int(PortHolder::Open | PortHolder::Flock | PortHolder::Exclusive) << QByteArray()
            << (root ? "process %1 (" : "in use by another program");
        QTest::newRow("exclusive mode") << int(PortHolder::Open | PortHolder::Exclusive) << QByteArray()
                                        << (root ? "holds it in exclusive mode" : "in use by another program");
        QTest::newRow("lock file, uucp form") << 0 << QByteArray("%1").rightJustified(10, ' ') + "\n"
                                              << "process %1 (";
        QTest::newRow("lock file, Qt's form") << 0 << QByteArray("%1\nminicom\n") + QSysInfo::machineHostName().toLocal8Bit() + "\n"
                                              << "process %1 (";
        QTest::newRow("lock file, binary form") << 0 << QByteArray("binary") << "process %1 (";
    }
    void anotherProgramsHoldIsHonoured()
    {
        QFETCH(int, holds);
        QFETCH(QByteArray, lockFile);
        QFETCH(QString, said);
        PtyDevice dev;
        PortHolder holder = holds ? PortHolder(dev.SlavePath(), holds) : PortHolder();
        QVERIFY(holder.Holding());
        const QByteArray pid = QByteArray::number(holder.Pid());
        if (lockFile == "binary") {
            const int raw = holder.Pid();
            writeFile(lockFileOf(dev), QByteArray(reinterpret_cast<const char *>(&raw), 4));
        } else if (!lockFile.isEmpty()) {
            lockFile.replace("%1", pid);
            if (lockFile.startsWith(' ')) // the uucp form: ten characters, right-aligned
                lockFile = pid.rightJustified(10, ' ') + "\n";
            writeFile(lockFileOf(dev), lockFile);
        }
        ComPort port;
        port.Port = path(dev);
        try {
            port.Open();
            QFAIL("opened a device another program holds");
        } catch (const EComPort &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QCOMPARE(e.ErrorCode(), EBUSY);
            QVERIFY2(text.startsWith("Unable to open com port " + path(dev) + ": it is in use by another program"),
                     qPrintable(text));
            const QString expected = said.contains("%1") ? said.arg(holder.Pid()) : said;
            QVERIFY2(text.contains(expected), qPrintable(text));
            if (!lockFile.isEmpty())
                QVERIFY2(text.contains("holds its lock file " + lockFileOf(dev)), qPrintable(text));
        }
        QVERIFY(!port.Connected());
        holder.End();
        // A real device leaves exclusive mode at its last close; a
        // pseudo-terminal keeps it while its master is open.
        if (holds & PortHolder::Exclusive)
            QCOMPARE(::ioctl(dev.SlaveFd(), TIOCNXCL), 0);
        opensAndLocks(port, dev);
    }

    // A lock file whose process has ended, or that names nobody, never
    // keeps the port: it is replaced by ours. One that cannot be removed
    // is passed over, and said so.
    void staleLockFilesDoNotKeepThePort_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("ended process") << QByteArray("ended");
        QTest::newRow("this process, from before") << QByteArray::number(::getpid()) + "\n";
        QTest::newRow("garbage") << QByteArray("\xff\xfe not a number\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("another host, ended") << QByteArray("ended-elsewhere");
    }
    void staleLockFilesDoNotKeepThePort()
    {
        QFETCH(QByteArray, content);
        PtyDevice dev;
        PortHolder ended;
        ended.End();
        if (content == "ended")
            content = QByteArray::number(ended.Pid()).rightJustified(10, ' ') + "\n";
        if (content == "ended-elsewhere") // pid 1 is alive here, but it is not that host's
            content = QByteArray("1\nminicom\nanother-host\n");
        writeFile(lockFileOf(dev), content);
        ComPort port;
        if (QTest::currentDataTag() == QByteArray("another host, ended")) {
            // A host we cannot ask: its lock is honoured.
            port.Port = path(dev);
            QVERIFY_THROWS_EXCEPTION(EComPort, port.Open());
            QFile::remove(lockFileOf(dev));
        }
        opensAndLocks(port, dev);
    }
    void aStaleLockFileThatCannotBeRemovedIsPassedOver()
    {
        // A lock folder where even root cannot remove a file: a read-only
        // file system (for root) or a folder without write permission.
        QTemporaryDir folder;
        const QByteArray where = QFile::encodeName(folder.path());
        const bool root = ::geteuid() == 0;
        if (root && ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a read-only folder to lock in");
        PtyDevice dev;
        PortHolder ended;
        ended.End();
        const QString stale = folder.path() + "/" + serial::LockFileName(QFileInfo(path(dev)).canonicalFilePath());
        writeFile(stale, QByteArray::number(ended.Pid()) + "\n");
        if (root)
            QCOMPARE(::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        else
            QCOMPARE(::chmod(where.constData(), 0555), 0);
        serial::SetLockFolders({folder.path()});
        ComPort port;
        port.Port = path(dev);
        try {
            port.Open();
        } catch (const EComPort &e) {
            qWarning("%s", e.what());
        }
        const bool opened = port.Connected();
        port.Close();
        serial::SetLockFolders({locks_.path()});
        const QByteArray left = readFile(stale);
        if (root)
            ::umount2(where.constData(), MNT_DETACH);
        else
            ::chmod(where.constData(), 0755);
        QVERIFY(opened);
        QCOMPARE(left, QByteArray::number(ended.Pid()) + "\n"); // untouched, and not taken for ours
    }

    // A pseudo-terminal keeps exclusive mode while its master is open, also
    // after the program that set it has ended (killed, say), or when the
    // device's own side set it: nobody else has it open then. Root, which
    // the mode lets by, clears it and opens, with a note. A live program's
    // hold stays a refusal that names it. An unprivileged program cannot
    // get past the mode: refused, and told it may be left over.
    void exclusiveModeNobodyHoldsIsCleared_data()
    {
        QTest::addColumn<QString>("setBy");
        QTest::addColumn<QString>("user"); // empty: the test's own
        for (const char *who : {"a program that has ended", "the device's side", "a live program"})
            for (const char *user : {"", "nobody"})
                QTest::addRow("%s, %s", who, *user ? user : "as the test's user") << who << user;
    }
    void exclusiveModeNobodyHoldsIsCleared()
    {
        QFETCH(QString, setBy);
        QFETCH(QString, user);
        PtyDevice dev;
        QCOMPARE(::chmod(dev.SlavePath().c_str(), 0666), 0); // any user may try
        std::optional<PortHolder> holder;
        if (setBy == "the device's side") {
            QCOMPARE(::ioctl(dev.SlaveFd(), TIOCEXCL), 0);
        } else {
            holder.emplace(dev.SlavePath(), PortHolder::Open | PortHolder::Exclusive);
            QVERIFY(holder->Holding());
            if (setBy == "a program that has ended")
                holder->End();
        }
        const bool privileged = user.isEmpty() && ::geteuid() == 0;
        const QString port = path(dev);
        const testsupport::ChildOutcome child =
            testsupport::RunInChild([&] { return attemptToOpen(port); }, user.toStdString());
        if (!child.ran)
            QSKIP(child.whyNot.c_str());
        QVERIFY2(!child.hung, "the opening hangs");
        const QString text = QString::fromStdString(child.text);
        int mode = -1;
        QCOMPARE(::ioctl(dev.SlaveFd(), TIOCGEXCL, &mode), 0);
        if (setBy == "a live program") {
            QVERIFY2(text.startsWith(QStringLiteral("refused %1: ").arg(EBUSY)), qPrintable(text));
            QVERIFY2(text.contains("in use by another program"), qPrintable(text));
            if (privileged)
                QVERIFY2(text.contains(QStringLiteral("process %1 (").arg(holder->Pid())) &&
                             text.contains("holds it in exclusive mode"),
                         qPrintable(text));
            QCOMPARE(mode, 1); // the holder's, untouched
        } else if (privileged) {
            QVERIFY2(text.startsWith("opened\n"), qPrintable(text));
            QVERIFY2(text.contains("exclusive mode, left by a program that has ended, was cleared"), qPrintable(text));
            QCOMPARE(mode, 0); // and not set again behind the port's close
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("refused %1: ").arg(EBUSY)), qPrintable(text));
            QVERIFY2(text.contains("in use by another program, or was left in exclusive mode by one that has ended"),
                     qPrintable(text));
            QCOMPARE(mode, 1);
        }
    }

    // The lock folder is writable by everyone: whatever is put at a lock
    // file's name that is not a file (a FIFO, which an opening would wait
    // on for ever, a device, which an opening would touch, a folder, a link
    // to one) is passed over with a note, left where it is, and the port
    // opens, for root and for anyone else.
    void lockFileNameHoldingNoFileIsPassedOver_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("user"); // empty: the test's own
        for (const char *what : {"FIFO", "link to a FIFO", "folder", "link to a folder", "socket", "device",
                                 "link to the device itself"})
            for (const char *user : {"", "nobody"})
                QTest::addRow("%s, %s", what, *user ? user : "as the test's user") << what << user;
    }
    void lockFileNameHoldingNoFileIsPassedOver()
    {
        QFETCH(QString, what);
        QFETCH(QString, user);
        PtyDevice dev;
        QCOMPARE(::chmod(dev.SlavePath().c_str(), 0666), 0);
        QTemporaryDir folder; // as /run/lock is: everyone's, sticky
        QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
        QTemporaryDir elsewhere;
        QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
        const QString name = folder.path() + "/" + serial::LockFileName(QFileInfo(path(dev)).canonicalFilePath());
        const QByteArray lock = QFile::encodeName(name);
        const QByteArray target = QFile::encodeName(elsewhere.path() + "/thing");
        const bool link = what.startsWith("link to");
        const QByteArray made = link ? target : lock;
        struct stat device {};
        QCOMPARE(::stat(dev.SlavePath().c_str(), &device), 0);
        int socketFd = -1;
        if (what.contains("FIFO")) {
            QCOMPARE(::mkfifo(made.constData(), 0644), 0);
        } else if (what.contains("folder")) {
            QCOMPARE(::mkdir(made.constData(), 0755), 0);
        } else if (what == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(made.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, made.constData(), size_t(made.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            QCOMPARE(::listen(socketFd, 1), 0);
        } else if (what == "device") {
            if (::mknod(made.constData(), S_IFCHR | 0644, device.st_rdev) != 0)
                QSKIP("cannot make a device node here (needs root)");
        }
        if (what == "link to the device itself")
            QCOMPARE(::symlink(dev.SlavePath().c_str(), lock.constData()), 0);
        else if (link)
            QCOMPARE(::symlink(target.constData(), lock.constData()), 0);
        struct stat before {};
        QCOMPARE(::lstat(lock.constData(), &before), 0);

        serial::SetLockFolders({folder.path()});
        const QString port = path(dev);
        const testsupport::ChildOutcome child =
            testsupport::RunInChild([&] { return attemptToOpen(port); }, user.toStdString());
        serial::SetLockFolders({locks_.path()});
        if (socketFd >= 0)
            ::close(socketFd);
        if (!child.ran)
            QSKIP(child.whyNot.c_str());
        QVERIFY2(!child.hung, "the opening hangs on what stands at the lock file's name");
        const QString text = QString::fromStdString(child.text);
        QVERIFY2(text.startsWith("opened\n"), qPrintable(text));
        QVERIFY2(text.contains(name + (link ? " leads to " : " is ")) && text.contains(", not a lock file, and is "
                                                                                      "passed over"),
                 qPrintable(text));
        struct stat after {};
        QCOMPARE(::lstat(lock.constData(), &after), 0); // left alone
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        if (what.contains("folder"))
            ::rmdir(made.constData());
    }

    void namesMapToDevicePaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
        QTest::newRow("com12") << "com12" << "/dev/ttyS11";
        QTest::newRow("short") << "ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("path") << "/dev/pts/7" << "/dev/pts/7";
        QTest::newRow("spaces") << "  ttyACM1 " << "/dev/ttyACM1";
        QTest::newRow("empty") << "" << "";
    }
    void namesMapToDevicePaths()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(serial::DevicePath(name), path);
    }

    void exactBytesBothWays()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        Reader reader(port);
        port.Open();
        QVERIFY(port.Connected());

        QSignalSpy activity(&port, &ComPort::TxActivity);
        const std::uint8_t frame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
        QCOMPARE(port.Send(frame, 5), ComPort::SendResult::Accepted);
        QCOMPARE(dev.Read(5), Bytes(frame, frame + 5));
        QTRY_VERIFY_WITH_TIMEOUT(reader.last(K::SendDone), 5000);
        QCOMPARE(reader.kinds(), std::vector<K>({K::SendBegan, K::SendDone}));
        const wire::Event began = reader.events[0], done = reader.events[1];
        QCOMPARE(began.size, 5u);
        QCOMPARE(done.written, 5);
        QVERIFY(done.failure.empty());
        QVERIFY(done.monoUs >= began.monoUs && began.monoUs > 0 && began.wallUs > 0);
        QTRY_COMPARE_WITH_TIMEOUT(activity.count(), 1, 5000);
        QVERIFY(!port.Sending());

        Bytes answer;
        for (int i = 0; i < 256; ++i)
            answer.push_back(static_cast<std::uint8_t>(i)); // every value, 0x11/0x13 and 0x0D included
        dev.Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(reader.got.size(), answer.size(), 5000);
        QCOMPARE(reader.got, answer);
        std::int64_t previous = done.monoUs;
        for (const auto &e : reader.events) {
            if (e.kind != K::Received)
                continue;
            QVERIFY(e.monoUs >= previous); // in the order they came
            previous = e.monoUs;
        }
    }

    void openTwiceIsHarmlessAndSecondPortIsBusy()
    {
        PtyDevice dev;
        ComPort first, second;
        first.Port = second.Port = path(dev);
        first.Open();
        first.Open(); // already open: nothing happens
        QVERIFY(first.Connected());
        try {
            second.Open();
            QFAIL("a second open of the same device succeeded");
        } catch (const EComPort &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.startsWith("Unable to open com port"), qPrintable(text));
            QVERIFY2(text.endsWith(QStringLiteral(" (error code: %1)").arg(e.ErrorCode())), qPrintable(text));
            QVERIFY(e.ErrorCode() > 0);
        }
        QVERIFY(!second.Connected());
        first.Close();
        second.Open(); // free again
        QVERIFY(second.Connected());
    }

    void openFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("missing") << "/dev/quorbel-no-such-port" << ENOENT << "no such device";
        QTest::newRow("no name") << "" << ENOENT << "no port name";
        QTest::newRow("not a tty") << "@file" << ENOTTY << "not a serial device";
        QTest::newRow("not a tty: /dev/zero") << "/dev/zero" << ENOTTY << "not a serial device";
        QTest::newRow("FIFO") << "@fifo" << ENOTTY << "not a serial device";
        QTest::newRow("folder") << "@folder" << EISDIR << "Is a directory";
        QTest::newRow("link loop") << "@loop" << ELOOP << "Too many levels of symbolic links";
    }
    void openFailuresSayWhy()
    {
        QFETCH(QString, port);
        QFETCH(int, code);
        QFETCH(QString, words);
        QTemporaryFile file;
        QVERIFY(file.open());
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.path() + "/fifo");
        const QByteArray loop = QFile::encodeName(dir.path() + "/loop");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QCOMPARE(::symlink(loop.constData(), loop.constData()), 0);
        ComPort p;
        p.Port = port == "@file"     ? file.fileName()
                 : port == "@fifo"   ? QString::fromLocal8Bit(fifo)
                 : port == "@loop"   ? QString::fromLocal8Bit(loop)
                 : port == "@folder" ? dir.path()
                                     : port;
        try {
            p.Open();
            QFAIL("open succeeded");
        } catch (const EComPort &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.startsWith("Unable to open com port"), qPrintable(text));
            QVERIFY2(text.contains(words), qPrintable(text));
            QVERIFY2(text.endsWith(QStringLiteral(" (error code: %1)").arg(code)), qPrintable(text));
        }
        QVERIFY(!p.Connected());
    }

    void refusedSettingLeavesPortClosed()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.StopBits = serial::TStopBits::sbOne5StopBits;
        QVERIFY_THROWS_EXCEPTION(EComPort, port.Open());
        QVERIFY(!port.Connected());
        port.StopBits = serial::TStopBits::sbOneStopBit;
        port.BaudRate = serial::TBaudRate::brCustom;
        port.CustomBaudRate = 250000; // a pty takes any rate
        port.Open();
        QVERIFY(port.Connected());
    }

    // A close ends the port's events: none is announced after it.
    void noEventsAfterClose()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        QSignalSpy waiting(&port, &ComPort::EventsWaiting);
        const std::uint8_t b[] = {9};
        port.Send(b, 1);
        dev.Write(Bytes{1, 2});
        QThread::msleep(50);
        port.Close();
        QTest::qWait(200);
        QCOMPARE(waiting.count(), 0);
        QCOMPARE(port.Send(b, 1), ComPort::SendResult::Closed);
    }

    void modemLinesAreNoOpsOnAPty()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.SetRTS(true); // closed: nothing to switch
        port.Open();
        port.SetRTS(true);
        port.SetRTS(false);
        port.SetDTR(true);
        QVERIFY(port.Connected());
    }

    // What came before a send stands before it, whenever it is taken; what
    // comes after the send stands after it.
    void inputBeforeASendComesAheadOfIt()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        Reader reader(port);
        port.Open();
        dev.Write(Bytes{1, 2, 3, 4});
        QThread::msleep(50); // no event loop: nobody has taken them
        const std::uint8_t frame[] = {0xAA, 0xBB};
        QCOMPARE(port.Send(frame, 2), ComPort::SendResult::Accepted);
        QCOMPARE(dev.Read(2), Bytes({0xAA, 0xBB}));
        dev.Write(Bytes{5, 6});
        QTRY_COMPARE_WITH_TIMEOUT(reader.got, Bytes({1, 2, 3, 4, 5, 6}), 5000);
        const auto kinds = reader.kinds();
        const auto began = std::find(kinds.begin(), kinds.end(), K::SendBegan) - kinds.begin();
        const auto done = std::find(kinds.begin(), kinds.end(), K::SendDone) - kinds.begin();
        QCOMPARE(done, began + 1);
        std::size_t before = 0;
        for (std::ptrdiff_t i = 0; i < began; ++i)
            before += reader.events[std::size_t(i)].size;
        QCOMPARE(before, std::size_t(4));
        QVERIFY(reader.events.back().kind == K::Received);
        QVERIFY(reader.events.back().monoUs >= reader.events[std::size_t(done)].monoUs);
    }

    // Sends racing fresh input, many times over: every byte arrives once,
    // in order, and the device is never taken for failed.
    void sendsRacingInputLoseNothing()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        Reader reader(port);
        port.Open();
        QSignalSpy failed(&port, &ComPort::PortFailed);
        Bytes sent;
        const std::uint8_t frame[] = {0x42};
        for (int i = 0; i < 300; ++i) {
            const Bytes piece{std::uint8_t(i), std::uint8_t(i >> 8), 3};
            dev.Write(piece);
            sent.insert(sent.end(), piece.begin(), piece.end());
            if (i % 3 == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
            while (port.Send(frame, 1) == ComPort::SendResult::Busy)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (i % 10 == 0)
                QCoreApplication::processEvents();
            dev.ReadSome(std::chrono::milliseconds(0));
            QVERIFY(port.Connected());
        }
        QTRY_COMPARE_WITH_TIMEOUT(reader.got.size(), sent.size(), 5000);
        QCOMPARE(reader.got, sent);
        QCOMPARE(failed.count(), 0);
    }

    // A consumer that does not get round to it for a while loses nothing,
    // and the stamps are those of the reads, not of the take.
    void aStalledConsumerLosesNothingAndKeepsStamps()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        Bytes sent;
        for (int i = 0; i < 3000; ++i)
            sent.push_back(static_cast<std::uint8_t>(i * 7));
        const std::int64_t before = serial::MonotonicUs();
        dev.Write(sent);
        QThread::msleep(300); // no event loop
        wire::EventBatch batch;
        port.TakeEvents(batch);
        Bytes got;
        for (const auto &e : batch.Events) {
            QCOMPARE(e.kind, K::Received);
            QVERIFY(e.monoUs >= before && e.monoUs + 250000 < batch.SilentUntilUs);
            const auto b = batch.BytesOf(e);
            got.insert(got.end(), b.begin(), b.end());
        }
        QCOMPARE(got, sent);
    }

    // A device that stops reading: the send waits out its write time-out
    // on the port's thread, the caller never; a second send meanwhile is
    // refused as busy; the time-out is reported with the bytes written; a
    // close ends a send under way.
    void aDeviceThatStopsReadingHoldsNoCaller()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Timeouts.WriteTotalMultiplier = 0;
        port.Timeouts.WriteTotalConstant = 300;
        Reader reader(port);
        port.Open();
        std::uint8_t frame[256];
        std::memset(frame, 0x55, sizeof frame);
        std::optional<wire::Event> timedOut;
        for (int i = 0; i < 4000 && !timedOut; ++i) {
            QCOMPARE(port.Send(frame, 256), ComPort::SendResult::Accepted);
            QTRY_VERIFY_WITH_TIMEOUT(!port.Sending(), 5000);
            reader.take();
            const wire::Event *done = reader.last(K::SendDone);
            QVERIFY(done);
            if (done->written < 256)
                timedOut = *done;
        }
        QVERIFY(timedOut);
        QVERIFY(timedOut->failure.empty());
        QVERIFY(!timedOut->left); // never left whole
        QVERIFY(port.Connected());

        port.Timeouts.WriteTotalConstant = 600000;
        port.ApplySettings();
        QCOMPARE(port.Send(frame, 256), ComPort::SendResult::Accepted);
        QThread::msleep(50);
        QVERIFY(port.Sending());
        QCOMPARE(port.Send(frame, 1), ComPort::SendResult::Busy);
        port.Close(); // does not wait ten minutes
        QVERIFY(!port.Connected());
    }

    // Through a link or by its own path, one device is one port.
    void linkAndDeviceAreOnePort()
    {
        PtyDevice dev;
        QTemporaryDir dir;
        const QString link = dir.path() + "/device-link";
        QVERIFY(QFile::link(path(dev), link));
        ComPort byLink, byPath;
        byLink.Port = link;
        byPath.Port = path(dev);
        byLink.Open();
        QVERIFY_THROWS_EXCEPTION(EComPort, byPath.Open());
        byLink.Close();
        byPath.Open();
        QVERIFY_THROWS_EXCEPTION(EComPort, byLink.Open());
        QVERIFY(!byLink.Connected());
    }

    void sendOnAClosedPortIsRefused()
    {
        ComPort port;
        const std::uint8_t b[] = {1};
        QCOMPARE(port.Send(b, 1), ComPort::SendResult::Closed);
    }

    // The port's thread hands a steady line over once per interval: pieces
    // that come within it of the last take wait for it, each with its own
    // stamp; a piece after a quiet spell, and a failure, are told at once.
    void handOverGathersWhatComesWithinTheInterval()
    {
        PtyDevice dev;
        const int fd = ::open(dev.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        std::atomic<int> told{0};
        wire::IoThread io;
        // Longer than the machine has been up: "nothing taken yet" must not
        // read as a take at the monotonic clock's zero, however long ago
        // the boot was.
        const std::int64_t longerThanUptime = serial::MonotonicUs() + std::int64_t(600) * 1000000;
        io.SetHandOverInterval(longerThanUptime);
        wire::IoThread::Callbacks callbacks;
        callbacks.announce = [&] { ++told; };
        io.Start(fd, serial::TComTimeouts{}, dev.SlavePath(), std::move(callbacks), false);
        wire::EventBatch batch;
        const auto receivedBytes = [&] {
            Bytes got;
            std::int64_t last = 0;
            for (const auto &e : batch.Events) {
                if (e.kind != K::Received)
                    continue;
                if (e.monoUs < last)
                    QTest::qFail("stamps out of order", __FILE__, __LINE__);
                last = e.monoUs;
                const auto b = batch.BytesOf(e);
                got.insert(got.end(), b.begin(), b.end());
            }
            return got;
        };

        // Nothing taken yet: at once.
        dev.Write(Bytes{0x01});
        QTRY_COMPARE_WITH_TIMEOUT(told.load(), 1, 5000);
        io.Take(batch);
        QCOMPARE(receivedBytes(), Bytes{0x01});

        // Within the interval of that take: held back, nothing lost.
        dev.WriteChunks({{0x02}, {0x03, 0x04}, {0x05}}, std::chrono::milliseconds(20));
        QTest::qWait(300);
        QCOMPARE(told.load(), 1);
        io.Take(batch);
        QCOMPARE(receivedBytes(), (Bytes{0x02, 0x03, 0x04, 0x05}));

        // A flood is not held back.
        {
            io.Take(batch);
            const int before = told;
            Bytes flood(wire::IoThread::AnnounceAtOnceBytes + 4096, 0x5A);
            dev.Write(flood);
            QTRY_COMPARE_WITH_TIMEOUT(told.load(), before + 1, 5000);
            Bytes got;
            for (int i = 0; i < 100 && got.size() < flood.size(); ++i) {
                io.Take(batch);
                const Bytes part = receivedBytes();
                got.insert(got.end(), part.begin(), part.end());
                if (got.size() < flood.size())
                    QTest::qWait(20);
            }
            QCOMPARE(got, flood);
            QTest::qWait(50);
            told = 1; // as if the flood had not been
            io.Take(batch);
        }

        // Told once the interval has passed.
        io.SetHandOverInterval(200000);
        io.Take(batch);
        dev.Write(Bytes{0x06});
        dev.Write(Bytes{0x07});
        QTRY_COMPARE_WITH_TIMEOUT(told.load(), 2, 5000);
        io.Take(batch);
        QCOMPARE(receivedBytes(), (Bytes{0x06, 0x07}));

        // A failure is not held back, and what came before it stands ahead.
        io.SetHandOverInterval(longerThanUptime);
        io.Take(batch);
        dev.Write(Bytes{0x08});
        QTest::qWait(100);
        QCOMPARE(told.load(), 2);
        dev.CloseSlave();
        dev.Hangup();
        QTRY_COMPARE_WITH_TIMEOUT(told.load(), 3, 5000);
        io.Take(batch);
        QCOMPARE(receivedBytes(), Bytes{0x08});
        QVERIFY(!batch.Events.empty() && batch.Events.back().kind == K::Failed);
        io.Stop();
        ::close(fd);
    }

    void vanishingDeviceFailsOnceAndCloses()
    {
        auto dev = std::make_unique<PtyDevice>();
        ComPort port;
        port.Port = path(*dev);
        port.Open();
        dev->CloseSlave();
        QSignalSpy failed(&port, &ComPort::PortFailed);
        dev.reset(); // master closes: hang-up
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 5000);
        QTest::qWait(300); // a spinning port would report again and again here
        QCOMPARE(failed.count(), 1);
        // The real cause, not whatever error an earlier call left behind.
        const QString text = failed.at(0).at(0).toString();
        QVERIFY2(text.contains("device disconnected (error code: 5)"), qPrintable(text));
        port.Close(); // harmless
        // What the port did up to its failure can still be taken; the
        // failure is the last of it.
        wire::EventBatch batch;
        port.TakeEvents(batch);
        QVERIFY(!batch.Events.empty() && batch.Events.back().kind == K::Failed);
    }
};

QTEST_MAIN(ComPortTest)
#include "comport_test.moc"
