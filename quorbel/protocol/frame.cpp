/*
 * Forwards sealing and checking to the designed envelope, kEnvelope.
 */
#include "quorbel/protocol/frame.h"

namespace protocol {

void Seal(std::uint8_t *f)
{
    kEnvelope.Seal(f);
}

bool Check(const std::uint8_t *f, ChecksumValue &computed)
{
    return kEnvelope.CheckFrame(f, computed);
}

bool Check(const std::uint8_t *f, std::uint16_t &computed)
{
    ChecksumValue value;
    const bool ok = kEnvelope.CheckFrame(f, value);
    // Nothing is lost: this envelope's checksum is a CRC-16.
    computed = static_cast<std::uint16_t>(value);
    return ok;
}

} // namespace protocol
