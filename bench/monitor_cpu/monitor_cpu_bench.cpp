// The CPU a fast repetition costs with the UART monitor hidden and shown:
// the real main window repeats a 5-byte frame at a 1 ms period to a
// pseudo-terminal device that answers every frame (sim/device). For each
// phase: the share of a core of the whole process (the device's thread
// included) and of the UI thread, the frames the device read and answered,
// and whether the monitor's counters match the bytes on the line exactly.
// The window goes to QT_QPA_PLATFORM (offscreen unless set; xcb with a
// display shows real painting).
// Usage: bench_monitor_cpu [--smoke] [--seconds N] [--period MS]
#include "platform/comport.h"
#include "platform/repeat_clock.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"
#include "pty_device.h"
#include "conditions.h"
#include "sim/device.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

// Runs the main window on one end of a pseudo-terminal and a simulated device on the other, and
// compares what both counted. The device has its own thread, which reads requests, hands them to
// sim::Device and writes the answers back to the same descriptor; the main thread drives the
// window through short event loops. For each phase main notes counters and CPU times, clicks the
// send button to start and again to stop, lets the line fall silent and then takes the
// differences. The byte counts are atomic, as main reads them while the device thread works.
std::uint64_t NowUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000u + std::uint64_t(t.tv_nsec) / 1000u;
}

// Reads the console's frames and answers each at once.
class AnsweringDevice {
public:
    explicit AnsweringDevice(int fd)
        : fd_(fd), device_(sim::Options{}, [](std::uint64_t, const std::string &) {},
                           [this](std::uint64_t, const sim::Bytes &answer) { write(answer); })
    {
        // Started in the body, not in the initialiser list: run() uses stop_ and the counters at
        // once, and they are declared after device_.
        thread_ = std::thread([this] { run(); });
    }
    ~AnsweringDevice()
    {
        // The flag must be set before the join, or the thread would not end. It is noticed within
        // one poll timeout of 20 ms or one write retry. The descriptor stays the caller's and must
        // outlive this object.
        stop_ = true;
        thread_.join();
    }
    std::uint64_t BytesRead() const { return read_.load(); }
    std::uint64_t BytesWritten() const { return written_.load(); }

private:
    void write(const sim::Bytes &bytes)
    {
        // A partial write goes on from done, and a failed one is tried again after 200 us until
        // the device is stopped. The total grows only after the loop, so BytesWritten lags behind
        // while an answer is going out.
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        written_ += done;
    }
    void run()
    {
        std::uint8_t buffer[4096];
        while (!stop_) {
            // The 20 ms limit lets the loop look at stop_ even when the line is silent; a blocking
            // read could hold up the destructor.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            read_ += std::uint64_t(n);
            device_.Receive(buffer, std::size_t(n), NowUs());
        }
    }
    int fd_;
    sim::Device device_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> read_{0}, written_{0};
    std::thread thread_;
};

void Run(int ms)
{
    // Waiting in an event loop keeps timers, input from the port and painting going; a plain sleep
    // would freeze the window being measured.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int seconds = 10, period = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke"))
            smoke = true;
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--period") && i + 1 < argc)
            period = std::atoi(argv[++i]);
    }
    if (smoke)
        seconds = 1;
    // Qt reads the platform when QApplication is constructed, so this must come before it. A value
    // set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    int boxes = 0;
    // No one is there to answer a box, so each is answered with OK. It is also counted, and a
    // single one makes the exit code 1.
    platform::SetMessageBoxHook([&boxes](const platform::MessageBoxRequest &r) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });
    platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });

    const QString frm = home.path() + QStringLiteral("/bench.frm");
    testsupport::WriteFile(frm, "#define PING 01\n#operationcode\n#define OK 0\n");
    testsupport::PtyDevice pty;
    TQuorbelForm &w = testsupport::StartConsole(home.path() + QStringLiteral("/program"), frm,
                                                QString::fromStdString(pty.SlavePath()));
    Run(500);
    if (!w.ComPort->Connected() || !w.SendFrameBitBtn->isEnabled()) {
        std::fprintf(stderr, "the main window did not open the device\n");
        return 1;
    }
    AnsweringDevice device(pty.MasterFd());
    std::printf("monitor_cpu_platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("monitor_cpu_period %d ms\n", period);

    bool exact = true;
    // Hidden has to come first, for nothing here hides the monitor again once it is shown.
    for (const bool shown : {false, true}) {
        const char *phase = shown ? "shown" : "hidden";
        if (shown) {
            UARTMonitorForm->show();
            Run(300);
        }
        // The counts run on through both phases, so each phase works with differences from its own
        // start.
        const std::uint64_t read0 = device.BytesRead(), written0 = device.BytesWritten();
        const std::int64_t tx0 = UARTMonitorForm->TXBytesCount(), rx0 = UARTMonitorForm->RXBytesCount();
        RepeatPeriod = period;
        w.AutoRepeatCheckBox->setChecked(true);
        const double process0 = benchsupport::CpuSeconds(false), ui0 = benchsupport::CpuSeconds(true);
        const std::uint64_t start = NowUs();
        w.SendFrameBitBtn->click();
        Run(seconds * 1000);
        w.SendFrameBitBtn->click(); // stops
        // Wall and CPU time end here, before the wait below, while the byte counts are read after
        // it: bytes still under way would make the two sides differ.
        const double wall = double(NowUs() - start) / 1e6;
        const double process = benchsupport::CpuSeconds(false) - process0, ui = benchsupport::CpuSeconds(true) - ui0;
        w.AutoRepeatCheckBox->setChecked(false);
        Run(700); // the last answers and the silence after them
        const std::uint64_t read = device.BytesRead() - read0, written = device.BytesWritten() - written0;
        const std::int64_t tx = UARTMonitorForm->TXBytesCount() - tx0, rx = UARTMonitorForm->RXBytesCount() - rx0;
        std::printf("monitor_%s_cpu %.2f %%\n", phase, 100.0 * process / wall);
        std::printf("monitor_%s_ui_thread_cpu %.2f %%\n", phase, 100.0 * ui / wall);
        // A request has 5 bytes, so 50000 bytes read are 10000 frames.
        std::printf("monitor_%s_frames_sent %llu frames\n", phase, static_cast<unsigned long long>(read / 5));
        std::printf("monitor_%s_counters_exact %s (TX %lld of %llu bytes, RX %lld of %llu)\n", phase,
                    tx == std::int64_t(read) && rx == std::int64_t(written) ? "yes" : "NO", static_cast<long long>(tx),
                    static_cast<unsigned long long>(read), static_cast<long long>(rx),
                    static_cast<unsigned long long>(written));
        exact = exact && tx == std::int64_t(read) && rx == std::int64_t(written);
    }
    std::printf("monitor_cpu_load_average %.2f load\n", benchsupport::LoadAverage());
    std::printf("monitor_cpu_boxes %d\n", boxes);
    return exact && boxes == 0 ? 0 : 1;
}
