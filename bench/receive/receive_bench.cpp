// The receive path without the window: the stream assembler on a flood of
// valid answer frames (lengths 6 to 64) cut into random chunks, the same with
// the rows kept in the compact row store, and the cell text made on demand.
// Usage: bench_receive [--smoke] [Google Benchmark options]
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_store.h"
#include "quorbel/receive/stream_assembler.h"

#include "smoke_main.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

bool gSmoke = false;

struct Flood {
    std::vector<std::uint8_t> bytes;
    std::vector<int> chunks; // sizes, summing to bytes.size()
    std::size_t frames = 0;
};

// Valid frames of random lengths 6 to 64, cut into chunks of 1 to maxChunk.
Flood MakeFlood(std::size_t totalBytes, int maxChunk, unsigned seed)
{
    std::mt19937 rng(seed);
    Flood f;
    while (f.bytes.size() < totalBytes) {
        const int length =
            protocol::kEnvelope.AnswerLength(static_cast<int>(rng() % (protocol::MaxAnswerParameters + 1)));
        const std::size_t at = f.bytes.size();
        f.bytes.resize(at + length);
        std::uint8_t *p = f.bytes.data() + at;
        p[protocol::AddressOffset] = static_cast<std::uint8_t>(rng());
        p[protocol::LengthOffset] = static_cast<std::uint8_t>(length);
        for (int i = protocol::CodeOffset; i < protocol::kEnvelope.ChecksumAt(length); ++i)
            p[i] = static_cast<std::uint8_t>(rng());
        protocol::Seal(p);
        ++f.frames;
    }
    for (std::size_t left = f.bytes.size(); left > 0;) {
        const int n = static_cast<int>(std::min<std::size_t>(left, 1 + rng() % maxChunk));
        f.chunks.push_back(n);
        left -= n;
    }
    return f;
}

class CountingSink : public receive::ReceiveSink {
public:
    std::size_t rows = 0, bad = 0;
    receive::RowStore *store = nullptr;

    void AddReceivedRow(const receive::ReceivedFrame &f) override
    {
        ++rows;
        bad += !f.crcOk;
        if (store)
            store->Append(f, false);
    }
    void ClearRXFrames() override {}
    void SetStatus(std::string_view) override {}
    void RestartTimer(receive::RxTimer, int) override {}
    void StopTimer(receive::RxTimer) override {}
    void PurgePort() override {}
    bool DeleteAutomatically() const override { return false; }
    bool AutoRepeat() const override { return false; }
};

void Run(benchmark::State &state, bool keepRows)
{
    const int maxChunk = static_cast<int>(state.range(0));
    const Flood flood = MakeFlood(gSmoke ? (1u << 16) : (4u << 20), maxChunk, 1);
    CountingSink sink;
    auto stream = std::make_unique<receive::StreamAssembler>(sink);
    receive::RowStore store;
    if (keepRows)
        sink.store = &store;
    for (auto _ : state) {
        const std::uint8_t *p = flood.bytes.data();
        for (int n : flood.chunks) {
            // As the window does: read straight into the stream, in as many
            // stores as the chunk needs.
            while (n > 0) {
                const auto area = stream->StoreArea(n);
                std::memcpy(area.data(), p, area.size());
                stream->Stored(static_cast<int>(area.size()));
                p += area.size();
                n -= static_cast<int>(area.size());
            }
        }
        if (keepRows) {
            state.PauseTiming();
            store.Clear();
            state.ResumeTiming();
        }
    }
    if (sink.bad != 0 || sink.rows != flood.frames * state.iterations())
        state.SkipWithError("rows do not match the frames sent");
    state.SetBytesProcessed(static_cast<std::int64_t>(flood.bytes.size() * state.iterations()));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(flood.frames * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Assembler(benchmark::State &state) { Run(state, false); }
void BM_AssemblerAndRowStore(benchmark::State &state) { Run(state, true); }

// Cell texts of a full visible page of rows (40 rows x 8 columns).
void BM_CellTextsOfAPage(benchmark::State &state)
{
    const Flood flood = MakeFlood(1u << 16, 4096, 2);
    CountingSink sink;
    receive::RowStore store;
    sink.store = &store;
    auto stream = std::make_unique<receive::StreamAssembler>(sink);
    stream->Receive(flood.bytes.data(), static_cast<int>(flood.bytes.size()));
    receive::CellBuffer buf;
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t r = first; r < first + 40; ++r)
            for (int c = 0; c < receive::ColumnCount; ++c)
                benchmark::DoNotOptimize(store.CellText(r, c, buf).size());
        first = (first + 40) % (store.Size() - 40);
    }
    state.SetItemsProcessed(state.iterations() * 40 * receive::ColumnCount);
}

BENCHMARK(BM_Assembler)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssemblerAndRowStore)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellTextsOfAPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, gSmoke);
}
