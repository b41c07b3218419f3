// The serial port against a pseudo-terminal standing in for the device.
#include "platform/comport.h"
#include "platform/tty_lock.h"
#include "port_holder.h"
#include "pty_device.h"

#include <QSignalSpy>
#include <thread>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ComPort;
using platform::EComPort;
using testsupport::Bytes;
using testsupport::PortHolder;
using testsupport::PtyDevice;

namespace {
QString path(const PtyDevice &dev)
{
    return QString::fromStdString(dev.SlavePath());
}

// Collects RxChar events and reads what they announce, as the windows do.
struct Reader {
    explicit Reader(ComPort &port) : port(port)
    {
        QObject::connect(&port, &ComPort::RxChar, [this](int count) {
            counts.push_back(count);
            std::vector<std::uint8_t> buf(count);
            const int n = this->port.Read(buf.data(), count);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        });
    }
    ComPort &port;
    std::vector<int> counts;
    Bytes got;
};
} // namespace

class ComPortTest : public QObject {
    Q_OBJECT
    QTemporaryDir locks_;

    QString lockFileOf(const PtyDevice &dev) const
    {
        return locks_.path() + "/" + platform::LockFileName(QFileInfo(path(dev)).canonicalFilePath());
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
        platform::SetLockFolders({locks_.path()});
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
        const QString stale = folder.path() + "/" + platform::LockFileName(QFileInfo(path(dev)).canonicalFilePath());
        writeFile(stale, QByteArray::number(ended.Pid()) + "\n");
        if (root)
            QCOMPARE(::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        else
            QCOMPARE(::chmod(where.constData(), 0555), 0);
        platform::SetLockFolders({folder.path()});
        ComPort port;
        port.Port = path(dev);
        try {
            port.Open();
        } catch (const EComPort &e) {
            qWarning("%s", e.what());
        }
        const bool opened = port.Connected();
        port.Close();
        platform::SetLockFolders({locks_.path()});
        const QByteArray left = readFile(stale);
        if (root)
            ::umount2(where.constData(), MNT_DETACH);
        else
            ::chmod(where.constData(), 0755);
        QVERIFY(opened);
        QCOMPARE(left, QByteArray::number(ended.Pid()) + "\n"); // untouched, and not taken for ours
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
        QCOMPARE(platform::DevicePath(name), path);
    }

    void exactBytesBothWays()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        Reader reader(port);
        port.Open();
        QVERIFY(port.Connected());

        const std::uint8_t frame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
        QCOMPARE(port.Write(frame, 5), 5);
        QCOMPARE(dev.Read(5), Bytes(frame, frame + 5));

        Bytes answer;
        for (int i = 0; i < 256; ++i)
            answer.push_back(static_cast<std::uint8_t>(i)); // every value, 0x11/0x13 and 0x0D included
        dev.Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(reader.got.size(), answer.size(), 5000);
        QCOMPARE(reader.got, answer);
        for (int c : reader.counts)
            QVERIFY(c >= 1);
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
    }
    void openFailuresSayWhy()
    {
        QFETCH(QString, port);
        QFETCH(int, code);
        QFETCH(QString, words);
        QTemporaryFile file;
        QVERIFY(file.open());
        ComPort p;
        p.Port = port == "@file" ? file.fileName() : port;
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
        port.StopBits = platform::TStopBits::sbOne5StopBits;
        QVERIFY_THROWS_EXCEPTION(EComPort, port.Open());
        QVERIFY(!port.Connected());
        port.StopBits = platform::TStopBits::sbOneStopBit;
        port.BaudRate = platform::TBaudRate::brCustom;
        port.CustomBaudRate = 250000; // a pty takes any rate
        port.Open();
        QVERIFY(port.Connected());
    }

