#include "tagview/logic/trame.h"

#include <cstring>

namespace tagview {

void TrameAssembler::Feed(const std::uint8_t *bytes, std::size_t count)
{
    if (overflow_ || count == 0)
        return;
    // Bytes past the eleventh would only be dropped with the rest, so they
    // are never stored: the buffer stays a fixed 11 bytes.
    if (count > kTrameLength - count_) {
        overflow_ = true;
        return;
    }
    std::memcpy(TrameBuffer + count_, bytes, count);
    count_ += count;
}

bool TrameAssembler::Finish()
{
    if (overflow_) {
        overflow_ = false;
        count_ = 0;
        return false;
    }
    if (count_ != kTrameLength)
        return false;

    static const char digits[] = "0123456789ABCDEF";
    char *d = dec_;
    char *h = hex_;
    for (std::size_t i = kTagFirst; i < kTagFirst + kTagBytes; ++i) {
        const unsigned b = TrameBuffer[i];
        *d++ = ' ';
        if (b >= 100)
            *d++ = digits[b / 100];
        if (b >= 10)
            *d++ = digits[b / 10 % 10];
        *d++ = digits[b % 10];
        *h++ = ' ';
        *h++ = digits[b >> 4];
        *h++ = digits[b & 0x0F];
    }
    *d = '\0';
    *h = '\0';
    count_ = 0;
    return true;
}

} // namespace tagview
