#pragma once
// Hexadecimal fields as the user types them: address, CRC edits and the
// hexadecimal tokens of the parameters text.

#include <cstdint>
#include <string>
#include <string_view>

namespace transmit {

// Value of the hexadecimal digits at the start of text, stopping at the
// first other character, low 8 bits kept: "ff" 0xFF, "7" 0x07, "5g" 0x05.
// No digit at the start ("", "zz", "g1") gives 0.
std::uint8_t ReadHexField(std::string_view text);
// The same for a field of `count` bytes (1 to 4): the low 8 x count bits,
// written to out[0..count-1] high byte first. With count 1, ReadHexField.
void ReadHexBytes(std::string_view text, std::uint8_t *out, int count);

// A byte as exactly two upper-case hexadecimal digits.
std::string HexByteText(std::uint8_t value);

// Writes the two digits of value to out[0], out[1].
void HexByteDigits(std::uint8_t value, char *out);

} // namespace transmit
