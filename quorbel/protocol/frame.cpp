#include "quorbel/protocol/frame.h"

#include "quorbel/protocol/crc16.h"

namespace frame {

void Seal(std::uint8_t *f)
{
    const std::uint8_t length = f[LengthOffset];
    if (length < CrcSize)
        return;
    std::uint16_t crc;
    Crc16(f, CrcCount(length), crc);
    f[length - 2] = static_cast<std::uint8_t>(crc >> 8);
    f[length - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

bool Check(const std::uint8_t *f, std::uint16_t &computed)
{
    const std::uint8_t length = f[LengthOffset];
    computed = 0;
    if (length < CrcSize)
        return false;
    Crc16(f, CrcCount(length), computed);
    return f[length - 2] == (computed >> 8) && f[length - 1] == (computed & 0xFF);
}

} // namespace frame
