// Recorded sends written as a sequence and read back: the same frames go
// out, and the answers that came pass the expectations written for them.
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/writer.h"

#include "quorbel/protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace sequence;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Names a YAML writer must quote: a key-like colon, a comment sign, quotes,
// a backslash, a control byte, 8-bit bytes, a number, a flow sign.
constexpr const char *kDefinitions = "#define READ_TEMP 0x20\n"
                                     "#define a:#b 0x21\n"
                                     "#define \"q'\\ 0x22\n"
                                     "#define T\xE9l\xE9\xFF 0x23\n"
                                     "#define 42 0x24\n"
                                     "#define [x],{y} 0x25\n"
                                     "#define ctl\x01" "x 0x26\n"
                                     "#define - 0x27\n"
                                     "#define TWICE 0x28\n"
                                     "#define TWICE 0x29\n"
                                     "#define 0x2B 0x2A\n"
                                     "#operationcode\n"
                                     "#define OP_TEMPERATURE 0x10\n"
                                     "#define OP:#1 0x11\n"
                                     "#define OP\xC3\xA9 0x12\n";

// Builds the bytes a well-formed command has on the line, apart from BuildFrame, so the two can be
// compared. The parameters must leave the total within the one length byte: 250 of them plus 5
// other bytes give 255, the most it holds.
Bytes Composed(std::uint8_t address, std::uint8_t code, const Bytes &params)
{
    Bytes frame(static_cast<std::size_t>(protocol::kEnvelope.CommandLength(static_cast<int>(params.size()))));
    frame[protocol::AddressOffset] = address;
    frame[protocol::LengthOffset] = static_cast<std::uint8_t>(frame.size());
    frame[protocol::CodeOffset] = code;
    std::copy(params.begin(), params.end(), frame.begin() + protocol::ParametersOffset);
    // Sealing comes last, since the checksum covers the fields written above.
    protocol::kEnvelope.Seal(frame.data());
    return frame;
}

// Builds a complete answer, with zero where a command has its code and the operation code after
// the parameters. It suits the two CRC statuses; answers that broke off come from Cut.
RecordedAnswer Answer(AnswerKind kind, std::uint8_t address, std::uint8_t op, const Bytes &params,
                      std::uint32_t responseUs = 1500)
{
    RecordedAnswer a;
    a.kind = kind;
    a.bytes.resize(static_cast<std::size_t>(protocol::kEnvelope.AnswerLength(static_cast<int>(params.size()))));
    a.length = static_cast<int>(a.bytes.size());
    a.bytes[protocol::AddressOffset] = address;
    a.bytes[protocol::LengthOffset] = static_cast<std::uint8_t>(a.length);
    a.bytes[protocol::CodeOffset] = 0x00;
    std::copy(params.begin(), params.end(), a.bytes.begin() + protocol::ParametersOffset);
    a.bytes[static_cast<std::size_t>(protocol::kEnvelope.OperationCodeAt(a.length))] = op;
    protocol::kEnvelope.Seal(a.bytes.data());
    // The byte is flipped after sealing, otherwise Seal would put the right checksum back.
    if (kind == AnswerKind::CrcFail)
        a.bytes.back() ^= 0xFF;
    a.responseUs = responseUs;
    return a;
}

// What came, cut short: a status with only the first bytes.
RecordedAnswer Cut(AnswerKind kind, const Bytes &bytes, int length)
{
    RecordedAnswer a;
    a.kind = kind;
    a.bytes = bytes;
    a.length = length;
    return a;
}

// Turns a recorded answer into the form JudgeAnswers takes, as if it had just arrived. The copy is
// capped at the frame size. A response time of 0xFFFFFFFF means none was measured and leaves
// afterMs unset; 1500 µs becomes 1.5 ms.
SeenAnswer Seen(const RecordedAnswer &a)
{
    SeenAnswer s;
    s.kind = a.kind;
    s.stored = static_cast<int>(std::min<std::size_t>(a.bytes.size(), protocol::TxFrameSize));
    std::copy_n(a.bytes.begin(), s.stored, s.bytes);
    s.length = a.length;
    if (a.responseUs != 0xFFFFFFFFu)
        s.afterMs = a.responseUs / 1000.0;
    return s;
}

struct Case {
    const char *what;
    std::vector<RecordedSend> sends;
    const char *inText = nullptr; // the file holds this
};

