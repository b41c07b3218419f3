#include "serial/line_driver.h"

#include <atomic>
#include <cerrno>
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

class Kernel final : public LineDriver {
public:
    Result SetModemLine(int fd, int line, bool on) override
    {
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
    LineDriver *d = active.load();
    return d ? *d : KernelLineDriver();
}

void UseLineDriver(LineDriver *driver)
{
    active = driver;
}

} // namespace serial
