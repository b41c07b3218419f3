#include "quorbel/protocol/frame.h"

namespace protocol {

void Seal(std::uint8_t *f)
{
    kEnvelope.Seal(f);
}

bool Check(const std::uint8_t *f, std::uint16_t &computed)
{
    const int length = f[LengthOffset];
    computed = 0;
    if (length < kEnvelope.checksum.width)
        return false;
    const Verdict v = kEnvelope.Check(f, length);
    computed = v.computed;
    return v.ok;
}

} // namespace protocol
