// The real main window (offscreen, shown) under a flood of answers whose
// operation code has answer fields, once with the Values column hidden and
// once with it shown, in one run: the frames per second the window keeps up
// with and the console's CPU time (its threads, not the device's writer)
// per megabyte of line bytes. The Values
// cells are decoded only as the newest rows are painted, so the two should
// differ by the painting of one more column, not by a decoding per row;
// the cost of one paint of the rows in sight is printed for both as well.
// After an uncounted first flood, each round floods both ways, the order
// alternating; the medians of the rounds are printed, and each round's
// figures before them.
// Usage: bench_values_window [--smoke] [--frames N] [--rounds R]
#include "platform/ui.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_model.h"
#include "console_start.h"
#include "files.h"
#include "pty_device.h"
#include "conditions.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_STATUS 0x10\n"
                     "#field answer OP_STATUS temp i16 scale=0.1 unit=\xC2\xB0" "C\n"
                     "#field answer OP_STATUS state enum 0=STOP 1=RUN 2=ALARM\n"
                     "#field answer OP_STATUS count u16le\n"
                     "#field answer OP_STATUS flags bits 0=DOOR 1=FAN\n";

// Answers of OP_STATUS with values that change from frame to frame.
testsupport::Bytes FloodStream(long frames, std::size_t &frameBytes)
{
    testsupport::Bytes stream;
    frameBytes = 12;
    stream.reserve(std::size_t(frames) * frameBytes);
    for (long n = 0; n < frames; ++n) {
        const int temp = int(n % 600) - 100;
        std::uint8_t f[12] = {0x01, 12, 0x00, std::uint8_t(temp >> 8), std::uint8_t(temp), std::uint8_t(n % 3),
                              std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n % 4), 0x10};
        protocol::Seal(f);
        stream.insert(stream.end(), f, f + sizeof f);
    }
    return stream;
}

struct Figures {
    double rate = 0;     // frames/s
    double cpuPerMb = 0; // s of the process's CPU per MB of line bytes
    bool ok = false;
};

Figures Flood(QApplication &app, testsupport::PtyDevice &device, TQuorbelForm &w, const testsupport::Bytes &stream,
              long frames, std::size_t frameBytes)
{
    w.RXFramesDeleteall->trigger();
    app.processEvents();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = benchsupport::CpuSeconds(false);
    // The device's writing is this process's too: its CPU is not the console's.
    double writerCpu = 0;
    std::thread writer([&] {
        testsupport::KeepPaceAsDevice();
        const double before = benchsupport::CpuSeconds(true);
        device.Write(stream);
        writerCpu = benchsupport::CpuSeconds(true) - before;
    });
    while (w.FrameCount < frames && clock.elapsed() < 1800000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double processCpu = benchsupport::CpuSeconds(false) - cpuBefore;
    writer.join();
    const double cpu = processCpu - writerCpu;
    app.processEvents();
    Figures f;
    f.rate = double(frames) / seconds;
    f.cpuPerMb = cpu / (double(frames) * double(frameBytes) / 1e6);
    const auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
    long ok = 0;
    for (std::size_t r = 0; r < model->Store().Size(); ++r)
        ok += model->Store().Facts(r).crcOk;
    std::string last;
    if (model->Store().Size() > 0)
        model->Store().AppendValuesText(model->Store().Size() - 1, last);
    f.ok = ok == frames && last.rfind("temp=", 0) == 0;
    return f;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    long frames = 2000000;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke")) {
            frames = 20000;
            rounds = 1;
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });
    testsupport::PtyDevice device;
    const QString frm = dir.path() + "/status.frm";
    testsupport::WriteFile(frm, kFile);
    TQuorbelForm &w = testsupport::StartConsole(dir.path() + "/program", frm, QString::fromStdString(device.SlavePath()));
    w.show();
    // Wide enough for every column, Values included, to be in sight.
    w.resize(1280, 700);
    app.processEvents();

    std::size_t frameBytes = 0;
    const testsupport::Bytes stream = FloodStream(frames, frameBytes);
    const benchsupport::StandardLoad none(false);
    benchsupport::PrintConditions("values_window", none, "n/a");
    std::printf("values_window_frames %ld frames of %zu bytes, %d rounds\n", frames, frameBytes, rounds);
    // A first flood uncounted: the heap and the caches as in the rounds.
    bool ok = Flood(app, device, w, stream, frames, frameBytes).ok;
    std::vector<double> rate[2], cpu[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool shown = (round + k) % 2 == 1; // hidden first in even rounds
            w.SetValuesColumnShown(shown, false);
            const Figures f = Flood(app, device, w, stream, frames, frameBytes);
            ok = ok && f.ok;
            rate[shown].push_back(f.rate);
            cpu[shown].push_back(f.cpuPerMb);
            std::printf("values_window_round_%d_%s_rate %.0f frames/s\n", round + 1, shown ? "shown" : "hidden", f.rate);
            std::printf("values_window_round_%d_%s_cpu_per_mb %.3f s/MB\n", round + 1, shown ? "shown" : "hidden",
                        f.cpuPerMb);
        }
    }
    for (const bool shown : {false, true}) {
        const char *name = shown ? "shown" : "hidden";
        std::printf("values_window_%s_rate_median %.0f frames/s\n", name, Median(rate[shown]));
        std::printf("values_window_%s_cpu_per_mb_median %.3f s/MB\n", name, Median(cpu[shown]));
    }
    // What decoding at every row's arrival would have cost: every row of
    // the last flood decoded once.
    {
        const auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
        const receive::RowStore &store = model->Store();
        std::string text;
        std::size_t bytes = 0;
        QElapsedTimer decoding;
        decoding.start();
        for (std::size_t r = 0; r < store.Size(); ++r) {
            text.clear();
            store.AppendValuesText(r, text);
            bytes += text.size();
        }
        const double us = decoding.nsecsElapsed() / 1e3;
        std::printf("values_window_decode_every_row %.3f us per row (%zu rows, %.1f text bytes a row)\n",
                    store.Size() ? us / double(store.Size()) : 0.0, store.Size(),
                    store.Size() ? double(bytes) / double(store.Size()) : 0.0);
    }
    // What a paint of the rows in sight costs, the Values cells decoded in
    // it: the table full, as the last flood left it.
    for (const bool shown : {false, true}) {
        w.SetValuesColumnShown(shown, false);
        app.processEvents();
        QWidget *rows = w.RXFrameStringGrid->viewport();
        const int paints = 200;
        QElapsedTimer painting;
        painting.start();
        for (int i = 0; i < paints; ++i)
            rows->grab();
        std::printf("values_window_%s_paint %.3f ms per paint of %d rows\n", shown ? "shown" : "hidden",
                    painting.nsecsElapsed() / 1e6 / paints, rows->height() / receive::RowHeight);
    }
    std::printf("values_window_rows_ok %d\n", ok ? 1 : 0);
    DestroyQuorbelForms();
    return ok ? 0 : 1;
}
