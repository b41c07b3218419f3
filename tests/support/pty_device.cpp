/*
 * Plays the device's end of a serial line over a raw-mode pseudo-terminal, with helpers that turn
 * bytes into hex text and back. Data goes through the non-blocking master: writing and reading
 * wait in poll and give up at a deadline. Both readers append what they get, with its arrival
 * time, to one shared history. A master of -1 marks a hung-up device, for which the loops end at
 * once.
 */
#include "pty_device.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

PtyDevice::PtyDevice()
{
    char name[256] = {};
    termios raw{};
    // Raw mode keeps the terminal layer from echoing bytes or translating line ends, so binary
    // frames pass unchanged.
    cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyDevice::~PtyDevice()
{
    // Both calls do nothing for an end that is closed already, so a test may hang up earlier.
    CloseSlave();
    Hangup();
}

void PtyDevice::Write(const Bytes &bytes)
{
    std::size_t done = 0;
    // One deadline for the whole call, looked at when the pty refuses bytes; progress does not
    // extend it.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int refused = 0;
    while (done < bytes.size() && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // The pty may take part of the data; the next round goes on from there.
            done += static_cast<std::size_t>(n);
            refused = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (Clock::now() > deadline)
                throw std::runtime_error("pty write stalled");
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            // The master may call itself writable while it still refuses:
            // a writer at real-time priority must not spin on that.
            if (++refused > 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            throw std::runtime_error("pty write failed");
        }
    }
}

void PtyDevice::Write(const std::string &bytes)
{
    Write(Bytes(bytes.begin(), bytes.end()));
}

void PtyDevice::WriteChunks(const std::vector<Bytes> &chunks, std::chrono::milliseconds pause)
{
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The pause falls between chunks: three chunks get two pauses.
        if (i > 0)
            std::this_thread::sleep_for(pause);
        Write(chunks[i]);
    }
}

Bytes PtyDevice::Read(std::size_t count, std::chrono::milliseconds timeout)
{
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    std::uint8_t buf[4096];
    while (out.size() < count && master_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Under one millisecond left rounds down to 0 and counts as over; the caller then gets the
        // bytes read so far, with no exception.
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Never takes more than was asked for: with 8 of 11 bytes in hand it reads at most 3, and
        // later bytes stay in the pty for the next call.
        const std::size_t want = std::min(sizeof buf, count - out.size());
        const ssize_t n = ::read(master_, buf, want);
        if (n > 0) {
            history_.push_back({Clock::now(), Bytes(buf, buf + n)});
            out.insert(out.end(), buf, buf + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO: no slave has the pty open at the moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return out;
}

Bytes PtyDevice::ReadSome(std::chrono::milliseconds timeout, std::chrono::milliseconds quiet)
{
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    std::uint8_t buf[4096];
    while (master_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Once something has arrived, silence of the quiet time ends the read, but never past the
        // deadline: with 20 ms left and a quiet of 50, poll waits 20.
        if (!out.empty())
            left = std::min<long long>(left, quiet.count());
        pollfd p{master_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r == 0 && !out.empty())
            break;
        // Nothing yet, or an interrupted poll: the check at the top of the loop decides whether
        // time is up.
        if (r <= 0)
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            history_.push_back({Clock::now(), Bytes(buf, buf + n)});
            out.insert(out.end(), buf, buf + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // With no slave open, poll returns at once with a hang-up; the sleep keeps the loop
            // from spinning until a program opens it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return out;
}

void PtyDevice::Hangup()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void PtyDevice::CloseSlave()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

std::string Hex(const Bytes &bytes)
{
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// Any character that is not a hex digit ends the current byte, so "A1 2,B3" gives A1 02 B3. Digits
// without separators pair from the left: "123" gives 12 03.
Bytes FromHex(const std::string &text)
{
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) {
            if (digits) out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            digits = 0;
            continue;
        }
        v = v * 16 + d;
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    if (digits) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

bool KeepPaceAsDevice()
{
    sched_param param{};
    param.sched_priority = 1;
    // Priority 1 is the lowest real-time level on Linux. Without the right to it the call fails
    // and the thread keeps its normal scheduling.
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace testsupport
