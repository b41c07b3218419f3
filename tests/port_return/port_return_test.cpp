// A device behind a stable name (a symbolic link, as a udev rule or the
// simulated device gives one) goes away and comes back: the status bar's
// port field follows, the console reopens that name and only that name,
// and a name that exists but cannot be opened is waited for quietly.
#include "platform/comport.h"
#include "platform/contrast.h"
#include "platform/setup_dialog.h"
#include "serial/tty_lock.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "console_start.h"
#include "port_holder.h"
#include "pty_device.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

using platform::MessageBoxRequest;
using testsupport::Bytes;
using testsupport::PtyDevice;

namespace {

const char kFile[] = "#define PING 01 // no parameters\n";

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Whether anyone opened a FIFO for reading while this watched: such an
// opening waits for a writer, which this then is, so that the test ends
// and says so instead of hanging with the reader.
class FifoReaderWatch {
public:
    explicit FifoReaderWatch(const QByteArray &fifo) : fifo_(fifo), thread_([this] { watch(); }) {}
    ~FifoReaderWatch()
    {
        stop_ = true;
        thread_.join();
    }
    bool ReaderWaited() const { return waited_; }

private:
    void watch()
    {
        while (!stop_) {
            const int fd = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                waited_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    QByteArray fifo_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waited_{false};
    std::thread thread_;
};

} // namespace

class PortReturnTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PtyDevice> device_;
    QList<MessageBoxRequest> boxes_;
    std::function<void()> whileBoxIsUp_;

    QString link() const { return dir_->path() + "/port"; }
    QString lockFile(const PtyDevice &device) const
    {
        return locks_.path() + "/" +
               serial::LockFileName(QFileInfo(QString::fromStdString(device.SlavePath())).canonicalFilePath());
    }
    QTemporaryDir locks_;

    // The stable name now leads to `target` (or to nothing: empty).
    void pointLinkAt(const std::string &target)
    {
        ::unlink(link().toLocal8Bit().constData());
        if (!target.empty())
            QCOMPARE(::symlink(target.c_str(), link().toLocal8Bit().constData()), 0);
    }

    // The console as an earlier run left it: the definition file and the
    // given serial settings stored.
    TQuorbelForm &start(const platform::ComPort &settings)
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        return testsupport::StartConsole(dir_->path() + "/program", frm, settings);
    }
    TQuorbelForm &startOnLink()
    {
        pointLinkAt(device_->SlavePath());
        platform::ComPort settings;
        settings.Port = link();
        return start(settings);
    }

    // The device behind the name vanishes as a pulled adapter does: its
    // line hangs up and the name leads nowhere.
    void vanish(TQuorbelForm &w)
    {
        device_->CloseSlave();
        device_->Hangup();
        pointLinkAt({});
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QVERIFY(!w.ComPort->Connected());
    }

    static bool shownOpen(TQuorbelForm &w) { return w.PortStateLabel->isEnabled(); }

