#pragma once
// The field editor beside the Parameters box, without the widgets: what
// inputs a command's fields need, the Parameters text that typed values
// give, and the values that a Parameters text gives back. The editor never
// touches TxFrame: it writes the Parameters text, and the Parameters box's
// own handler builds and seals the frame as when the hex is typed.

#include "quorbel/codepage/codepage.h"
#include "quorbel/definitions/fields.h"
#include "quorbel/protocol/frame.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transmit {

enum class FieldInputKind : std::uint8_t {
    Number, // an edit for the value
    Choice, // enum: one of its labels
    Flags,  // bits: a check box per labelled bit
    Text,   // ascii: the characters
};

// One input of the editor. Texts are the definition file's bytes.
struct FieldInput {
    std::string name;
    std::string unit;
    FieldInputKind kind = FieldInputKind::Number;
    // Choice: the labels in file order; Flags: the bits' labels.
    std::vector<std::string> labels;
    std::string range; // Number: "5 to 35"; empty for the rest
    int maxChars = 0;  // Text: ascii:N's N; 0 for ascii:* and the rest
};

std::vector<FieldInput> FieldInputs(const fields::FieldSet &set);

// The typed texts (one per field, in order, as single bytes) as a
// Parameters text: each byte as two upper-case hex digits, spaced.
struct FieldEncoding {
    bool ok = false;
    std::string parameters; // ok: the Parameters text
    std::string status;     // !ok: the refusal, "Error: temp must be from 5 to 35"
    int field = -1;         // !ok: the field refused, -1 when it is none alone
};
// maxBytes: the parameter bytes a frame holds beside the file's checksum.
FieldEncoding ParametersFromFields(const fields::FieldSet &set, std::span<const std::string> texts,
                                   std::size_t maxBytes = protocol::MaxCommandParameters);

// The texts the inputs show for parameter bytes, or why they do not fit.
// Choice: the label, or the number of a value without one; Flags: labels
// joined by "|", or "none"; Text: the bytes up to the first zero byte.
struct FieldDecoding {
    bool fits = false;
    std::vector<std::string> texts;
    std::string problem; // !fits: "5 bytes, the fields take 6"
};
FieldDecoding FieldsFromParameters(const fields::FieldSet &set, std::span<const std::uint8_t> parameters);
// The same for a Parameters text as its box reads it; a text that box
// refuses does not fit either, with the box's error as the problem.
FieldDecoding FieldsFromParametersText(const fields::FieldSet &set, std::u32string_view text,
                                       codepage::CodePage page);

// Texts to start from when the parameters do not fit the fields: the
// value of zero bytes, moved into the field's limits.
std::vector<std::string> StartingFieldTexts(const fields::FieldSet &set);

// Typed characters of a Text input in the code page's bytes; false when
// one has no byte there.
bool CodePageBytes(std::u32string_view text, codepage::CodePage page, std::string &out);

} // namespace transmit
