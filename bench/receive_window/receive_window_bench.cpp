// The real main window (offscreen) under a flood: a pseudo-terminal device
// writes valid answer frames of mixed lengths as fast as it takes them.
// Prints frames per second, rows at the end, memory per row, the longest UI
// stall (lateness of a 10 ms heartbeat) and memory after "Delete all".
// With --random SECONDS the device writes random bytes instead, for that
// long, and the rows are counted by kind.
// With --port PATH the frames come from a device outside (quorbel-sim
// --stream RATE --count N on that pseudo-terminal), so that this process can
// be stopped and continued while the device goes on; the run ends once N
// rows came or none came for 10 s.
// --cpu SECONDS (with --port) measures instead the share of a core the
// console uses while the device streams at its own rate, for SECONDS from
// the first row on; the window is shown on whatever display Qt is given
// (QT_QPA_PLATFORM, offscreen when unset).
// The flood prints its rate and the UI thread's CPU time per frame for each
// tenth of the frames, and how long "Delete all" held the UI thread.
// --times shows the Time and Response columns, --log FILE keeps the capture
// log in FILE during the flood (both as the popup menu's items do);
// --export FILE then saves the rows as CSV to FILE and prints how long it
// took, and the bytes the row store holds per row (record and arena, the
// frames' own bytes excluded).
// --engine runs the same flood through the console's engine alone, without
// a window and without a GUI application: what the window costs on top.
// Usage: bench_receive_window [--smoke] [--frames N] [--random SECONDS] [--port PATH] [--cpu SECONDS]
//                             [--times] [--log FILE] [--export FILE] [--engine]
#include "engine/console.h"
#include "quorbel/protocol/frame.h"
#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_model.h"
#include "console_start.h"
#include "pty_device.h"
#include "sim/device.h"
#include "conditions.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// How late a 10 ms timer fires while the flood runs: the longest stall of
// the thread, and what wakes it as the window's own timers would.
struct Heartbeat {
    QElapsedTimer beat;
    qint64 worstLateMs = 0;
    QTimer heart;
    Heartbeat()
    {
        heart.setTimerType(Qt::PreciseTimer);
        heart.setInterval(10);
        QObject::connect(&heart, &QTimer::timeout, [this] { worstLateMs = std::max(worstLateMs, beat.restart() - 10); });
    }
    void Start()
    {
        beat.start();
        heart.start();
    }
    void Stop() { heart.stop(); }
};

// Garbage at full speed: every kind of row, no hang, bounded stalls.
int RandomFlood(QApplication &app, testsupport::PtyDevice &device, TQuorbelForm &w, int seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::thread writer([&] {
        std::uint64_t x = 88172645463325252ull;
        testsupport::Bytes chunk(4096);
        while (!stop) {
            for (auto &b : chunk) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = std::uint8_t(x);
            }
            device.Write(chunk);
            sent += static_cast<long long>(chunk.size());
        }
    });
    QElapsedTimer clock;
    Heartbeat heart;
    std::array<long long, 4> kinds{};
    auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
    std::size_t counted = 0;
    clock.start();
    heart.Start();
    while (clock.elapsed() < seconds * 1000LL) {
        app.processEvents(QEventLoop::AllEvents, 50);
        for (; counted < model->Store().Size(); ++counted)
            ++kinds[std::size_t(model->Store().Facts(counted).kind)];
        if (model->Store().Size() > 2000000) { // keep memory bounded over a long run
            w.RXFramesDeleteall->trigger();
            counted = 0;
        }
    }
    stop = true;
    heart.Stop();
    // The writer may wait for room in the pty: keep reading until it ends.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        writer.join();
        joined = true;
    });
    while (!joined)
        app.processEvents(QEventLoop::AllEvents, 50);
    joiner.join();
    std::printf("random_bytes_sent %lld bytes\n", sent.load());
    std::printf("random_rows_complete %lld rows\n", kinds[0]);
    std::printf("random_rows_timeout %lld rows\n", kinds[1]);
    std::printf("random_rows_short %lld rows\n", kinds[2]);
    std::printf("random_rows_short_timeout %lld rows\n", kinds[3]);
    std::printf("random_longest_ui_stall %lld ms\n", static_cast<long long>(heart.worstLateMs));
    DestroyQuorbelForms();
    return 0;
}

