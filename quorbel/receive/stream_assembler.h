#pragma once
// Cuts answer frames out of the received byte stream. Plain C++: the window
// owns the timers and the port and is told "bytes arrived", "100 ms passed"
// and "500 ms passed"; it answers through ReceiveSink.

#include "quorbel/protocol/frame.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace receive {

enum class FrameKind : std::uint8_t { Complete, Timeout, Short, ShortTimeout };

// When a chunk of bytes was read from the port: the wall clock (microseconds
// since 1970 UTC) for what is shown and logged, the monotonic clock for
// response times. Zero: not known.
struct ChunkTime {
    std::int64_t wallUs = 0;
    std::int64_t monoUs = 0;
};

// One frame taken out of the stream, handed over for exactly one row. The
// bytes stay in the stream: they are valid only during the sink call.
struct ReceivedFrame {
    FrameKind kind;
    // Position 0 is the source address. Positions 0 to 255 may be read; those
    // not received read as zero.
    const std::uint8_t *bytes;
    int buffered; // bytes in the stream from this frame on, when taken out
    int length;   // the length byte as last read (0 when it never came)
    protocol::ChecksumValue crc = 0; // Complete only: computed over the frame up to its checksum
    bool crcOk = false;           // Complete only
    ChunkTime time;               // of the chunk that brought the frame's first byte
    // Width and byte order of the checksum the frame was cut and checked with.
    protocol::ChecksumLayout checksum = protocol::kDefaultChecksum;

    std::uint8_t Byte(int i) const { return bytes[i]; }
};

enum class RxTimer { UARTTimeout, TimeForDataTimer };

// What the assembler needs from the main window.
class ReceiveSink {
public:
    virtual void AddReceivedRow(const ReceivedFrame &frame) = 0;
    // End of a receive event or time-out flush that added at least one row:
    // the place to show a batch of rows at once.
    virtual void ReceivedRowsDone() {}
    virtual void ClearRXFrames() = 0;
    // Replaces the whole status line.
    virtual void SetStatus(std::string_view text) = 0;
    // Set the interval, stop, start: the full interval runs from now.
    virtual void RestartTimer(RxTimer timer, int intervalMs) = 0;
    virtual void StopTimer(RxTimer timer) = 0;
    // Discards the port's receive and transmit queues; may throw.
    virtual void PurgePort() = 0;
    // "Delete automatically" and "Auto repeat" checked.
    virtual bool DeleteAutomatically() const = 0;
    virtual bool AutoRepeat() const = 0;

protected:
    ~ReceiveSink() = default;
};

inline constexpr std::string_view kStatusStreamExceed = "Warning: stream buffer exceed, reset buffer";
inline constexpr std::string_view kStatusIncorrectLengthPrefix = "Warning: incorrect frame length (";
inline constexpr std::string_view kStatusIncorrectLengthSuffix = " bytes)";

class StreamAssembler {
public:
    static constexpr int StreamBufferSize = 64000;
    // After every store WritePos is at most this.
    static constexpr int MaxWritePos = StreamBufferSize - 1;
    static constexpr int UARTTimeoutInterval = 100;  // ms
    static constexpr int TimeForDataInterval = 500;  // ms

    explicit StreamAssembler(ReceiveSink &sink) : sink_(sink) {}

    // The checksum that frames from now on are cut (its width ends them)
    // and checked with; the designed one until told otherwise. An
    // unfinished frame in the stream is finished with the new one.
    void SetChecksum(const protocol::Checksum &checksum)
    {
        envelope_ = protocol::MakeEnvelope(checksum);
        designed_ = checksum.SameAs(protocol::kDefaultChecksum) && checksum.compute == protocol::kDefaultChecksum.compute;
    }
    const protocol::Envelope &Envelope() const { return envelope_; }
    StreamAssembler(const StreamAssembler &) = delete;
    StreamAssembler &operator=(const StreamAssembler &) = delete;

    // Receive event, in two halves so that the port is read straight into the
    // stream. StoreArea(count) makes room (an unfinished frame is moved to the
    // start when the chunk would not fit behind it) and returns where up to
    // min(count, its size) bytes go; read into it, then call Stored(n) with
    // the number actually read. One store takes at most what fits; call again
    // for the rest of a larger queue. Stored(0) does nothing. `time` is when
    // the chunk was read; each frame carries that of its first byte.
    std::span<std::uint8_t> StoreArea(int count);
    void Stored(int count, ChunkTime time = {});

    // The same for bytes already in memory; any count, stored in as many
    // stores as needed.
    void Receive(const std::uint8_t *data, int count, ChunkTime time = {});

    // Expiry of UARTTimeout (100 ms without a receive event).
    void UARTTimeoutTimer();
    // Expiry of TimeForDataTimer (500 ms after the last receive event).
    void TimeForDataTimerTimer();
    // Empties the stream; with purgePort the port's queues first (if that
    // throws, the stream is left as it was).
    void ResetStreamBuffer(bool purgePort);

    int ReadPos() const { return readPos_; }
    int WritePos() const { return writePos_; }
    int FrameLength() const { return frameLength_; }
    bool TimedOut() const { return timedOut_; }
    bool FrameCompleted() const { return frameCompleted_; }
    bool RepeatAnswerPending() const { return repeatAnswerPending_; }
    // Set by the auto-repeat tick after each frame it sends.
    void SetRepeatAnswerPending(bool pending) { repeatAnswerPending_ = pending; }

    // The whole stream, the zero tail included (for checks).
    std::span<const std::uint8_t> StreamBuffer() const { return {buffer_.data(), buffer_.size()}; }

private:
    void ExtractFrame();
    void ReadFrameLength() { frameLength_ = buffer_[static_cast<std::size_t>(readPos_ + protocol::LengthOffset)]; }
    // The time of the chunk that holds ReadPos.
    ChunkTime TimeAtReadPos();

    // Where each chunk of the unparsed part of the stream starts and when it
    // was read. Only an unfinished frame (under 256 bytes) stays unparsed
    // between stores, so a few hundred entries always suffice.
    struct ChunkStart {
        int pos;
        ChunkTime time;
    };
    static constexpr int kChunkSlots = 512;
    std::array<ChunkStart, kChunkSlots> chunks_{};
    int chunkHead_ = 0;  // oldest entry
    int chunkCount_ = 0;

    ReceiveSink &sink_;
    protocol::Envelope envelope_ = protocol::kEnvelope;
    // envelope_ is the designed one: its check is known when compiling,
    // which keeps the receive path of the designed checksum as fast as it was.
    bool designed_ = true;
    int readPos_ = 0;
    int writePos_ = 0;
    int frameLength_ = 0;
    int granted_ = 0; // size of the last StoreArea
    bool timedOut_ = false;
    bool frameCompleted_ = false;
    bool repeatAnswerPending_ = false;
    // The stream plus a tail that is never written, so that a frame near the
    // end can be read in place up to 255 positions on and reads zero there.
    alignas(64) std::array<std::uint8_t, StreamBufferSize + 256> buffer_{};
};

} // namespace receive
