#pragma once
// Writes a sequence from what a session sent and what came back: every send
// a step that expects the answers it got, so that the file run against the
// same device passes. Plain C++.

#include "quorbel/sequence/sequence.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sequence {

struct RecordedAnswer {
    AnswerKind kind = AnswerKind::CrcOk;
    std::vector<std::uint8_t> bytes; // as the row holds them (what came)
    int length = 0;                  // the length byte as read (0: none came)
    std::uint32_t responseUs = 0xFFFFFFFFu; // none: 0xFFFFFFFF
};

struct RecordedSend {
    std::vector<std::uint8_t> bytes; // the frame as it went out
    // A repetition: how many sends, at which period; 1 and 0 for one send.
    std::uint64_t count = 1;
    int periodMs = 0;
    std::vector<RecordedAnswer> answers; // rows after it, up to the next send
};

// The YAML text of a sequence. definitionsPath is written as it is given
// (the caller makes it relative to where the file goes); commands and
// operation codes are named from `definitions` where it knows them.
std::string WriteSequence(const std::vector<RecordedSend> &sends, const std::string &definitionsPath,
                          const definitions::Definitions &definitions);

} // namespace sequence
