/*
 * Feeds chosen bytes to a StreamAssembler and checks the rows, clears, purges, status text, timers
 * and buffer positions that result. The stream reports to a FakeSink, whose log keeps rows and
 * actions in one list, so comparing it checks order as well as content. No real time passes: an
 * expiry is a direct call of the stream's timer method. Short scenarios are lists of steps that a
 * Rig plays one after another, while the tests for capacity, cutting, flood and failure call the
 * stream themselves.
 */
#include "fake_sink.h"

#include "quorbel/protocol/crc16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

using namespace testing_receive;
using receive::FrameKind;
using receive::RxTimer;
using receive::StreamAssembler;

namespace {

// 01 06 00 10 D6 25 and 01 08 00 41 42 10 14 8F, the worked answers.
const Bytes kA{0x01, 0x06, 0x00, 0x10, 0xD6, 0x25};
// The length byte 08 counts the whole frame, from the address to the second CRC byte. The first
// three bytes of it, 01 08 00, serve in many cases as an unfinished frame that still lacks five.
const Bytes kB{0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x8F};
// The text behind the row number: address, length, third byte, parameters, 0x10, CRC and result.
// kA has no parameters, hence the empty field. The number is left to Row(), because the same frame
// gets different numbers in different cases.
const char *const kRowA = "|01|06|00||0x10|D6 25|CRC OK";
const char *const kRowB = "|01|08|00|41 42 |0x10|14 8F|CRC OK";

std::string Row(int nr, const char *rest) { return std::to_string(nr) + rest; }

// from + count must not pass the end of b. A space follows the last byte too, as it does in a
// row's parameter field; for a CRC field, which has none, callers cut it off with substr(0, 5).
std::string HexText(const Bytes &b, std::size_t from, std::size_t count)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < from + count; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
        s += ' ';
    }
    return s;
}

// 64 parameter bytes make a length byte of 70.
const Bytes kLong70 = [] {
    Bytes p(64);
    for (int i = 0; i < 64; ++i)
        p[i] = static_cast<std::uint8_t>(0x30 + i);
    // The parameters end up at index 3 to 66, 22 at 67 and the CRC at 68 and 69. The case for
    // length byte 70 passes these offsets to HexText.
    return Answer(0x02, 0x01, p, 0x22);
}();

enum class Op { Chunk, Expire100, Expire500, Send, Delete, AutoRepeat, Ascii, Pending,
                ExpectRows, ExpectStatus, ExpectPos, ExpectPending, ExpectTimers };

// The meaning of a and b depends on op: ExpectPos compares them with ReadPos and WritePos,
// ExpectTimers reads them as two booleans, ExpectRows takes a count from a. The functions below
// fill the members by position, so their order must stay as it is.
struct Step {
    Op op;
    Bytes bytes{};
    int a = 0, b = 0;
    std::string text{};
};

Step Chunk(Bytes b) { return {Op::Chunk, std::move(b)}; }
Step Expire100() { return {Op::Expire100}; }
Step Expire500() { return {Op::Expire500}; }
Step Send() { return {Op::Send}; }
Step Delete(bool on) { return {Op::Delete, {}, on}; }
Step AutoRepeat(bool on) { return {Op::AutoRepeat, {}, on}; }
Step Pending() { return {Op::Pending}; }
Step ExpectRows(int n) { return {Op::ExpectRows, {}, n}; }
Step ExpectStatus(std::string s) { return {Op::ExpectStatus, {}, 0, 0, std::move(s)}; }
Step ExpectPos(int read, int write) { return {Op::ExpectPos, {}, read, write}; }
Step ExpectPending(bool on) { return {Op::ExpectPending, {}, on}; }
Step ExpectTimers(bool uart, bool data) { return {Op::ExpectTimers, {}, uart, data}; }

struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> log; // rows, "clear", "purge", in order
    std::string status;           // the status line at the end
};

