// Random bytes and silences for the simulated device: every answer it makes
// must be a valid frame of at most 64 bytes (faults off).
#include "quorbel/protocol/frame.h"
#include "sim/device.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t now = 0;
    sim::Device device(
        {}, [](std::uint64_t, const std::string &) {},
        [](std::uint64_t, const sim::Bytes &a) {
            std::uint16_t crc;
            if (a.size() < 6 || a.size() > 64 || a[1] != a.size() || !frame::Check(a.data(), crc))
                std::abort();
        });
    std::size_t pos = 0;
    while (pos < size) {
        // A step: one byte of timing (high bit: a silence), then a chunk.
        const std::uint8_t step = data[pos++];
        if (step & 0x80) {
            now += 150000;
            device.Idle(now);
        }
        const std::size_t n = std::min<std::size_t>(step & 0x3F, size - pos);
        device.Receive(data + pos, n, now);
        pos += n;
        now += 1000;
    }
    return 0;
}
