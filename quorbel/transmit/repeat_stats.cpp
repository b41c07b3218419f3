/*
 * Keeps running statistics of an auto-repeat run and renders them as text. Each send closes the
 * previous answer window, updates the interval mean and spread, and opens a new window; a row then
 * answers that window or is tallied as extra or outside. Events only update counters and sums,
 * while Figures copies them and derives the mean response, p99 and jitter on demand, and both text
 * forms are built from such a copy. Start has to come first, since sends, rows and End are ignored
 * before it.
 */
#include "quorbel/transmit/repeat_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace transmit {

namespace {

// receive::kNoResponse; this layer does not depend on the receive side.
constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

std::string Format(const char *format, auto... values)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length the full text would have had, or a negative value on error. The
    // clamp turns an error into an empty string and cuts a longer text to the 255 characters that
    // were really written.
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, int(sizeof text) - 1)));
}

double Ms(double us)
{
    return us / 1000.0;
}

} // namespace

// Each window adds at most one to answers, so the sum is the number of sends that got a row, with
// or without a response time.
std::uint64_t RepeatFigures::Answered() const
{
    std::uint64_t n = 0;
    for (std::uint64_t a : answers)
        n += a;
    return n;
}

std::uint64_t RepeatFigures::Short() const
{
    return answers[int(AnswerKind::TooShort)] + answers[int(AnswerKind::TooShortTimeout)];
}

// Assigning a fresh object drops the counts, both response tables and the ended flag of an earlier
// run, so one object can serve run after run. The flags have to be set after that assignment.
void RepeatStats::Start(int setPeriodMs)
{
    *this = RepeatStats();
    started_ = true;
    changed_ = true;
    counts_.setPeriodUs = std::int64_t(setPeriodMs) * 1000;
}

void RepeatStats::OnSend(std::int64_t writeUs)
{
    if (!started_ || ended_)
        return;
    // The previous window is judged here, before its flags are reused for the new send.
    if (windowOpen_ && !windowAnswered_)
        ++counts_.noAnswer;
    if (counts_.sent == 0) {
        firstSendUs_ = writeUs;
    } else {
        // Welford's update: stable over a million intervals.
        const double interval = double(writeUs - lastSendUs_);
        ++counts_.intervals;
        // The deviation is taken from the old mean and multiplied below by the deviation from the
        // new one. Intervals of 10000 and 10200 us give a mean of 10100 and a sum of 200 * 100 =
        // 20000, hence a jitter of sqrt(20000 / 2) = 100 us.
        const double delta = interval - counts_.periodMeanUs;
        counts_.periodMeanUs += delta / double(counts_.intervals);
        intervalM2_ += delta * (interval - counts_.periodMeanUs);
    }
    lastSendUs_ = writeUs;
    ++counts_.sent;
    windowOpen_ = true;
    windowAnswered_ = false;
    changed_ = true;
}

void RepeatStats::OnRow(AnswerKind kind, std::uint32_t responseUs)
{
    if (!started_)
        return;
    changed_ = true;
    // Covers rows before the first send and, because End closes the window but leaves started_
    // set, rows that arrive after the run.
    if (!windowOpen_) {
        ++counts_.rowsOutside;
        return;
    }
    if (windowAnswered_) {
        ++counts_.extraRows;
        return;
    }
    windowAnswered_ = true;
    ++counts_.answers[int(kind)];
    // An answer without a time still counts by its kind above, but stays out of timed, which is
    // the divisor of the mean and the base of the p99 rank.
    if (responseUs == kNoTime)
        return;
    // The minimum starts at 0, so the first timed answer must replace it unconditionally;
    // otherwise no later time could get below it.
    if (counts_.timed == 0 || responseUs < counts_.responseMinUs)
        counts_.responseMinUs = responseUs;
    counts_.responseMaxUs = std::max(counts_.responseMaxUs, responseUs);
    ++counts_.timed;
    responseSumUs_ += responseUs;
    if (responseUs < kFineUs) {
        // The table is allocated at the first time that falls into it, so runs without one never
        // pay for its 65536 counters.
        if (fine_.empty())
            fine_.resize(kFineUs);
        ++fine_[responseUs];
    } else {
        ++coarse_[responseUs];
    }
}

void RepeatStats::End()
{
    if (!started_ || ended_)
        return;
    // The last send has no successor to close its window, so a missing answer is counted here. The
    // ended_ test above keeps a second call from counting it twice.
    if (windowOpen_ && !windowAnswered_)
        ++counts_.noAnswer;
    windowOpen_ = false;
    ended_ = true;
    changed_ = true;
}