// Checks the rule that the buffer holds zeros from WritePos to its end. Moving an unfinished frame
// to the start or resetting the stream would break it if old bytes stayed behind.
void ExpectZeroTail(const StreamAssembler &s)
{
    const auto buf = s.StreamBuffer();
    const auto firstNonZero = std::find_if(buf.begin() + s.WritePos(), buf.end(), [](auto b) { return b != 0; });
    EXPECT_EQ(firstNonZero, buf.end()) << "stored byte at " << (firstNonZero - buf.begin())
                                       << " past WritePos " << s.WritePos();
}

// sink has to stand before stream: members are built in this order and destroyed in reverse, so
// the sink exists before the stream that is given it and outlives it.
struct Rig {
    FakeSink sink;
    std::unique_ptr<StreamAssembler> stream = std::make_unique<StreamAssembler>(sink);

    void Run(const Step &st, const char *name, std::size_t index)
    {
        // Adds the case name and step index to failures below, which would otherwise point to the
        // same few lines for the whole table.
        SCOPED_TRACE(testing::Message() << name << ", step " << index);
        switch (st.op) {
        case Op::Chunk:
            stream->Receive(st.bytes.data(), static_cast<int>(st.bytes.size()));
            break;
        case Op::Expire100:
            // The window's timer only fires while it runs.
            EXPECT_TRUE(sink.timer(RxTimer::UARTTimeout).running);
            stream->UARTTimeoutTimer();
            break;
        // This expiry clears the table when both automatic deletion and auto repeat are on, and
        // the timer then stops. The cases with just one of them expect no clear and a timer that
        // still runs.
        case Op::Expire500:
            EXPECT_TRUE(sink.timer(RxTimer::TimeForDataTimer).running);
            stream->TimeForDataTimerTimer();
            break;
        case Op::Send:
            stream->ResetStreamBuffer(true);
            break;
        case Op::Delete:
            // The setting lives in the sink, so a case can change it between two chunks without
            // telling the stream.
            sink.deleteAutomatically = st.a;
            break;
        case Op::AutoRepeat:
            sink.autoRepeat = st.a;
            break;
        case Op::Ascii:
            sink.ascii = st.a;
            break;
        case Op::Pending:
            stream->SetRepeatAnswerPending(true);
            break;
        case Op::ExpectRows:
            EXPECT_EQ(sink.rows(), static_cast<std::size_t>(st.a));
            break;
        case Op::ExpectStatus:
            EXPECT_EQ(sink.status, st.text);
            break;
        case Op::ExpectPos:
            EXPECT_EQ(stream->ReadPos(), st.a);
            EXPECT_EQ(stream->WritePos(), st.b);
            break;
        case Op::ExpectPending:
            EXPECT_EQ(stream->RepeatAnswerPending(), static_cast<bool>(st.a));
            break;
        case Op::ExpectTimers:
            EXPECT_EQ(sink.timer(RxTimer::UARTTimeout).running, static_cast<bool>(st.a));
            EXPECT_EQ(sink.timer(RxTimer::TimeForDataTimer).running, static_cast<bool>(st.b));
            break;
        }
        // The buffer rules are checked after each step, so a breach shows at the step that caused
        // it and not at the end of the case.
        ExpectZeroTail(*stream);
        EXPECT_LE(0, stream->ReadPos());
        EXPECT_LE(stream->ReadPos(), stream->WritePos());
        EXPECT_LE(stream->WritePos(), StreamAssembler::MaxWritePos);
    }
};

