// Auto-repeat as the user runs it: the real main window (offscreen) repeats
// a 5-byte frame to a pseudo-terminal device whose reader thread stamps each
// arrival. Per period: sends seen, mean period over the ticks that passed,
// |arrival - ideal time of the tick that sent it| (p50, p99, largest), ticks
// missed (merged by a late UI thread, or frames lost), the lateness split
// into tick-to-write (UI thread) and write-to-arrival (pseudo-terminal and
// reader), frames split or merged. Then a 100 ms stall of the UI thread at a
// 10 ms period, to show that no burst of sends follows it, and the time one
// send holds the UI thread.
// Each period's figures come with the load average and whether the clock
// got real-time scheduling; --load runs them under the standard load (two
// busy loops), --no-realtime with the clock at normal priority; who granted
// real-time (the kernel or RealtimeKit) is printed too. --sends-1ms N sets
// the repeated sends of the 1 ms period (5000). --device-reads-every-us N
// makes the device a slow reader: it reads what waits every N us, so that
// a send that waits for its frame to leave shows it. Frames counted at the
// device within the run's own ticks are printed as "of N" per period.
// --engine runs the same through the console's engine alone, without a
// window (and without a GUI application): what the window costs on top.
// --sequence then runs the 1 ms case again as a sequence's repeat step on
// the same console (figures "sequence_1ms_..."): the same clock, the same
// send, so the same figures within noise.
// Usage: bench_auto_repeat [--smoke] [--load] [--no-realtime] [--sends-1ms N] [--only-1ms]
//                          [--device-reads-every-us N] [--engine] [--sequence]
#include "engine/console.h"
#include "engine/sequence_runner.h"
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

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrameSize = 5;
const std::uint8_t kFrame[kFrameSize] = {0xFF, 0x05, 0x01, 0x20, 0xB7};

// Reads the device side until `bytes` arrived or it is stopped; every read
// is one chunk with its arrival time. Storage is reserved up front.
class DeviceReader {
public:
    struct Chunk {
        Clock::time_point time;
        std::size_t offset; // into the stream
        std::size_t size;
    };