// The device streams at its own pace; what share of a core does the whole
// console take to show it?
int CpuAtDeviceRate(QApplication &app, TQuorbelForm &w, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (w.FrameCount == 0 && clock.elapsed() < 30000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const int firstRows = w.FrameCount;
    const double cpuStart = benchsupport::CpuSeconds(false);
    clock.restart();
    // A real event loop: polling one would spin and count its own cost.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = benchsupport::CpuSeconds(false) - cpuStart;
    const double wall = clock.nsecsElapsed() / 1e9;
    const int rows = w.FrameCount - firstRows;
    auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
    long bad = 0;
    for (std::size_t r = 0; r < model->Store().Size(); ++r)
        bad += !model->Store().Facts(r).crcOk;
    const benchsupport::StandardLoad none(false);
    benchsupport::PrintConditions("device_rate", none, "n/a");
    std::printf("device_rate_frames %.0f frames/s\n", rows / wall);
    std::printf("device_rate_cpu %.1f %%\n", 100.0 * cpu / wall);
    std::printf("device_rate_cpu_per_frame %.1f us\n", rows > 0 ? 1e6 * cpu / rows : 0.0);
    std::printf("device_rate_rows_not_ok %ld rows\n", bad);
    DestroyQuorbelForms();
    return bad == 0 ? 0 : 1;
}

} // namespace

// The valid answer frames numbered 0 to frames - 1, made before any clock
// starts.
testsupport::Bytes FloodStream(long frames)
{
    testsupport::Bytes stream;
    stream.reserve(std::size_t(frames) * 36);
    for (long n = 0; n < frames; ++n) {
        const auto a = sim::StreamAnswer(0x01, std::uint64_t(n));
        stream.insert(stream.end(), a.begin(), a.end());
    }
    return stream;
}

// The flood into the engine alone: the rows are the engine's, nothing shows
// them. The same heartbeat wakes the thread as in the window's flood.
int EngineFlood(int argc, char **argv, long frames, const QString &logFile)
{
    QCoreApplication app(argc, argv);
    testsupport::PtyDevice device;
    engine::Console e;
    e.Port().Port = QString::fromStdString(device.SlavePath());
    try {
        e.OpenPort();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the engine did not open the device: %s\n", error.what());
        return 1;
    }
    if (!logFile.isEmpty() && !e.StartCaptureLog(logFile).isEmpty())
        return 1;
    std::printf("engine_capture_log %d on\n", e.CaptureLogging() ? 1 : 0);
    const testsupport::Bytes stream = FloodStream(frames);
    const long rssBefore = residentKb("VmRSS:");
    Heartbeat heart;
    QElapsedTimer clock;
    clock.start();
    heart.Start();
    const double cpuBefore = benchsupport::CpuSeconds(true);
    std::thread writer([&] {
        testsupport::KeepPaceAsDevice();
        device.Write(stream);
    });
    while (long(e.Rows().Size()) < frames && clock.elapsed() < 1800000)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = benchsupport::CpuSeconds(true) - cpuBefore;
    heart.Stop();
    writer.join();
    const receive::RowStore &rows = e.Rows();
    long ok = 0, inOrder = 0;
    for (std::size_t r = 0; r < rows.Size(); ++r) {
        const auto f = rows.Facts(r);
        ok += f.crcOk;
        inOrder += f.Byte(protocol::kEnvelope.OperationCodeAt(f.length)) == std::uint8_t(r);
    }
    const long rssFull = residentKb("VmRSS:");
    std::printf("engine_frames_sent %ld frames\n", frames);
    std::printf("engine_rows %zu rows\n", rows.Size());
    std::printf("engine_rows_crc_ok %ld rows\n", ok);
    std::printf("engine_rows_in_order %ld rows\n", inOrder);
    std::printf("engine_rate %.0f frames/s\n", double(frames) / seconds);
    std::printf("engine_thread_cpu_per_frame %.2f us\n", 1e6 * cpu / double(frames));
    std::printf("engine_peak_rss %.1f MiB\n", residentKb("VmHWM:") / 1024.0);
    std::printf("engine_bytes_per_row_beyond_frame %.1f bytes\n",
                ((rssFull - rssBefore) * 1024.0 - double(rows.FrameBytes())) / double(frames));
    std::printf("engine_longest_stall %lld ms\n", static_cast<long long>(heart.worstLateMs));
    e.EndLineWork();
    return ok == frames && inOrder == frames ? 0 : 1;
}

