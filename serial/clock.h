#pragma once
// The two clocks the console stamps events with: a monotonic one for
// durations (response times, periods) and the wall clock for what is shown
// and logged. Both in microseconds.

#include <cstdint>
#include <ctime>

namespace serial {

inline std::int64_t MonotonicUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Microseconds since 1970-01-01 UTC.
inline std::int64_t WallClockUs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace serial
