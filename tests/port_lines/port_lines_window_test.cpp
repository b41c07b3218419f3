// The Port menu as the user meets it: Close frees the device and the
// window shows it closed (port field, lamps, menu, Send), Open brings it
// back or shows the designed warning, Setup > COM leaves a closed port
// closed, and DTR, RTS, a break and the input lines go through the engine.
#include "platform/comled.h"
#include "platform/comport.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "serial/tty_lock.h"
#include "console_start.h"
#include "fake_line_driver.h"
#include "port_holder.h"
#include "pty_device.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

using platform::MessageBoxRequest;
using testsupport::PtyDevice;

namespace {

const char kFile[] = "#define PING 01 // no parameters\n";

} // namespace

class PortLinesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PtyDevice> device_;
    std::unique_ptr<testsupport::FakeLineDriver> lines_;
    QTemporaryDir locks_;
    QList<MessageBoxRequest> boxes_;
    int setups_ = 0;

    TQuorbelForm &start()
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        TQuorbelForm &w =
            testsupport::StartConsole(dir_->path() + "/program", frm, QString::fromStdString(device_->SlavePath()));
        // Its keys reach the active window.
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            qWarning("the window did not become active");
        return w;
    }

    // What the menu and the window show of the port.
    struct Shown {
        bool open, openItem, closeItem, dtrItem, rtsItem, breakItem, linesField, send;
        bool operator==(const Shown &) const = default;
    };
    static Shown shown(TQuorbelForm &w)
    {
        return {w.ComPort->Connected(),        w.PortOpen1->isEnabled(),  w.PortClose1->isEnabled(),
                w.PortDTR1->isEnabled(),        w.PortRTS1->isEnabled(),   w.PortBreak1->isEnabled(),
                w.LinesLabel->isVisibleTo(&w), w.SendFrameBitBtn->isEnabled()};
    }
    static constexpr Shown kOpen{true, false, true, true, true, true, true, true};
    static constexpr Shown kClosed{false, true, false, false, false, false, false, false};

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<PtyDevice>();
        boxes_.clear();
        setups_ = 0;
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetSetupDialogHook([this](platform::TComSetupFrm &) {
            ++setups_;
            return false;
        });
        serial::SetLockFolders({locks_.path()});
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        lines_.reset();
        device_.reset();
        platform::SetMessageBoxHook({});
        platform::SetSetupDialogHook({});
    }

    // Its own menu after the designed ones, which keep their order.
    void thePortMenuFollowsTheDesignedMenus()
    {
        TQuorbelForm &w = start();
        QStringList titles;
        for (QAction *a : w.MainMenu1->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&Setup", "Tool", "&Help", "&Port"}));
        QVERIFY(!w.Tool1->menuAction()->isVisible());
        QStringList items;
        for (QAction *a : w.Port1->actions())
            if (!a->isSeparator())
                items << a->text() + "\t" + a->shortcut().toString();
        QCOMPARE(items, (QStringList{"&Open\tF5", "&Close\tF6", "&DTR\tF7", "&RTS\tF8", "Send &break...\tCtrl+Shift+B"}));
        QVERIFY(w.PortDTR1->isCheckable());
        QVERIFY(w.PortRTS1->isCheckable());
        // No key of the Port menu is taken by another item.
        QList<QKeySequence> others;
        for (QAction *a : w.findChildren<QAction *>())
            if (!w.Port1->actions().contains(a) && !a->shortcut().isEmpty())
                others << a->shortcut();
        for (QAction *a : w.Port1->actions())
            QVERIFY2(a->shortcut().isEmpty() || !others.contains(a->shortcut()), qPrintable(a->text()));
    }

    // Close (by its key and by its item) and Open, each showing the state.
    void closeAndOpenShowTheState()
    {
        TQuorbelForm &w = start();
        QCOMPARE(shown(w), kOpen);
        QCOMPARE(w.LinesLabel->text(), QStringLiteral("lines: n/a")); // a pseudo-terminal
        for (int round = 0; round < 2; ++round) {
            // Just after a frame, its lamp's flash still on its way. The
            // last send has ended first: a press during it would wait for
            // the event loop, which the device's blocking read holds.
            QTRY_VERIFY_WITH_TIMEOUT(!w.ComPort->Sending(), 10000);
            w.SendFrameBitBtnClick();
            QCOMPARE(device_->Read(5).size(), std::size_t(5));
            if (round == 0)
                QTest::keyClick(&w, Qt::Key_F6);
            else
                w.PortClose1->trigger();
            QCOMPARE(shown(w), kClosed);
            QVERIFY(w.PortStateLabel->text().endsWith(" (closed)"));
            QCoreApplication::processEvents();
            QVERIFY(!w.ComLed1->Lit() && !w.RxComLed->Lit());
            QCOMPARE(w.StatusText(), QStringLiteral("Port %1 closed").arg(QString::fromStdString(device_->SlavePath())));
            // Free: another program has it at once.
            platform::ComPort other;
            other.Port = QString::fromStdString(device_->SlavePath());
            other.Open();
            other.Close();
            // A send asked while closed (a sequence's): a reminder, no box.
            QVERIFY(!w.Engine->Send());
            QCOMPARE(w.StatusText(), QStringLiteral("Error: the port is closed (Port > Open opens it)"));
            QVERIFY(boxes_.isEmpty());
            if (round == 0)
                QTest::keyClick(&w, Qt::Key_F5);
            else
                w.PortOpen1->trigger();
            QCOMPARE(shown(w), kOpen);
            QVERIFY(!w.PortStateLabel->text().endsWith(" (closed)"));
            QTRY_VERIFY_WITH_TIMEOUT(!w.ComPort->Sending(), 10000);
            w.SendFrameBitBtnClick();
            QCOMPARE(device_->Read(5).size(), std::size_t(5));
        }
        QVERIFY(boxes_.isEmpty());
    }

    // An opening that fails shows the designed warning of a failed opening.
    void aFailedOpenShowsTheDesignedWarning()
    {
        TQuorbelForm &w = start();
        w.PortClose1->trigger();
        testsupport::PortHolder holder(device_->SlavePath(), testsupport::PortHolder::Flock);
        QVERIFY(holder.Holding());
        w.PortOpen1->trigger();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, platform::TMsgDlgType::mtWarning);
        QVERIFY2(boxes_[0].text.endsWith("\n\nProbably COM is busy. Select next one."), qPrintable(boxes_[0].text));
        QCOMPARE(shown(w), kClosed);
        holder.End();
        w.PortOpen1->trigger();
        QCOMPARE(shown(w), kOpen);
    }

    // Setup > COM leaves a port the user closed closed; Open then uses what
    // was chosen.
    void setupLeavesAClosedPortClosed()
    {
        TQuorbelForm &w = start();
        w.PortClose1->trigger();
        w.Help1->trigger();
        QCOMPARE(setups_, 1);
        QCOMPARE(shown(w), kClosed);
        QTest::qWait(1200); // the watch, were it running, would have reopened it
        QCOMPARE(shown(w), kClosed);
        w.PortOpen1->trigger();
        QCOMPARE(shown(w), kOpen);
        // And Setup > COM on an open port reopens it, as designed.
        w.Help1->trigger();
        QCOMPARE(shown(w), kOpen);
        QVERIFY(boxes_.isEmpty());
    }

    // A lost port that is watched for is closed by Close too: it is not
    // reopened when it returns.
    void closeEndsTheWatchForALostPort()
    {
        const QString link = dir_->path() + "/port";
        QCOMPARE(::symlink(device_->SlavePath().c_str(), link.toLocal8Bit().constData()), 0);
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        TQuorbelForm &w = testsupport::StartConsole(dir_->path() + "/program", frm, link);
        QVERIFY(w.ComPort->Connected());
        device_->CloseSlave();
        device_->Hangup();
        ::unlink(link.toLocal8Bit().constData());
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w.WatchingForPort(), 10000);
        QVERIFY(w.PortClose1->isEnabled());
        QVERIFY(w.PortOpen1->isEnabled());
        w.PortClose1->trigger();
        QVERIFY(!w.WatchingForPort());
        QVERIFY(!w.PortClose1->isEnabled());
        PtyDevice returned;
        QCOMPARE(::symlink(returned.SlavePath().c_str(), link.toLocal8Bit().constData()), 0);
        QTest::qWait(1200); // two turns of the watch, were it running
        QVERIFY(!w.ComPort->Connected());
        w.PortOpen1->trigger();
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(boxes_.size(), 1);
        w.PortClose1->trigger(); // before the returned device goes
    }

    // DTR, RTS and a break reach the line; the input lines show in the field.
    void linesAndBreakThroughTheMenu()
    {
        lines_ = std::make_unique<testsupport::FakeLineDriver>();
        lines_->HasInputLines = true;
        lines_->SetInputLines(TIOCM_CTS);
        TQuorbelForm &w = start();
        QTRY_COMPARE_WITH_TIMEOUT(w.LinesLabel->text(), QStringLiteral("CTS\u25CF DSR\u25CB CD\u25CB RI\u25CB"), 10000);
        lines_->Forget();
        QVERIFY(!w.PortDTR1->isChecked());
        QTest::keyClick(&w, Qt::Key_F7);
        QVERIFY(w.PortDTR1->isChecked());
        w.PortRTS1->trigger();
        QVERIFY(w.PortRTS1->isChecked());
        w.PortBreak1Click(120);
        QTRY_COMPARE_WITH_TIMEOUT(lines_->AllChanges().size(), std::size_t(4), 10000);
        const auto all = lines_->AllChanges();
        QCOMPARE(all[0].line, TIOCM_DTR);
        QVERIFY(all[0].on);
        QCOMPARE(all[1].line, TIOCM_RTS);
        QVERIFY(all[1].on);
        QCOMPARE(all[2].line, testsupport::FakeLineDriver::BreakLine);
        QVERIFY(all[2].on && !all[3].on);
        QVERIFY(all[3].monoUs - all[2].monoUs >= 120000);
        QCOMPARE(w.StatusText(), QStringLiteral("Break of 120 ms sent"));

        QTRY_VERIFY_WITH_TIMEOUT(lines_->Waits() > 0, 10000);
        lines_->SetInputLines(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG);
        QTRY_COMPARE_WITH_TIMEOUT(w.LinesLabel->text(), QStringLiteral("CTS\u25CB DSR\u25CF CD\u25CF RI\u25CF"), 10000);

        // A repetition keys RTS: its item waits for the end.
        w.AutoRepeatCheckBox->click();
        w.SendFrameBitBtnClick();
        QVERIFY(w.AutoRepeatRunning());
        QVERIFY(!w.PortRTS1->isEnabled());
        w.SendFrameBitBtnClick();
        QVERIFY(!w.AutoRepeatRunning());
        QVERIFY(w.PortRTS1->isEnabled());

        // Closed, the levels go with the port.
        w.PortClose1->trigger();
        QVERIFY(!w.PortDTR1->isChecked() && !w.PortRTS1->isChecked());
        QVERIFY(!w.LinesLabel->isVisibleTo(&w));
        QVERIFY(boxes_.isEmpty());
    }
};

QTEST_MAIN(PortLinesWindowTest)
#include "port_lines_window_test.moc"
