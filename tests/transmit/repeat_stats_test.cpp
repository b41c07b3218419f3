// Repeat statistics from scripted runs: which rows count as answers, and the
// response and period figures.
#include "quorbel/transmit/repeat_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace transmit;

namespace {

// All bits set rather than 0, because 0 is a valid response time (see ZeroIsATime).
constexpr std::uint32_t None = 0xFFFFFFFFu; // no response time

// One step of a scripted run. us matters for Send alone, kind and responseUs for Row alone, and
// End uses none of them.
struct Event {
    enum Type { Send, Row, End } type;
    std::int64_t us = 0;
    AnswerKind kind = AnswerKind::CrcOk;
    std::uint32_t responseUs = None;
};

Event S(std::int64_t us) { return {Event::Send, us}; }
// A row has no time of its own here: its place in the script decides which send it belongs to.
Event R(AnswerKind kind, std::uint32_t responseUs = None) { return {Event::Row, 0, kind, responseUs}; }
const Event E{Event::End};

constexpr auto Ok = AnswerKind::CrcOk;
constexpr auto Fail = AnswerKind::CrcFail;
constexpr auto TO = AnswerKind::Timeout;
constexpr auto Short = AnswerKind::TooShort;
constexpr auto ShortTO = AnswerKind::TooShortTimeout;

// Plays a script into a new RepeatStats and reads the figures after the last step. Nothing is
// ended on the script's behalf, so a script without E shows the figures of a run that is still
// open.
RepeatFigures Replay(const std::vector<Event> &events, int periodMs = 10)
{
    RepeatStats stats;
    stats.Start(periodMs);
    for (const Event &e : events) {
        switch (e.type) {
        case Event::Send: stats.OnSend(e.us); break;
        case Event::Row: stats.OnRow(e.kind, e.responseUs); break;
        case Event::End: stats.End(); break;
        }
    }
    return stats.Figures();
}

// A script with its expected counts. A window reaches from one send to the next send or to the end
// of the run.
struct WindowCase {
    const char *name;
    std::vector<Event> events;
    // sent, OK, CRC FAIL, Timeout, Too short, Too short/timeout, no answer, extra, outside
    std::uint64_t expect[9];
    bool awaiting;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failure could show
// the raw bytes of the struct.
void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class Windows : public testing::TestWithParam<WindowCase> {};

TEST_P(Windows, CountAnswersByWindow)
{
    const WindowCase &c = GetParam();
    const RepeatFigures f = Replay(c.events);
    // Has to keep the order given at expect. The indexes of answers follow AnswerKind: OK, CRC
    // FAIL, Timeout, Too short, Too short/timeout.
    const std::uint64_t got[9] = {f.sent, f.answers[0], f.answers[1], f.answers[2], f.answers[3],
                                  f.answers[4], f.noAnswer, f.extraRows, f.rowsOutside};
    // EXPECT rather than ASSERT, so that one wrong figure does not hide the others.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got[i], c.expect[i]) << "figure " << i;
    EXPECT_EQ(f.awaiting, c.awaiting);
}

// A silent window counts as "no answer" only once it is closed: NoRowThenEnd gives 1, while
// NoRowStillOpen gives 0 and awaiting. In SeveralRowsSeveralWindows the first send has an OK and
// one extra row, the second a Timeout and two extra rows, and the third is closed empty by E,
// which makes 3 extra rows and 1 without answer.
const WindowCase kWindowCases[] = {
    {"NoRowThenEnd", {S(0), E}, {1, 0, 0, 0, 0, 0, 1, 0, 0}, false},
    {"NoRowStillOpen", {S(0)}, {1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
    {"OneOk", {S(0), R(Ok), E}, {1, 1, 0, 0, 0, 0, 0, 0, 0}, false},
    {"OneFail", {S(0), R(Fail)}, {1, 0, 1, 0, 0, 0, 0, 0, 0}, false},
    {"OneTimeout", {S(0), R(TO)}, {1, 0, 0, 1, 0, 0, 0, 0, 0}, false},
    {"OneShort", {S(0), R(Short)}, {1, 0, 0, 0, 1, 0, 0, 0, 0}, false},
    {"OneShortTimeout", {S(0), R(ShortTO)}, {1, 0, 0, 0, 0, 1, 0, 0, 0}, false},
    // Only the first row answers; a good row after a bad one does not make it good.
    {"FailThenOk", {S(0), R(Fail), R(Ok), R(TO)}, {1, 0, 1, 0, 0, 0, 0, 2, 0}, false},
    {"ShortThenOkThenShort", {S(0), R(Short), R(Ok), R(Short)}, {1, 0, 0, 0, 1, 0, 0, 2, 0}, false},
    {"EachKindOnce",
     {S(0), R(Ok), S(10), R(Fail), S(20), R(TO), S(30), R(Short), S(40), R(ShortTO), E},
     {5, 1, 1, 1, 1, 1, 0, 0, 0},
     false},
    {"SilentWindowsBetween", {S(0), S(10), R(Ok), S(20), S(30), S(40), R(Fail), E}, {5, 1, 1, 0, 0, 0, 3, 0, 0}, false},
    {"SeveralRowsSeveralWindows",
     {S(0), R(Ok), R(Ok), S(10), R(TO), R(Fail), R(Ok), S(20), E},
     {3, 1, 0, 1, 0, 0, 1, 3, 0},
     false},
    // Rows before the first send belong to no window.
    {"RowsBeforeFirstSend", {R(Ok), R(Fail), S(0), R(TO), E}, {1, 0, 0, 1, 0, 0, 0, 0, 2}, false},
    // After the end the run takes nothing more: not rows, not sends.
    {"AfterEnd", {S(0), E, R(Ok), S(10), R(Ok)}, {1, 0, 0, 0, 0, 0, 1, 0, 2}, false},
    {"EndTwice", {S(0), R(Ok), S(10), E, E}, {2, 1, 0, 0, 0, 0, 1, 0, 0}, false},
    {"NoSendAtAll", {E}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
};

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(RepeatStats, Windows, testing::ValuesIn(kWindowCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RepeatStats, AnsweredAndUnansweredAddUpToSentOnceEnded)
{
    // A fixed seed gives the same script on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Event> events;
    for (int i = 0; i < 1000; ++i) {
        events.push_back(S(i * 10000));
        // Gives 0, 1 or 2 rows per send, which mixes silent windows, answered ones and ones with
        // an extra row.
        for (int rows = int(random() % 3); rows > 0; --rows)
            events.push_back(R(AnswerKind(random() % AnswerKindCount)));
    }
    // Without the end a silent last window would still be open, and the sum would be one short of
    // sent.
    events.push_back(E);
    const RepeatFigures f = Replay(events);
    EXPECT_EQ(f.Answered() + f.noAnswer, f.sent);
    EXPECT_EQ(f.sent, 1000u);
}

struct ResponseCase {
    const char *name;
    std::vector<std::uint32_t> times; // one answered window each; None: untimed
    std::uint64_t timed;
    std::uint32_t min, max, p99;
    double mean;
};

void PrintTo(const ResponseCase &c, std::ostream *os) { *os << c.name; }

class Responses : public testing::TestWithParam<ResponseCase> {};

// The values from "from" up to and including "to" when the steps land on it: 1000 to 100000 by
// 1000 gives 100 values.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to, std::uint32_t step)
{
    std::vector<std::uint32_t> v;
    for (std::uint32_t t = from; t <= to; t += step)
        v.push_back(t);
    std::shuffle(v.begin(), v.end(), std::mt19937(11)); // order must not matter
    return v;
}

// Puts the slow values into the middle of the fast ones, so that neither the first nor the last
// time is an outlier.
std::vector<std::uint32_t> Mix(std::size_t fast, std::uint32_t fastUs, std::size_t slow, std::uint32_t slowUs)
{
    std::vector<std::uint32_t> v(fast, fastUs);
    v.insert(v.begin() + std::ptrdiff_t(fast / 2), slow, slowUs);
    return v;
}

TEST_P(Responses, Figures)
{
    const ResponseCase &c = GetParam();
    std::vector<Event> events;
    std::int64_t us = 0;
    for (std::uint32_t t : c.times) {
        // us grows before it is used, so the sends fall at 10000, 20000 and so on, each opening a
        // new window.
        events.push_back(S(us += 10000));
        events.push_back(R(Ok, t));
        events.push_back(R(Ok, 999999)); // extra rows carry no answer time
    }
    const RepeatFigures f = Replay(events);
    EXPECT_EQ(f.timed, c.timed);
    EXPECT_EQ(f.answers[0], c.times.size());
    // Without a timed answer the remaining figures have no meaning, so they are not compared.
    if (c.timed == 0)
        return;
    EXPECT_EQ(f.responseMinUs, c.min);
    EXPECT_EQ(f.responseMaxUs, c.max);
    EXPECT_EQ(f.responseP99Us, c.p99);
    EXPECT_DOUBLE_EQ(f.responseMeanUs, c.mean);
}

// The 99th percentile is a value from the list, at rank 0.99 n rounded up. Of 1000 times that is
// the 990th: with 990 fast ones it is still 1000, with 989 it is already 50000. With two times the
// rank is 1.98, so the second, 3000, is taken. The mean with 10 outliers is (990 * 1000 + 10 *
// 50000) / 1000 = 1490.
const ResponseCase kResponseCases[] = {
    {"One", {1500}, 1, 1500, 1500, 1500, 1500},
    {"Two", {1000, 3000}, 2, 1000, 3000, 3000, 2000},
    {"Hundred", Range(1000, 100000, 1000), 100, 1000, 100000, 99000, 50500},
    {"TwoHundred", Range(1000, 200000, 1000), 200, 1000, 200000, 198000, 100500},
    {"ThousandOutliersWithinOnePercent", Mix(990, 1000, 10, 50000), 1000, 1000, 50000, 1000, 1490},
    {"ThousandOutliersBeyondOnePercent", Mix(989, 1000, 11, 50000), 1000, 1000, 50000, 50000, 1539},
    {"UntimedAnswersLeftOut", {None, 2000, None, 4000}, 2, 2000, 4000, 4000, 3000},
    {"NoneTimed", {None, None}, 0, 0, 0, 0, 0},
    {"ZeroIsATime", {0, 0, 700}, 3, 0, 700, 700, 700.0 / 3},
};

INSTANTIATE_TEST_SUITE_P(RepeatStats, Responses, testing::ValuesIn(kResponseCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct PeriodCase {
    const char *name;
    std::vector<std::int64_t> sends;
    std::uint64_t intervals;
    double mean, jitter;
};

void PrintTo(const PeriodCase &c, std::ostream *os) { *os << c.name; }

class Periods : public testing::TestWithParam<PeriodCase> {};

TEST_P(Periods, MeanAndStandardDeviation)
{
    const PeriodCase &c = GetParam();
    std::vector<Event> events;
    for (std::int64_t us : c.sends)
        events.push_back(S(us));
    const RepeatFigures f = Replay(events);
    EXPECT_EQ(f.intervals, c.intervals);
    EXPECT_NEAR(f.periodMeanUs, c.mean, 1e-6);
    EXPECT_NEAR(f.periodJitterUs, c.jitter, 1e-6);
    // The set period is the 10 ms given to Start in microseconds, whatever the sends really did.
    EXPECT_EQ(f.setPeriodUs, 10000);
}

// step is 64 bits wide, so i * step is worked out in 64 bits too and cannot overflow for the long
// run below.
std::vector<std::int64_t> Even(int count, std::int64_t start, std::int64_t step)
{
    std::vector<std::int64_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(start + i * step);
    return v;
}

// n sends give n - 1 intervals. The jitter divides by the number of intervals, not by one less:
// OneLate has 10000, 10000 and 20000, a mean of 13333.3, and squared differences that add up to
// about 66.67 million; a third of that has the root 4714.05.
const PeriodCase kPeriodCases[] = {
    {"NoSend", {}, 0, 0, 0},
    {"OneSend", {5000}, 0, 0, 0},
    {"Exact", {0, 10000, 20000, 30000}, 3, 10000, 0},
    {"Alternating", {0, 9000, 20000, 29000, 40000}, 4, 10000, 1000},
    {"OneLate", {0, 10000, 20000, 40000}, 3, 40000.0 / 3, 4714.045207910317},
    // Large monotonic times far from zero lose nothing.
    {"MillionEvenSendsLateInTheDay", Even(1000000, 86400000000LL * 30, 10000), 999999, 10000, 0},
};

INSTANTIATE_TEST_SUITE_P(RepeatStats, Periods, testing::ValuesIn(kPeriodCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RepeatStats, TextShowsTheRunInOneLine)
{
    RepeatStats stats;
    // Before the first Start there is no run to show, so both texts are empty; after Start the
    // line is there, with dashes for figures that have no value yet.
    EXPECT_EQ(stats.Text(), "");
    EXPECT_EQ(stats.Details(), "");
    stats.Start(10);
    EXPECT_EQ(stats.Text(), "Sent 0 | OK 0 CRC 0 T/O 0 Short 0 | no answer 0 | resp - | period -");
    // With the last send at 40000 the intervals are 9950, 10050, 10050 and 9950, so the mean is
    // 10.00 ms and the jitter 0.05 ms.
    const std::int64_t sends[] = {0, 9950, 20000, 30050};
    // The line shows minimum, mean, 99th percentile and maximum; the mean is 25500 / 4 = 6375 us,
    // shown as 6.4. Both too-short kinds share the one "Short" figure and are told apart in
    // Details.
    const Event rows[] = {R(Ok, 1200), R(Fail, 12000), R(Short, 3400), R(ShortTO, 8900)};
    for (int i = 0; i < 4; ++i) {
        stats.OnSend(sends[i]);
        stats.OnRow(rows[i].kind, rows[i].responseUs);
    }
    // A fifth send without a row, closed by End, gives the one "no answer".
    stats.OnSend(40000);
    stats.End();
    EXPECT_EQ(stats.Text(),
              "Sent 5 | OK 1 CRC 1 T/O 0 Short 2 | no answer 1 | resp 1.2/6.4/12.0/12.0 ms | period 10.00 ms \u00B10.05");
    const std::string details = stats.Details();
    EXPECT_NE(details.find("Answers \"Too short/timeout\": 1\n"), std::string::npos) << details;
    EXPECT_NE(details.find("No answer before the next send: 1\n"), std::string::npos) << details;
}

TEST(RepeatStats, StartBeginsAnew)
{
    RepeatStats stats;
    stats.Start(10);
    stats.OnSend(0);
    stats.OnRow(Ok, 1000);
    stats.OnSend(10000);
    stats.End();
    stats.Start(20);
    EXPECT_FALSE(stats.Ended());
    // If the last send of the first run were kept, this one would already make an interval. Its
    // own window is still open, so noAnswer has to be 0.
    stats.OnSend(50000);
    const RepeatFigures f = stats.Figures();
    EXPECT_EQ(f.sent, 1u);
    EXPECT_EQ(f.Answered(), 0u);
    EXPECT_EQ(f.noAnswer, 0u);
    EXPECT_EQ(f.timed, 0u);
    EXPECT_EQ(f.intervals, 0u);
    EXPECT_EQ(f.setPeriodUs, 20000);
}

// Without a Start, sends leave no trace, and End must not make the object look started.
TEST(RepeatStats, NothingCountsBeforeARun)
{
    RepeatStats stats;
    stats.OnSend(0);
    stats.OnRow(Ok, 1000);
    stats.End();
    EXPECT_FALSE(stats.Started());
    EXPECT_EQ(stats.Figures().sent, 0u);
}

} // namespace