// The status "untouched" at the end means that the stream wrote none. A frame completed since the
// last expiry or send makes the next expiry drop the rest without a row: kA and 01 08 00 in one
// chunk give a row and a purge, while 01 08 00 alone gives a Timeout row first. A pending repeat
// answer clears the table before the next row if automatic deletion is on, and numbering restarts
// at 0; otherwise it stays pending.
const Case kCases[] = {
    {"worked frame in one chunk", {Chunk(kA), ExpectPos(6, 6), ExpectTimers(true, true)}, {Row(0, kRowA)}, ""},
    {"frame split over three events",
     {Chunk({0x01}), ExpectRows(0), ExpectStatus("untouched"), Chunk({0x08, 0x00, 0x41}), ExpectRows(0),
      ExpectStatus(""), Chunk({0x42, 0x10, 0x14, 0x8F})},
     {Row(0, kRowB)},
     ""},
    {"two frames in one chunk, in stream order", {Chunk(Cat({kB, kA}))}, {Row(0, kRowB), Row(1, kRowA)}, ""},
    {"whole frame and three bytes, then silence",
     {Chunk(Cat({kA, {0x01, 0x08, 0x00}})), ExpectPos(6, 9), Expire100(), ExpectPos(0, 0), ExpectTimers(false, true)},
     {Row(0, kRowA), "purge"},
     ""},
    {"three bytes of an 8-byte frame, then silence; next chunk from position 0",
     {Chunk({0x01, 0x08, 0x00}), Expire100(), ExpectPos(0, 0), Chunk(kA), ExpectPos(6, 6)},
     {"0|01|08|00||?|?|Timeout", "purge", Row(1, kRowA)},
     ""},
    {"lone address byte, then silence: no length warning",
     {Chunk({0x01}), Expire100()},
     {"0|01|?|?|?|?|?|Too short/timeout", "purge"},
     "untouched"},
    {"length byte 3: two bytes consumed, the third is the next address",
     {Chunk({0x01, 0x03, 0x07}), ExpectPos(2, 3), ExpectStatus(""),
      Chunk({0x06, 0x00, 0x10, 0xF1, 0xBC})},
     {"0|01|03|?|?|?|?|Too short", "1|07|06|00||0x10|F1 BC|CRC OK"},
     ""},
    {"length bytes 0 and 1: short as soon as two bytes came",
     {Chunk({0x01}), ExpectRows(0), Chunk({0x00}), ExpectPos(2, 2), Chunk({0x05, 0x01})},
     {"0|01|00|?|?|?|?|Too short", "1|05|01|?|?|?|?|Too short"},
     ""},
    {"short length warns until the event completes it",
     {Chunk({0x01}), Chunk({0x04, 0x00}), ExpectStatus("Warning: incorrect frame length (4 bytes)"), ExpectRows(0),
      Chunk({0x06}), ExpectPos(2, 4), ExpectStatus(""), Expire100(), ExpectPos(0, 0)},
     {"0|01|04|?|?|?|?|Too short", "purge"},
     ""},
    {"length byte 70: warning, then a complete row over 68 bytes",
     {Chunk(Bytes(kLong70.begin(), kLong70.begin() + 10)), ExpectStatus("Warning: incorrect frame length (70 bytes)"),
      ExpectRows(0), Chunk(Bytes(kLong70.begin() + 10, kLong70.end()))},
     {"0|02|46|01|" + HexText(kLong70, 3, 64) + "|0x22|" + HexText(kLong70, 68, 2).substr(0, 5) + "|CRC OK"},
     ""},
    {"bad CRC shows the computed value",
     {Chunk({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00})},
     {"0|01|08|00|41 42 |0x10|14 8F|CRC FAIL"},
     ""},
    {"timeout after a transmission emptied the stream",
     {Chunk({0x01, 0x08, 0x00}), Send(), ExpectPos(0, 0), Expire100()},
     {"purge", "purge"},
     ""},
    {"an expiry clears FrameCompleted, the next one flushes",
     {Chunk(kA), Expire100(), Chunk({0x01, 0x08}), Expire100()},
     {Row(0, kRowA), "purge", "1|01|08|00||?|?|Timeout", "purge"},
     ""},
    {"an answer cut short after a send gets its row, whatever frame came before the send",
     {Chunk(kA), Send(), Chunk({0x01, 0x08, 0x00}), Expire100()},
     {Row(0, kRowA), "purge", "1|01|08|00||?|?|Timeout", "purge"},
     ""},
    {"delete automatically with auto repeat",
     {Delete(true), AutoRepeat(true), Chunk(kA), Pending(), Chunk(kB), ExpectPending(false), Chunk(kA),
      Expire500(), ExpectTimers(true, false)},
     {Row(0, kRowA), "clear", Row(0, kRowB), Row(1, kRowA), "clear"},
     ""},
    {"delete automatically without auto repeat",
     {Delete(true), Pending(), Chunk(kA), Expire500(), Expire500(), ExpectTimers(true, true)},
     {"clear", Row(0, kRowA)},
     ""},
    {"auto repeat without delete automatically never clears",
     {AutoRepeat(true), Pending(), Chunk(kA), Expire500(), ExpectTimers(true, true)},
     {Row(0, kRowA)},
     ""},
    {"pending held while the box is unchecked",
     {Pending(), Chunk(kA), Chunk(kB), Expire100(), Chunk(kA), ExpectPending(true), Delete(true), Chunk(kA),
      ExpectPending(false)},
     {Row(0, kRowA), Row(1, kRowB), "purge", Row(2, kRowA), "clear", Row(0, kRowA)},
     ""},
    {"clear comes before rows of the same event, even a split one",
     {Delete(true), Pending(), Chunk({0x01, 0x08, 0x00}), ExpectRows(0), Chunk({0x41, 0x42, 0x10, 0x14, 0x8F})},
     {"clear", Row(0, kRowB)},
     ""},
};

