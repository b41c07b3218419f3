#pragma once
#include <cstdint>

// Envelope shared by command and answer frames: address, length byte counting
// the whole frame, body, CRC-16 of everything before it (high byte first).
namespace frame {

constexpr int AddressOffset = 0;
constexpr int LengthOffset = 1;
constexpr int CodeOffset = 2; // command code, or answer code in an answer
constexpr int ParametersOffset = 3;
constexpr int CrcSize = 2;

constexpr int TxFrameSize = 256;
constexpr int MinCommandLength = 5;
constexpr int MaxCommandLength = 255;
constexpr int MaxCommandParameters = MaxCommandLength - MinCommandLength; // 250

constexpr int MinAnswerLength = 6;
constexpr int MaxAnswerLength = 64;
constexpr int MaxAnswerParameters = MaxAnswerLength - MinAnswerLength; // 58

// Count handed to Crc16 for a frame of length byte L.
constexpr std::uint8_t CrcCount(std::uint8_t length)
{
    return static_cast<std::uint8_t>(length - 2);
}

// Writes the CRC of bytes 0..L-3 into bytes L-2 and L-1, L = frame[1].
// A length byte below 2 leaves no room for a CRC: nothing is written.
void Seal(std::uint8_t *frame);

// Computes the CRC of an answer of length byte L (>= 2) as it lies in memory
// and tells whether its last two bytes match it.
bool Check(const std::uint8_t *frame, std::uint16_t &computed);

} // namespace frame
