#pragma once
// When a row's first byte came and how long the device took to answer: the
// rule that decides which row is an answer, and the texts of both times.

#include <cstdint>
#include <string_view>

namespace receive {

// Response times in microseconds; this value stands for "none".
inline constexpr std::uint32_t kNoResponse = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxResponseUs = kNoResponse - 1; // about 71 minutes

// Decides which row answers a sent frame: the first row completed after a
// send whose bytes had left the port (stamped when the drain returned),
// timed from that moment to the row's first byte. Later rows until
// the next send, and rows when nothing was sent, have none.
class AnswerTimer {
public:
    // All times on the monotonic clock in microseconds; 0: not known.
    // lastWriteUs: when the last write began; lastTxEmptyUs: when its bytes
    // had left (older than lastWriteUs when they never did).
    std::uint32_t Take(std::int64_t lastWriteUs, std::int64_t lastTxEmptyUs, std::int64_t firstByteUs);

private:
    std::int64_t answeredWriteUs_ = 0;
};

// Room for the longest time text.
struct TimeText {
    char text[40];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

// Local time of day, "hh:mm:ss.mmm"; empty for 0 (not known).
std::string_view FormatTimeOfDay(std::int64_t wallUs, TimeText &out);
// Local date and time, "YYYY-MM-DD hh:mm:ss.uuuuuu"; empty for 0.
std::string_view FormatTimeStamp(std::int64_t wallUs, TimeText &out);
// Milliseconds: with one decimal ("12.3") or three ("12.345"); empty for none.
std::string_view FormatResponseMs(std::uint32_t responseUs, int decimals, TimeText &out);

} // namespace receive
