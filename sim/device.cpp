/*
 * Turns incoming bytes into command frames and gives each one a log line and, where due, an
 * answer. Receive gathers bytes in pending_ and cuts complete frames off its front for
 * handleFrame, which checks the frame, has BuildAnswer make the reply and passes it through
 * applyFaults to the send callback. Idle discards a frame that stalls, and NextDeadline tells the
 * caller when that is due. The caller supplies the time, so nothing here reads a clock.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstdio>

namespace sim {

Bytes BuildAnswer(std::uint8_t source, std::uint8_t answerCode, const std::uint8_t *params, std::size_t count,
                  std::uint8_t operationCode, const protocol::Envelope &e)
{
    // Surplus parameters are cut off silently, so that the answer keeps within its length limit.
    count = std::min<std::size_t>(count, kMaxEcho);
    const int length = e.AnswerLength(static_cast<int>(count));
    Bytes a(static_cast<std::size_t>(length));
    a[e.addressOffset] = source;
    a[e.lengthOffset] = static_cast<std::uint8_t>(length);
    a[e.codeOffset] = answerCode;
    if (count > 0)
        std::copy_n(params, count, a.begin() + e.parametersOffset);
    a[static_cast<std::size_t>(e.OperationCodeAt(length))] = operationCode;
    // Sealing comes last because the checksum depends on the bytes set above.
    e.Seal(a.data());
    return a;
}

Bytes StreamAnswer(std::uint8_t source, std::uint64_t n, const protocol::Envelope &envelope)
{
    // A cheap mix so that lengths and contents vary from frame to frame.
    std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    x ^= x >> 29;
    std::uint8_t params[kMaxEcho];
    const std::size_t count = static_cast<std::size_t>(x % (kMaxEcho + 1));
    // The shift is at most 55, so at least 9 bits of x are left to fill the byte.
    for (std::size_t i = 0; i < count; ++i)
        params[i] = static_cast<std::uint8_t>((x >> (i % 56)) + i * 7);
    return BuildAnswer(source, 0x00, params, count, static_cast<std::uint8_t>(n), envelope);
}

std::string Hex(const std::uint8_t *data, std::size_t count)
{
    std::string s;
    s.reserve(count * 3);
    char b[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

// envelope_ is made from options_, not from the moved-from parameter; this needs options_ declared
// before envelope_ in the class.
Device::Device(Options options, Log log, Send send)
    : options_(std::move(options)), envelope_(protocol::MakeEnvelope(options_.checksum)), log_(std::move(log)),
      send_(std::move(send))
{
}

void Device::Receive(const std::uint8_t *data, std::size_t count, std::uint64_t us)
{
    if (count == 0)
        return;
    // A stale remainder has to go before the new bytes join it, or they would be read as its
    // continuation.
    Idle(us);
    pending_.insert(pending_.end(), data, data + count);
    lastByteUs_ = us;
    const auto head = static_cast<std::size_t>(envelope_.HeadSize());
    std::size_t pos = 0;
    while (pending_.size() - pos >= head) {
        const std::uint8_t length = pending_[pos + protocol::LengthOffset];
        // A length of 0 would leave pos where it is and loop forever; stepping over the head
        // guarantees progress.
        if (length < envelope_.minCommandLength) {
            log_(us, "RX " + Hex(&pending_[pos], head) + " | dropped: length byte " + std::to_string(length) +
                         " is below " + std::to_string(envelope_.minCommandLength));
            pos += head;
            continue;
        }
        if (pending_.size() - pos < length)
            break;
        handleFrame(&pending_[pos], us);
        pos += length;
    }
    // Bytes of an unfinished frame stay for the next call: after a 10-byte frame and 3 bytes of
    // another, pos is 10 and those 3 remain.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void Device::Idle(std::uint64_t us)
{
    // The subtraction is unsigned, so us must not lie before lastByteUs_: the difference would
    // wrap to a huge silence.
    if (!pending_.empty() && us - lastByteUs_ >= kSilenceUs) {
        log_(us, "RX " + Hex(pending_.data(), pending_.size()) + " | dropped: frame unfinished after 100 ms");
        pending_.clear();
    }
}

std::optional<std::uint64_t> Device::NextDeadline() const
{
    if (pending_.empty())
        return std::nullopt;
    return lastByteUs_ + kSilenceUs;
}

void Device::handleFrame(const std::uint8_t *f, std::uint64_t us)
{
    ++received_;
    const std::uint8_t length = f[protocol::LengthOffset];
    const std::uint8_t target = f[protocol::AddressOffset];
    const std::uint8_t code = f[protocol::CodeOffset];
    const std::string text = "RX " + Hex(f, length);
    // Checked before the address, because in a damaged frame the address byte itself may be wrong.
    const protocol::Verdict verdict = envelope_.Check(f, length);
    if (!verdict.ok) {
        std::uint8_t expected[protocol::kMaxChecksumWidth];
        envelope_.checksum.Put(verdict.computed, expected);
        log_(us, text + " | bad CRC (expected " + Hex(expected, static_cast<std::size_t>(envelope_.checksum.width)) +
                     "): no answer");
        return;
    }
    if (target != options_.address && target != 0xFF) {
        log_(us, text + " | for address " + Hex(&target, 1) + ": not ours");
        return;
    }
    ++commands_;
    // With skipEvery 3, commands 3, 6 and 9 stay unanswered. answered_ does not move here: with
    // skipEvery and corruptEvery both 2, commands 1 and 3 get answers 1 and 2, so command 3 gets
    // the bad one.
    if (options_.skipEvery > 0 && commands_ % static_cast<std::uint64_t>(options_.skipEvery) == 0) {
        log_(us, text + " | skipped: no answer");
        return;
    }
    Bytes answer;
    if (options_.knownCodes && !options_.knownCodes->count(code)) {
        log_(us, text + " | command " + Hex(&code, 1) + " unknown: answer code 01");
        answer = BuildAnswer(options_.address, 0x01, nullptr, 0, code, envelope_);
    } else {
        const auto params = static_cast<std::size_t>(envelope_.CommandParameters(length));
        log_(us, text + " | command " + Hex(&code, 1) + ", " + std::to_string(params) + " parameter bytes");
        answer = BuildAnswer(options_.address, 0x00, f + protocol::ParametersOffset, params, code, envelope_);
    }
    // Raised before applyFaults, which therefore sees the first answer as number 1.
    ++answered_;
    send_(us, applyFaults(std::move(answer)));
}

Bytes Device::applyFaults(Bytes answer)
{
    auto due = [this](int every) { return every > 0 && answered_ % static_cast<std::uint64_t>(every) == 0; };
    // Returns at once, so an answer due for several faults gets this one alone.
    if (due(options_.shortEvery)) {
        // Address and a length byte that counts just them: one "Too short"
        // row and nothing left over.
        answer.resize(static_cast<std::size_t>(envelope_.HeadSize()));
        answer[protocol::LengthOffset] = static_cast<std::uint8_t>(answer.size());
        return answer;
    }
    if (due(options_.truncateEvery))
        answer.resize(answer.size() - static_cast<std::size_t>(envelope_.checksum.width)); // the CRC never comes
    if (due(options_.corruptEvery))
        answer.back() ^= 0xFF;
    return answer;
}

} // namespace sim
