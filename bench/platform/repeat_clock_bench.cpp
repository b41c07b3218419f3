// Repeat clock precision: lateness of each tick against the ideal grid
// start + k * period, merged ticks, and drift over the run.
// Each period's figures come with the load average and whether the clock
// got real-time scheduling; --load runs them under the standard load (two
// busy loops), --no-realtime with the clock at normal priority.
// Usage: bench_repeat_clock [--smoke] [--ticks N] [--load] [--no-realtime]
#include "platform/repeat_clock.h"
#include "conditions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

void run(int periodMs, int ticks, const benchsupport::StandardLoad &load)
{
    std::vector<double> lateUs;
    lateUs.reserve(ticks);
    std::uint64_t merged = 0, expirations = 0;
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    Clock::time_point lastArrival;

    platform::RepeatClock clock;
    const auto start = Clock::now();
    // The first deadline is one period after Start; Start is called right
    // after `start`, which the lateness figures absorb (a few microseconds).
    clock.Start(periodMs, [&](std::uint64_t n) {
        const auto now = Clock::now();
        std::lock_guard lock(m);
        if (finished)
            return;
        expirations += n;
        merged += n - 1;
        const auto ideal = start + std::chrono::milliseconds(periodMs) * expirations;
        lateUs.push_back(std::chrono::duration<double, std::micro>(now - ideal).count());
        lastArrival = now;
        if (expirations >= std::uint64_t(ticks)) {
            finished = true;
            done.notify_one();
        }
    });
    {
        std::unique_lock lock(m);
        done.wait(lock, [&] { return finished; });
    }
    const bool realTime = clock.RealTime();
    clock.Stop();
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "repeat_clock_%dms", periodMs);
    benchsupport::PrintConditions(prefix, load, realTime ? "yes" : "no");

    const double total = std::chrono::duration<double, std::milli>(lastArrival - start).count();
    const double meanPeriod = total / double(expirations);
    std::vector<double> sorted = lateUs;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) { return sorted[std::min(sorted.size() - 1, std::size_t(p * sorted.size()))]; };
    const double drift = lateUs.back(); // lateness of the last tick = accumulated drift + jitter
    std::printf("repeat_clock_%dms_ticks %llu count\n", periodMs, (unsigned long long)expirations);
    std::printf("repeat_clock_%dms_mean_period %.4f ms\n", periodMs, meanPeriod);
    std::printf("repeat_clock_%dms_late_p50 %.1f us\n", periodMs, pct(0.50));
    std::printf("repeat_clock_%dms_late_p99 %.1f us\n", periodMs, pct(0.99));
    std::printf("repeat_clock_%dms_late_max %.1f us\n", periodMs, sorted.back());
    std::printf("repeat_clock_%dms_merged %llu ticks\n", periodMs, (unsigned long long)merged);
    std::printf("repeat_clock_%dms_merged_share %.3f %%\n", periodMs, 100.0 * double(merged) / double(expirations));
    std::printf("repeat_clock_%dms_drift_at_end %.1f us\n", periodMs, drift);
}

} // namespace

int main(int argc, char **argv)
{
    bool smoke = false, loaded = false;
    int ticks = 5000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke"))
            smoke = true;
        else if (!std::strcmp(argv[i], "--load"))
            loaded = true;
        else if (!std::strcmp(argv[i], "--no-realtime"))
            platform::RepeatClock::AllowRealTime(false);
        else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc)
            ticks = std::atoi(argv[++i]);
    }
    if (smoke)
        ticks = 50;
    const benchsupport::StandardLoad load(loaded);
    run(1, ticks, load);
    run(10, ticks, load);
    return 0;
}
