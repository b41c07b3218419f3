#pragma once
// A test sequence: what to send a device, step by step, and what it must
// answer. Read from a YAML file (reader.h), run by the engine's runner,
// written from a session's sends (writer.h). Plain C++; no Qt.
//
// Texts are single-byte strings as the definition file's are; parameters
// use the Parameters box's syntax (hexadecimal bytes and `$`-tokens).

#include "quorbel/definitions/definitions.h"
#include "quorbel/transmit/repeat_stats.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sequence {

// Where something stands in a file: 1-based line and column; 0: not known.
struct Place {
    int line = 0;
    int column = 0;
    bool operator==(const Place &) const = default;
};

// The status of an answer row, as the table shows it.
using transmit::AnswerKind;
// "CRC OK", "CRC FAIL", "Timeout", "Too short", "Too short/timeout".
const char *StatusText(AnswerKind kind);
// The status a text names (exactly as above); none for anything else.
std::optional<AnswerKind> StatusOf(std::string_view text);

// The frame a step sends.
struct FrameSpec {
    // Raw: `raw` holds the bytes to write as they are (hex and `$`-tokens,
    // `${name}` allowed), for a deliberately broken frame; nothing is added.
    bool isRaw = false;
    std::string raw;
    // Composed: the command's code (from its name in the definition file, or
    // given as a number), the target address and the parameters text; the
    // length byte and the checksum are made as the editor makes them.
    std::string commandName; // as written; empty when given as a number
    std::uint8_t code = 0;
    std::uint8_t address = 0xFF;
    std::string parameters; // `${name}` is replaced when the step runs
    // Given as `fields`: the command's fields by name, encoded when the file
    // is read; `parameters` then holds their bytes.
    bool fromFields = false;
    Place place;
};

// What one field of an answer must show; the field is found by its name in
// the answer's field set, chosen by the expected operation code.
struct FieldExpectation {
    std::string name;
    // An exact value, as written; it is read as typing it would be, and
    // `raw`, `number` and `text` are what that stores, decoded.
    std::optional<std::string> equals;
    std::uint32_t raw = 0;
    double number = 0;
    std::string text; // ascii: the bytes, with their padding
    // Bounds on the shown (scaled) number; either may be missing.
    std::optional<double> min;
    std::optional<double> max;
    Place place;
};

// What one answer must be; what is not given is not checked.
struct AnswerExpectation {
    std::optional<AnswerKind> status;
    std::optional<std::uint8_t> address;
    std::optional<std::uint8_t> operation;
    std::string operationName; // as written; empty when given as a number
    // Parameters pattern: hexadecimal bytes, `??` or `?` any byte, a nibble
    // `3?`/`?F`, `*` any number of bytes, `$`-tokens, `${name}`. Checked at
    // reading with every `${name}` standing for any bytes; compiled when the
    // step runs.
    std::optional<std::string> parameters;
    // Fields by name, in the order written (operation is then given).
    std::vector<FieldExpectation> fields;
    // Its first byte came within this many ms of the frame having left.
    std::optional<double> withinMs;
    Place place;
};

struct Expect {
    // Answers: `count` rows answer the send; NoAnswer: no row starts within
    // noAnswerMs of the frame having left.
    enum class Kind { Answers, NoAnswer } kind = Kind::Answers;
    int count = 1;
    // Empty: any rows; one: every answer; else one per answer (count equals
    // their number).
    std::vector<AnswerExpectation> answers;
    double noAnswerMs = 0;
    Place place;
};

// Limits of a repetition; what is not given is not checked.
struct RepeatLimits {
    std::optional<std::uint64_t> crcFail;
    std::optional<std::uint64_t> timeout;    // "Timeout" rows
    std::optional<std::uint64_t> tooShort;   // "Too short" and "Too short/timeout"
    std::optional<std::uint64_t> unanswered; // sends without any row
    std::optional<double> p99Ms;
    std::optional<double> maxMs;
    std::optional<double> periodErrorMs; // |mean period - set period|
};

struct Step {
    enum class Kind { Send, Repeat, Wait, Capture } kind = Kind::Send;
    std::string name;        // given, or made from the kind and the command
    std::string description; // may be empty
    Place place;             // of the step's entry in `steps`

    // Send and Repeat.
    FrameSpec frame;
    // Send: what the answers must be (none given: one answer, any status).
    Expect expect;
    // Send: how long to wait for the answers after the frame left (ms).
    double timeoutMs = 1000;

    // Repeat: the period on the repeat clock and the number of sends (a
    // duration is read as duration / period + 1 sends: the first goes at 0).
    int periodMs = 0;
    std::uint64_t count = 0;
    RepeatLimits limits;

    // Wait.
    double waitMs = 0;

    // Send: keep the first answer's parameter bytes under this name.
    // Capture: the same, of the last answer of the steps before.
    std::string captureName;
};

struct Sequence {
    std::string path;            // the sequence file as given
    std::string definitionsPath; // the definition file, as the reader found it
    definitions::Definitions definitions;
    std::vector<Step> steps;
};

// The definition file's lines that could not be used, as warnings:
// "PATH:LINE: TEXT". The run goes on without them.
std::vector<std::string> DefinitionWarnings(const Sequence &sequence);

} // namespace sequence
