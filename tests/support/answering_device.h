#pragma once
// A device that answers every command frame (five bytes) after a fixed
// latency, on its own thread, noting when each frame came.

#include "pty_device.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class AnsweringDevice {
public:
    using Clock = std::chrono::steady_clock;
    // The answer every frame gets: source 01, answer code 00, operation 10.
    static Bytes DefaultAnswer();
    // Called on the device's thread the moment frame number `frame` (from
    // 1) has been read, before the latency; it may change that frame's
    // answer (cut it short, leave it out).
    using OnFrame = std::function<void(int frame, Bytes &answer)>;

    AnsweringDevice(PtyDevice &device, std::chrono::microseconds latency, bool keepPace = false, OnFrame onFrame = {});
    ~AnsweringDevice();
    AnsweringDevice(const AnsweringDevice &) = delete;
    AnsweringDevice &operator=(const AnsweringDevice &) = delete;

    void Stop();
    // Answers written whole.
    int Answers() const { return answers_; }
    // Frames read so far.
    int Frames() const;
    // Call after Stop.
    const std::vector<Clock::time_point> &Arrivals() const { return arrivals_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

} // namespace testsupport
