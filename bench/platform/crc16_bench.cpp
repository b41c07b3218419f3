// Crc16 throughput, byte-wise form against the table form, over frames of
// 253 bytes (the longest command frame's CRC run).
// Usage: bench_crc16 [--smoke]
#include "quorbel/protocol/crc16.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times a CRC function over the same pseudo-random buffer, cut into runs of 253 bytes, and returns
// millions of bytes per second. main passes both forms through it, so they differ only in the
// function called.
template <typename F>
double mbPerSecond(F crc, const std::vector<std::uint8_t> &data, int rounds)
{
    // Without a volatile result the compiler could drop the CRC calls as unused.
    volatile std::uint16_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (std::size_t off = 0; off + 253 <= data.size(); off += 253) {
            std::uint16_t c;
            crc(data.data() + off, 253, c);
            sink = sink ^ c;
        }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Counts whole runs only: 40 rounds over 253 * 4096 bytes make 41451520 bytes.
    const double bytes = double(rounds) * double(data.size() / 253 * 253);
    return bytes / s / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = argc > 1 && !std::strcmp(argv[1], "--smoke");
    std::vector<std::uint8_t> data(253 * 4096);
    std::uint32_t x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    const int rounds = smoke ? 1 : 40;
    std::printf("crc16_bytewise %.1f MB/s\n", mbPerSecond(Crc16, data, rounds));
    std::printf("crc16_table %.1f MB/s\n", mbPerSecond(Crc16Table, data, rounds));
    return 0;
}
