#pragma once
// What running a sequence step decides, without the line: the frame a step
// sends, `${name}` replaced by captured bytes, and the verdict on each
// answer and on a repetition's figures, with what was expected against what
// came. Plain C++.

#include "quorbel/protocol/frame.h"
#include "quorbel/sequence/sequence.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sequence {

using Captures = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// `text` with every `${name}` replaced by the captured bytes as hexadecimal
// pairs ("01 A2"). False, with why, for an unknown or unclosed name.
bool Substitute(std::string_view text, const Captures &captures, std::string &out, std::string &why);

// Every `${name}` in text, in order (for the reader's checks).
std::vector<std::string> CaptureNames(std::string_view text);

// The frame of a Send or Repeat step.
struct BuiltFrame {
    std::uint8_t bytes[protocol::TxFrameSize] = {};
    int length = 0;
    std::string error; // not empty: nothing to send, and why
};
// Sealed in `envelope`: the sequence's definition file's checksum.
BuiltFrame BuildFrame(const FrameSpec &spec, const Captures &captures,
                      const protocol::Envelope &envelope = protocol::kEnvelope);

// An answer pattern (AnswerExpectation::parameters), compiled.
struct BytePattern {
    struct Item {
        std::uint8_t value = 0;
        std::uint8_t mask = 0xFF; // bits that must equal value's
        bool anyRun = false;      // `*`: any number of bytes
    };
    std::vector<Item> items;
    bool Matches(const std::uint8_t *bytes, int count) const;
};
// False, with why, for a malformed pattern.
bool CompilePattern(std::string_view text, BytePattern &out, std::string &why);

// One row that answered a send, as the runner saw it.
struct SeenAnswer {
    AnswerKind kind = AnswerKind::CrcOk;
    std::uint8_t bytes[protocol::TxFrameSize] = {}; // not received: zero
    int stored = 0; // bytes that came (at most 256)
    int length = 0; // the length byte as read (0: none came)
    // The checksum the frame was cut with: where its fields lie.
    protocol::ChecksumLayout checksum = protocol::kDefaultChecksum;
    // From the frame having left to the row's first byte; none: unknown.
    std::optional<double> afterMs;

    // Parameter bytes: positions 3 up to the operation code of a complete
    // or timed-out frame; none for a short one.
    std::vector<std::uint8_t> Parameters() const;
    // "01 08 00 41 42 10 14 8F, CRC OK, after 3.214 ms".
    std::string Describe() const;
};

struct Verdict {
    bool passed = true;
    std::string expected; // what was looked for (empty when passed)
    std::string received; // what came
};

// One answer against one expectation. Operation codes are named from
// `definitions` in the texts.
Verdict JudgeAnswer(const AnswerExpectation &expect, const SeenAnswer &answer, const Captures &captures,
                    const definitions::Definitions &definitions);

// The answers of a send against its expectation, once waiting is over.
Verdict JudgeAnswers(const Expect &expect, const std::vector<SeenAnswer> &answers, const Captures &captures,
                     const definitions::Definitions &definitions);

// A repetition's figures against its limits.
Verdict JudgeRepeat(const RepeatLimits &limits, const transmit::RepeatFigures &figures, std::uint64_t count);

} // namespace sequence
