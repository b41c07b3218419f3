// When each row's first byte came, and which row answers a send.
#include "fake_sink.h"

#include "quorbel/receive/row_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <ctime>

using namespace testing_receive;
using receive::ChunkTime;
using receive::kNoResponse;

namespace {

// Records each row's first-byte time.
class TimedSink : public FakeSink {
public:
    std::vector<std::int64_t> times;
    void AddReceivedRow(const receive::ReceivedFrame &f) override
    {
        FakeSink::AddReceivedRow(f);
        times.push_back(f.time.wallUs);
    }
};

Bytes FromHex(const char *text)
{
    Bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(std::uint8_t(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

ChunkTime At(std::int64_t t)
{
    return {t, t};
}

struct ChunkCase {
    const char *name;
    std::vector<Bytes> chunks; // chunk i is read at time i + 1
    bool flushAfter;           // silence after the last chunk
    std::vector<std::int64_t> rowTimes;
};

} // namespace

TEST(ChunkTimes, EachRowHasItsFirstBytesChunk)
{
    const Bytes ok = FromHex("01 06 00 10 D6 25");
    const std::vector<ChunkCase> cases = {
        {"whole frames in one chunk share it", {Cat({ok, ok})}, false, {1, 1}},
        {"a frame split over three chunks has the first", {FromHex("01 06"), FromHex("00 10"), FromHex("D6 25")},
         false, {1}},
        {"the second frame starts in the first chunk", {FromHex("01 06 00 10 D6 25 01 06"), FromHex("00 10 D6 25")},
         false, {1, 1}},
        {"the second frame starts in the second chunk", {FromHex("01 06 00 10"), FromHex("D6 25 01 06 00 10 D6 25")},
         false, {1, 2}},
        // A length byte of 5 gives a short row once five bytes are there,
        // which takes two: the next frame may begin in an earlier chunk
        // than the one that completed it.
        {"short rows leave frames begun in earlier chunks",
         {FromHex("01 05"), FromHex("01 05 01"), FromHex("05 01 06 00 10 D6 25")},
         false, {1, 2, 2, 3}},
        {"a frame cut by silence has its first chunk's time", {FromHex("01 0A"), FromHex("00 00")}, true, {1}},
        {"a lone byte then silence", {FromHex("01")}, true, {1}},
    };
    for (const auto &c : cases) {
        TimedSink sink;
        receive::StreamAssembler stream(sink);
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            stream.Receive(c.chunks[i].data(), int(c.chunks[i].size()), At(std::int64_t(i) + 1));
        if (c.flushAfter)
            stream.UARTTimeoutTimer();
        EXPECT_EQ(sink.times, c.rowTimes) << c.name;
    }
}

TEST(ChunkTimes, AnUnfinishedFrameMovedToTheStartKeepsItsTime)
{
    // Fill the stream nearly to its end so that the next chunk moves the
    // unfinished frame to the front.
    TimedSink sink;
    receive::StreamAssembler stream(sink);
    const Bytes ok = FromHex("01 06 00 10 D6 25");
    Bytes fill;
    while (fill.size() + ok.size() < std::size_t(receive::StreamAssembler::MaxWritePos - 10))
        fill.insert(fill.end(), ok.begin(), ok.end());
    stream.Receive(fill.data(), int(fill.size()), At(1));
    const Bytes head = FromHex("01 08 00 41");
    stream.Receive(head.data(), int(head.size()), At(2));
    const Bytes rest = Cat({FromHex("42 10 14 8F"), Bytes(64, 0)}); // does not fit behind it
    const std::size_t before = sink.times.size();
    stream.Receive(rest.data(), int(rest.size()), At(3));
    ASSERT_GT(sink.times.size(), before);
    EXPECT_EQ(sink.times[before], 2);
    EXPECT_EQ(sink.log[before].substr(sink.log[before].rfind('|') + 1), "CRC OK");
}

TEST(ChunkTimes, AResetForgetsEarlierChunks)
{
    TimedSink sink;
    receive::StreamAssembler stream(sink);
    const Bytes head = FromHex("01 06 00");
    stream.Receive(head.data(), int(head.size()), At(1));
    stream.ResetStreamBuffer(false);
    const Bytes ok = FromHex("01 06 00 10 D6 25");
    stream.Receive(ok.data(), int(ok.size()), At(7));
    EXPECT_EQ(sink.times, std::vector<std::int64_t>{7});
}

namespace {

// One event for the answer timer: a row whose first byte came at `firstByte`,
// with the port's stamps as they then were.
struct Row {
    std::int64_t lastWrite, lastTxEmpty, firstByte;
    std::uint32_t response;
};

struct AnswerCase {
    const char *name;
    std::vector<Row> rows;
};

} // namespace

TEST(AnswerTimer, OnlyTheFirstRowAfterASendIsTimed)
{
    const std::vector<AnswerCase> cases = {
        {"nothing sent yet", {{0, 0, 5000, kNoResponse}}},
        {"answer, then more rows until the next send",
         {{1000, 1500, 31500, 30000}, {1000, 1500, 40000, kNoResponse}, {1000, 1500, 50000, kNoResponse}}},
        {"every send has its answer",
         {{1000, 1500, 2500, 1000}, {9000, 9200, 9300, 100}, {9000, 9200, 9400, kNoResponse}}},
        {"not drained yet: no moment to count from; the row still took the answer's place",
         {{1000, 500, 3000, kNoResponse}, {1000, 1500, 4000, kNoResponse}}},
        {"a first byte read before the drain was stamped counts as no time", {{1000, 1500, 1400, 0}}},
        {"a row of unknown time", {{1000, 1500, 0, kNoResponse}}},
        {"longer than the field holds", {{1, 1, std::int64_t(1) << 40, receive::kMaxResponseUs}}},
    };
    for (const auto &c : cases) {
        receive::AnswerTimer timer;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const Row &r = c.rows[i];
            EXPECT_EQ(timer.Take(r.lastWrite, r.lastTxEmpty, r.firstByte), r.response) << c.name << ", row " << i;
        }
    }
}

TEST(TimeTexts, ResponseInMilliseconds)
{
    struct Case {
        std::uint32_t us;
        const char *one, *three;
    };
    const Case cases[] = {
        {kNoResponse, "", ""},   {0, "0.0", "0.000"},         {49, "0.0", "0.049"},
        {50, "0.1", "0.050"},    {12345, "12.3", "12.345"},   {12350, "12.4", "12.350"},
        {999960, "1000.0", "999.960"}, {receive::kMaxResponseUs, "4294967.3", "4294967.294"},
    };
    for (const auto &c : cases) {
        receive::TimeText t;
        EXPECT_EQ(receive::FormatResponseMs(c.us, 1, t), c.one) << c.us;
        EXPECT_EQ(receive::FormatResponseMs(c.us, 3, t), c.three) << c.us;
    }
}

TEST(TimeTexts, LocalTimeOfDayAndStamp)
{
    // Local time is the zone's: pin it.
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::int64_t us;
        const char *day, *stamp;
    };
    const Case cases[] = {
        {0, "", ""},
        {1700000000123456, "22:13:20.123", "2023-11-14 22:13:20.123456"},
        {1700000000999999, "22:13:20.999", "2023-11-14 22:13:20.999999"}, // truncated, never 21.000
        {1700000001000000, "22:13:21.000", "2023-11-14 22:13:21.000000"},
        {1704067199999000, "23:59:59.999", "2023-12-31 23:59:59.999000"},
        {1704067200000001, "00:00:00.000", "2024-01-01 00:00:00.000001"},
        // Before 1970, and years of fewer digits: always four of them.
        {-1, "23:59:59.999", "1969-12-31 23:59:59.999999"},
        {-62135596800000000, "00:00:00.000", "0001-01-01 00:00:00.000000"},
        {253402300799999999, "23:59:59.999", "9999-12-31 23:59:59.999999"},
        {253402300800000000, "00:00:00.000", ""}, // year 10000: not known
    };
    for (const auto &c : cases) {
        receive::TimeText t;
        EXPECT_EQ(receive::FormatTimeOfDay(c.us, t), c.day) << c.us;
        EXPECT_EQ(receive::FormatTimeStamp(c.us, t), c.stamp) << c.us;
    }
    // No clock gives these; the stamp is not known rather than a year that
    // is not four digits (a leading minus would start a formula).
    for (const std::int64_t us : {std::int64_t(-70000000000000000), INT64_MIN, INT64_MAX}) {
        receive::TimeText t;
        EXPECT_EQ(receive::FormatTimeStamp(us, t), "") << us;
        EXPECT_LE(receive::FormatTimeOfDay(us, t).size(), 12u) << us;
    }
    // Another zone gives another clock for the same instant.
    setenv("TZ", "UTC-2", 1);
    tzset();
    receive::TimeText t;
    EXPECT_EQ(receive::FormatTimeOfDay(1700000100000000, t), "00:15:00.000");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