// GoogleTest finds this by its name and argument type, and prints the case's title instead of its
// raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// A count above 1 makes the send a repetition, which the test checks by its limits and not answer
// by answer.
RecordedSend Send(Bytes bytes, std::vector<RecordedAnswer> answers, std::uint64_t count = 1, int periodMs = 0)
{
    return {std::move(bytes), count, periodMs, std::move(answers)};
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

// Each case is written to YAML, read back, and every step is rebuilt into a frame that must equal
// the recorded bytes. The recorded answers are then judged by the expectations that were written
// for them, and altered answers must fail, so expectations that are too loose are caught as well.
TEST_P(RoundTrip, SameSendsAndTheirAnswersPass)
{
    const definitions::Definitions defs = definitions::ReadDefinitions(kDefinitions);
    const std::vector<RecordedSend> &sends = GetParam().sends;
    // The file name itself needs quoting: it holds an 8-bit byte, a colon before a space and a
    // comment sign.
    const std::string text = WriteSequence(sends, "d\xE9vice: #1.frm", defs);
    if (GetParam().inText)
        EXPECT_NE(text.find(GetParam().inText), std::string::npos) << text;

    // Stands in for the disk. The name in the text is relative to the sequence file, so the reader
    // must ask for it under dir/. A name damaged by quoting ends in the error branch and fails the
    // read.
    const auto files = [](const std::string &path, std::string &why) -> std::optional<std::string> {
        if (path == "dir/d\xE9vice: #1.frm")
            return std::string(kDefinitions);
        why = "not here: " + path;
        return std::nullopt;
    };
    const ReadResult r = ReadSequenceText(text, "dir/rec.yaml", files);
    ASSERT_TRUE(r.sequence) << r.error.Text() << "\n" << text;
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(r.sequence->steps.size(), sends.size()) << text;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const RecordedSend &send = sends[i];
        const Step &step = r.sequence->steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + "\n" + text);
        const BuiltFrame built = BuildFrame(step.frame, {});
        ASSERT_EQ(built.error, "");
        EXPECT_EQ(Bytes(built.bytes, built.bytes + built.length), send.bytes);
        if (send.count > 1) {
            ASSERT_EQ(step.kind, Step::Kind::Repeat);
            EXPECT_EQ(step.count, send.count);
            EXPECT_EQ(step.periodMs, send.periodMs);
            // A repetition keeps totals instead of single answers. The limits must equal what was
            // recorded, so the same run would just pass; both short kinds count towards one limit.
            std::uint64_t crc = 0, timeout = 0, shortOnes = 0;
            for (const RecordedAnswer &a : send.answers) {
                crc += a.kind == AnswerKind::CrcFail;
                timeout += a.kind == AnswerKind::Timeout;
                shortOnes += a.kind == AnswerKind::TooShort || a.kind == AnswerKind::TooShortTimeout;
            }
            EXPECT_EQ(step.limits.crcFail, crc);
            EXPECT_EQ(step.limits.timeout, timeout);
            EXPECT_EQ(step.limits.tooShort, shortOnes);
            // Ten sends with four answers leave 6 unanswered. The minimum keeps the unsigned
            // subtraction from wrapping when more answers than sends were recorded.
            EXPECT_EQ(step.limits.unanswered, send.count - std::min<std::uint64_t>(send.count, send.answers.size()));
            continue;
        }
        ASSERT_EQ(step.kind, Step::Kind::Send);
        std::vector<SeenAnswer> seen;
        for (const RecordedAnswer &a : send.answers)
            seen.push_back(Seen(a));
        // Uses the definitions that were read back, since an expectation may give an operation by
        // its name.
        const Verdict v = JudgeAnswers(step.expect, seen, {}, r.sequence->definitions);
        EXPECT_TRUE(v.passed) << v.expected << " / " << v.received;
        // Each answer is pinned down: another one would fail.
        if (!seen.empty() && seen[0].kind == AnswerKind::CrcOk) {
            std::vector<SeenAnswer> other = seen;
            // Flips one bit after the header. With parameters this changes the first of them;
            // without any, the operation code stands there, so 0x10 becomes 0x11. The kind stays
            // CRC OK, so the failure must come from the content and not from the status.
            other[0].bytes[protocol::ParametersOffset] ^= 0x01;
            EXPECT_FALSE(JudgeAnswers(step.expect, other, {}, r.sequence->definitions).passed);
        }
        if (!seen.empty()) {
            std::vector<SeenAnswer> other = seen;
            // The bytes stay and the status changes, so the written status must be judged too.
            other[0].kind = other[0].kind == AnswerKind::Timeout ? AnswerKind::CrcOk : AnswerKind::Timeout;
            EXPECT_FALSE(JudgeAnswers(step.expect, other, {}, r.sequence->definitions).passed);
        }
        // One answer more than recorded must fail. For a send without answers this shows that the
        // step asks for silence, as the extra one comes after 1.5 ms.
        seen.push_back(Seen(Answer(AnswerKind::CrcOk, 0x01, 0x10, {})));
        EXPECT_FALSE(JudgeAnswers(step.expect, seen, {}, r.sequence->definitions).passed);
    }
}

