/*
 * Reads typed hexadecimal digits into bytes and writes bytes as digits; both readers shift digits
 * in from the right until the first other character, so the last digits count.
 */
#include "quorbel/transmit/hex_field.h"

#include "quorbel/protocol/hex.h"

namespace transmit {

std::uint8_t ReadHexField(std::string_view text)
{
    // Only the low 8 bits survive, so a long run of digits cannot overflow.
    unsigned value = 0;
    for (char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0)
            break;
        // "1234" leaves 0x34.
        value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;
    }
    return static_cast<std::uint8_t>(value);
}

void ReadHexBytes(std::string_view text, std::uint8_t *out, int count)
{
    std::uint64_t value = 0;
    // The 64-bit type lets count 4 shift by 32, giving the mask 0xFFFFFFFF.
    const std::uint64_t mask = (std::uint64_t{1} << (8 * count)) - 1;
    for (char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0)
            break;
        value = ((value << 4) | static_cast<unsigned>(d)) & mask;
    }
    // For "1234" and count 2, the shifts by 8 and 0 write 0x12, 0x34.
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

void HexByteDigits(std::uint8_t value, char *out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // No terminating zero is written.
    out[0] = digits[value >> 4];
    out[1] = digits[value & 0x0F];
}

std::string HexByteText(std::uint8_t value)
{
    std::string text(2, '0');
    HexByteDigits(value, text.data());
    return text;
}

} // namespace transmit
