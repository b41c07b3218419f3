// Runs of sends (stamps that never go back), rows of every kind with and
// without response times, ends and restarts, read from the input. A plain
// model keeps every send stamp and response time and works the figures out
// from them directly (sorted times, exact sums, a two-pass deviation); the
// figures must agree, add up, and read back from the status line and the
// details text.
#include "quorbel/transmit/repeat_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace transmit;

namespace {

// Stands for a row without a response time; Model::Row leaves it out of times, while 0 is a time
// like any other. Four input bytes of FF give the same value, and the row then goes in untimed.
constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

// Keeps the expected figures as a small state machine: a send opens an answer window, the first
// row in it is the answer, and the next send or the end closes it. At each step sent equals the
// sum of answers, plus noAnswer, plus one while a window is open and unanswered.
struct Model {
    bool started = false, ended = false, changed = false;
    bool open = false, answered = false; // the last send's answer window
    int periodMs = 0;
    std::uint64_t sent = 0, answers[AnswerKindCount] = {}, noAnswer = 0, extra = 0, outside = 0;
    std::vector<std::uint32_t> times;
    std::vector<std::int64_t> sends;

    // Assigning a fresh Model drops the whole previous run, so a send still waiting when a restart
    // comes is not counted in noAnswer. The flags and the period are set after that, or they would
    // be wiped too.
    void Start(int ms)
    {
        *this = Model();
        started = changed = true;
        periodMs = ms;
    }
    void Send(std::int64_t us)
    {
        // A send before the first start or after the end leaves everything as it was, changed
        // included.
        if (!started || ended)
            return;
        // A new send closes the window before it. This has to be tested before answered is reset
        // below, or a missed answer would be lost.
        if (open && !answered)
            ++noAnswer;
        ++sent;
        sends.push_back(us);
        open = true;
        answered = false;
        changed = true;
    }
    // Rows are still taken after the end: End closes the window, so a late one counts as outside,
    // even when the last send got no answer.
    void Row(AnswerKind kind, std::uint32_t us)
    {
        if (!started)
            return;
        changed = true;
        // The window is tested first because answered may still be true after End. For send, row,
        // row, End, row the three rows count as one answer, one extra and one outside.
        if (!open)
            ++outside;
        else if (answered)
            ++extra;
        else {
            answered = true;
            ++answers[int(kind)];
            // Only the time of the row that answers the send is kept; the times of extra and
            // outside rows are dropped.
            if (us != kNoTime)
                times.push_back(us);
        }
    }
    void End()
    {
        // A second End changes nothing and does not set changed again.
        if (!started || ended)
            return;
        if (open && !answered)
            ++noAnswer;
        open = false;
        ended = changed = true;
    }
};

// NaN and infinity never pass. The tolerance is absolute, so the callers scale it to the size of
// the figure.
bool Near(double value, long double exact, long double tolerance)
{
    return std::isfinite(value) && std::fabs(static_cast<long double>(value) - exact) <= tolerance;
}

// A reader over the status line: literals, counts and decimals in turn.
struct Reader {
    // The text still to be read. It is only a view, so the string behind it has to outlive the
    // reader.
    std::string_view s;
    // Once false it stays false, so a run of reads can be checked once at its end.
    bool ok = true;
    void Lit(std::string_view lit)
    {
        // substr shortens its result at the end of the text, so a literal longer than what is left
        // compares unequal and does not throw.
        ok = ok && s.substr(0, lit.size()) == lit;
        if (ok)
            s.remove_prefix(lit.size());
    }
    bool Peek(std::string_view lit) const { return ok && s.substr(0, lit.size()) == lit; }
    std::uint64_t Count()
    {
        std::uint64_t v = 0;
        std::size_t n = 0;
        // Twenty digits are the length of the largest 64-bit value. In a longer run the other
        // digits stay unread, and the next literal fails on them.
        while (n < s.size() && n < 20 && s[n] >= '0' && s[n] <= '9')
            v = v * 10 + std::uint64_t(s[n++] - '0');
        ok = ok && n > 0;
        s.remove_prefix(n);
        return v;
    }
    // Digits, a point, exactly `decimals` digits.
    long double Decimal(int decimals)
    {
        // With two decimals, 12.34 gives whole 12, frac 34 and scale 100. A third decimal would
        // stay in the text and make the next Lit fail.
        const long double whole = static_cast<long double>(Count());
        Lit(".");
        long double frac = 0, scale = 1;
        for (int i = 0; i < decimals; ++i) {
            ok = ok && !s.empty() && s[0] >= '0' && s[0] <= '9';
            if (!ok)
                return 0;
            frac = frac * 10 + (s[0] - '0');
            scale *= 10;
            s.remove_prefix(1);
        }
        return whole + frac / scale;
    }
};

// Checks the form of the sequences, lead byte and continuation bytes. With newlines set, a line
// feed is the one control character below 0x20 let through; tab and carriage return still fail.
bool ValidUtf8NoControls(std::string_view s, bool newlines)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20) {
            if (!(newlines && c == '\n'))
                return false;
            ++i;
            continue;
        }
        // The lead byte tells how many bytes follow: C2 B1, the plus-minus sign, gives 1. A
        // continuation byte in the lead position gives -1.
        const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + std::size_t(more) >= s.size())
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + std::size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

