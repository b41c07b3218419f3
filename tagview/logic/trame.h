#pragma once
// Reader frames: a frame is recognised by its length alone. The bytes of one
// receive event are appended to TrameBuffer; exactly 11 bytes make a frame
// whose bytes 4 to 8 become the shown texts, more than 11 are dropped.

#include <cstddef>
#include <cstdint>

namespace tagview {

inline constexpr std::size_t kTrameLength = 11;
inline constexpr std::size_t kTagFirst = 3; // byte 4, counted from 0
inline constexpr std::size_t kTagBytes = 5;

class TrameAssembler {
public:
    // One receive event may be read in several pieces: Feed each piece, then
    // call Finish once. The rule applies to the event as a whole, so a
    // 22-byte event is dropped even when read as 11 + 11.
    void Feed(const std::uint8_t *bytes, std::size_t count);
    // Returns true when the event completed a frame (the texts changed).
    bool Finish();
    // Feed and Finish for an event read in one piece.
    bool Receive(const std::uint8_t *bytes, std::size_t count)
    {
        Feed(bytes, count);
        return Finish();
    }

    // Bytes of an incomplete frame waiting for the next event.
    std::size_t Buffered() const { return count_; }
    // " 0 18 171 255 7" and " 00 12 AB FF 07"; "?" until the first frame.
    const char *DecText() const { return dec_; }
    const char *HexText() const { return hex_; }

private:
    std::uint8_t TrameBuffer[kTrameLength] = {};
    std::size_t count_ = 0;
    bool overflow_ = false; // the current event went past 11 bytes
    char dec_[kTagBytes * 4 + 1] = "?";
    char hex_[kTagBytes * 3 + 1] = "?";
};

} // namespace tagview