TEST(StreamAssembler, EdgeCases)
{
    for (const auto &c : kCases) {
        // A new Rig per case starts row numbers at 0 and keeps bytes, flags and settings of one
        // case out of the next.
        Rig rig;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            rig.Run(c.steps[i], c.name, i);
        // The whole log is compared, so an extra purge or clear fails a case just as a missing row
        // does.
        EXPECT_EQ(rig.sink.log, c.log) << c.name;
        EXPECT_EQ(rig.sink.status, c.status) << c.name;
    }
}

TEST(StreamAssembler, TimersRestartedByEveryEvent)
{
    Rig rig;
    // Three bytes complete nothing, yet this event must restart both timers as well: two events,
    // two restarts.
    rig.stream->Receive(kA.data(), 3);
    rig.stream->Receive(kA.data() + 3, 3);
    for (auto t : {RxTimer::UARTTimeout, RxTimer::TimeForDataTimer})
        EXPECT_EQ(rig.sink.timer(t).restarts, 2);
    EXPECT_EQ(rig.sink.timer(RxTimer::UARTTimeout).interval, 100);
    EXPECT_EQ(rig.sink.timer(RxTimer::TimeForDataTimer).interval, 500);
    // One batch per event that took rows out.
    const Bytes two = Cat({kA, kB});
    rig.stream->Receive(two.data(), static_cast<int>(two.size()));
    // The second half of kA made the first batch, the two frames of one event the second. Counting
    // per row would give 3.
    EXPECT_EQ(rig.sink.rowsDone, 2);
}

// Every way of cutting one stream into three chunks gives the same rows.
TEST(StreamAssembler, EverySplitGivesTheSameRows)
{
    // Seven frames in 6 + 8 + 2 + 70 + 2 + 8 + 6 = 102 bytes. Two are too short and take just two
    // bytes, one is too long and one has a wrong CRC, so the cuts fall into each of these paths.
    const Bytes stream = Cat({kA, kB, {0x01, 0x03}, kLong70, {0x09, 0x00}, {0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00}, kA});
    Rig whole;
    whole.stream->Receive(stream.data(), static_cast<int>(stream.size()));
    ASSERT_EQ(whole.sink.rows(), 7u);
    const int n = static_cast<int>(stream.size());
    for (int i = 1; i < n; ++i) {
        // j starts at i, so the middle chunk can be empty, and an event without bytes must not
        // change the rows. The first and last chunks hold at least one byte.
        for (int j = i; j < n; ++j) {
            Rig rig;
            rig.stream->Receive(stream.data(), i);
            rig.stream->Receive(stream.data() + i, j - i);
            rig.stream->Receive(stream.data() + j, n - j);
            ASSERT_EQ(rig.sink.log, whole.sink.log) << "cuts at " << i << " and " << j;
            ASSERT_EQ(rig.sink.status, "");
        }
    }
}

// Whole frames of 64 bytes up to position 63936, then the first bytes of one
// more.
struct NearlyFull : Rig {
    Bytes frames;
    // 58 parameter bytes and six others make 64. The constructor stores the first five, and the
    // tests supply the remaining 59.
    Bytes last = Answer(0x55, 0x01, Bytes(58, 0x66), 0x77);

