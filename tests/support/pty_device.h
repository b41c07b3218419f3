#pragma once
// A pseudo-terminal pair standing in for a device: the program under test
// opens SlavePath(); the test reads and writes the master side.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    const std::string &SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }
    // The test's own slave handle; -1 once closed.
    int SlaveFd() const { return slave_; }

    // Writes all bytes (waits while the pty is full).
    void Write(const Bytes &bytes);
    void Write(const std::string &bytes);
    // Writes each chunk separately with a pause between them.
    void WriteChunks(const std::vector<Bytes> &chunks, std::chrono::milliseconds pause);

    // Reads until count bytes arrived or the time-out passed.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Reads whatever arrives within the time-out, returning after the first
    // pause of `quiet` once something arrived.
    Bytes ReadSome(std::chrono::milliseconds timeout, std::chrono::milliseconds quiet = std::chrono::milliseconds(50));
    // Every byte read so far with the time its chunk arrived.
    struct Chunk {
        Clock::time_point time;
        Bytes bytes;
    };
    const std::vector<Chunk> &History() const { return history_; }

    // The device vanishes: the master side closes (the slave sees a hang-up).
    void Hangup();
    // Releases the test's own slave handle (kept open so early writes and
    // echo settings behave before the program opens the slave).
    void CloseSlave();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::vector<Chunk> history_;
};

std::string Hex(const Bytes &bytes);
Bytes FromHex(const std::string &text);

// For a thread that plays a device streaming without pause: a loaded
// machine may otherwise hold it back for 100 ms, which the console rightly
// takes for the end of a frame. Asks for real-time scheduling where the
// system grants it; returns whether it did.
bool KeepPaceAsDevice();

} // namespace testsupport
