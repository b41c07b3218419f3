#pragma once
// The ioctls that key a line: its modem lines, the driver's RS-485 mode and
// how far its output has gone.
// One process-wide instance answers them, the kernel's unless a test has
// put in one that records what the line would do.

#include <cstdint>
#include <pthread.h>

namespace serial {

// The driver's RS-485 direction control, as far as the console sets it.
struct Rs485State {
    bool Enabled = false;
    bool RtsOnSend = true;     // RTS level while a frame goes out
    bool RtsAfterSend = false; // and once it has gone
    std::uint32_t DelayBeforeMs = 0;
    std::uint32_t DelayAfterMs = 0;
    bool operator==(const Rs485State &) const = default;
};

class LineDriver {
public:
    enum class Result {
        Done,
        NoLine, // the device has no such line (a pseudo-terminal): nothing to switch
        Failed, // errno says why
    };
    virtual ~LineDriver() = default;
    // Raises or lowers TIOCM_RTS or TIOCM_DTR.
    virtual Result SetModemLine(int fd, int line, bool on) = 0;
    // The driver's RS-485 state; false (errno set) when it has no RS-485 mode.
    virtual bool GetRs485(int fd, Rs485State &state) = 0;
    // False (errno set) when the driver refuses it.
    virtual bool SetRs485(int fd, const Rs485State &state) = 0;
    // Bytes written that have not left the driver's output queue yet (a
    // transmitter's own FIFO is not counted); -1 when it cannot tell.
    virtual int OutputQueued(int fd);
    // Waits until what was written has left the transmitter; false (errno
    // set) on an error, EINTR included.
    virtual bool Drain(int fd);

    // The input lines now (TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RNG bits).
    virtual Result GetModemLines(int fd, int &bits);
    // Waits until one of the lines in mask changes (TIOCMIWAIT); Failed with
    // EINTR when InterruptLineWait ended it, with EIO when the device hung up.
    virtual Result WaitLineChange(int fd, int mask);
    // Ends the WaitLineChange that thread is in, if it is in one (a signal of
    // the kernel's: one that arrives before the wait is lost, so whoever
    // waits for the thread to end asks again).
    virtual void InterruptLineWait(pthread_t thread);
    // Starts (on) or ends a break on the line (TIOCSBRK, TIOCCBRK).
    virtual Result SetBreak(int fd, bool on);
};

LineDriver &KernelLineDriver();
// The one in use: the kernel's, or what UseLineDriver put in.
LineDriver &ActiveLineDriver();
// Seam for tests; nullptr puts the kernel's back. Set while no port is open.
void UseLineDriver(LineDriver *driver);

} // namespace serial
