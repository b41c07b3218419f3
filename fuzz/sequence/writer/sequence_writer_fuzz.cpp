// Makes recorded sends from bytes (composed frames, broken ones, answers of
// every status, repetitions), writes them as a sequence and reads it back:
// the reader must take it, the frames must come back the same, and the
// answers that came must pass what was written for them.
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/writer.h"

#include "quorbel/protocol/frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sequence;

namespace {

// Turns the input into a list of recorded sends, writes them with WriteSequence and reads the text
// back with ReadSequenceText, both using the same definitions. Step i of the result is then
// compared with send i, so the order and number of steps must survive. A send with a count above 1
// must come back as a repetition with limits tallied from its answers. A single send must come
// back with expectations that its own answers pass and that one answer more fails.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Names a YAML writer must quote, and a name given twice.
constexpr const char *kDefinitions = "#define READ_TEMP 0x20\n"
                                     "#define a:#b 0x21\n"
                                     "#define \"q'\\ 0x22\n"
                                     "#define T\xE9l\xE9\xFF 0x23\n"
                                     "#define 42 0x24\n"
                                     "#define [x],{y} 0x25\n"
                                     "#define ctl\x01\x7F" "x 0x26\n"
                                     "#define - 0x27\n"
                                     "#define TWICE 0x28\n"
                                     "#define TWICE 0x29\n"
                                     "#define 0x2B 0x2A\n"
                                     "#define &a 0x2C\n"
                                     "#operationcode\n"
                                     "#define OP_TEMPERATURE 0x10\n"
                                     "#define OP:#1 0x11\n"
                                     "#define OP\xC3\xA9\xE2\x80\xA8 0x12\n"
                                     "#define *x 0x13\n";

// Hands out the input byte by byte and gives zeros once it is used up, so a send begun near the
// end is still completed.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Returns exactly count bytes, padded with zeros past the end of the input.
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        std::vector<std::uint8_t> out;
        while (count-- > 0)
            out.push_back(Byte());
        return out;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Bit 0x01 of flags takes raw bytes, 1 to 255 of them. Otherwise a command is composed and sealed,
// and bit 0x02 then damages one byte of it.
std::vector<std::uint8_t> Frame(Input &in, std::uint8_t flags)
{
    if (flags & 0x01) {
        // Raw: any bytes, at most what a length byte names.
        return in.Bytes(1 + in.Byte() % 255);
    }
    const std::size_t params = in.Byte() % (protocol::MaxCommandParameters + 1);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(protocol::kEnvelope.CommandLength(int(params))));
    frame[protocol::AddressOffset] = in.Byte();
    frame[protocol::LengthOffset] = static_cast<std::uint8_t>(frame.size());
    // Codes run from 0x20 to 0x4F, so some have a name and others none. 0x2B has none, while the
    // text 0x2B is the name of 0x2A: a writer that mixes them up changes the frame.
    frame[protocol::CodeOffset] = 0x20 + in.Byte() % 0x30;
    for (std::size_t i = 0; i < params; ++i)
        frame[protocol::ParametersOffset + i] = in.Byte();
    // Sealed once the other fields are in place; the damage below has to come later to stay in the
    // frame.
    protocol::kEnvelope.Seal(frame.data());
    // The mask is 1 to 255, never 0, so the chosen byte surely changes.
    if (flags & 0x02)
        frame[in.Byte() % frame.size()] ^= static_cast<std::uint8_t>(1 + in.Byte() % 255);
    return frame;
}

// The length is drawn apart from the bytes, so the two may disagree: up to 69 bytes are kept,
// while the length can be anything from 0 to 255.
RecordedAnswer Answer(Input &in)
{
    RecordedAnswer a;
    a.kind = static_cast<AnswerKind>(in.Byte() % transmit::AnswerKindCount);
    a.bytes = in.Bytes(in.Byte() % 70);
    a.length = in.Byte();
    if (in.Byte() & 1)
        a.responseUs = std::uint32_t(in.Byte()) << 24 | std::uint32_t(in.Byte()) << 16 | in.Byte() << 8 | in.Byte();
    return a;
}