// Compares one state of both sides without changing either. The exact values worked out for times
// and intervals are used again further down, where the rounded numbers in the status line are read
// back.
void CheckAll(const RepeatStats &stats, const Model &m)
{
    Check(stats.Started() == m.started && stats.Ended() == m.ended && stats.Changed() == m.changed);
    if (!m.started) {
        Check(stats.Text().empty() && stats.Details().empty());
        return;
    }
    const RepeatFigures f = stats.Figures();
    Check(f.sent == m.sent && f.noAnswer == m.noAnswer && f.extraRows == m.extra && f.rowsOutside == m.outside);
    for (int k = 0; k < AnswerKindCount; ++k)
        Check(f.answers[k] == m.answers[k]);
    Check(f.awaiting == (m.open && !m.answered));
    // Every send is answered, unanswered, or still waiting.
    Check(f.sent == f.Answered() + f.noAnswer + (f.awaiting ? 1 : 0));
    Check(f.Short() == m.answers[int(AnswerKind::TooShort)] + m.answers[int(AnswerKind::TooShortTimeout)]);
    // Widened before the multiplication, since periodMs can be any 32-bit value and a thousand
    // times that may not fit an int.
    Check(f.setPeriodUs == std::int64_t(m.periodMs) * 1000);

    Check(f.timed == m.times.size());
    long double meanUs = 0, p99Us = 0, minUs = 0, maxUs = 0;
    if (!m.times.empty()) {
        std::vector<std::uint32_t> sorted = m.times;
        std::sort(sorted.begin(), sorted.end());
        long double sum = 0;
        for (std::uint32_t t : sorted)
            sum += t;
        meanUs = sum / sorted.size();
        // Nearest rank: the smallest time with at least 99 % of them at or below.
        std::size_t rank = 1;
        // Whole numbers avoid rounding at the border. With 100 times the rank is 99, the second
        // largest; with 10 times 9 * 100 is below 990, so the rank is 10, the largest.
        while (rank * 100 < sorted.size() * 99)
            ++rank;
        minUs = sorted.front();
        maxUs = sorted.back();
        p99Us = sorted[rank - 1];
        Check(f.responseMinUs == sorted.front() && f.responseMaxUs == sorted.back());
        // The percentile has to be one of the recorded times exactly; only the mean gets a
        // tolerance.
        Check(f.responseP99Us == sorted[rank - 1]);
        Check(Near(f.responseMeanUs, meanUs, 1e-9L * (meanUs + 1)));
        Check(f.responseMinUs <= f.responseMeanUs && f.responseMeanUs <= f.responseMaxUs);
        Check(f.responseMinUs <= f.responseP99Us && f.responseP99Us <= f.responseMaxUs);
    }

    // The empty case is kept apart because size() - 1 would wrap around to a huge count.
    Check(f.intervals == (m.sends.empty() ? 0 : m.sends.size() - 1));
    long double periodUs = 0, jitterUs = 0, longest = 0;
    if (f.intervals > 0) {
        const std::size_t n = m.sends.size() - 1;
        // The intervals add up to the last stamp less the first, so the mean needs no loop.
        periodUs = static_cast<long double>(m.sends.back() - m.sends.front()) / n;
        long double squares = 0;
        for (std::size_t i = 1; i < m.sends.size(); ++i) {
            // Subtracted as integers and only then converted, so large stamps cost the interval no
            // precision.
            const long double interval = m.sends[i] - m.sends[i - 1];
            longest = std::max(longest, interval);
            squares += (interval - periodUs) * (interval - periodUs);
        }
        // Divided by the number of intervals, not by one less. Sends at 0, 1000 and 3000 give
        // intervals of 1000 and 2000, a mean of 1500 and a jitter of 500.
        jitterUs = std::sqrt(squares / n);
        // Grows with the longest interval, as the rounding error does; the 1 keeps it above zero
        // when all stamps are equal.
        const long double tolerance = 1e-7L * (longest + 1);
        Check(Near(f.periodMeanUs, periodUs, tolerance) && f.periodMeanUs >= 0);
        Check(Near(f.periodJitterUs, jitterUs, tolerance) && f.periodJitterUs >= 0);
    } else {
        Check(f.periodMeanUs == 0 && f.periodJitterUs == 0);
    }

    // The status line reads back as the same figures, rounded as shown.
    const std::string text = stats.Text();
    Check(text == RepeatStats::Text(f));
    Check(ValidUtf8NoControls(text, false));
    Reader r{text};
    r.Lit("Sent ");
    Check(r.Count() == f.sent);
    r.Lit(" | OK ");
    Check(r.Count() == f.answers[int(AnswerKind::CrcOk)]);
    r.Lit(" CRC ");
    Check(r.Count() == f.answers[int(AnswerKind::CrcFail)]);
    r.Lit(" T/O ");
    Check(r.Count() == f.answers[int(AnswerKind::Timeout)]);
    r.Lit(" Short ");
    Check(r.Count() == f.Short());
    r.Lit(" | no answer ");
    Check(r.Count() == f.noAnswer);
    if (f.timed > 0) {
        r.Lit(" | resp ");
        const long double shown[4] = {minUs, meanUs, p99Us, maxUs};
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                r.Lit("/");
            const long double ms = r.Decimal(1);
            // Half of the last shown digit is allowed: 1234 us is 1.234 ms and may read 1.2, which
            // is 0.034 off.
            Check(r.ok && std::fabs(ms - shown[i] / 1000) <= 0.05L + 1e-9L * ms);
        }
        r.Lit(" ms");
    } else {
        r.Lit(" | resp -");
    }
    if (f.intervals > 0) {
        r.Lit(" | period ");
        const long double ms = r.Decimal(2);
        Check(r.ok && std::fabs(ms - periodUs / 1000) <= 0.005L + 1e-7L * (longest + 1));
        r.Lit(" ms \u00B1");
        const long double jitter = r.Decimal(2);
        Check(r.ok && std::fabs(jitter - jitterUs / 1000) <= 0.005L + 1e-7L * (longest + 1));
    } else {
        r.Lit(" | period -");
    }
    Check(r.ok && r.s.empty());

    // The details: one figure a line, the counts among them.
    const std::string details = stats.Details();
    Check(details == RepeatStats::Details(f));
    Check(ValidUtf8NoControls(details, true));
    Check(details.find("\n\n") == std::string::npos && details.back() != '\n');
    // Searching backwards from position 0 can only match at the start, so this has to be the first
    // line.
    Check(details.rfind("Auto-repeat run, set period " + std::to_string(m.periodMs) + " ms\n", 0) == 0);
    // The line breaks on both sides pin the whole line, so a count of 12 is not found in 123.
    Check(details.find("\nFrames sent: " + std::to_string(f.sent) + "\n") != std::string::npos);
    Check(details.find("\nNo answer before the next send: " + std::to_string(f.noAnswer) + "\n") != std::string::npos);
    Check(details.find("\nRows after an answer, not counted: " + std::to_string(f.extraRows) + "\n") !=
          std::string::npos);
    Check((details.find("The last send awaits its answer") != std::string::npos) == f.awaiting);
    Check((details.find(" timed)\n") != std::string::npos) == (f.timed > 0));
}