    NearlyFull()
    {
        for (int i = 0; i < 999; ++i) {
            const Bytes f = Answer(static_cast<std::uint8_t>(i), 0x00, Bytes(58, static_cast<std::uint8_t>(i)), 0x10);
            frames.insert(frames.end(), f.begin(), f.end());
        }
        frames.insert(frames.end(), last.begin(), last.begin() + 5);
        // One call stores 999 * 64 + 5 = 63941 bytes. Rows 0 to 998 are taken out at once, and the
        // five bytes from ReadPos 63936 on wait for their rest.
        stream->Receive(frames.data(), static_cast<int>(frames.size()));
    }
};

TEST(StreamAssembler, CapacityBoundaryKeepsTheUnfinishedFrame)
{
    NearlyFull rig;
    ASSERT_EQ(rig.stream->ReadPos(), 63936);
    ASSERT_EQ(rig.stream->WritePos(), 63941);
    ASSERT_EQ(rig.sink.rows(), 999u);

    // WritePos + Count = 63999: stored behind the rest.
    rig.stream->Receive(rig.last.data() + 5, 58);
    EXPECT_EQ(rig.stream->ReadPos(), 63936);
    EXPECT_EQ(rig.stream->WritePos(), 63999);
    ExpectZeroTail(*rig.stream);

    // WritePos + Count = 64000: the unfinished 63 bytes move to the start.
    rig.stream->Receive(rig.last.data() + 63, 1);
    // The last byte completes the moved frame, 63 + 1 = 64, and its row is taken out in the same
    // call. That is why ReadPos is 64 too and not 0.
    EXPECT_EQ(rig.stream->ReadPos(), 64);
    EXPECT_EQ(rig.stream->WritePos(), 64);
    ExpectZeroTail(*rig.stream);
    ASSERT_EQ(rig.sink.rows(), 1000u);
    EXPECT_EQ(rig.sink.log.back(), "999|55|40|01|" + HexText(rig.last, 3, 58) + "|0x77|" +
                                       HexText(rig.last, 62, 2).substr(0, 5) + "|CRC OK");
    EXPECT_EQ(rig.sink.status, "");
}

TEST(StreamAssembler, StoreAreaNeverPassesTheLastPosition)
{
    NearlyFull rig;
    // StoreArea grants room inside the stream's buffer, the caller writes there, and Stored
    // reports how many bytes came and takes out the rows. A request that is too large is cut down,
    // so the caller must go by the size of the area.
    auto area = rig.stream->StoreArea(100000);
    // Five unfinished bytes went to the start.
    EXPECT_EQ(rig.stream->ReadPos(), 0);
    EXPECT_EQ(rig.stream->WritePos(), 5);
    EXPECT_EQ(area.size(), static_cast<std::size_t>(StreamAssembler::MaxWritePos - 5));
    EXPECT_EQ(area.data(), rig.stream->StreamBuffer().data() + 5);
    ExpectZeroTail(*rig.stream);
    std::copy(rig.last.begin() + 5, rig.last.end(), area.begin());
    rig.stream->Stored(59);
    EXPECT_EQ(rig.stream->WritePos(), 64);
    EXPECT_EQ(rig.stream->ReadPos(), 64);
    EXPECT_EQ(rig.sink.rows(), 1000u);
}

TEST(StreamAssembler, StoredTakesNoMoreThanGranted)
{
    Rig rig;
    auto area = rig.stream->StoreArea(6);
    ASSERT_EQ(area.size(), 6u);
    std::copy(kA.begin(), kA.end(), area.begin());
    // The count is limited to the 6 bytes granted. Taking 100 at its word would turn the zeros
    // behind kA into frames.
    rig.stream->Stored(100);
    EXPECT_EQ(rig.stream->WritePos(), 6);
    rig.stream->Stored(5); // no area granted since: nothing
    EXPECT_EQ(rig.stream->WritePos(), 6);
    EXPECT_TRUE(rig.stream->StoreArea(0).empty());
    EXPECT_EQ(rig.sink.log, std::vector<std::string>{Row(0, kRowA)});
}

