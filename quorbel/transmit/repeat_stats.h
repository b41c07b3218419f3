#pragma once
// Figures of one auto-repeat run: what was sent, how each send was answered,
// how fast, and how evenly the sends came.
//
// Each send opens an answer window that the next send (or the run's end)
// closes. The first row in a window is the send's answer and is counted by
// its kind; further rows in that window are only counted as extra. A window
// closed without a row counts as "no answer". Times are monotonic
// microseconds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace transmit {

enum class AnswerKind : std::uint8_t { CrcOk, CrcFail, Timeout, TooShort, TooShortTimeout };
inline constexpr int AnswerKindCount = 5;

struct RepeatFigures {
    std::uint64_t sent = 0;
    std::uint64_t answers[AnswerKindCount] = {}; // by AnswerKind
    std::uint64_t noAnswer = 0;                  // closed windows without a row
    std::uint64_t extraRows = 0;                 // rows after a window's answer
    std::uint64_t rowsOutside = 0;               // rows before the run's first send or after its end
    bool awaiting = false;                       // the last window is open and has no row yet

    // Response times of the answers that have one.
    std::uint64_t timed = 0;
    std::uint32_t responseMinUs = 0, responseMaxUs = 0;
    double responseMeanUs = 0;
    std::uint32_t responseP99Us = 0; // nearest rank: 99 % of the times are at most this

    // Periods between consecutive sends (one fewer than sent).
    std::int64_t setPeriodUs = 0;
    std::uint64_t intervals = 0;
    double periodMeanUs = 0;
    double periodJitterUs = 0; // standard deviation of the intervals

    std::uint64_t Answered() const;
    // Answers "Too short" and "Too short/timeout" together.
    std::uint64_t Short() const;
};

class RepeatStats {
public:
    // A new run; setPeriodMs is the period the clock was asked for.
    void Start(int setPeriodMs);
    // A send of the run, stamped when its write began.
    void OnSend(std::int64_t writeUs);
    // A row; responseUs is its response time or receive::kNoResponse.
    void OnRow(AnswerKind kind, std::uint32_t responseUs);
    // The run's end: the open window closes. Rows after it are not the run's.
    void End();

    bool Started() const { return started_; }
    bool Ended() const { return ended_; }
    // Whether anything changed since the last MarkShown.
    bool Changed() const { return changed_; }
    void MarkShown() { changed_ = false; }

    RepeatFigures Figures() const;

    // One line: "Sent 120 | OK 100 CRC 10 T/O 5 Short 3 | no answer 2 |
    // resp 1.2/3.4/8.9/12.0 ms | period 10.00 ms ±0.05"; empty before a run.
    std::string Text() const;
    // Every figure, one per line.
    std::string Details() const;
    static std::string Text(const RepeatFigures &f);
    static std::string Details(const RepeatFigures &f);

private:
    bool started_ = false;
    bool ended_ = false;
    bool changed_ = false;
    bool windowOpen_ = false;
    bool windowAnswered_ = false;
    RepeatFigures counts_;
    std::int64_t firstSendUs_ = 0, lastSendUs_ = 0;
    double intervalM2_ = 0; // running sum of squared deviations from the mean interval
    double responseSumUs_ = 0;
    // Response times counted per microsecond: the p99 of a run of millions
    // of sends is then a walk over a fixed table, not a sort on every
    // refresh. The rare times beyond the table are counted apart.
    static constexpr std::uint32_t kFineUs = 65536;
    std::vector<std::uint32_t> fine_;
    std::map<std::uint32_t, std::uint64_t> coarse_;
};

} // namespace transmit
