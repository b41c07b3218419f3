// Repeat clock, setup dialog, lamp and the box seams.
#include "platform/comled.h"
#include "platform/comport.h"
#include "platform/repeat_clock.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "pty_device.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace platform;
using namespace serial;

// Drives the repeat clock, the setup dialog, the activity lamp and the message box and URL calls
// without a user. Hooks take the place of the dialog, the boxes and the browser: each gets what
// would have been shown, may change or record it, and returns the user's answer. Clock ticks and
// the lamp's going out need the event loop, so those tests wait with the QTRY macros, which keep
// it running. The hooks outlive the test that sets them and are cleared after each one.
class ClockUiTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and data row, also after a failed one. Several
    // hooks capture a test's locals by reference, so one left in place would reach variables that
    // are gone.
    void cleanup()
    {
        SetMessageBoxHook({});
        SetSetupDialogHook({});
        SetUrlHook({});
    }

    void refusedPeriods_data()
    {
        QTest::addColumn<int>("period");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
        QTest::newRow("beyond the largest") << RepeatClock::MaxPeriodMs + 1;
    }
    void refusedPeriods()
    {
        QFETCH(int, period);
        QObject ctx;
        // Zero means refused, so no running clock can have it as its id.
        QCOMPARE(RepeatClockStart(period, &ctx, [] {}), 0u);
        RepeatClock raw;
        QVERIFY(!raw.Start(period, [](std::uint64_t) {}));
    }

    void ticksOnTheUiThreadUntilStopped()
    {
        QObject ctx;
        int ticks = 0;
        bool onUiThread = true;
        const unsigned id = RepeatClockStart(5, &ctx, [&] {
            ++ticks;
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        });
        QVERIFY(id != 0);
        // The wait runs the event loop, through which the ticks reach this thread; a plain sleep
        // here would see none.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 5000);
        QVERIFY(onUiThread);
        RepeatClockStop(id);
        const int atStop = ticks;
        QTest::qWait(100); // ticks already handed over must not run either
        QCOMPARE(ticks, atStop);
        RepeatClockStop(id); // harmless twice
        // Zero is what a refused start returns, so a caller may stop whatever it was given without
        // checking.
        RepeatClockStop(0);
    }

    void stalledUiGetsOneTickNotABurst()
    {
        QObject ctx;
        int ticks = 0;
        const unsigned id = RepeatClockStart(1, &ctx, [&] { ++ticks; });
        QVERIFY(id != 0);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 1, 5000);
        const int before = ticks;
        // At a period of 1 ms about 150 expirations fall into this sleep while no event is
        // handled. They must end up as one waiting tick, with the rest counted as merged; the
        // check below asks for 100, which leaves room for a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the UI thread stalls
        QCoreApplication::processEvents(); // only what was pending runs
        QCOMPARE(ticks, before + 1);
        QVERIFY(RepeatClockMergedTicks(id) >= 100);
        RepeatClockStop(id);
    }

    void rawClockCountsLateExpirations()
    {
        RepeatClock clock;
        std::atomic<std::uint64_t> total{0};
        std::atomic<int> calls{0};
        // The argument is the number of expirations a call stands for. The first call sleeps 50
        // ms, some 25 periods of 2 ms, so a later call must bring the missed ones in one number.
        QVERIFY(clock.Start(2, [&](std::uint64_t n) {
            if (calls++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // late once
            total += n;
        }));
        QVERIFY(!clock.Start(2, [](std::uint64_t) {})); // already running
        QTRY_VERIFY_WITH_TIMEOUT(total >= 30, 5000);
        clock.Stop();
        // If each call stood for a single expiration the two counts would be equal, so a larger
        // total proves that the late ones were added up.
        QVERIFY2(total > std::uint64_t(calls.load()), "late expirations were merged into one call");
        const auto after = total.load();
        // Ten periods: a clock still running would have raised the total by now.
        QTest::qWait(20);
        QCOMPARE(total.load(), after);
    }

    void setupDialogOkAppliesAllSix()
    {
        ComPort port;
        port.Port = "/dev/ttyS0";
        // Returning true stands for OK, false for Cancel; the edits to the boxes are what the user
        // would have typed or chosen.
        SetSetupDialogHook([](TComSetupFrm &d) {
            d.PortComboBox->setEditText("/dev/ttyUSB7");
            // Not one of the named rates, so it must come back as brCustom with the number itself
            // in CustomBaudRate.
            d.BaudRateComboBox->setEditText("31250");
            d.DataBitsComboBox->setCurrentText("7");
            d.StopBitsComboBox->setCurrentText("2");
            d.ParityComboBox->setCurrentText("Odd");
            d.FlowControlComboBox->setCurrentText("Hardware");
            return true;
        });
        ShowSetupDialog(port);
        QCOMPARE(port.Port, QString("/dev/ttyUSB7"));
        QCOMPARE(port.BaudRate, TBaudRate::brCustom);
        QCOMPARE(port.CustomBaudRate, 31250);
        QCOMPARE(port.DataBits, TDataBits::dbSeven);
        QCOMPARE(port.StopBits, TStopBits::sbTwoStopBits);
        QCOMPARE(port.Parity, TParityBits::prOdd);
        QCOMPARE(FlowControlText(port.FlowControl), QString("Hardware"));
        QCOMPARE(port.FlowControl.ControlRTS, TRTSFlowControl::rtsHandshake);
    }

    void setupDialogShowsCurrentAndCancelAppliesNothing()
    {
        ComPort port;
        port.Port = "/dev/pts/99";
        port.BaudRate = TBaudRate::br115200;
        port.Parity = TParityBits::prMark;
        QString shownPort, shownBaud, shownParity;
        SetSetupDialogHook([&](TComSetupFrm &d) {
            shownPort = d.PortComboBox->currentText();
            shownBaud = d.BaudRateComboBox->currentText();
            shownParity = d.ParityComboBox->currentText();
            // Changed and then cancelled: the port must still have 115200 afterwards.
            d.BaudRateComboBox->setEditText("300");
            return false;
        });
        ShowSetupDialog(port);
        QCOMPARE(shownPort, QString("/dev/pts/99")); // a typed path not in the system list is kept
        QCOMPARE(shownBaud, QString("115200"));
        QCOMPARE(shownParity, QString("Mark"));
        QCOMPARE(port.BaudRate, TBaudRate::br115200);
    }

    void setupDialogOkOnOpenPortMovesToTheNewPort()
    {
        testsupport::PtyDevice a, b;
        ComPort port;
        port.Port = QString::fromStdString(a.SlavePath());
        port.Open();
        SetSetupDialogHook([&](TComSetupFrm &d) {
            // Only the port's name changes, so OK has to close the first device and open the
            // second with the other settings as they were.
            d.PortComboBox->setEditText(QString::fromStdString(b.SlavePath()));
            return true;
        });
        ShowSetupDialog(port);
        QVERIFY(port.Connected());
        const std::uint8_t byte = 0x42;
        // Connected alone would also be true if the port had stayed on the first device; the byte
        // arriving at b shows that it moved.
        QCOMPARE(port.Send(&byte, 1), ComPort::SendResult::Accepted);
        QCOMPARE(b.Read(1), testsupport::Bytes{0x42});
        ComPort other; // the first device is free again
        other.Port = QString::fromStdString(a.SlavePath());
        // The check is that this does not throw: Open raises EComPort while another port still
        // holds the device.
        other.Open();
    }

    void lampLightsOnActivityAndGoesOut()
    {
        ComPort port;
        TComLed tx, rx;
        tx.Bind(&port, lsTx);
        rx.Bind(&port, lsRx);
        // The signal is emitted by hand, so no device has to be open. Both lamps listen to the
        // same port, and only the one bound for sending may light.
        emit port.TxActivity();
        QVERIFY(tx.Lit());
        QVERIFY(!rx.Lit());
        QTRY_VERIFY_WITH_TIMEOUT(!tx.Lit(), 5000);
    }

    // A flood flashes the lamp thousands of times a second: only a change
    // of its state is painted, and the lamp alone.
    void lampPaintsOnlyWhenItsStateChanges()
    {
        ComPort port;
        QWidget group;
        auto *rx = new TComLed(&group);
        rx->Bind(&port, lsRx);
        group.show();
        // Nothing is painted before the window is exposed, so counting earlier would prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        // Tells Qt that the lamp fills its whole area itself, so the group behind it need not be
        // painted first.
        QVERIFY(rx->testAttribute(Qt::WA_OpaquePaintEvent));
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                paints += e->type() == QEvent::Paint;
                // Lets the event go on to the widget; returning true would swallow the paint that
                // is being counted.
                return false;
            }
        } lamp, behind;
        rx->installEventFilter(&lamp);
        group.installEventFilter(&behind);
        // Paints still waiting from the first showing are let through before the counters go to
        // zero.
        QCoreApplication::processEvents();
        lamp.paints = behind.paints = 0;
        for (int i = 0; i < 200; ++i) {
            emit port.RxActivity();
            // Handled on every round, since Qt merges repaints that wait together: 200 needless
            // ones would otherwise pass for one.
            QCoreApplication::processEvents();
        }
        QVERIFY(rx->Lit());
        QCOMPARE(lamp.paints, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rx->Lit(), 5000);
        // The second paint is the lamp going out, so 200 signals cost two paints in all, and none
        // of the group.
        QTRY_COMPARE_WITH_TIMEOUT(lamp.paints, 2, 5000);
        QCOMPARE(behind.paints, 0);
    }

    void boxesGoThroughTheSeam()
    {
        QApplication::setApplicationDisplayName("Quorbel");
        QList<MessageBoxRequest> seen;
        SetMessageBoxHook([&](const MessageBoxRequest &r) {
            seen << r;
            return int(mrOk);
        });
        QCOMPARE(MessageDlg("careful", TMsgDlgType::mtWarning, mbOK), int(mrOk));
        // The exception must not leave RunGuarded; it becomes an error box, whose text has the
        // code 16 appended to the message.
        RunGuarded([] { throw EComPort("Unable to open com port x", 16); });
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].caption, QString("Quorbel"));
        QCOMPARE(seen[0].type, TMsgDlgType::mtWarning);
        QCOMPARE(seen[1].caption, QString("Quorbel"));
        QCOMPARE(seen[1].type, TMsgDlgType::mtError);
        QCOMPARE(seen[1].text, QString("Unable to open com port x (error code: 16)"));

        QString opened;
        SetUrlHook([&](const QString &u) {
            opened = u;
            return true;
        });
        QVERIFY(OpenUrl("https://quorbel.example.org"));
        QCOMPARE(opened, QString("https://quorbel.example.org"));
    }
};

// Makes the QApplication that the widgets need and runs the private slots as tests.
QTEST_MAIN(ClockUiTest)
#include "clock_ui_test.moc"