// A flood without gaps, cut anywhere, also in chunks larger than the stream:
// every frame one row, in order, none lost to the buffer's end.
TEST(StreamAssembler, SteadyFloodLosesNothing)
{
    // The fixed seed makes the same flood in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes flood;
    const int frames = 30000;
    for (int i = 0; i < frames; ++i) {
        // 0 to 58 parameter bytes give frames of 6 to 64 bytes.
        Bytes p(rng() % 59);
        for (auto &b : p)
            b = static_cast<std::uint8_t>(rng());
        const Bytes f = Answer(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), p, 0x10);
        flood.insert(flood.end(), f.begin(), f.end());
    }
    // Chunks of up to 7 bytes cut frames into pieces, and those of up to 150000 can exceed the
    // buffer, so that one Receive must store them in parts.
    for (int maxChunk : {7, 4096, 150000}) {
        Rig rig;
        std::size_t at = 0;
        while (at < flood.size()) {
            const std::size_t n = std::min<std::size_t>(flood.size() - at, 1 + rng() % maxChunk);
            rig.stream->Receive(flood.data() + at, static_cast<int>(n));
            at += n;
        }
        ASSERT_EQ(rig.sink.rows(), static_cast<std::size_t>(frames)) << maxChunk;
        for (int i = 0; i < frames; i += 997) {
            // The index equals the row number because no purge or clear stands in the log to shift
            // it. For i = 997 the row must begin with 997|E5|, since 997 & 0xFF is 229.
            const std::string &row = rig.sink.log[i];
            char head[16];
            std::snprintf(head, sizeof head, "%d|%02X|", i, i & 0xFF);
            EXPECT_EQ(row.rfind(head, 0), 0u) << row;
            EXPECT_TRUE(row.ends_with("|CRC OK")) << row;
        }
        EXPECT_EQ(std::count(rig.sink.log.begin(), rig.sink.log.end(), "clear"), 0);
        EXPECT_EQ(rig.sink.status, "");
        ExpectZeroTail(*rig.stream);
    }
}

class FailingPurge : public FakeSink {
public:
    void PurgePort() override { throw std::runtime_error("PurgeComm function failed"); }
};

// A purge that fails leaves the stream as it was; the flushed frame counts
// as taken out, so the next bytes start a new frame.
TEST(StreamAssembler, FailedPurgeAtExpiry)
{
    FailingPurge sink;
    StreamAssembler stream(sink);
    stream.Receive(kB.data(), 3);
    EXPECT_THROW(stream.UARTTimeoutTimer(), std::runtime_error);
    EXPECT_EQ(sink.log, std::vector<std::string>{"0|01|08|00||?|?|Timeout"});
    // The row went out and ReadPos moved to 3 before the purge threw. kA is then stored behind it,
    // at 3 to 8, and read as a frame of its own.
    EXPECT_EQ(stream.ReadPos(), 3);
    EXPECT_EQ(stream.WritePos(), 3);
    stream.Receive(kA.data(), static_cast<int>(kA.size()));
    EXPECT_EQ(sink.log.back(), Row(1, kRowA));
    EXPECT_THROW(stream.ResetStreamBuffer(true), std::runtime_error);
    // ResetStreamBuffer does not empty the buffer either when the purge throws: 3 + 6 = 9 bytes
    // remain.
    EXPECT_EQ(stream.WritePos(), 9);
}

TEST(StreamAssembler, ResetLeavesLengthAndFlags)
{
    Rig rig;
    rig.stream->SetRepeatAnswerPending(true);
    rig.stream->Receive(kB.data(), 3);
    rig.stream->ResetStreamBuffer(false);
    // The 8 is kB's length byte, which had already come when the reset emptied the buffer. The
    // flag is still set because automatic deletion is off in a new sink, so Receive did not use it
    // up.
    EXPECT_EQ(rig.stream->FrameLength(), 8);
    EXPECT_TRUE(rig.stream->RepeatAnswerPending());
    EXPECT_EQ(rig.stream->WritePos(), 0);
    EXPECT_TRUE(rig.sink.log.empty()); // no purge without purgePort
    ExpectZeroTail(*rig.stream);
}

} // namespace