// Converts a recorded answer to the form the judge takes. Bytes beyond TxFrameSize are dropped to
// fit the fixed array, but the length stays as recorded.
SeenAnswer Seen(const RecordedAnswer &a)
{
    SeenAnswer s;
    s.kind = a.kind;
    s.stored = int(std::min<std::size_t>(a.bytes.size(), protocol::TxFrameSize));
    std::copy_n(a.bytes.begin(), s.stored, s.bytes);
    s.length = a.length;
    // All bits set means no response time, and afterMs stays unset; 12345 becomes 12.345 ms.
    if (a.responseUs != 0xFFFFFFFFu)
        s.afterMs = a.responseUs / 1000.0;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    std::vector<RecordedSend> sends;
    while (!in.Empty() && sends.size() < 64) {
        const std::uint8_t flags = in.Byte();
        RecordedSend send;
        send.bytes = Frame(in, flags);
        // Count is 2 to 257 and the period 1 to 65536 ms, so a repetition never has a count of 1
        // or a period of 0.
        if (flags & 0x04) {
            send.count = 2 + in.Byte();
            send.periodMs = 1 + (in.Byte() << 8 | in.Byte());
        }
        for (int n = in.Byte() % 8; n > 0; --n)
            send.answers.push_back(Answer(in));
        sends.push_back(std::move(send));
    }

    // Parsed once and shared by all inputs, as the text never changes.
    static const definitions::Definitions defs = definitions::ReadDefinitions(kDefinitions);
    // The file name has a colon, a hash, a control byte and a byte outside ASCII, and must come
    // back unaltered for the lookup below to find it.
    const std::string text = WriteSequence(sends, "d\xE9v: #\x01.frm", defs);
    const auto files = [](const std::string &path, std::string &) -> std::optional<std::string> {
        if (path == "rec/d\xE9v: #\x01.frm")
            return std::string(kDefinitions);
        return std::nullopt;
    };
    const ReadResult r = ReadSequenceText(text, "rec/seq.yaml", files);
    Check(r.sequence.has_value());
    Check(r.sequence->steps.size() == sends.size());
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const RecordedSend &send = sends[i];
        const Step &step = r.sequence->steps[i];
        // Built without captures: a recorded frame has to be written out in full, raw and damaged
        // ones included.
        const BuiltFrame built = BuildFrame(step.frame, {});
        Check(built.error.empty());
        Check(std::vector<std::uint8_t>(built.bytes, built.bytes + built.length) == send.bytes);
        if (send.count > 1) {
            Check(step.kind == Step::Kind::Repeat);
            Check(step.count == send.count && step.periodMs == send.periodMs);
            std::uint64_t crc = 0, timeout = 0, shortOnes = 0;
            for (const RecordedAnswer &a : send.answers) {
                crc += a.kind == AnswerKind::CrcFail;
                timeout += a.kind == AnswerKind::Timeout;
                // Both kinds of too short answer count towards one limit.
                shortOnes += a.kind == AnswerKind::TooShort || a.kind == AnswerKind::TooShortTimeout;
            }
            Check(step.limits.crcFail == crc && step.limits.timeout == timeout && step.limits.tooShort == shortOnes);
            // The minimum keeps the unsigned difference from wrapping: 10 sends with 3 answers
            // leave 7 unanswered, 2 sends with 7 answers leave 0.
            Check(step.limits.unanswered == send.count - std::min<std::uint64_t>(send.count, send.answers.size()));
            continue;
        }
        Check(step.kind == Step::Kind::Send);
        std::vector<SeenAnswer> seen;
        for (const RecordedAnswer &a : send.answers) {
            seen.push_back(Seen(a));
            // The wait covers every answer that came.
            if (seen.back().afterMs && *seen.back().afterMs <= 1800000)
                Check(step.timeoutMs >= *seen.back().afterMs);
        }
        Check(JudgeAnswers(step.expect, seen, {}, r.sequence->definitions).passed);
        // One answer too many, a copy of the last or a blank one if none came, must fail. This
        // shows that the written expectation fixes the number of answers and does not pass just
        // anything.
        seen.push_back(seen.empty() ? SeenAnswer{} : seen.back());
        Check(!JudgeAnswers(step.expect, seen, {}, r.sequence->definitions).passed);
    }
    return 0;
}
