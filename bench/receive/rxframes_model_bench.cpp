// The received-frames model at a million rows: the cost of keeping a row and
// showing it in batches, and the memory a row takes beyond its frame's own
// bytes (goal: at most 32), counted by the store and seen by the process.
// Usage: bench_rxframes_model [--smoke] [Google Benchmark options]
#include "quorbel/protocol/frame.h"
#include "quorbel/rxframes_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include "smoke_main.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool gSmoke = false;

// Resident memory in bytes, from /proc (0 where there is none).
std::size_t Resident()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Valid answers of lengths 6 to 64, as the stream would hand them over.
struct Pool {
    std::vector<std::array<std::uint8_t, 256>> bytes;
    std::vector<receive::ReceivedFrame> frames;

    explicit Pool(std::size_t n)
    {
        std::mt19937 rng(5);
        bytes.resize(n);
        for (auto &b : bytes) {
            b.fill(0);
            const int length =
                protocol::kEnvelope.AnswerLength(static_cast<int>(rng() % (protocol::MaxAnswerParameters + 1)));
            b[protocol::AddressOffset] = static_cast<std::uint8_t>(rng());
            b[protocol::LengthOffset] = static_cast<std::uint8_t>(length);
            for (int i = protocol::CodeOffset; i < protocol::kEnvelope.ChecksumAt(length); ++i)
                b[i] = static_cast<std::uint8_t>(rng());
            protocol::Seal(b.data());
            receive::ReceivedFrame f{receive::FrameKind::Complete, b.data(), length, length};
            f.crcOk = protocol::Check(b.data(), f.crc);
            frames.push_back(f);
        }
    }
};

// Rows kept and shown in batches of range(0) (one receive event's worth).
void BM_ModelMillionRows(benchmark::State &state)
{
    const std::size_t rows = gSmoke ? 20000 : 1000000;
    const auto batch = static_cast<std::size_t>(state.range(0));
    const Pool pool(4096);
    double heldPerRow = 0, residentPerRow = 0, residentAfterClear = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = Resident();
        auto model = std::make_unique<RXFramesModel>();
        state.ResumeTiming();
        for (std::size_t i = 0; i < rows; ++i) {
            model->Append(pool.frames[i % pool.frames.size()], (i & 1) != 0);
            if ((i + 1) % batch == 0)
                model->Publish();
        }
        model->Publish();
        state.PauseTiming();
        const double frameBytes = static_cast<double>(model->Store().FrameBytes());
        heldPerRow = (static_cast<double>(model->Store().HeldBytes()) - frameBytes) / static_cast<double>(rows);
        residentPerRow = (static_cast<double>(Resident()) - static_cast<double>(before) - frameBytes) /
                         static_cast<double>(rows);
        model->Clear();
        residentAfterClear = (static_cast<double>(Resident()) - static_cast<double>(before)) / 1024.0;
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rows * state.iterations()));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["held_B_per_row"] = heldPerRow;
    state.counters["rss_B_per_row"] = residentPerRow;
    state.counters["rss_KiB_after_clear"] = residentAfterClear;
}

// The texts of one screen of rows (40 x 8 cells) through the model.
void BM_ModelPageOfTexts(benchmark::State &state)
{
    const Pool pool(4096);
    RXFramesModel model;
    for (const auto &f : pool.frames)
        model.Append(f, false);
    model.Publish();
    int first = 0;
    for (auto _ : state) {
        for (int r = first; r < first + 40; ++r)
            for (int c = 0; c < receive::ColumnCount; ++c)
                benchmark::DoNotOptimize(model.data(model.index(r, c)));
        first = (first + 40) % (model.rowCount() - 40);
    }
    state.SetItemsProcessed(state.iterations() * 40 * receive::ColumnCount);
}

// The same rows under a shown table view (vertical header hidden, fixed row
// height), batches of range(0) rows, the newest row made current and the
// events processed after each batch: what the view adds per row.
void BM_ViewMillionRows(benchmark::State &state)
{
    const std::size_t rows = gSmoke ? 20000 : 1000000;
    const auto batch = static_cast<std::size_t>(state.range(0));
    const Pool pool(4096);
    double residentPerRow = 0, lateOverEarly = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<RXFramesModel>();
        auto view = std::make_unique<QTableView>();
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(receive::RowHeight);
        view->setModel(model.get());
        view->resize(800, 400);
        view->show();
        QCoreApplication::processEvents();
        const std::size_t before = Resident();
        state.ResumeTiming();
        using Clock = std::chrono::steady_clock;
        Clock::duration early{}, late{};
        for (std::size_t i = 0; i < rows; i += batch) {
            const auto start = Clock::now();
            for (std::size_t j = i; j < std::min(rows, i + batch); ++j)
                model->Append(pool.frames[j % pool.frames.size()], false);
            const int newest = model->Publish();
            view->setCurrentIndex(model->index(newest, 0));
            view->scrollTo(model->index(newest, 0));
            QCoreApplication::processEvents();
            const auto spent = Clock::now() - start;
            if (i < rows / 10)
                early += spent;
            else if (i >= rows - rows / 10)
                late += spent;
        }
        lateOverEarly = std::chrono::duration<double>(late).count() / std::chrono::duration<double>(early).count();
        state.PauseTiming();
        const double frameBytes = static_cast<double>(model->Store().FrameBytes());
        residentPerRow = (static_cast<double>(Resident()) - static_cast<double>(before) - frameBytes) /
                         static_cast<double>(rows);
        view.reset();
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rows * state.iterations()));
    state.counters["rss_B_per_row"] = residentPerRow;
    // Time of the last tenth of the batches over the first tenth: 1 when a
    // batch costs the same whatever the row count.
    state.counters["late_over_early"] = lateOverEarly;
}

BENCHMARK(BM_ModelMillionRows)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelPageOfTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewMillionRows)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv, gSmoke);
}
