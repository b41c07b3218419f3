#include "link/line_watch.h"

#include "serial/line_driver.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>

namespace wire {

static_assert(LineWatch::WatchedLines == (TIOCM_CTS | TIOCM_CAR | TIOCM_RNG | TIOCM_DSR));

// Shared with the thread: should it ever not end in time, it is let go and
// keeps what it uses alive by itself.
struct LineWatch::State {
    int fd = -1;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool stop = false;
    bool done = false;
    Report report; // cleared under the mutex once no report may come

    bool Stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
    void Tell(const InputLines &lines)
    {
        std::lock_guard lock(mutex);
        if (!stop && report)
            report(lines);
    }
};

LineWatch::~LineWatch()
{
    Stop();
}

void LineWatch::Start(int fd, Report report)
{
    Stop();
    auto state = std::make_shared<State>();
    state->fd = fd;
    state->report = std::move(report);
    state->thread = std::thread([state] {
        InputLines last;
        bool first = true;
        while (!state->Stopping()) {
            int bits = 0;
            serial::LineDriver::Result r = serial::ActiveLineDriver().GetModemLines(state->fd, bits);
            if (r == serial::LineDriver::Result::Failed && errno == EINTR)
                continue;
            if (r != serial::LineDriver::Result::Done) {
                // No lines to read (a pseudo-terminal), or the device went:
                // the port's thread reports a failure of the device.
                state->Tell(InputLines{});
                break;
            }
            const InputLines now{true, (bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                                 (bits & TIOCM_RNG) != 0};
            if (first || now != last)
                state->Tell(now);
            first = false;
            last = now;
            r = serial::ActiveLineDriver().WaitLineChange(state->fd, WatchedLines);
            if (r == serial::LineDriver::Result::Done || (r == serial::LineDriver::Result::Failed && errno == EINTR))
                continue;
            // A driver that reads the lines but cannot wait for a change:
            // levels that would never be brought up to date mean nothing.
            if (r == serial::LineDriver::Result::NoLine)
                state->Tell(InputLines{});
            break;
        }
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    state_ = std::move(state);
}

bool LineWatch::Stop()
{
    if (!state_)
        return true;
    std::shared_ptr<State> state = std::move(state_);
    const pthread_t handle = state->thread.native_handle();
    std::unique_lock lock(state->mutex);
    state->stop = true;
    state->report = nullptr;
    // The wait ends with the interruption; one that came before the thread
    // entered it is asked for again. A thread that does not end within
    // seconds (a driver whose wait ignores signals) is let go rather than
    // hang the window; it touches nothing of the port's once it returns.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!state->done && std::chrono::steady_clock::now() < giveUp) {
        lock.unlock();
        serial::ActiveLineDriver().InterruptLineWait(handle);
        lock.lock();
        state->ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->done; });
    }
    const bool done = state->done;
    lock.unlock();
    if (done) {
        state->thread.join();
        return true;
    }
    std::fprintf(stderr, "The wait for line changes did not end; it is left behind\n");
    state->thread.detach();
    return false;
}

} // namespace wire
