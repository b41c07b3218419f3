/*
 * Plays the device end of a pseudo-terminal on a thread that starts with the object: it polls the
 * master side, counts bytes into frames of five without looking at their contents, and writes an
 * answer after the latency. The mutex guards arrivals_ while the thread runs; Stop joins it, after
 * which the list can be read without the lock.
 */
#include "answering_device.h"

#include <poll.h>
#include <unistd.h>

namespace testsupport {

Bytes AnsweringDevice::DefaultAnswer()
{
    return FromHex("01 06 00 10 D6 25");
}

AnsweringDevice::AnsweringDevice(PtyDevice &device, std::chrono::microseconds latency, bool keepPace, OnFrame onFrame)
    : thread_([this, &device, latency, keepPace, onFrame = std::move(onFrame)] {
          if (keepPace)
              KeepPaceAsDevice();
          const int fd = device.MasterFd();
          std::size_t pending = 0;
          while (!stop_) {
              pollfd p{fd, POLLIN, 0};
              // The 20 ms limit lets an idle thread notice stop_.
              if (::poll(&p, 1, 20) <= 0)
                  continue;
              std::uint8_t buf[512];
              const ssize_t n = ::read(fd, buf, sizeof buf);
              if (n <= 0)
                  continue;
              const auto now = Clock::now();
              // Leftover bytes carry over to the next read: 12 bytes make two frames and leave 2
              // pending. Frames from one read share a time stamp but are answered in turn, each
              // after its own latency.
              for (pending += std::size_t(n); pending >= 5; pending -= 5) {
                  int frame;
                  {
                      std::lock_guard lock(mutex_);
                      arrivals_.push_back(now);
                      frame = int(arrivals_.size());
                  }
                  Bytes answer = DefaultAnswer();
                  if (onFrame)
                      onFrame(frame, answer);
                  std::this_thread::sleep_for(latency);
                  if (!answer.empty() && ::write(fd, answer.data(), answer.size()) == ssize_t(answer.size()))
                      ++answers_;
              }
          }
      })
{
}

AnsweringDevice::~AnsweringDevice()
{
    Stop();
}

void AnsweringDevice::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

int AnsweringDevice::Frames() const
{
    std::lock_guard lock(mutex_);
    return int(arrivals_.size());
}

} // namespace testsupport
