// Find in the received-frames table over a million rows: the time of one
// full search, for text in every column, text in one column, and bytes
// anywhere in the frames. Medians of several runs; --smoke for a short run.
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_find.h"
#include "quorbel/receive/row_store.h"
#include "conditions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds a repeatable store of made-up frames and times searches over it. main fills one RowStore,
// then changes a single FindQuery between measurements, so a field keeps its value until it is set
// again. Each run puts the query into a fresh RowFinder, and the median of the runs is printed;
// one form searches all rows in one call, the other a single step of limited size. The store is
// not changed after filling, so all figures come from the same rows.
void Fill(receive::RowStore &rows, std::size_t count)
{
    const std::vector<receive::OperationCodeName> ops{{0x10, "Read register"}, {0x11, "Write register"},
                                                      {0x20, "Status"}};
    rows.SetOperationCodes(ops);
    // A fixed seed gives the same rows at each start, so match counts and times can be compared
    // between builds.
    std::mt19937 random(7);
    std::array<std::uint8_t, 256> bytes{};
    for (std::size_t i = 0; i < count; ++i) {
        // Mostly answers with 4 to 12 parameters, now and then a bad CRC, a
        // time-out or a short frame: a busy bench line.
        const int params = 4 + int(random() % 9);
        // Three leading bytes, the operation code and two bytes for Seal go around the parameters:
        // with 4 parameters the length is 10, the code lands at index 7, and 8 and 9 are left for
        // Seal.
        const int length = params + 6;
        bytes[0] = 0x01;
        bytes[1] = std::uint8_t(length);
        bytes[2] = 0x00;
        for (int p = 0; p < params; ++p)
            bytes[std::size_t(3 + p)] = std::uint8_t(random());
        bytes[std::size_t(length - 3)] = std::uint8_t(0x10 + random() % 3);
        protocol::Seal(bytes.data());
        receive::ReceivedFrame frame{receive::FrameKind::Complete, bytes.data(), length, length, 0, false, {}};
        frame.time.wallUs = 1700000000000000 + std::int64_t(i) * 1000;
        // Kinds 0, 1 and 2 each come up about once in a hundred frames. Kind 2 keeps its correctly
        // sealed bytes; only the verdict is overturned.
        const unsigned kind = random() % 100;
        if (kind == 0) {
            frame.kind = receive::FrameKind::Timeout;
            frame.buffered = length / 2;
        } else if (kind == 1) {
            frame.kind = receive::FrameKind::Short;
            frame.buffered = 3;
        } else {
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
            if (kind == 2)
                frame.crcOk = false;
        }
        rows.Append(frame, false, 1500 + random() % 3000);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An odd count has a true middle, index 3 of 7; an even one gives the upper of the two. v must
    // not be empty.
    return v[v.size() / 2];
}

void Measure(const char *name, const receive::RowStore &rows, const receive::FindQuery &query, int runs)
{
    std::vector<double> ms;
    std::size_t found = 0;
    for (int r = 0; r < runs; ++r) {
        // A new finder per run carries no matches over, and setting the query stays outside the
        // timed part.
        receive::RowFinder finder;
        if (!finder.SetQuery(query).empty()) {
            std::fprintf(stderr, "%s: query refused\n", name);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        finder.Search(rows, rows.Size());
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        found = finder.Matches().size();
    }
    const double median = Median(ms);
    std::printf("find_%s_ms %.1f ms\n", name, median);
    // Milliseconds become seconds first: a million rows in 250 ms are 4000000 rows/s.
    std::printf("find_%s_rate %.0f rows/s\n", name, double(rows.Size()) / (median / 1000.0));
    std::printf("find_%s_matches %zu rows\n", name, found);
}

// The window searches this many rows per turn of its event loop.
void MeasureStep(const char *name, const receive::RowStore &rows, const receive::FindQuery &query, int runs,
                 std::size_t step)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        receive::RowFinder finder;
        finder.SetQuery(query);
        const auto start = std::chrono::steady_clock::now();
        finder.Search(rows, rows.Size(), step);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("find_%s_step_%zu_rows_ms %.2f ms\n", name, step, Median(ms));
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const std::size_t count = smoke ? 20000 : 1000000;
    const int runs = smoke ? 1 : 7;
    receive::RowStore rows;
    Fill(rows, count);
    std::printf("find_rows %zu rows\n", rows.Size());
    std::printf("find_load_average %.2f\n", benchsupport::LoadAverage());

    receive::FindQuery query;
    query.text = "crc fail"; // a status a few rows have: every cell of every other row is read
    Measure("text_all_columns", rows, query, runs);
    query.timeColumns = true;
    Measure("text_all_columns_with_times", rows, query, runs);
    MeasureStep("text_all_columns_with_times", rows, query, runs, 50000);
    query.timeColumns = false;
    query.text = "AB CD";
    query.column = receive::ColParameters;
    Measure("text_parameters", rows, query, runs);
    query.text = "write";
    query.column = receive::ColOperationCode;
    Measure("text_operation_code", rows, query, runs);
    query.mode = receive::FindMode::HexBytes;
    query.column = receive::kAllColumns;
    // The text must be byte values again: the mode is now hex, and "write" could not be read as
    // such.
    query.text = "AB CD";
    Measure("hex_bytes", rows, query, runs);
    return 0;
}
