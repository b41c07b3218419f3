/*
 * Runs periodic ticks on a dedicated thread that sleeps in poll on two descriptors, a kernel timer
 * and an eventfd that ends it. The free functions keep such clocks in a map by id and pass ticks
 * on to a QObject's thread as queued calls. The clock thread and the receiving thread share a
 * small state block per clock, which limits the queue to one waiting call and counts the ticks
 * folded into others. The map and the id counter have no lock, so the functions that take or
 * return ids belong to one thread.
 */
#include "platform/repeat_clock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cerrno>
#include <future>
#include <map>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

RepeatClock::~RepeatClock()
{
    Stop();
}

bool RepeatClock::Start(int periodMs, ThreadTick tick)
{
    if (periodMs <= 0 || periodMs > MaxPeriodMs || Running() || !tick)
        return false;
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // One may have opened and the other not: Stop closes whichever did and resets both, so Start
    // can be tried again.
    if (timerFd_ < 0 || stopFd_ < 0) {
        Stop();
        return false;
    }
    // Absolute first deadline plus an interval: the kernel keeps the grid,
    // so lateness in one tick never shifts the next.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long periodNs = static_cast<long long>(periodMs) * 1000000LL;
    // The nanoseconds can exceed one second, which timerfd_settime refuses, so the excess is
    // carried into the seconds. At 250 ms and a tv_nsec of 900000000 the sum is 1150000000: one
    // second more and 150000000 ns.
    long long firstNs = now.tv_nsec + periodNs;
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + firstNs / 1000000000LL;
    spec.it_value.tv_nsec = firstNs % 1000000000LL;
    spec.it_interval.tv_sec = periodNs / 1000000000LL;
    spec.it_interval.tv_nsec = periodNs % 1000000000LL;
    originUs_ = (static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec) / 1000;
    if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        Stop();
        return false;
    }
    // The thread works on copies of the descriptor numbers and touches no member; Stop closes them
    // only after the join.
    const int tfd = timerFd_, sfd = stopFd_;
    grant_ = RealTimeGrant::None;
    std::promise<pid_t> tidPromise;
    std::future<pid_t> tidFuture = tidPromise.get_future();
    thread_ = std::thread([tfd, sfd, tick = std::move(tick), tidPromise = std::move(tidPromise)]() mutable {
        tidPromise.set_value(::gettid()); // RealtimeKit names a thread by it
        ::prctl(PR_SET_TIMERSLACK, 1UL); // the default 50 us slack is visible at 1 ms
        pollfd fds[2] = {{tfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the timer, so when both are ready the stop wins and no further tick
            // runs.
            if (fds[1].revents)
                return;
            std::uint64_t expirations = 0;
            if (::read(tfd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0)
                tick(expirations);
        }
    });
    // A busy machine delays a thread of normal priority by milliseconds;
    // where the system grants it (the kernel to root, CAP_SYS_NICE or an
    // RLIMIT_RTPRIO allowance; RealtimeKit to a desktop's user), the clock
    // runs ahead of them. The thread only waits and hands over, so it
    // cannot starve anything. Refused: it runs normally.
    const pid_t tid = tidFuture.get();
    if (realTimeAllowed.load())
        grant_ = MakeThreadRealTime(thread_.native_handle(), tid, RealTimePriority);
    return true;
}

std::atomic<bool> RepeatClock::realTimeAllowed{true};

void RepeatClock::AllowRealTime(bool allowed)
{
    realTimeAllowed = allowed;
}

// Not to be called from within a tick, since a thread cannot join itself. After a failed Start
// there is no thread yet and only the descriptors are closed.
void RepeatClock::Stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (timerFd_ >= 0)
        ::close(timerFd_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
    timerFd_ = stopFd_ = -1;
}

namespace {

// Held by shared_ptr from the entry, the tick and the queued call, so a call still in the queue
// after RepeatClockStop finds it intact.
struct HandOver {
    std::atomic<bool> pending{false};
    std::atomic<std::uint64_t> merged{0};
    bool alive = true; // read and written on the UI thread only
};

struct Entry {
    std::shared_ptr<HandOver> state = std::make_shared<HandOver>();
    RepeatClock clock;
};

std::map<unsigned, std::unique_ptr<Entry>> &entries()
{
    static std::map<unsigned, std::unique_ptr<Entry>> map;
    return map;
}

unsigned nextId = 1;

} // namespace

unsigned RepeatClockStart(int periodMs, QObject *context, std::function<void()> onTick,
                          std::function<ThreadTick()> onThreadTick)
{
    if (!context || !onTick)
        return 0;
    auto entry = std::make_unique<Entry>();
    auto state = entry->state;
    QPointer<QObject> target(context);
    auto fire = std::make_shared<std::function<void()>>(std::move(onTick));
    const bool started = entry->clock.Start(periodMs, [state, target, fire, onThreadTick](std::uint64_t expirations) {
        // Three expirations in one read are one tick and two merged.
        if (expirations > 1)
            state->merged += expirations - 1;
        switch (onThreadTick ? onThreadTick() : ThreadTick::HandOver) {
        case ThreadTick::Done:
            return;
        case ThreadTick::Dropped:
            ++state->merged;
            return;
        case ThreadTick::HandOver:
            break;
        }
        // True means an earlier call has not begun yet: this tick is counted and dropped rather
        // than queued behind it.
        if (state->pending.exchange(true)) {
            ++state->merged;
            return;
        }
        QObject *ctx = target.data();
        if (!ctx)
            return;
        QMetaObject::invokeMethod(
            ctx,
            [state, fire] {
                // Cleared before the call, so that a tick arriving while onTick runs can queue the
                // next one.
                state->pending = false;
                if (state->alive)
                    (*fire)();
            },
            Qt::QueuedConnection);
    });
    if (!started)
        return 0;
    unsigned id = nextId++;
    // The counter can wrap round, and 0 is taken to mean refused.
    if (id == 0)
        id = nextId++;
    entries()[id] = std::move(entry);
    return id;
}

void RepeatClockStop(unsigned id)
{
    auto it = entries().find(id);
    if (it == entries().end())
        return;
    it->second->state->alive = false; // a hand-over already queued does nothing
    // Joins the clock thread, so nothing new can be queued once the entry is erased.
    it->second->clock.Stop();
    entries().erase(it);
}

std::uint64_t RepeatClockMergedTicks(unsigned id)
{
    auto it = entries().find(id);
    return it == entries().end() ? 0 : it->second->state->merged.load();
}

bool RepeatClockRealTime(unsigned id)
{
    auto it = entries().find(id);
    return it != entries().end() && it->second->clock.RealTime();
}

RealTimeGrant RepeatClockGrant(unsigned id)
{
    auto it = entries().find(id);
    return it == entries().end() ? RealTimeGrant::None : it->second->clock.Grant();
}

std::int64_t RepeatClockOriginUs(unsigned id)
{
    auto it = entries().find(id);
    return it == entries().end() ? 0 : it->second->clock.OriginUs();
}

} // namespace platform