// A repeatable pattern in which neighbouring bytes differ, so a shifted or lost byte shows. Values
// wrap at 256: index 37 gives 259, stored as 3.
Bytes Params(int count)
{
    Bytes out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    return out;
}

// Takes a copy and changes its last byte. XOR with a value other than zero cannot leave the byte
// as it was, so the checksum is sure to be wrong.
Bytes WrongCrc(Bytes frame)
{
    frame.back() ^= 0x5A;
    return frame;
}

// The text in each case pins the spelling, which the round trip alone would not show. An answer
// after 2600 ms gives a timeout of 5200, twice as long. A frame with a wrong checksum or length
// cannot be composed from its fields, so it must be written as send-raw to go out unchanged. The
// empty case has no steps to compare and rests on its text and the step count.
INSTANTIATE_TEST_SUITE_P(
    Writer, RoundTrip,
    ::testing::Values(
        Case{"nothing sent", {}, "steps: []"},
        Case{"a send by name with its answer",
             {Send(Composed(0x01, 0x20, {0x01}), {Answer(AnswerKind::CrcOk, 0x01, 0x10, {0x00, 0xD7})})},
             "send: \"READ_TEMP\""},
        Case{"odd command names",
             {Send(Composed(0x02, 0x21, {}), {}), Send(Composed(0x02, 0x22, {}), {}),
              Send(Composed(0x02, 0x23, {}), {}), Send(Composed(0x02, 0x24, {}), {}),
              Send(Composed(0x02, 0x25, {}), {}), Send(Composed(0x02, 0x26, {}), {}),
              Send(Composed(0x02, 0x27, {}), {})},
             "send: \"ctl\\x01x\""},
        // The second TWICE would read back as the first one's code.
        Case{"a name the file gives twice", {Send(Composed(0x03, 0x29, {}), {})}, "send: 0x29"},
        // The reader takes names first; the code is spelled past the name.
        Case{"a code spelled as a name of the file", {Send(Composed(0x03, 0x2B, {}), {}), Send(Composed(0x03, 0x2A, {}), {})},
             "send: 0x2b"},
        Case{"a code the file does not name", {Send(Composed(0xFF, 0x99, Params(250)), {})}, "send: 0x99"},
        Case{"odd operation names and every status",
             {Send(Composed(0x01, 0x20, {}),
                   {Answer(AnswerKind::CrcOk, 0x01, 0x11, {0x41}), Answer(AnswerKind::CrcOk, 0x01, 0x12, {}),
                    Answer(AnswerKind::CrcFail, 0x05, 0x10, {0x01, 0x02}),
                    Answer(AnswerKind::CrcOk, 0x07, 0x77, Params(58)),
                    Cut(AnswerKind::Timeout, {0x01, 0x08, 0x00, 0x41}, 8),
                    Cut(AnswerKind::TooShort, {0x01, 0x03}, 3), Cut(AnswerKind::TooShortTimeout, {0x01}, 0),
                    Cut(AnswerKind::TooShortTimeout, {}, 0)})},
             "operation: \"OP:#1\""},
        Case{"a late answer is waited for",
             {Send(Composed(0x01, 0x20, {}), {Answer(AnswerKind::CrcOk, 0x01, 0x10, {}, 2600000)})},
             "timeout: 5200"},
        Case{"broken frames are sent raw",
             {Send(WrongCrc(Composed(0x01, 0x20, {0x01})), {}), Send({0x01, 0x05, 0x20}, {}),
              Send([] {
                   // Seven bytes sealed with their true length, then relabelled as 9, so both the
                   // length and the checksum disagree with the frame.
                   Bytes b = Composed(0x01, 0x20, {0x01, 0x02});
                   b[protocol::LengthOffset] = 9;
                   return b;
               }(),
                   {}),
              Send(WrongCrc(Composed(0x01, 0x20, Params(250))), {})},
             "send-raw: \"01 05 20\""},
        Case{"repetitions with what they met",
             {Send(Composed(0x01, 0x20, {0x01}),
                   {Answer(AnswerKind::CrcOk, 0x01, 0x10, {}), Answer(AnswerKind::CrcFail, 0x01, 0x10, {}),
                    Cut(AnswerKind::Timeout, {0x01, 0x08}, 8), Cut(AnswerKind::TooShort, {0x01}, 3)},
                   10, 5),
              Send({0xAA, 0xBB}, {}, 3, 1000)},
             "unanswered: 6"}));

} // namespace