    void txEmptyFollowsEveryWrite()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        QSignalSpy empty(&port, &ComPort::TxEmpty);
        QSignalSpy activity(&port, &ComPort::TxActivity);
        const std::uint8_t b[] = {1, 2, 3};
        QCOMPARE(port.Write(b, 3), 3);
        QTRY_COMPARE_WITH_TIMEOUT(empty.count(), 1, 5000);
        QCOMPARE(activity.count(), 1);
        QCOMPARE(dev.Read(3), Bytes({1, 2, 3}));
    }

    void noTxEmptyAfterClose()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        QSignalSpy empty(&port, &ComPort::TxEmpty);
        const std::uint8_t b[] = {9};
        port.Write(b, 1);
        port.Close();
        QTest::qWait(200);
        QCOMPARE(empty.count(), 0);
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

    void clearBufferDiscardsQueuedInput()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        dev.Write(Bytes{1, 2, 3, 4});
        QTRY_COMPARE_WITH_TIMEOUT(port.InputCount(), 4, 5000);
        port.ClearBuffer(true, true);
        QCOMPARE(port.InputCount(), 0);
        dev.Write(Bytes{7});
        QTRY_COMPARE_WITH_TIMEOUT(port.InputCount(), 1, 5000);
        std::uint8_t b = 0;
        QCOMPARE(port.Read(&b, 1), 1);
        QCOMPARE(b, 7);
    }

    void readWaitsWithinTimeouts()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Timeouts.ReadInterval = 50;
        port.Timeouts.ReadTotalMultiplier = 10;
        port.Timeouts.ReadTotalConstant = 200;
        port.Open();
        std::uint8_t buf[8];
        QCOMPARE(port.Read(buf, 8), 0); // nothing comes: ends by its time-out
        dev.Write(Bytes{5, 6});
        std::string text;
        QCOMPARE(port.ReadStr(text, 8), 2);
        QCOMPARE(text, std::string("\x05\x06"));
    }

    // The send purges the input just before it writes; bytes the event loop
    // had already seen as readable are then gone when Qt reads, and Qt calls
    // that read of nothing an error. The device is fine.
    // Input purged between the reader seeing "readable" and its read is no
    // failure of the device: purges racing fresh input, many times over.
    void purgeBetweenReadableAndReadIsNoFailure()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        Reader reader(port);
        port.Open();
        QSignalSpy failed(&port, &ComPort::PortFailed);
        for (int i = 0; i < 300; ++i) {
            dev.Write(Bytes{1, 2, 3});
            if (i % 3 == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
            port.ClearBuffer(true, true);
            QCoreApplication::processEvents();
            QVERIFY(port.Connected());
        }
        QTest::qWait(100);
        QCOMPARE(failed.count(), 0);
        reader.got.clear();
        port.ClearBuffer(true, false);
        dev.Write(Bytes{4, 5});
        QTRY_COMPARE_WITH_TIMEOUT(reader.got, Bytes({4, 5}), 5000);
    }

    // A stalled event loop leaves bytes in the driver that no event has
    // announced yet: they count as waiting and are read in order.
    void bytesInTheDriverCountAndAreRead()
    {
        PtyDevice dev;
        ComPort port;
        port.Port = path(dev);
        port.Open();
        Bytes sent;
        for (int i = 0; i < 3000; ++i)
            sent.push_back(static_cast<std::uint8_t>(i * 7));
        dev.Write(sent);
        // No event loop: only the driver holds them.
        for (int i = 0; i < 500 && port.InputCount() < int(sent.size()); ++i)
            QThread::msleep(10);
        QCOMPARE(port.InputCount(), int(sent.size()));
        Bytes got(sent.size());
        QCOMPARE(port.Read(got.data(), int(got.size())), int(sent.size()));
        QCOMPARE(got, sent);
        QCOMPARE(port.InputCount(), 0);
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

    void writeToClosedPortThrows()
    {
        ComPort port;
        const std::uint8_t b[] = {1};
        QVERIFY_THROWS_EXCEPTION(EComPort, port.Write(b, 1));
    }

    void vanishingDeviceFailsOnceAndCloses()
    {
        auto dev = std::make_unique<PtyDevice>();
        ComPort port;
        port.Port = path(*dev);
        port.Open();
        dev->CloseSlave();
        QSignalSpy failed(&port, &ComPort::PortFailed);
        QSignalSpy rx(&port, &ComPort::RxChar);
        dev.reset(); // master closes: hang-up
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 5000);
        QTest::qWait(300); // a spinning port would report again and again here
        QCOMPARE(failed.count(), 1);
        // The real cause, not whatever error an earlier call left behind.
        const QString text = failed.at(0).at(0).toString();
        QVERIFY2(text.contains("device disconnected (error code: 5)"), qPrintable(text));
        port.Close(); // harmless
        std::uint8_t b[1];
        QCOMPARE(port.Read(b, 1), 0);
    }
};

QTEST_MAIN(ComPortTest)
#include "comport_test.moc"
