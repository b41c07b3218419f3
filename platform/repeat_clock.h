#pragma once
// Periodic clock for auto-repeat, in place of a multimedia timer: ticks on
// its own thread at absolute deadlines (no drift), late ticks merged.

#include "platform/realtime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class QObject;

namespace platform {

class RepeatClock {
public:
    // Longest period accepted, in ms; longer or non-positive ones are refused.
    static constexpr int MaxPeriodMs = 1000000;

    // Called on the clock thread; expirations counts the deadlines that passed
    // since the last call (more than 1 when the thread was late).
    using ThreadTick = std::function<void(std::uint64_t expirations)>;

    RepeatClock() = default;
    ~RepeatClock();
    RepeatClock(const RepeatClock &) = delete;
    RepeatClock &operator=(const RepeatClock &) = delete;

    // First tick one period from now. False when refused or already running.
    bool Start(int periodMs, ThreadTick tick);
    // No tick runs after it returns; harmless when stopped.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Whether the running clock got real-time scheduling, and from whom.
    bool RealTime() const { return grant_ != RealTimeGrant::None; }
    RealTimeGrant Grant() const { return grant_; }
    // Where its grid starts: the first tick comes one period after this
    // monotonic instant (µs, as serial/clock.h).
    std::int64_t OriginUs() const { return originUs_; }

    // Priority asked for under SCHED_FIFO: above ordinary threads, below
    // the kernel's own real-time work.
    static constexpr int RealTimePriority = 10;
    // Clocks started from now on ask for real-time scheduling (the default)
    // or not; for measuring the difference.
    static void AllowRealTime(bool allowed);
    static bool RealTimeAllowed() { return realTimeAllowed.load(); }

private:
    static std::atomic<bool> realTimeAllowed;
    RealTimeGrant grant_ = RealTimeGrant::None;
    std::int64_t originUs_ = 0;
    std::thread thread_;
    int timerFd_ = -1;
    int stopFd_ = -1;
};

// The auto-repeat form, in the shape of timeSetEvent/timeKillEvent: the tick
// is handed to context's thread (the UI thread) with at most one hand-over
// pending, so a stalled UI never releases a burst of ticks. Returns 0 when
// refused. Call both from the UI thread.
// onThreadTick, when given, runs first on the clock thread itself: Done,
// the tick is done there; Dropped, it could not be (the last send still
// under way) and counts as merged; HandOver, onTick is called.
enum class ThreadTick { Done, Dropped, HandOver };
unsigned RepeatClockStart(int periodMs, QObject *context, std::function<void()> onTick,
                          std::function<ThreadTick()> onThreadTick = {});
// No onTick runs after it returns; harmless for 0 or a stopped id.
void RepeatClockStop(unsigned id);
// Ticks merged so far (late expirations, ticks dropped while one was
// pending or by onThreadTick); 0 for an unknown id.
std::uint64_t RepeatClockMergedTicks(unsigned id);
// Whether that clock runs with real-time scheduling; false for an unknown id.
bool RepeatClockRealTime(unsigned id);
// Who granted it real-time scheduling; None for an unknown id.
RealTimeGrant RepeatClockGrant(unsigned id);
// Where that clock's grid starts (RepeatClock::OriginUs); 0 for an unknown id.
std::int64_t RepeatClockOriginUs(unsigned id);

} // namespace platform
