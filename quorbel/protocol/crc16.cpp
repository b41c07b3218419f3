/*
 * Computes one CRC two ways, bit by bit and through a table built at compile time by the same
 * steps. Both restart crc at 0, so a message cannot be continued across calls, and a count of 0
 * yields 0.
 */
#include "quorbel/protocol/crc16.h"

#include <array>

void Crc16(const std::uint8_t *data, std::uint8_t count, std::uint16_t &crc)
{
    crc = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned t = ((crc >> 8) ^ data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            t = (t & 0x8000) ? ((t << 1) ^ 0x1021) : (t << 1);
        crc = static_cast<std::uint16_t>((crc << 8) ^ (t & 0xFFFF));
    }
}

namespace {
constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned t = b << 8;
        for (int bit = 0; bit < 8; ++bit)
            t = (t & 0x8000) ? ((t << 1) ^ 0x1021) : (t << 1);
        table[b] = static_cast<std::uint16_t>(t);
    }
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

void Crc16Table(const std::uint8_t *data, std::uint8_t count, std::uint16_t &crc)
{
    crc = 0;
    // The index needs no mask: crc is 16 bits wide, so its high byte XORed with a data byte stays
    // below 256.
    for (unsigned i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[(crc >> 8) ^ data[i]]);
}
