// A device that stops reading: the real main window (offscreen unless
// QT_QPA_PLATFORM says otherwise) sends 255-byte frames, one press of "Send
// frame" at a time, to a pseudo-terminal whose other side never reads, until
// the pseudo-terminal is full and a send cannot be taken whole. Meanwhile a
// 1 ms timer on the UI thread notes the longest gap between its runs: the
// longest time the window could not react to anything.
// Pressing stops at the first press that held the UI thread for a second or
// more, at the first error box, or after --presses presses. The run ends one
// second after such a press or box, or --seconds after the first press; a
// watchdog ends the program (exit 3) if the UI thread is still held
// --grace seconds beyond that, printing the stall so far as a lower bound.
// Then the device reads again, so that nothing waits for it when the window
// closes.
// Usage: bench_send_stall [--smoke] [--seconds N] [--presses N] [--grace N]
// (--smoke is the same run; it is bounded either way.)
#include "platform/comport.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"
#include "pty_device.h"
#include "conditions.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Shared with the watchdog, which may have to print while the UI thread is
// held.
struct Figures {
    std::atomic<std::int64_t> lastBeatNs{0};
    std::atomic<std::int64_t> longestGapNs{0};
    std::atomic<std::int64_t> longestPressNs{0};
    std::atomic<long> beats{0};
    std::atomic<int> presses{0};
    std::atomic<int> boxes{0};
    std::atomic<std::int64_t> pressingStartNs{0};
    std::atomic<std::int64_t> firstBoxNs{0};
    std::atomic<std::int64_t> bytesTaken{-1};
};

Figures figures;
std::mutex printing;

void Print(const char *endedBy, std::int64_t ongoingGapNs)
{
    std::lock_guard lock(printing);
    const std::int64_t longest = std::max(figures.longestGapNs.load(), ongoingGapNs);
    const std::int64_t start = figures.pressingStartNs, box = figures.firstBoxNs;
    std::printf("send_stall_longest_ui_stall %.1f ms\n", longest / 1e6);
    std::printf("send_stall_longest_press %.1f ms\n", std::max(figures.longestPressNs.load(), ongoingGapNs) / 1e6);
    std::printf("send_stall_presses %d presses\n", figures.presses.load());
    std::printf("send_stall_frame_length 255 bytes\n");
    std::printf("send_stall_bytes_taken %lld bytes\n", static_cast<long long>(figures.bytesTaken.load()));
    std::printf("send_stall_error_boxes %d boxes\n", figures.boxes.load());
    std::printf("send_stall_first_box_after %.1f ms\n", box && start ? (box - start) / 1e6 : -1.0);
    std::printf("send_stall_heartbeats %ld beats\n", figures.beats.load());
    std::printf("send_stall_ended_by %s\n", endedBy);
    std::printf("send_stall_load_average %.2f load\n", benchsupport::LoadAverage());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 40, maxPresses = 1000, grace = 60;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--presses") && i + 1 < argc)
            maxPresses = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--grace") && i + 1 < argc)
            grace = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--smoke") != 0) {
            std::fprintf(stderr, "bench_send_stall: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Never the user's display or settings.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);

    // A box would wait for a click: answered at once, and counted.
    platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
        if (figures.boxes++ == 0)
            figures.firstBoxNs = NowNs();
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });
    platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });

    const QString frm = home.path() + QStringLiteral("/bench.frm");
    testsupport::WriteFile(frm, "#define PING 01\n#operationcode\n#define OK 0\n");
    testsupport::PtyDevice device;
    TQuorbelForm &w = testsupport::StartConsole(home.path() + QStringLiteral("/program"), frm,
                                                QString::fromStdString(device.SlavePath()));
    {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    if (!w.ComPort->Connected()) {
        std::fprintf(stderr, "the main window did not open the device\n");
        return 1;
    }
    // 250 parameter bytes: the longest frame there is.
    QStringList bytes;
    for (int i = 0; i < 250; ++i)
        bytes << QStringLiteral("5A");
    w.CMDParametersEdit->setText(bytes.join(QLatin1Char(' ')));
    if (w.TxFrame[1] != 255 || !w.SendFrameBitBtn->isEnabled()) {
        std::fprintf(stderr, "the 255-byte frame was not composed (length %d)\n", int(w.TxFrame[1]));
        return 1;
    }

    // Bounds the program even if a send holds the UI thread without end.
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished, seconds, grace] {
        const auto limit = Clock::now() + std::chrono::seconds(2 + seconds + grace);
        while (!finished && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (finished)
            return;
        const std::int64_t last = figures.lastBeatNs;
        Print("watchdog", last ? NowNs() - last : 0);
        std::_Exit(3);
    });

    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    heart.setInterval(1);
    QObject::connect(&heart, &QTimer::timeout, [] {
        const std::int64_t now = NowNs(), last = figures.lastBeatNs.exchange(now);
        if (last)
            figures.longestGapNs = std::max(figures.longestGapNs.load(), now - last);
        ++figures.beats;
    });

    QEventLoop run;
    const char *endedBy = "deadline";
    bool pressing = true;
    QTimer presser;
    presser.setInterval(1);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (!pressing)
            return;
        if (figures.presses == 0)
            figures.pressingStartNs = NowNs();
        const std::int64_t t = NowNs();
        w.SendFrameBitBtn->click();
        const std::int64_t took = NowNs() - t;
        ++figures.presses;
        figures.longestPressNs = std::max(figures.longestPressNs.load(), took);
        const bool held = took >= 1000000000;
        if (held || figures.boxes > 0 || figures.presses >= maxPresses) {
            pressing = false;
            presser.stop();
            if (held || figures.boxes > 0) {
                endedBy = held ? "send_returned" : "error_box";
                QTimer::singleShot(1000, &run, &QEventLoop::quit);
            }
        }
    });
    // Boxes that come later than their press (a send that no longer holds
    // the UI thread) end the run too.
    QTimer boxWatch;
    boxWatch.setInterval(10);
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (figures.boxes > 0 && !pressing && std::strcmp(endedBy, "deadline") == 0) {
            endedBy = "error_box";
            boxWatch.stop();
            QTimer::singleShot(1000, &run, &QEventLoop::quit);
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &run, &QEventLoop::quit);

    figures.lastBeatNs = NowNs();
    heart.start();
    presser.start();
    boxWatch.start();
    deadline.start(seconds * 1000);
    run.exec();
    heart.stop();
    presser.stop();
    boxWatch.stop();
    figures.bytesTaken = UARTMonitorForm ? UARTMonitorForm->TXBytesCount() : -1;
    Print(endedBy, 0);

    // The device reads again, so that closing the window waits for nothing.
    std::atomic<bool> stopDrain{false};
    std::thread drain([&] {
        std::uint8_t buf[4096];
        while (!stopDrain) {
            pollfd p{device.MasterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::read(device.MasterFd(), buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    DestroyQuorbelForms();
    stopDrain = true;
    drain.join();
    finished = true;
    watchdog.join();
    return 0;
}