    DeviceReader(int fd, std::size_t bytes, QEventLoop *done, int readEveryUs = 0)
        : fd_(fd), want_(bytes), done_(done), readEveryUs_(readEveryUs)
    {
        stream_.reserve(bytes + 4096);
        chunks_.reserve(bytes / kFrameSize + 64);
        thread_ = std::thread([this] { Run(); });
    }
    ~DeviceReader() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const std::vector<std::uint8_t> &Stream() const { return stream_; }
    const std::vector<Chunk> &Chunks() const { return chunks_; }

private:
    void Run()
    {
        // A device is hardware: its reading must not be what a loaded
        // machine delays, or the figures measure the reader, not the sends.
        testsupport::KeepPaceAsDevice();
        std::uint8_t buf[4096];
        bool signalled = false;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const Clock::time_point now = Clock::now();
            if (n <= 0)
                continue;
            chunks_.push_back({now, stream_.size(), std::size_t(n)});
            stream_.insert(stream_.end(), buf, buf + n);
            if (!signalled && stream_.size() >= want_) {
                signalled = true;
                QMetaObject::invokeMethod(done_, "quit", Qt::QueuedConnection);
            }
            if (readEveryUs_ > 0)
                std::this_thread::sleep_until(now + std::chrono::microseconds(readEveryUs_));
        }
    }

    int fd_;
    std::size_t want_;
    QEventLoop *done_;
    int readEveryUs_;
    std::atomic<bool> stop_{false};
    std::vector<std::uint8_t> stream_;
    std::vector<Chunk> chunks_;
    std::thread thread_;
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    const std::size_t rank = std::max<std::size_t>(1, std::size_t(std::ceil(p * double(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

// What the bench repeats through: the main window's controls, or the
// engine's commands alone.
struct Console {
    platform::ComPort *port = nullptr;
    QObject *context = nullptr;                // the thread the console runs on
    std::function<void(int periodMs)> arm;     // "Auto repeat" on, the period set
    std::function<void(int periodMs)> press;   // "Send frame"
    std::function<void()> disarm;              // "Auto repeat" off
    std::function<void()> sendOnce;
    std::function<unsigned()> repeatTimerId;
    int pendingSends = 0; // repeated sends the run under way asks for
};

struct Run {
    int periodMs = 0;
    int sends = 0; // repeated sends wanted after the first frame
    Clock::time_point start;  // the clock's start: the first frame's write (a few us before)
    Clock::time_point stallStart{}, stallEnd{};
    std::vector<std::uint8_t> stream;
    std::vector<DeviceReader::Chunk> chunks;
    std::vector<Clock::time_point> writes; // each write's return, on the thread that wrote
    std::uint64_t merged = 0; // ticks the clock merged
    bool realTime = false;    // the clock ran with real-time scheduling
    platform::RealTimeGrant grant = platform::RealTimeGrant::None;
    platform::RealTimeGrant portGrant = platform::RealTimeGrant::None; // the port's thread, which sends
    bool finished = false;
};

// One repetition: press "Send frame" with "Auto repeat" checked, wait for
// the first frame and `sends` repeated ones at the device, press again.
Run Repeat(const Console &w, testsupport::PtyDevice &device, int periodMs, int sends, int stallAtMs = -1,
           int readEveryUs = 0)
{
    Run run;
    run.periodMs = periodMs;
    run.sends = sends;
    w.arm(periodMs);

    QEventLoop loop;
    DeviceReader reader(device.MasterFd(), std::size_t(sends + 1) * kFrameSize, &loop, readEveryUs);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(sends * periodMs * 3 + 5000);
    if (stallAtMs >= 0) {
        QTimer::singleShot(stallAtMs, w.context, [&run] {
            run.stallStart = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the UI thread is held
            run.stallEnd = Clock::now();
        });
    }

    run.writes.reserve(std::size_t(sends) * 2 + 16);
    // Stamped where the write returned: the repeat clock's sends are made
    // on its own thread.
    std::mutex writesMutex;
    const auto stamp = QObject::connect(
        w.port, &platform::ComPort::TxActivity, w.context,
        [&run, &writesMutex] {
            const auto now = Clock::now();
            std::lock_guard lock(writesMutex);
            run.writes.push_back(now);
        },
        Qt::DirectConnection);
    w.press(periodMs);
    const Clock::time_point pressed = Clock::now();
    const std::int64_t origin = platform::RepeatClockOriginUs(w.repeatTimerId());
    loop.exec();
    // Lateness against the clock's own grid, which starts while the first
    // frame is still going out (the press returns later still, after the
    // clock's thread was created).
    run.start = origin > 0 ? Clock::time_point(std::chrono::microseconds(origin))
                           : (run.writes.empty() ? pressed : run.writes.front());
    run.finished = guard.isActive();
    run.merged = platform::RepeatClockMergedTicks(w.repeatTimerId());
    run.realTime = platform::RepeatClockRealTime(w.repeatTimerId());
    run.grant = platform::RepeatClockGrant(w.repeatTimerId());
    run.portGrant = w.port->RealTimeGrantNow();
    w.press(periodMs); // stops
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Only now: a tick's frame may still go out while the press stops the
    // clock, and the device's count below has it too.
    QObject::disconnect(stamp);
    reader.Stop();
    run.stream = reader.Stream();
    run.chunks = reader.Chunks();
    w.disarm();
    return run;
}

struct Figures {
    std::size_t framesSeen = 0;  // whole frames at the device, the first included
    bool streamWhole = true;     // every 5 bytes are the frame
    std::size_t splitChunks = 0; // chunks that begin or end inside a frame
    std::size_t mergedChunks = 0; // chunks holding more than one frame
    double meanPeriodMs = 0;
    double meanIntervalMs = 0; // between the frames seen: a missed tick lengthens it
    double p50 = 0, p99 = 0, worst = 0; // arrival - its own tick's ideal time, in ms
    // Ticks that passed without a frame of their own at the device (merged
    // by a late UI thread, or the frame lost); each one shifts every later
    // frame a whole period against its ideal tick.
    long missedTicks = 0;
    // Repeated frames that reached the device within the run's own ticks
    // (the first frame's time plus one period per repeated send asked for):
    // "of N" at a device that stamps each arrival.
    std::size_t framesInTicks = 0;
    double lateP50 = 0, lateP99 = 0; // arrival - the last tick before it, in ms
    double writeP50 = 0, writeP99 = 0;     // write done - the last tick before it
    double transitP50 = 0, transitP99 = 0; // arrival - write done
    std::vector<Clock::time_point> arrivals; // of each frame's last byte
};

Figures Analyse(const Run &run)
{
    Figures f;
    f.framesSeen = run.stream.size() / kFrameSize;
    for (std::size_t i = 0; i + kFrameSize <= run.stream.size(); i += kFrameSize)
        if (std::memcmp(run.stream.data() + i, kFrame, kFrameSize) != 0)
            f.streamWhole = false;
    if (run.stream.size() % kFrameSize != 0)
        f.streamWhole = false;
    for (const auto &c : run.chunks) {
        if (c.offset % kFrameSize != 0 || c.size % kFrameSize != 0)
            ++f.splitChunks;
        if (c.size > std::size_t(kFrameSize))
            ++f.mergedChunks;
        for (std::size_t end = c.offset + c.size; f.arrivals.size() < end / kFrameSize;)
            f.arrivals.push_back(c.time);
    }
    const std::size_t n = std::min<std::size_t>(f.arrivals.size(), std::size_t(run.sends) + 1);
    std::vector<double> late;
    late.reserve(n);
    for (std::size_t k = 1; k < n; ++k) {
        const double since = Ms(f.arrivals[k] - run.start);
        late.push_back(since - std::floor(since / run.periodMs) * run.periodMs);
    }
    // Where the time goes: tick to the write's return on the UI thread, and
    // the write to the device's read.
    std::vector<double> toWrite, transit;
    const std::size_t m = std::min(n, run.writes.size());
    for (std::size_t k = 1; k < m; ++k) {
        const double since = Ms(run.writes[k] - run.start);
        toWrite.push_back(since - std::floor(since / run.periodMs) * run.periodMs);
        transit.push_back(Ms(f.arrivals[k] - run.writes[k]));
    }
    f.writeP50 = Percentile(toWrite, 0.50);
    f.writeP99 = Percentile(toWrite, 0.99);
    f.transitP50 = Percentile(transit, 0.50);
    f.transitP99 = Percentile(transit, 0.99);
    f.lateP50 = Percentile(late, 0.50);
    f.lateP99 = Percentile(late, 0.99);
    if (n > 1)
        // The nearest tick: a frame stamped a hair before its own tick (the
        // grid starts while the first frame is going out) is not one early.
        f.missedTicks = std::lround(Ms(f.arrivals[n - 1] - run.start) / run.periodMs) - long(n - 1);
    for (std::size_t k = 1; k < f.arrivals.size(); ++k)
        f.framesInTicks += Ms(f.arrivals[k] - run.start) < double(run.sends + 1) * run.periodMs;
    // Over the ticks that passed, missed ones included: a drifting clock
    // shows here, a merged tick does not.
    if (n > 2) {
        const double span = Ms(f.arrivals[n - 1] - f.arrivals[1]);
        f.meanPeriodMs = span / std::round(span / run.periodMs);
        f.meanIntervalMs = span / double(n - 2);
    }
    // Each frame against the ideal time of the tick that sent it: the grid
    // point before its arrival.
    f.p50 = f.lateP50;
    f.p99 = f.lateP99;
    f.worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    bool smoke = false, loaded = false;
    int sends1ms = 5000;
    int readEveryUs = 0;
    bool only1ms = false;
    bool engineAlone = false;
    bool asSequence = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("Usage: bench_auto_repeat [--smoke] [--load] [--no-realtime] [--sends-1ms N]\n"
                        "                         [--device-reads-every-us N]\n"
                        "  --smoke                  a short run (as ctest runs it)\n"
                        "  --load                   under the standard load (busy loops)\n"
                        "  --no-realtime            the clock and the port's thread at normal priority\n"
                        "  --sends-1ms N            repeated sends of the 1 ms period (5000)\n"
                        "  --device-reads-every-us N  the device reads what waits every N us (0: at once)\n"
                        "  --only-1ms               the 1 ms period alone\n"
                        "  --engine                 through the engine alone, without a window\n"
                        "  --sequence               the 1 ms case again as a sequence's repeat step\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--sends-1ms") && i + 1 < argc)
            sends1ms = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--device-reads-every-us") && i + 1 < argc)
            readEveryUs = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only-1ms"))
            only1ms = true;
        else if (!std::strcmp(argv[i], "--engine"))
            engineAlone = true;
        else if (!std::strcmp(argv[i], "--sequence"))
            asSequence = true;
        else if (!std::strcmp(argv[i], "--smoke"))
            smoke = true;
        else if (!std::strcmp(argv[i], "--load"))
            loaded = true;
        else if (!std::strcmp(argv[i], "--no-realtime"))
            platform::RepeatClock::AllowRealTime(false);
    }
    // Never the user's display or settings.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const std::unique_ptr<QCoreApplication> app =
        engineAlone ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);

    int boxes = 0;
    platform::SetMessageBoxHook([&boxes](const platform::MessageBoxRequest &r) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });
    platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });

    testsupport::PtyDevice device;
    Console w;
    engine::Console *engineOfRun = nullptr;
    std::unique_ptr<engine::Console> alone;
    long long framesSent = 0; // as the monitor counts them
    if (engineAlone) {
        alone = std::make_unique<engine::Console>();
        engine::Console &e = *alone;
        e.Port().Port = QString::fromStdString(device.SlavePath());
        try {
            e.OpenPort();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "the engine did not open the device: %s\n", error.what());
            return 1;
        }
        std::copy(std::begin(kFrame), std::end(kFrame), e.TxFrame);
        e.DefinitionsLoaded = true;
        QObject::connect(&e, &engine::Console::PortFailed, [&boxes](const serial::EComPort &error) {
            ++boxes;
            std::fprintf(stderr, "failure: %s\n", error.what());
        });
        QObject::connect(&e, &engine::Console::PacketSent, [&framesSent] { ++framesSent; });
        w.port = &e.Port();
        w.context = &e;
        engineOfRun = &e;
        w.arm = [&e](int) { e.SetAutoRepeat(true); };
        w.press = [&e](int periodMs) { e.PressSend(periodMs); };
        w.disarm = [&e] { e.SetAutoRepeat(false); };
        w.sendOnce = [&e] { e.Send(); };
        w.repeatTimerId = [&e] { return e.RepeatTimerId; };
    } else {
        // A program folder that remembers a file whose first command is 01.
        const QString frm = home.path() + QStringLiteral("/bench.frm");
        testsupport::WriteFile(frm, "#define PING 01\n#operationcode\n#define OK 0\n");
        TQuorbelForm &form = testsupport::StartConsole(home.path() + QStringLiteral("/program"), frm,
                                                       QString::fromStdString(device.SlavePath()));
        if (!form.ComPort->Connected() || !form.SendFrameBitBtn->isEnabled()) {
            std::fprintf(stderr, "the main window did not open the device\n");
            return 1;
        }
        w.port = form.ComPort;
        w.context = &form;
        engineOfRun = form.Engine;
        w.arm = [&form](int periodMs) {
            RepeatPeriod = periodMs;
            form.AutoRepeatCheckBox->setChecked(true);
        };
        w.press = [&form](int) { form.SendFrameBitBtn->click(); };
        w.disarm = [&form] { form.AutoRepeatCheckBox->setChecked(false); };
        w.sendOnce = [&form] { form.SendTxFrame(); };
        w.repeatTimerId = [&form] { return form.RepeatTimerId; };
    }
    std::printf("through %s\n", engineAlone ? "engine_alone" : "main_window");
    // Let the first layout and painting pass before anything is timed.
    {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }

    // What one send holds the UI thread for: purge, RTS, write, log.
    {
        const int sends = smoke ? 200 : 5000;
        QEventLoop unused;
        DeviceReader reader(device.MasterFd(), std::size_t(sends) * kFrameSize, &unused);
        std::vector<double> took;
        took.reserve(sends);
        for (int i = 0; i < sends; ++i) {
            const auto t = Clock::now();
            w.sendOnce();
            took.push_back(Ms(Clock::now() - t) * 1000.0);
            if (i % 64 == 0)
                QCoreApplication::processEvents(); // transmit-empty events
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCoreApplication::processEvents();
        reader.Stop();
        std::printf("send_duration_p50 %.1f us\n", Percentile(took, 0.50));
        std::printf("send_duration_p99 %.1f us\n", Percentile(took, 0.99));
    }

    // The same repetition as a sequence's step: started by the runner,
    // ended by its count.
    engine::SequenceRunner runner(*engineOfRun);
    bool sequenceDone = true;
    QObject::connect(&runner, &engine::SequenceRunner::Finished, [&sequenceDone] { sequenceDone = true; });
    Console bySequence = w;
    bySequence.arm = [](int) {};
    bySequence.disarm = [] {};
    bySequence.press = [&runner, &sequenceDone, &w](int periodMs) {
        if (!sequenceDone)
            return; // it ends by itself
        sequenceDone = false;
        auto seq = std::make_shared<sequence::Sequence>();
        sequence::Step step;
        step.kind = sequence::Step::Kind::Repeat;
        step.name = "repeat";
        step.frame.isRaw = true;
        for (std::uint8_t b : kFrame)
            step.frame.raw += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toStdString();
        step.periodMs = periodMs;
        step.count = std::uint64_t(w.pendingSends) + 1;
        seq->steps.push_back(step);
        runner.Start(seq);
        // The runner starts on the next turn of the event loop.
        QEventLoop started;
        QTimer::singleShot(0, &started, &QEventLoop::quit);
        started.exec();
    };

    struct Case {
        int periodMs, sends;
        bool sequence = false;
    };
    std::vector<Case> cases = {{1, smoke ? 100 : sends1ms}, {10, smoke ? 20 : 2000}, {100, smoke ? 3 : 200}};
    if (asSequence)
        cases.push_back({1, smoke ? 100 : sends1ms, true});
    bool ok = true;
    const benchsupport::StandardLoad load(loaded);
    for (const Case &c : cases) {
        if (only1ms && c.periodMs != 1)
            continue;
        w.pendingSends = c.sends;
        bySequence.pendingSends = c.sends;
        const Run run = Repeat(c.sequence ? bySequence : w, device, c.periodMs, c.sends, -1, readEveryUs);
        if (c.sequence) {
            QEventLoop finished;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &finished, [&] {
                if (sequenceDone)
                    finished.quit();
            });
            poll.start(10);
            finished.exec();
        }
        const Figures f = Analyse(run);
        const char *p = c.sequence ? "sequence_1ms" : c.periodMs == 1 ? "1ms" : c.periodMs == 10 ? "10ms" : "100ms";
        benchsupport::PrintConditions(std::string("period_") + p, load, run.realTime ? "yes" : "no");
        const auto by = [](platform::RealTimeGrant g) {
            return g == platform::RealTimeGrant::Kernel        ? "kernel"
                   : g == platform::RealTimeGrant::RealtimeKit ? "RealtimeKit"
                                                               : "none";
        };
        std::printf("period_%s_real_time_by %s\n", p, by(run.grant));
        std::printf("period_%s_port_thread_real_time_by %s\n", p, by(run.portGrant));
        std::printf("period_%s_mean_interval_error %.1f us\n", p, 1000.0 * (f.meanIntervalMs - c.periodMs));
        std::printf("period_%s_sends_seen %zu frames\n", p, f.framesSeen);
        std::printf("period_%s_frames_in_its_ticks %zu of %d frames\n", p, f.framesInTicks, c.sends);
        std::printf("period_%s_mean_period %.4f ms\n", p, f.meanPeriodMs);
        std::printf("period_%s_mean_period_error %.3f %%\n", p,
                    100.0 * (f.meanPeriodMs - c.periodMs) / c.periodMs);
        std::printf("period_%s_deviation_p50 %.3f ms\n", p, f.p50);
        std::printf("period_%s_deviation_p99 %.3f ms\n", p, f.p99);
        std::printf("period_%s_deviation_max %.3f ms\n", p, f.worst);
        std::printf("period_%s_missed_ticks %ld ticks\n", p, f.missedTicks);
        std::printf("period_%s_write_after_own_tick_p50 %.3f ms\n", p, f.writeP50);
        std::printf("period_%s_write_after_own_tick_p99 %.3f ms\n", p, f.writeP99);
        std::printf("period_%s_write_to_arrival_p50 %.3f ms\n", p, f.transitP50);
        std::printf("period_%s_write_to_arrival_p99 %.3f ms\n", p, f.transitP99);
        std::printf("period_%s_merged_ticks %llu ticks\n", p, static_cast<unsigned long long>(run.merged));
        // Frames written but never read by the device: the purge before a
        // send discards what the pseudo-terminal has not passed on yet.
        std::printf("period_%s_frames_lost %ld frames\n", p, long(run.writes.size()) - long(run.stream.size() / kFrameSize));
        std::printf("period_%s_stream_whole %s\n", p, f.streamWhole ? "yes" : "NO");
        std::printf("period_%s_split_chunks %zu chunks\n", p, f.splitChunks);
        std::printf("period_%s_merged_chunks %zu chunks\n", p, f.mergedChunks);
        ok = ok && run.finished && f.streamWhole && f.framesSeen >= std::size_t(c.sends) + 1;
    }

    // A 100 ms stall of the UI thread at a 10 ms period: the sends go on
    // from the clock's own thread meanwhile, on time, and no burst follows.
    if (!only1ms) {
        const int period = 10;
        const Run run = Repeat(w, device, period, smoke ? 40 : 200, smoke ? 150 : 1000);
        const Figures f = Analyse(run);
        // Counted where the device read them.
        int during = 0, after = 0;
        for (const auto &t : f.arrivals) {
            if (t > run.stallStart && t < run.stallEnd)
                ++during;
            if (t >= run.stallEnd && t < run.stallEnd + std::chrono::milliseconds(period))
                ++after;
        }
        std::printf("stall_100ms_sends_during_stall %d frames\n", during);
        std::printf("stall_100ms_sends_in_next_period %d frames\n", after);
        std::printf("stall_100ms_merged_ticks %llu ticks\n", static_cast<unsigned long long>(run.merged));
        std::printf("stall_100ms_stream_whole %s\n", f.streamWhole ? "yes" : "NO");
        // No burst after the stall is a figure of timing, judged in a real
        // run only: the smoke run under ctest shares a loaded machine, whose
        // device reader may take frames sent on time in a clump after it.
        ok = ok && run.finished && f.streamWhole && (smoke || after <= 2) && run.stallEnd != Clock::time_point{};
    }

    if (UARTMonitorForm)
        framesSent = static_cast<long long>(UARTMonitorForm->TXBytesCount() / kFrameSize);
    std::printf("monitor_tx_frames %lld frames\n", framesSent);
    std::printf("error_boxes %d boxes\n", boxes);
    alone.reset();
    DestroyQuorbelForms();
    return ok && boxes == 0 ? 0 : 1;
}
