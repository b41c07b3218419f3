#pragma once
// A serial driver's line ioctls without the hardware: it records when RTS
// and DTR would switch, when a break would begin and end, and what RS-485
// state the driver would be given, and can have modem lines or an RS-485
// mode, or refuse one; its output can be held until the device has read it.
// The test sets the input lines (CTS, DSR, CD, RI), and a line-change wait
// returns when they change, as the kernel's does.

#include "serial/clock.h"
#include "serial/line_driver.h"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class FakeLineDriver final : public serial::LineDriver {
public:
    struct LineChange {
        std::int64_t monoUs; // as serial/clock.h stamps
        int line;            // TIOCM_RTS, TIOCM_DTR or BreakLine
        bool on;
    };
    // A break's beginning (on) and end among the changes.
    static constexpr int BreakLine = -1;

    // What the fake driver is.
    bool HasModemLines = true;
    // Whether its input lines can be read and waited for (SetInputLines);
    // without, the port's line watch ends at once, as on a device without
    // lines. Set before the port opens.
    bool HasInputLines = false;
    bool HasRs485 = false;
    int RefuseRs485With = 0; // errno a set answers with; 0: taken
    serial::Rs485State Found;
    // Called at every modem line change asked for, before it is made, on
    // the thread that asks (the port's thread for a send's RTS).
    std::function<void(int line, bool on)> OnLineChange;
    // Bytes sent that the device has not read yet, as the test counts them:
    // output counts as queued, and a drain waits, until the device has read
    // it, as a slow transmitter holds them. Empty: as the kernel has it.
    // Set before the port opens.
    std::function<int()> Unread;

    FakeLineDriver() { serial::UseLineDriver(this); }
    ~FakeLineDriver() override { serial::UseLineDriver(nullptr); }

    Result SetModemLine(int, int line, bool on) override
    {
        if (OnLineChange)
            OnLineChange(line, on);
        if (!HasModemLines)
            return Result::NoLine;
        std::lock_guard lock(mutex_);
        changes_.push_back({nowUs(), line, on});
        return Result::Done;
    }
    bool GetRs485(int, serial::Rs485State &state) override
    {
        if (!HasRs485) {
            errno = ENOTTY;
            return false;
        }
        std::lock_guard lock(mutex_);
        state = current_ ? *current_ : Found;
        return true;
    }
    bool SetRs485(int, const serial::Rs485State &state) override
    {
        if (!HasRs485 || RefuseRs485With) {
            errno = HasRs485 ? RefuseRs485With : ENOTTY;
            return false;
        }
        std::lock_guard lock(mutex_);
        sets_.push_back(state);
        current_ = state;
        return true;
    }

    int OutputQueued(int fd) override
    {
        return Unread ? Unread() : LineDriver::OutputQueued(fd);
    }
    bool Drain(int fd) override
    {
        if (!Unread)
            return LineDriver::Drain(fd);
        // A device that stopped reading holds it no longer than this.
        for (int ms = 0; ms < 5000 && OutputQueued(fd) > 0; ++ms)
            ::usleep(1000);
        return true;
    }

    Result SetBreak(int, bool on) override
    {
        if (!HasModemLines)
            return Result::NoLine;
        std::lock_guard lock(mutex_);
        changes_.push_back({nowUs(), BreakLine, on});
        return Result::Done;
    }

    // The input lines the device shows (TIOCM_CTS, TIOCM_DSR, TIOCM_CAR,
    // TIOCM_RNG); a waiting line-change wait returns.
    void SetInputLines(int bits)
    {
        std::lock_guard lock(mutex_);
        input_ = bits;
        ++inputChanges_;
        wakeWait_.notify_all();
    }
    Result GetModemLines(int, int &bits) override
    {
        if (!HasModemLines || !HasInputLines)
            return Result::NoLine;
        std::lock_guard lock(mutex_);
        bits = input_;
        return Result::Done;
    }
    Result WaitLineChange(int, int) override
    {
        if (!HasModemLines || !HasInputLines)
            return Result::NoLine;
        std::unique_lock lock(mutex_);
        const std::uint64_t seen = inputChanges_;
        ++waits_;
        wakeWait_.wait(lock, [&] { return inputChanges_ != seen || interrupted_; });
        if (interrupted_) {
            interrupted_ = false;
            errno = EINTR;
            return Result::Failed;
        }
        return Result::Done;
    }
    void InterruptLineWait(pthread_t) override
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        wakeWait_.notify_all();
    }
    // Line-change waits begun so far.
    std::uint64_t Waits() const
    {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    // Every change in the order asked for.
    std::vector<LineChange> AllChanges() const
    {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<LineChange> Changes(int line) const
    {
        std::lock_guard lock(mutex_);
        std::vector<LineChange> of;
        for (const LineChange &c : changes_)
            if (c.line == line)
                of.push_back(c);
        return of;
    }
    std::vector<serial::Rs485State> Rs485Sets() const
    {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    void Forget()
    {
        std::lock_guard lock(mutex_);
        changes_.clear();
        sets_.clear();
    }

private:
    static std::int64_t nowUs() { return serial::MonotonicUs(); }
    mutable std::mutex mutex_;
    std::vector<LineChange> changes_;
    std::vector<serial::Rs485State> sets_;
    std::optional<serial::Rs485State> current_;
    std::condition_variable wakeWait_;
    int input_ = 0;
    std::uint64_t inputChanges_ = 0;
    std::uint64_t waits_ = 0;
    bool interrupted_ = false;
};

} // namespace testsupport