    // A send on the port reaches `device`.
    static void sendReaches(TQuorbelForm &w, PtyDevice &device)
    {
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        w.SendFrameBitBtnClick();
        QCOMPARE(device.Read(5).size(), std::size_t(5));
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<PtyDevice>();
        boxes_.clear();
        whileBoxIsUp_ = nullptr;
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            if (auto during = std::exchange(whileBoxIsUp_, nullptr))
                during();
            return int(platform::mrOk);
        });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
        serial::SetLockFolders({locks_.path()});
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        device_.reset();
        platform::SetMessageBoxHook({});
        platform::SetSetupDialogHook({});
    }

    // ---- The port field ---------------------------------------------------

    // Closed, the field is dimmed and still reads at 4.5:1 on the status
    // bar, on a light and a dark desktop.
    void closedFieldIsDimmedButReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void closedFieldIsDimmedButReadable()
    {
        QFETCH(bool, dark);
        const QPalette old = QApplication::palette();
        QPalette pal = old;
        if (dark) {
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                pal.setColor(group, QPalette::Window, QColor(49, 54, 59));
                pal.setColor(group, QPalette::WindowText, QColor(239, 240, 241));
            }
            pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(99, 104, 109));
        }
        QApplication::setPalette(pal);
        platform::ComPort settings;
        settings.Port = dir_->path() + "/missing";
        TQuorbelForm &w = start(settings);
        QVERIFY(!shownOpen(w));
        const QColor text = w.PortStateLabel->palette().color(QPalette::Disabled, QPalette::WindowText);
        const QColor back = w.StatusBar->palette().color(QPalette::Disabled, QPalette::Window);
        const double ratio = platform::ContrastRatio(text, back);
        const double normal = platform::ContrastRatio(w.StatusBar->palette().color(QPalette::Active, QPalette::WindowText),
                                                      w.StatusBar->palette().color(QPalette::Active, QPalette::Window));
        QApplication::setPalette(old);
        QVERIFY2(ratio >= platform::MinimumContrast, qPrintable(QString::number(ratio)));
        QVERIFY2(ratio < normal, "no longer dimmed");
    }

    void fieldShowsPortAndLineFormat_data()
    {
        QTest::addColumn<QString>("port"); // "@pty": the device's own path
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("shown"); // "@pty" as above
        QTest::addColumn<bool>("open");
        using P = serial::TParityBits;
        using S = serial::TStopBits;
        QTest::newRow("designed line") << "@pty" << 9600 << 8 << int(P::prNone) << int(S::sbOneStopBit)
                                       << "@pty 9600 8N1" << true;
        QTest::newRow("fast, seven bits, odd parity, two stop bits")
            << "@pty" << 115200 << 7 << int(P::prOdd) << int(S::sbTwoStopBits) << "@pty 115200 7O2" << true;
        QTest::newRow("odd parity") << "@pty" << 19200 << 8 << int(P::prOdd) << int(S::sbOneStopBit)
                                    << "@pty 19200 8O1" << true;
        QTest::newRow("rate off the list") << "@pty" << 250000 << 8 << int(P::prNone) << int(S::sbOneStopBit)
                                           << "@pty 250000 8N1" << true;
        QTest::newRow("COM name, no such device")
            << "COM200" << 9600 << 8 << int(P::prNone) << int(S::sbOneStopBit) << "/dev/ttyS199 9600 8N1 (closed)"
            << false;
        QTest::newRow("not a serial device") << "/dev/null" << 57600 << 6 << int(P::prNone)
                                             << int(S::sbOneStopBit) << "/dev/null 57600 6N1 (closed)" << false;
    }
    void fieldShowsPortAndLineFormat()
    {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(QString, shown);
        QFETCH(bool, open);
        const QString pty = QString::fromStdString(device_->SlavePath());
        platform::ComPort settings;
        settings.Port = port.replace("@pty", pty);
        serial::SetBaudRate(settings, baud);
        settings.DataBits = serial::TDataBits(dataBits - 5);
        settings.Parity = serial::TParityBits(parity);
        settings.StopBits = serial::TStopBits(stopBits);
        TQuorbelForm &w = start(settings);
        QVERIFY2(w.ComPort->Connected() == open, qPrintable(boxes_.isEmpty() ? QString() : boxes_[0].text));
        QCOMPARE(w.PortStateLabel->text(), shown.replace("@pty", pty));
        QCOMPARE(shownOpen(w), open);
        QCOMPARE(boxes_.size(), open ? 0 : 1); // the designed warning, as ever
        // A field of its own: the status line keeps the designed text.
        QCOMPARE(w.StatusText(), QStringLiteral("Config file successfully loaded"));
        QVERIFY(w.StatusBar->isAncestorOf(w.PortStateLabel));
        // A failed opening is not watched for: the port stays closed until
        // Setup > COM, as designed.
        QCOMPARE(w.WatchingForPort(), false);
    }

    void setupComChangesTheField()
    {
        TQuorbelForm &w = startOnLink();
        PtyDevice other;
        const QString otherPath = QString::fromStdString(other.SlavePath());
        bool shownOpenInDialog = true;
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &d) {
            shownOpenInDialog = shownOpen(w); // the port is closed for the dialog
            d.PortComboBox->setEditText(otherPath);
            d.BaudRateComboBox->setCurrentText("38400");
            return true;
        });
        w.Help1Click();
        QVERIFY(!shownOpenInDialog);
        QCOMPARE(w.PortStateLabel->text(), otherPath + " 38400 8N1");
        QVERIFY(shownOpen(w));
        // Closed for the dialog and a port that fails: the chosen settings, dimmed.
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &d) {
            d.PortComboBox->setEditText(dir_->path() + "/nothing");
            return true;
        });
        w.Help1Click();
        QCOMPARE(w.PortStateLabel->text(), dir_->path() + "/nothing 38400 8N1 (closed)");
        QVERIFY(!shownOpen(w));
    }

    // ---- Losing the port and getting it back ------------------------------

    void returningDeviceIsReopened()
    {
        TQuorbelForm &w = startOnLink();
        const QString open = link() + " 9600 8N1";
        QCOMPARE(w.PortStateLabel->text(), open);
        QVERIFY(shownOpen(w));
        QString fieldDuringBox;
        bool openDuringBox = true;
        whileBoxIsUp_ = [&] {
            fieldDuringBox = w.PortStateLabel->text();
            openDuringBox = shownOpen(w);
        };
        vanish(w);
        QCOMPARE(boxes_[0].type, platform::TMsgDlgType::mtWarning);
        QVERIFY2(boxes_[0].text.endsWith("it is reopened when it returns."), qPrintable(boxes_[0].text));
        QCOMPARE(fieldDuringBox, open + " (closed)");
        QVERIFY(!openDuringBox);
        QVERIFY(!w.SendFrameBitBtn->isEnabled());

        // Plugged back: a new line under the same name.
        PtyDevice returned;
        pointLinkAt(returned.SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(w.StatusText(), "Port " + link() + " reopened", 10000);
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(w.PortStateLabel->text(), open);
        QVERIFY(shownOpen(w));
        QCOMPARE(boxes_.size(), 1);
        sendReaches(w, returned);

        // And again: every loss is watched for anew.
        returned.CloseSlave();
        returned.Hangup();
        pointLinkAt({});
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 2, 10000);
        PtyDevice third;
        pointLinkAt(third.SlavePath());
        QTRY_VERIFY_WITH_TIMEOUT(w.ComPort->Connected(), 10000);
        sendReaches(w, third);
    }

    // The loss is found by a send, before the port noticed it by itself.
    void deviceLostUnderASendIsWatchedFor()
    {
        TQuorbelForm &w = startOnLink();
        device_->CloseSlave();
        device_->Hangup();
        pointLinkAt({});
        w.SendFrameBitBtnClick(); // no event has been handled since the hang-up
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QVERIFY(!w.ComPort->Connected());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(!shownOpen(w));
        PtyDevice returned;
        pointLinkAt(returned.SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(w.StatusText(), "Port " + link() + " reopened", 10000);
        QCOMPARE(boxes_.size(), 1);
        sendReaches(w, returned);
    }

    // The box is modal: the port must not come back beneath it (the port's
    // own failure handling waits under the box), but once it is closed.
    void deviceReturningWhileTheBoxIsUp()
    {
        TQuorbelForm &w = startOnLink();
        PtyDevice returned;
        bool reopenedUnderBox = false;
        whileBoxIsUp_ = [&] {
            pointLinkAt(returned.SlavePath());
            QTest::qWait(1500); // three watch periods with the name back
            reopenedUnderBox = w.ComPort->Connected();
        };
        vanish(w);
        QVERIFY(!reopenedUnderBox);
        QTRY_VERIFY_WITH_TIMEOUT(w.ComPort->Connected(), 10000);
        QCOMPARE(w.StatusText(), "Port " + link() + " reopened");
        QCOMPARE(boxes_.size(), 1);
        sendReaches(w, returned);
    }

    // What sits at the name now cannot be opened: no box, no spinning, and
    // the watch goes on until a real device is back.
    void nameThatCannotBeOpenedIsWaitedForQuietly_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("regular file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device in use") << "busy";
        QTest::newRow("held by another program (flock, exclusive mode)") << "held";
        QTest::newRow("lock file of a running program") << "lockfile";
    }
    void nameThatCannotBeOpenedIsWaitedForQuietly()
    {
        QFETCH(QString, what);
        TQuorbelForm &w = startOnLink();
        vanish(w);
        const QByteArray name = link().toLocal8Bit();
        PtyDevice returned;
        platform::ComPort holder; // another program holding the device
        std::unique_ptr<testsupport::PortHolder> other;
        if (what == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (what == "file")
            testsupport::WriteFile(link(), "notes\n");
        else if (what == "folder")
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
        else if (what == "held") {
            pointLinkAt(returned.SlavePath());
            other = std::make_unique<testsupport::PortHolder>(
                returned.SlavePath(), testsupport::PortHolder::Flock | testsupport::PortHolder::Exclusive);
            QVERIFY(other->Holding());
        } else if (what == "lockfile") {
            pointLinkAt(returned.SlavePath());
            other = std::make_unique<testsupport::PortHolder>();
            testsupport::WriteFile(lockFile(returned), QByteArray::number(other->Pid()) + "\n");
        } else {
            pointLinkAt(returned.SlavePath());
            holder.Port = QString::fromStdString(returned.SlavePath());
            holder.Open();
        }

        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000); // four watch periods
        const double cpu = CpuSeconds() - cpu0;
        QVERIFY2(cpu < 0.2 * double(wall.elapsed()) / 1000.0, qPrintable(QString("%1 s of processor time").arg(cpu)));
        QVERIFY(!w.ComPort->Connected());
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(w.StatusText().isEmpty() || !w.StatusText().contains("reopened"));
        QVERIFY(!shownOpen(w));

        // What stood there is left alone, and the device's return is still seen.
        if (what == "busy") {
            holder.Close();
        } else if (other) {
            other->End();
            if (what == "held") // as a real device does at its last close
                QCOMPARE(::ioctl(returned.SlaveFd(), TIOCNXCL), 0);
        } else {
            struct stat st{};
            QCOMPARE(::lstat(name.constData(), &st), 0);
            QCOMPARE(what == "fifo", S_ISFIFO(st.st_mode));
            QCOMPARE(what == "folder", S_ISDIR(st.st_mode));
            if (what == "folder")
                ::rmdir(name.constData());
            else
                ::unlink(name.constData());
            pointLinkAt(returned.SlavePath());
        }
        QTRY_VERIFY_WITH_TIMEOUT(w.ComPort->Connected(), 10000);
        QCOMPARE(boxes_.size(), 1);
        sendReaches(w, returned);
    }

    // What other programs leave behind never keeps a free terminal away,
    // at start-up or when the lost name returns: exclusive mode set by a
    // program that has ended (a pseudo-terminal keeps it while its master
    // is open; root clears it), a FIFO at its lock file's name or a link to
    // one (anyone may put one in the lock folder; opening it would wait for
    // ever), which is passed over and left there.
    void leftoversDoNotKeepAFreeTerminalAway_data()
    {
        QTest::addColumn<bool>("returning"); // else at start-up
        QTest::addColumn<QString>("what");
        for (const bool returning : {false, true})
            for (const char *what : {"exclusive mode of an ended program", "FIFO at the lock file's name",
                                     "link to a FIFO at the lock file's name"})
                QTest::addRow("%s, %s", returning ? "returning" : "start-up", what) << returning << what;
    }
    void leftoversDoNotKeepAFreeTerminalAway()
    {
        QFETCH(bool, returning);
        QFETCH(QString, what);
        if (what.startsWith("exclusive") && ::geteuid() != 0)
            QSKIP("only root can open a terminal in exclusive mode");
        TQuorbelForm *w = returning ? &startOnLink() : nullptr;
        if (w)
            vanish(*w);
        PtyDevice returned;
        const QByteArray lock = QFile::encodeName(lockFile(returned));
        const QByteArray fifo = what.startsWith("link") ? QFile::encodeName(dir_->path() + "/fifo") : lock;
        std::unique_ptr<FifoReaderWatch> readers;
        // The lock folder is every test's: the next pseudo-terminal of that
        // number must not meet what this one left.
        const auto removeLeftover = qScopeGuard([&] { ::unlink(lock.constData()); });
        if (what.startsWith("exclusive")) {
            testsupport::PortHolder ended(returned.SlavePath(),
                                          testsupport::PortHolder::Open | testsupport::PortHolder::Exclusive);
            QVERIFY(ended.Holding());
        } else {
            QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
            if (fifo != lock)
                QCOMPARE(::symlink(fifo.constData(), lock.constData()), 0);
            readers = std::make_unique<FifoReaderWatch>(fifo);
        }
        pointLinkAt(returned.SlavePath());
        if (w) {
            QTRY_VERIFY_WITH_TIMEOUT(w->ComPort->Connected(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(w->StatusText(), "Port " + link() + " reopened", 5000);
            QCOMPARE(boxes_.size(), 1);
        } else {
            platform::ComPort settings;
            settings.Port = link();
            w = &start(settings);
            QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.value(0).text));
            QVERIFY(w->ComPort->Connected());
        }
        sendReaches(*w, returned);
        if (readers) {
            QVERIFY2(!readers->ReaderWaited(), "the console opened the FIFO and waited in it");
            struct stat st {};
            QCOMPARE(::stat(lock.constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode)); // not ours to remove
        }
    }

    // A failed opening's box names the reason; it says the port is
    // probably busy only where it may be, not for a name that leads to no
    // terminal at all, as for a missing device.
    void openingFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("busyHint");
        QTest::newRow("missing") << "missing" << "no such device" << false;
        QTest::newRow("link loop") << "loop" << "Too many levels of symbolic links" << false;
        QTest::newRow("link to a link loop") << "link to loop" << "Too many levels of symbolic links" << false;
        QTest::newRow("FIFO") << "fifo" << "not a serial device" << false;
        QTest::newRow("/dev/zero") << "/dev/zero" << "not a serial device" << false;
        QTest::newRow("regular file") << "file" << "not a serial device" << false;
        QTest::newRow("folder") << "folder" << "Is a directory" << false;
        QTest::newRow("in use by another port") << "busy" << "in use by another program" << true;
        QTest::newRow("held in exclusive mode") << "exclusive" << "in use by another program" << true;
    }
    void openingFailureSaysWhy()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        QFETCH(bool, busyHint);
        const QString at = dir_->path() + "/thing";
        const QByteArray name = QFile::encodeName(at);
        platform::ComPort holder;
        std::unique_ptr<testsupport::PortHolder> other;
        QString port = at;
        if (what == "loop") {
            QCOMPARE(::symlink(name.constData(), name.constData()), 0);
        } else if (what == "link to loop") {
            const QByteArray loop = QFile::encodeName(dir_->path() + "/loop");
            QCOMPARE(::symlink(loop.constData(), loop.constData()), 0);
            QCOMPARE(::symlink(loop.constData(), name.constData()), 0);
        } else if (what == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (what == "file") {
            testsupport::WriteFile(at, "notes\n");
        } else if (what == "folder") {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
        } else if (what == "/dev/zero") {
            port = what;
        } else if (what == "busy") {
            port = QString::fromStdString(device_->SlavePath());
            holder.Port = port;
            holder.Open();
        } else if (what == "exclusive") {
            port = QString::fromStdString(device_->SlavePath());
            other = std::make_unique<testsupport::PortHolder>(
                device_->SlavePath(), testsupport::PortHolder::Open | testsupport::PortHolder::Exclusive);
            QVERIFY(other->Holding());
        }
        platform::ComPort settings;
        settings.Port = port;
        TQuorbelForm &w = start(settings);
        QVERIFY(!w.ComPort->Connected());
        QCOMPARE(boxes_.size(), 1);
        const QString text = boxes_[0].text;
        QVERIFY2(text.startsWith("Unable to open com port " + port + ": "), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(text.endsWith(QString::fromLatin1(TQuorbelForm::BusyPortHint)), busyHint);
        QCOMPARE(text.contains("Probably COM is busy"), busyHint);
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
    }

    // Setup > COM is the user's choice: the lost name is no longer waited
    // for, and a chosen port that fails stays closed as designed, even
    // when both names come up later.
    void setupComEndsTheWatch_data()
    {
        QTest::addColumn<bool>("chooseOpenable");
        QTest::newRow("another port that opens") << true;
        QTest::newRow("a port missing for now") << false;
    }
    void setupComEndsTheWatch()
    {
        QFETCH(bool, chooseOpenable);
        TQuorbelForm &w = startOnLink();
        vanish(w);
        PtyDevice other;
        const QString later = dir_->path() + "/later";
        const QString chosen = chooseOpenable ? QString::fromStdString(other.SlavePath()) : later;
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &d) {
            d.PortComboBox->setEditText(chosen);
            return true;
        });
        w.Help1Click();
        QCOMPARE(w.ComPort->Connected(), chooseOpenable);
        const int boxes = boxes_.size();

        PtyDevice returned;
        pointLinkAt(returned.SlavePath());
        QCOMPARE(::symlink(other.SlavePath().c_str(), later.toLocal8Bit().constData()), 0);
        QTest::qWait(1500); // three watch periods with both names there
        QCOMPARE(w.ComPort->Port, chosen);
        QCOMPARE(w.ComPort->Connected(), chooseOpenable);
        QCOMPARE(boxes_.size(), boxes);
        QVERIFY(!w.StatusText().contains("reopened"));
    }
};

QTEST_MAIN(PortReturnTest)
#include "port_return_test.moc"