RepeatFigures RepeatStats::Figures() const
{
    RepeatFigures f = counts_;
    // With this flag taken as 0 or 1, sent equals Answered() + noAnswer + awaiting at any moment
    // of the run.
    f.awaiting = windowOpen_ && !windowAnswered_;
    if (f.timed > 0) {
        f.responseMeanUs = responseSumUs_ / double(f.timed);
        // Nearest rank: the smallest time with at least 99 % at or below it.
        const std::size_t rank = std::size_t((f.timed * 99 + 99) / 100); // ceil(0.99 n), 1-based
        // Running total of times at or below the current one, compared with the rank. With 100
        // timed answers the rank is 99, with 101 it is 100, and with a single one it is 1.
        std::uint64_t below = 0;
        bool found = false;
        for (std::uint32_t us = 0; us < fine_.size() && !found; ++us) {
            below += fine_[us];
            if (below >= rank) {
                f.responseP99Us = us;
                found = true;
            }
        }
        // Every key here is at least kFineUs and the map is sorted, so continuing after the table
        // keeps the walk in ascending order.
        for (auto it = coarse_.begin(); it != coarse_.end() && !found; ++it) {
            below += it->second;
            if (below >= rank) {
                f.responseP99Us = it->first;
                found = true;
            }
        }
    }
    // A single interval has no spread, so the jitter then stays 0.
    if (f.intervals > 1)
        f.periodJitterUs = std::sqrt(intervalM2_ / double(f.intervals));
    return f;
}

std::string RepeatStats::Text() const
{
    return started_ ? Text(Figures()) : std::string();
}

std::string RepeatStats::Details() const
{
    return started_ ? Details(Figures()) : std::string();
}

std::string RepeatStats::Text(const RepeatFigures &f)
{
    std::string s = Format("Sent %llu | OK %llu CRC %llu T/O %llu Short %llu | no answer %llu",
                           (unsigned long long)f.sent, (unsigned long long)f.answers[int(AnswerKind::CrcOk)],
                           (unsigned long long)f.answers[int(AnswerKind::CrcFail)],
                           (unsigned long long)f.answers[int(AnswerKind::Timeout)], (unsigned long long)f.Short(),
                           (unsigned long long)f.noAnswer);
    if (f.timed > 0)
        s += Format(" | resp %.1f/%.1f/%.1f/%.1f ms", Ms(f.responseMinUs), Ms(f.responseMeanUs), Ms(f.responseP99Us),
                    Ms(f.responseMaxUs));
    else
        s += " | resp -";
    if (f.intervals > 0)
        s += Format(" | period %.2f ms \u00B1%.2f", Ms(f.periodMeanUs), Ms(f.periodJitterUs));
    else
        s += " | period -";
    return s;
}

std::string RepeatStats::Details(const RepeatFigures &f)
{
    // The variadic call does no conversion to match %llu, and std::uint64_t may be a different
    // type of the same width, so each count is cast.
    auto n = [](std::uint64_t v) { return (unsigned long long)v; };
    std::string s = Format("Auto-repeat run, set period %lld ms\n", (long long)(f.setPeriodUs / 1000));
    s += Format("Frames sent: %llu\n", n(f.sent));
    s += Format("Answers \"CRC OK\": %llu\n", n(f.answers[int(AnswerKind::CrcOk)]));
    s += Format("Answers \"CRC FAIL\": %llu\n", n(f.answers[int(AnswerKind::CrcFail)]));
    s += Format("Answers \"Timeout\": %llu\n", n(f.answers[int(AnswerKind::Timeout)]));
    s += Format("Answers \"Too short\": %llu\n", n(f.answers[int(AnswerKind::TooShort)]));
    s += Format("Answers \"Too short/timeout\": %llu\n", n(f.answers[int(AnswerKind::TooShortTimeout)]));
    s += Format("No answer before the next send: %llu\n", n(f.noAnswer));
    if (f.awaiting)
        s += "The last send awaits its answer\n";
    s += Format("Rows after an answer, not counted: %llu\n", n(f.extraRows));
    if (f.timed > 0)
        s += Format("Response min / mean / p99 / max: %.3f / %.3f / %.3f / %.3f ms (%llu timed)\n",
                    Ms(f.responseMinUs), Ms(f.responseMeanUs), Ms(f.responseP99Us), Ms(f.responseMaxUs), n(f.timed));
    else
        s += "Response: no timed answer\n";
    if (f.intervals > 0)
        s += Format("Period mean %.3f ms, jitter %.3f ms (standard deviation of %llu intervals)",
                    Ms(f.periodMeanUs), Ms(f.periodJitterUs), n(f.intervals));
    else
        s += "Period: fewer than two sends";
    return s;
}

} // namespace transmit
