#pragma once
// The one measure of a port operation's time limit.

#include "serial/serial_line.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace serial {

class Deadline {
public:
    explicit Deadline(std::int64_t ms) : endMs_(NowMs() + std::max<std::int64_t>(0, ms)) {}
    // The write time-out of count bytes: multiplier per byte plus constant.
    static Deadline ForWrite(const TComTimeouts &t, int count)
    {
        return Deadline(std::int64_t(t.WriteTotalMultiplier) * count + t.WriteTotalConstant);
    }
    std::int64_t LeftMs() const { return std::max<std::int64_t>(0, endMs_ - NowMs()); }
    bool Passed() const { return NowMs() >= endMs_; }
    // What a poll may wait: the time left, at most sliceMs.
    int PollMs(int sliceMs) const { return static_cast<int>(std::min<std::int64_t>(LeftMs(), sliceMs)); }

    static std::int64_t NowMs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

private:
    std::int64_t endMs_;
};

} // namespace serial
