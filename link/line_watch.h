#pragma once
// The port's input lines (CTS, DSR, CD, RI), watched by the kernel's
// line-change wait on a thread of their own: the wait blocks, so it cannot
// share the I/O thread's poll. The port that opens the device owns it and
// stops it before the device closes.

#include <cstdint>
#include <functional>
#include <memory>

namespace wire {

struct InputLines {
    // False: the device has no modem lines (a pseudo-terminal) or its
    // driver cannot wait for their changes; the levels mean nothing then.
    bool known = false;
    bool cts = false, dsr = false, cd = false, ri = false;
    bool operator==(const InputLines &) const = default;
};

class LineWatch {
public:
    // On the watch's thread: the lines as they are at the start and after
    // each change, or unknown once (then the watch ends).
    using Report = std::function<void(const InputLines &)>;

    LineWatch() = default;
    ~LineWatch();
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

    // Watches fd (open) until Stop.
    void Start(int fd, Report report);
    // Ends the watch; no report comes after it returns. Harmless when not
    // running. False only when its thread did not end within seconds and
    // was left behind.
    bool Stop();
    bool Running() const { return state_ != nullptr; }

    static constexpr int WatchedLines = 0x020 | 0x040 | 0x080 | 0x100; // TIOCM_CTS|CAR|RNG|DSR

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace wire
