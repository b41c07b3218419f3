#pragma once
#include <cstdint>

// CRC-16/XMODEM: polynomial 0x1021, initial 0, not reflected, no final XOR.
// The count is 8-bit on purpose: callers pass (L - 2) mod 256 of a frame.
void Crc16(const std::uint8_t *data, std::uint8_t count, std::uint16_t &crc);

// Same values through a 256-entry table, three times as fast: the form the
// frame envelope (frame.h) seals and checks with.
void Crc16Table(const std::uint8_t *data, std::uint8_t count, std::uint16_t &crc);
