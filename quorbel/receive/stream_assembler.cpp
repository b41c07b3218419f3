#include "quorbel/receive/stream_assembler.h"

#include "quorbel/protocol/frame.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace receive {

std::span<std::uint8_t> StreamAssembler::StoreArea(int count)
{
    granted_ = 0;
    if (count <= 0)
        return {};
    if (count > MaxWritePos - writePos_) {
        // Only an unfinished frame (under 255 bytes) is left: move it to the
        // start rather than drop it, or a steady stream would be parsed from
        // the middle of a frame until the next gap.
        const int unfinished = writePos_ - readPos_;
        std::memmove(buffer_.data(), buffer_.data() + readPos_, static_cast<std::size_t>(unfinished));
        std::memset(buffer_.data() + unfinished, 0, static_cast<std::size_t>(writePos_ - unfinished));
        for (int i = 0; i < chunkCount_; ++i) {
            ChunkStart &c = chunks_[static_cast<std::size_t>((chunkHead_ + i) % kChunkSlots)];
            c.pos = std::max(0, c.pos - readPos_);
        }
        readPos_ = 0;
        writePos_ = unfinished;
    }
    granted_ = std::min(count, MaxWritePos - writePos_);
    return {buffer_.data() + writePos_, static_cast<std::size_t>(granted_)};
}

void StreamAssembler::Stored(int count, ChunkTime time)
{
    count = std::min(count, granted_);
    granted_ = 0;
    if (count <= 0)
        return;
    if (chunkCount_ == kChunkSlots) // cannot happen (see chunks_); keeps the older time
        --chunkCount_;
    chunks_[static_cast<std::size_t>((chunkHead_ + chunkCount_) % kChunkSlots)] = {writePos_, time};
    ++chunkCount_;
    writePos_ += count;
    sink_.RestartTimer(RxTimer::UARTTimeout, UARTTimeoutInterval);
    timedOut_ = false;
    if (repeatAnswerPending_ && sink_.DeleteAutomatically()) {
        repeatAnswerPending_ = false;
        sink_.ClearRXFrames();
    }
    sink_.RestartTimer(RxTimer::TimeForDataTimer, TimeForDataInterval);
    ReadFrameLength();

    const int buffered = writePos_ - readPos_;
    if (buffered >= envelope_.HeadSize()) {
        if (frameLength_ < envelope_.minAnswerLength || frameLength_ > envelope_.maxAnswerLength) {
            char text[64];
            char *p = std::copy(kStatusIncorrectLengthPrefix.begin(), kStatusIncorrectLengthPrefix.end(), text);
            p = std::to_chars(p, text + sizeof text, frameLength_).ptr;
            p = std::copy(kStatusIncorrectLengthSuffix.begin(), kStatusIncorrectLengthSuffix.end(), p);
            sink_.SetStatus(std::string_view(text, static_cast<std::size_t>(p - text)));
        } else {
            sink_.SetStatus({});
        }
    }
    if (buffered < envelope_.HeadSize() || buffered < frameLength_)
        return;
    do {
        ExtractFrame();
        ReadFrameLength();
    } while (writePos_ - readPos_ >= envelope_.HeadSize() && writePos_ - readPos_ >= frameLength_);
    frameCompleted_ = true;
    sink_.SetStatus({});
    sink_.ReceivedRowsDone();
}

void StreamAssembler::Receive(const std::uint8_t *data, int count, ChunkTime time)
{
    while (count > 0) {
        const auto area = StoreArea(count);
        std::memcpy(area.data(), data, area.size());
        const int n = static_cast<int>(area.size());
        Stored(n, time);
        data += n;
        count -= n;
    }
}

ChunkTime StreamAssembler::TimeAtReadPos()
{
    // Chunks wholly behind ReadPos are done with.
    while (chunkCount_ >= 2 && chunks_[static_cast<std::size_t>((chunkHead_ + 1) % kChunkSlots)].pos <= readPos_) {
        chunkHead_ = (chunkHead_ + 1) % kChunkSlots;
        --chunkCount_;
    }
    return chunkCount_ > 0 ? chunks_[static_cast<std::size_t>(chunkHead_)].time : ChunkTime{};
}

void StreamAssembler::ExtractFrame()
{
    ReceivedFrame f{FrameKind::Complete, buffer_.data() + readPos_, writePos_ - readPos_, frameLength_, 0, false,
                    TimeAtReadPos(), envelope_.checksum};
    if (frameLength_ < envelope_.minAnswerLength) {
        f.kind = timedOut_ ? FrameKind::ShortTimeout : FrameKind::Short;
        sink_.AddReceivedRow(f);
        // Only address and length are consumed. A time-out may find a single
        // byte; the positions never pass WritePos.
        readPos_ = std::min(readPos_ + envelope_.HeadSize(), writePos_);
    } else if (timedOut_) {
        f.kind = FrameKind::Timeout;
        sink_.AddReceivedRow(f);
        readPos_ = std::min(readPos_ + frameLength_, writePos_);
    } else {
        const protocol::Verdict v =
            designed_ ? protocol::kEnvelope.Check(f.bytes, frameLength_) : envelope_.Check(f.bytes, frameLength_);
        f.crc = v.computed;
        f.crcOk = v.ok;
        sink_.AddReceivedRow(f);
        readPos_ += frameLength_;
    }
}

void StreamAssembler::UARTTimeoutTimer()
{
    sink_.StopTimer(RxTimer::UARTTimeout);
    timedOut_ = true;
    if (frameCompleted_) {
        // Bytes behind the last whole frame go without a row.
        frameCompleted_ = false;
    } else if (writePos_ > readPos_) {
        ExtractFrame();
        sink_.ReceivedRowsDone();
    }
    ResetStreamBuffer(true);
}

void StreamAssembler::TimeForDataTimerTimer()
{
    if (sink_.DeleteAutomatically() && sink_.AutoRepeat()) {
        sink_.ClearRXFrames();
        sink_.StopTimer(RxTimer::TimeForDataTimer);
    }
}

void StreamAssembler::ResetStreamBuffer(bool purgePort)
{
    if (purgePort)
        sink_.PurgePort();
    // Everything from WritePos on is zero already.
    std::memset(buffer_.data(), 0, static_cast<std::size_t>(writePos_));
    // The frame it tells of is gone with the buffer: bytes after a send are
    // an answer of their own, not the tail of an earlier frame, and an
    // answer cut short there gets its row at the silence.
    frameCompleted_ = false;
    readPos_ = 0;
    writePos_ = 0;
    chunkHead_ = 0;
    chunkCount_ = 0;
}

} // namespace receive
