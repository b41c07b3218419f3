/*
 * Carries out line operations with ioctls, termios and one signal, and reports most of them as
 * Done, NoLine or Failed. The base class implements the queue, drain, line reading, waiting and
 * break calls, so a replacement driver inherits working versions and must supply only modem line
 * switching and RS-485. Callers get the driver through one atomic pointer, where null stands for
 * the kernel's instance.
 */
#include "serial/line_driver.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace serial {

int LineDriver::OutputQueued(int fd)
{
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

bool LineDriver::Drain(int fd)
{
    return ::tcdrain(fd) == 0;
}

namespace {

// Reads errno, so it must be given the ioctl's result directly, with no other call in between.
LineDriver::Result ResultOf(int r)
{
    if (r == 0)
        return LineDriver::Result::Done;
    return errno == ENOTTY || errno == EINVAL ? LineDriver::Result::NoLine : LineDriver::Result::Failed;
}

// The signal that ends a line-change wait: caught by a handler that does
// nothing, so that the wait returns EINTR (an ignored signal would not end
// it). SIGURG is otherwise ignored by default and unused here.
constexpr int kLineWaitSignal = SIGURG;

void NoteLineWaitSignal(int)
{
}

void CatchLineWaitSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = NoteLineWaitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the wait must return
        ::sigaction(kLineWaitSignal, &sa, nullptr);
    });
}

} // namespace

LineDriver::Result LineDriver::GetModemLines(int fd, int &bits)
{
    // Cleared first so that a failed call does not leave the caller's old bits standing.
    bits = 0;
    return ResultOf(::ioctl(fd, TIOCMGET, &bits));
}

LineDriver::Result LineDriver::WaitLineChange(int fd, int mask)
{
    // TIOCMIWAIT takes the mask itself, not a pointer to it as TIOCMGET does.
    return ResultOf(::ioctl(fd, TIOCMIWAIT, mask));
}

void LineDriver::InterruptLineWait(pthread_t thread)
{
    // The handler has to be in place before the signal goes out, or SIGURG would be ignored and
    // the wait go on. The thread must not have been joined yet.
    CatchLineWaitSignal();
    ::pthread_kill(thread, kLineWaitSignal);
}

LineDriver::Result LineDriver::SetBreak(int fd, bool on)
{
    return ResultOf(::ioctl(fd, on ? TIOCSBRK : TIOCCBRK));
}

namespace {

class Kernel final : public LineDriver {
public:
    Result SetModemLine(int fd, int line, bool on) override
    {
        // TIOCMBIS and TIOCMBIC touch only the bits given, so switching RTS leaves DTR alone.
        if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
            return Result::Done;
        return errno == ENOTTY || errno == EINVAL ? Result::NoLine : Result::Failed;
    }

    bool GetRs485(int fd, Rs485State &state) override
    {
        serial_rs485 rs{};
        if (::ioctl(fd, TIOCGRS485, &rs) != 0)
            return false;
        state.Enabled = rs.flags & SER_RS485_ENABLED;
        state.RtsOnSend = rs.flags & SER_RS485_RTS_ON_SEND;
        state.RtsAfterSend = rs.flags & SER_RS485_RTS_AFTER_SEND;
        state.DelayBeforeMs = rs.delay_rts_before_send;
        state.DelayAfterMs = rs.delay_rts_after_send;
        return true;
    }

    bool SetRs485(int fd, const Rs485State &state) override
    {
        // What the console does not choose (receiving while sending, bus
        // termination, addressing) stays as the driver has it.
        serial_rs485 rs{};
        if (::ioctl(fd, TIOCGRS485, &rs) != 0)
            return false;
        const std::uint32_t mine = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
        // Clearing the three bits first lets a false in state switch off what the driver had on.
        rs.flags &= ~mine;
        if (state.Enabled)
            rs.flags |= SER_RS485_ENABLED;
        if (state.RtsOnSend)
            rs.flags |= SER_RS485_RTS_ON_SEND;
        if (state.RtsAfterSend)
            rs.flags |= SER_RS485_RTS_AFTER_SEND;
        rs.delay_rts_before_send = state.DelayBeforeMs;
        rs.delay_rts_after_send = state.DelayAfterMs;
        return ::ioctl(fd, TIOCSRS485, &rs) == 0;
    }
};

std::atomic<LineDriver *> active{nullptr};

} // namespace

LineDriver &KernelLineDriver()
{
    static Kernel kernel;
    return kernel;
}

LineDriver &ActiveLineDriver()
{
    // Loaded once, so the pointer tested is the pointer used even if another thread swaps it.
    LineDriver *d = active.load();
    return d ? *d : KernelLineDriver();
}

void UseLineDriver(LineDriver *driver)
{
    // Only the pointer is kept: the caller owns the driver and must keep it alive while it is in
    // use.
    active = driver;
}

} // namespace serial
