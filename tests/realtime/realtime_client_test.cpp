// Who gives the repeat clock real-time scheduling, seen from the clock and
// from the window. Run as it is, whatever the system grants its user; run
// by quorbel_rtkit_session as an unprivileged user, QUORBEL_EXPECT_GRANT
// says what must come: RealtimeKit (a real rtkit-daemon on the test's bus)
// or None (a bus without it).
#include "platform/realtime.h"
#include "platform/repeat_clock.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "serial/tty_lock.h"
#include "console_start.h"
#include "pty_device.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>
#include <thread>
#include <time.h>
#include <sched.h>
#include <sys/resource.h>

using platform::RealTimeGrant;

namespace {

std::optional<RealTimeGrant> expected()
{
    const QByteArray want = qgetenv("QUORBEL_EXPECT_GRANT");
    if (want == "RealtimeKit")
        return RealTimeGrant::RealtimeKit;
    if (want == "None")
        return RealTimeGrant::None;
    if (want == "Kernel")
        return RealTimeGrant::Kernel;
    return std::nullopt;
}

// The policy the calling thread runs under, as the kernel reports it (the
// C library remembers what it saw first).
int policyNow()
{
    const int policy = ::sched_getscheduler(0);
    return policy < 0 ? policy : policy & ~SCHED_RESET_ON_FORK;
}

} // namespace

class RealtimeClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    void initTestCase()
    {
        // Whoever runs it: settings and locks of the test's own.
        qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
        serial::SetLockFolders({home_.path()});
        qInfo("running as uid %d, expecting %s", int(::getuid()),
              qgetenv("QUORBEL_EXPECT_GRANT").isEmpty() ? "whatever is granted" : qgetenv("QUORBEL_EXPECT_GRANT").constData());
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        platform::SetMessageBoxHook({});
        platform::SetSetupDialogHook({});
    }

    // The grant the clock reports is the policy its thread runs under:
    // SCHED_FIFO from the kernel, SCHED_RR from RealtimeKit (which needs
    // RLIMIT_RTTIME within its limit), SCHED_OTHER without either.
    void theClockRunsUnderThePolicyItReports()
    {
        platform::RepeatClock clock;
        std::atomic<int> policy{-1};
        std::atomic<int> ticks{0};
        QVERIFY(clock.Start(1, [&](std::uint64_t) {
            policy = policyNow();
            ++ticks;
        }));
        // Start has returned: the grant was made; a later tick shows it.
        const int before = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks > before + 2, 10000);
        const RealTimeGrant grant = clock.Grant();
        clock.Stop();
        if (const auto want = expected())
            QCOMPARE(int(grant), int(*want));
        switch (grant) {
        case RealTimeGrant::Kernel: QCOMPARE(policy.load(), SCHED_FIFO); break;
        case RealTimeGrant::RealtimeKit: {
            QCOMPARE(policy.load(), SCHED_RR);
            rlimit rt{};
            QCOMPARE(::getrlimit(RLIMIT_RTTIME, &rt), 0);
            QVERIFY(rt.rlim_max != RLIM_INFINITY && rt.rlim_cur <= rt.rlim_max);
            break;
        }
        case RealTimeGrant::None: QCOMPARE(policy.load(), SCHED_OTHER); break;
        }
    }

    // A thread RealtimeKit made real-time that runs on without waiting (a
    // flood read without pause) goes back to normal scheduling at the soft
    // limit: the hard one would end the program.
    void aRealTimeThreadThatNeverWaitsIsPutBackNotKilled()
    {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> granted{false}, go{false};
        std::atomic<int> policyAfter{-1};
        std::thread spinner([&] {
            tid = ::gettid();
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!granted)
                return;
            // Twice the hard limit of running without a wait.
            rlimit rt{};
            ::getrlimit(RLIMIT_RTTIME, &rt);
            timespec start{}, now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            const double limit = double(rt.rlim_max) / 1e6;
            do
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            while (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9 < 2 * limit);
            policyAfter = policyNow();
        });
        QTRY_VERIFY(tid.load() != 0);
        QString why;
        granted = platform::AskRealtimeKit(tid, 5, &why);
        go = true;
        spinner.join();
        if (!granted) {
            if (expected() == RealTimeGrant::RealtimeKit)
                QFAIL(qPrintable("RealtimeKit refused: " + why));
            QSKIP(qPrintable("RealtimeKit grants nothing here: " + why));
        }
        QCOMPARE(policyAfter.load(), SCHED_OTHER);
    }

    // The window's repeat figures say who granted it.
    void theFiguresTooltipSaysWhoGrantedIt()
    {
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
        const QString frm = home_.path() + "/dev.frm";
        testsupport::WriteFile(frm, "#define PING 01\n");
        testsupport::PtyDevice device;
        TQuorbelForm &w =
            testsupport::StartConsole(home_.path() + "/program", frm, QString::fromStdString(device.SlavePath()));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        RepeatPeriod = 5;
        w.AutoRepeatCheckBox->setChecked(true);
        w.SendFrameBitBtn->click();
        QVERIFY(w.AutoRepeatRunning());
        // The clock and the port's thread that sends for it alike.
        const RealTimeGrant grant = platform::RepeatClockGrant(w.RepeatTimerId);
        const RealTimeGrant portGrant = w.ComPort->RealTimeGrantNow();
        if (const auto want = expected()) {
            QCOMPARE(int(grant), int(*want));
            QCOMPARE(int(portGrant), int(*want));
        }
        QCOMPARE(device.Read(25).size(), 25u);
        const QString line = "Repeat clock: " + platform::RealTimeGrantText(grant) +
                             "; its sends: " + platform::RealTimeGrantText(portGrant);
        QTRY_VERIFY_WITH_TIMEOUT(w.RepeatStatsLabel->toolTip().contains(line), 10000);
        w.SendFrameBitBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(int(w.ComPort->RealTimeGrantNow()), int(RealTimeGrant::None), 5000);
        // And the port's thread really runs normally again.
        const int policy = ::sched_getscheduler(w.ComPort->ThreadId());
        QCOMPARE(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    }
};

QTEST_MAIN(RealtimeClientTest)
#include "realtime_client_test.moc"
