#pragma once
// The simulated device's behaviour, without any I/O: command frames in,
// answer frames and log lines out. Times are monotonic microseconds.

#include "quorbel/protocol/frame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

struct Options {
    std::uint8_t address = 0x01;
    // Command codes the device knows; empty optional: every code is known.
    std::optional<std::set<std::uint8_t>> knownCodes;
    int corruptEvery = 0;  // every Nth answer carries a bad CRC
    int truncateEvery = 0; // every Nth answer stops early (the console times out)
    int shortEvery = 0;    // every Nth answer has a length byte below an answer's least (6)
    int skipEvery = 0;     // every Nth command of ours gets no answer (not counted as an answer)
    // What commands are checked and answers sealed with: the definition
    // file's choice, the designed one by default.
    protocol::Checksum checksum = protocol::kDefaultChecksum;
};

constexpr std::uint64_t kSilenceUs = 100000; // a frame left unfinished this long is dropped
constexpr int kMaxEcho = protocol::MaxAnswerParameters; // keeps an answer within its limit (58: 64 bytes)

// An answer frame: source, length, answer code, parameters, operation code, CRC.
Bytes BuildAnswer(std::uint8_t source, std::uint8_t answerCode, const std::uint8_t *params, std::size_t count,
                  std::uint8_t operationCode, const protocol::Envelope &envelope = protocol::kEnvelope);
// A valid answer of mixed length (6 to 64 with the designed checksum) for
// the flood, different for each n.
Bytes StreamAnswer(std::uint8_t source, std::uint64_t n, const protocol::Envelope &envelope = protocol::kEnvelope);
std::string Hex(const std::uint8_t *data, std::size_t count);

class Device {
public:
    using Log = std::function<void(std::uint64_t us, const std::string &line)>;
    using Send = std::function<void(std::uint64_t us, const Bytes &answer)>;

    Device(Options options, Log log, Send send);

    // Bytes arrived at time `us`.
    void Receive(const std::uint8_t *data, std::size_t count, std::uint64_t us);
    // Time passed without bytes; drops an unfinished frame after the silence.
    void Idle(std::uint64_t us);
    // When Idle should be called next, if a frame is unfinished.
    std::optional<std::uint64_t> NextDeadline() const;
    // The line went away: an unfinished frame cannot be completed on the next one.
    void DropUnfinished() { pending_.clear(); }

    std::uint64_t FramesReceived() const { return received_; }
    std::uint64_t AnswersSent() const { return answered_; }

private:
    void handleFrame(const std::uint8_t *frame, std::uint64_t us);
    Bytes applyFaults(Bytes answer);

    Options options_;
    protocol::Envelope envelope_;
    Log log_;
    Send send_;
    Bytes pending_;
    std::uint64_t lastByteUs_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t answered_ = 0;
    std::uint64_t commands_ = 0; // commands of ours with a good CRC
};

} // namespace sim