struct Input {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    // Past the end every byte reads as 0, so an operation cut off by the end of the input still
    // runs to its end.
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    std::uint64_t Bytes(int n)
    {
        std::uint64_t v = 0;
        // The first byte is the highest: 01 02 gives 258.
        for (int i = 0; i < n; ++i)
            v = v << 8 | Next();
        return v;
    }
    bool Done() const { return at >= size; }
};

} // namespace

// Each operation goes to the statistics and the model with the same arguments, so the two stay in
// step. The low three bits of op choose the operation, the top two how many bytes its argument
// takes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    RepeatStats stats;
    Model model;
    // Not set back by a start, so the stamps keep rising across runs as well.
    std::int64_t now = 0;
    int checks = 0; // a full check walks the fine table: a few per input
    while (!in.Done()) {
        const std::uint8_t op = in.Next();
        switch (op % 8) {
        case 0: {
            const int ms = static_cast<int>(static_cast<std::uint32_t>(in.Bytes(op & 0x80 ? 4 : 1)));
            stats.Start(ms);
            model.Start(ms);
            break;
        }
        case 1: case 2: { // a send: stamps never go back; an interval up to 2^40 us
            // A step of 0 is possible, so two sends may carry the same stamp.
            now += static_cast<std::int64_t>(in.Bytes(op & 0x80 ? 5 : op & 0x40 ? 2 : 1));
            stats.OnSend(now);
            model.Send(now);
            break;
        }
        case 3: case 4: case 5: { // a row of any kind, timed or not, fine or coarse
            // The remainder keeps the kind a valid index into the answers array.
            const auto kind = static_cast<AnswerKind>(in.Next() % AnswerKindCount);
            std::uint32_t us = kNoTime;
            if (op & 0x80)
                us = static_cast<std::uint32_t>(in.Bytes(4));
            else if (op & 0x40)
                us = static_cast<std::uint32_t>(in.Bytes(2));
            stats.OnRow(kind, us);
            model.Row(kind, us);
            break;
        }
        case 6:
            stats.End();
            model.End();
            break;
        case 7:
            if (++checks <= 4)
                CheckAll(stats, model);
            // Comes after the check, which still has to see the changed flag; the model's flag is
            // cleared along with it. Both happen even when the limit on checks skips the
            // comparison.
            stats.MarkShown();
            model.changed = false;
            break;
        }
    }
    CheckAll(stats, model);
    return 0;
}