int main(int argc, char **argv)
{
    long frames = 1000000;
    int randomSeconds = 0;
    QString externalPort;
    int cpuSeconds = 0;
    bool showTimes = false;
    QString logFile, exportFile;
    bool engineAlone = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--engine"))
            engineAlone = true;
        if (!std::strcmp(argv[i], "--times"))
            showTimes = true;
        else if (!std::strcmp(argv[i], "--log") && i + 1 < argc)
            logFile = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--export") && i + 1 < argc)
            exportFile = QString::fromLocal8Bit(argv[++i]);
        if (!std::strcmp(argv[i], "--random") && i + 1 < argc)
            randomSeconds = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--smoke"))
            frames = 20000;
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            externalPort = argv[++i];
        else if (!std::strcmp(argv[i], "--cpu") && i + 1 < argc)
            cpuSeconds = std::atoi(argv[++i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    if (engineAlone)
        return EngineFlood(argc, argv, frames, logFile);
    QApplication app(argc, argv);
    platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });

    testsupport::PtyDevice device;
    TQuorbelForm &w = testsupport::StartConsole(
        dir.path() + "/program", {}, externalPort.isEmpty() ? QString::fromStdString(device.SlavePath()) : externalPort);
    app.processEvents();
    if (showTimes)
        w.SetTimeColumnsShown(true, false);
    if (!logFile.isEmpty() && !w.StartCaptureLog(logFile))
        return 1;
    std::printf("receive_window_time_columns %d shown\n", showTimes ? 1 : 0);
    std::printf("receive_window_capture_log %d on\n", w.CaptureLogging() ? 1 : 0);

    if (randomSeconds > 0)
        return RandomFlood(app, device, w, randomSeconds);
    if (cpuSeconds > 0 && !externalPort.isEmpty())
        return CpuAtDeviceRate(app, w, cpuSeconds);

    // The frames are made before the clock starts.
    const testsupport::Bytes stream = FloodStream(frames);
    const long rssBefore = residentKb("VmRSS:");

    Heartbeat heart;

    std::atomic<bool> written{false};
    QElapsedTimer clock;
    clock.start();
    heart.Start();
    std::thread writer([&] {
        testsupport::KeepPaceAsDevice();
        if (externalPort.isEmpty())
            device.Write(stream);
        written = true;
    });
    QElapsedTimer sinceRow;
    sinceRow.start();
    int lastCount = 0;
    // Per tenth of the frames: rate, and the UI thread's CPU per frame.
    struct Tenth {
        qint64 ns;
        double cpu;
        int rows;
    };
    std::vector<Tenth> tenths{{0, benchsupport::CpuSeconds(true), 0}};
    while (w.FrameCount < frames && clock.elapsed() < 1800000) {
        // Waits for events (the heartbeat wakes it): a polling loop would
        // spin and count its own cost as the window's.
        app.processEvents(QEventLoop::WaitForMoreEvents);
        while (tenths.size() <= 10 && w.FrameCount >= long(tenths.size() * frames) / 10)
            tenths.push_back({clock.nsecsElapsed(), benchsupport::CpuSeconds(true), w.FrameCount});
        if (w.FrameCount != lastCount) {
            lastCount = w.FrameCount;
            sinceRow.restart();
        } else if (!externalPort.isEmpty() && sinceRow.elapsed() > 10000) {
            break;
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    heart.Stop();
    writer.join();
    app.processEvents();

    auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
    long ok = 0, inOrder = 0;
    for (std::size_t r = 0; r < model->Store().Size(); ++r) {
        const auto f = model->Store().Facts(r);
        ok += f.crcOk;
        inOrder += f.Byte(protocol::kEnvelope.OperationCodeAt(f.length)) == std::uint8_t(r);
    }
    const long rssFull = residentKb("VmRSS:");
    const long peak = residentKb("VmHWM:");
    const double frameBytes = double(model->Store().FrameBytes());
    const int rows = w.FrameCount;
    const double storeBytesPerRow =
        rows > 0 ? (double(model->Store().HeldBytes()) - frameBytes) / double(rows) : 0.0;
    const bool logStillOn = w.CaptureLogging();
    double exportSeconds = -1;
    qint64 exportBytes = 0;
    if (!exportFile.isEmpty()) {
        QElapsedTimer exporting;
        exporting.start();
        if (w.SaveRowsAsCsv(exportFile)) {
            exportSeconds = exporting.nsecsElapsed() / 1e9;
            exportBytes = QFileInfo(exportFile).size();
        }
    }
    QElapsedTimer deleting;
    deleting.start();
    w.RXFramesDeleteall->trigger();
    app.processEvents();
    const double deleteMs = deleting.nsecsElapsed() / 1e6;
    // The memory goes back on a thread of its own.
    for (int i = 0; i < 1000 && !receive::RowStore::ReleaseDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long rssCleared = residentKb("VmRSS:");

    std::printf("receive_window_frames_sent %ld frames\n", frames);
    std::printf("receive_window_rows %d rows\n", rows);
    std::printf("receive_window_rows_crc_ok %ld rows\n", ok);
    std::printf("receive_window_rows_in_order %ld rows\n", inOrder);
    std::printf("receive_window_rate %.0f frames/s\n", double(frames) / seconds);
    std::printf("receive_window_peak_rss %.1f MiB\n", peak / 1024.0);
    std::printf("receive_window_bytes_per_row_beyond_frame %.1f bytes\n",
                ((rssFull - rssBefore) * 1024.0 - frameBytes) / double(frames));
    std::printf("receive_window_store_bytes_per_row_beyond_frame %.1f bytes\n", storeBytesPerRow);
    std::printf("receive_window_longest_ui_stall %lld ms\n", static_cast<long long>(heart.worstLateMs));
    if (!logFile.isEmpty())
        std::printf("receive_window_capture_log_bytes %lld bytes (still on: %d)\n",
                    static_cast<long long>(QFileInfo(logFile).size()), logStillOn ? 1 : 0);
    if (!exportFile.isEmpty()) {
        std::printf("receive_window_export_seconds %.2f s\n", exportSeconds);
        std::printf("receive_window_export_size %.1f MB\n", exportBytes / 1e6);
        std::printf("receive_window_export_rate %.1f MB/s\n", exportSeconds > 0 ? exportBytes / 1e6 / exportSeconds : 0.0);
        std::printf("receive_window_export_rows_rate %.0f rows/s\n", exportSeconds > 0 ? rows / exportSeconds : 0.0);
    }
    std::printf("receive_window_rss_before %.1f MiB\n", rssBefore / 1024.0);
    std::printf("receive_window_rss_after_delete_all %.1f MiB\n", rssCleared / 1024.0);
    std::printf("receive_window_delete_all_stall %.1f ms\n", deleteMs);
    for (std::size_t k = 1; k < tenths.size(); ++k) {
        const int n = tenths[k].rows - tenths[k - 1].rows;
        const double sec = (tenths[k].ns - tenths[k - 1].ns) / 1e9;
        std::printf("receive_window_tenth_%zu_rate %.0f frames/s\n", k, sec > 0 ? n / sec : 0.0);
        std::printf("receive_window_tenth_%zu_ui_cpu_per_frame %.2f us\n", k,
                    n > 0 ? 1e6 * (tenths[k].cpu - tenths[k - 1].cpu) / n : 0.0);
    }
    DestroyQuorbelForms();
    return ok == frames && inOrder == frames ? 0 : 1;
}
