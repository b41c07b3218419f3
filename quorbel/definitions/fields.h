#pragma once
// Named, typed fields of a command's or an answer's parameter bytes, as the
// "#field" lines of a definition file describe them: decoding bytes into
// values and texts for the table, and encoding typed values into the bytes
// the Parameters box holds. Plain C++, no Qt; nothing here allocates per
// byte, and a row's text is made only when a row is shown or exported.
//
// A "#field" line, one field per line, the fields of one target in the
// order of their lines:
//
//   #field command NAME|0xCC  FIELD  TYPE  [scale=S] [offset=O] [unit=U]
//                                          [min=A] [max=B] [VALUE=LABEL ...]
//   #field answer  NAME|0xOO  FIELD  TYPE  ...
//
// A command target is a command's name or its code; an answer target is an
// operation code's name or the code (answers are told apart by the
// operation code in front of their checksum). Names are looked up once the
// whole file is read, so a "#field" line may stand anywhere.
//
// TYPE: u8 i8 u16 i16 u32 i32 f32, the multi-byte ones with be (default) or
// le for their byte order (u16le, i32be, f32le); ascii:N (N bytes) or
// ascii:* (every remaining byte, last field only); bits and enum (one byte,
// or bits:u16le, enum:u16be and the like), whose VALUE=LABEL pairs name the
// bits (bit index) or the values.
//
// The number shown is raw * scale + offset; typing a value stores
// round((value - offset) / scale). A unit with blanks is quoted:
// unit="deg C"; so is a label: 3="door open".

#include "quorbel/codepage/codepage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fields {

// The parameter bytes of one set of fields: the most a frame of 255 bytes
// holds besides address, length, code and a two-byte checksum.
inline constexpr std::size_t MaxParameterBytes = 250;

enum class Type : std::uint8_t { U8, I8, U16, I16, U32, I32, F32, Ascii, AsciiRest, Bits, Enum };

struct Label {
    std::uint32_t value; // the value, or for bits the bit index
    std::string name;
    bool operator==(const Label &) const = default;
};

struct Field {
    std::string name;
    Type type = Type::U8;
    // For Bits and Enum: the integer type they are stored as (U8, U16, U32).
    Type storage = Type::U8;
    bool bigEndian = true;
    int size = 1; // bytes; AsciiRest: 0, it takes what is left
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    std::optional<double> min; // limits on the shown value, beyond the type's
    std::optional<double> max;
    std::vector<Label> labels;
    std::size_t line = 0; // where the file described it, 1 first
    bool operator==(const Field &) const = default;
};

// The fields of one command (by code) or one answer (by operation code).
struct FieldSet {
    std::uint8_t code = 0;
    std::vector<Field> fields;
    // Bytes the fields take; with a trailing ascii:* at least that many.
    std::size_t FixedSize() const;
    bool TakesRest() const;
    const Field *Find(std::string_view name) const;
    bool operator==(const FieldSet &) const = default;
};

struct FieldTable {
    std::vector<FieldSet> commands; // by command code, one set per code
    std::vector<FieldSet> answers;  // by operation code
    const FieldSet *Command(std::uint8_t code) const;
    const FieldSet *Answer(std::uint8_t operationCode) const;
    bool Empty() const { return commands.empty() && answers.empty(); }
    bool operator==(const FieldTable &) const = default;
};

// One decoded field.
struct Value {
    const Field *field = nullptr;
    double number = 0.0;      // the shown number (scaled); enum and bits: raw
    std::uint32_t raw = 0;    // the integer as stored, i16 -1 as 0xFFFF (not for F32, Ascii)
    std::string_view text;    // Ascii: the bytes as they came
};

// Why a run of parameter bytes does not fit its fields: empty when it fits.
// "5 bytes, the fields take 6"
std::string FitProblem(const FieldSet &set, std::span<const std::uint8_t> parameters);

// Decodes parameters into out (cleared first); false, with out empty, when
// they do not fit.
bool Decode(const FieldSet &set, std::span<const std::uint8_t> parameters, std::vector<Value> &out);

// The text of one value as the table shows it, without name and unit:
// "23.5", "RUN", "ALARM|DOOR", "none", "7" (an enum value without label).
// Ascii shows printable bytes as they are and others as ".", without the
// zero bytes that pad it at its end.
void AppendValueText(const Value &value, std::string &out);

// "temp=23.5 °C, state=RUN" for the Values column, the copy and the capture
// log; a row that does not fit says so: "(does not fit: 5 bytes, the fields
// take 6)". Appends to out.
void AppendValuesText(const FieldSet &set, std::span<const std::uint8_t> parameters, std::string &out);

// Encodes typed texts, one per field in order (a missing or empty text is an
// error naming the field; ascii takes an empty text), into bytes. Out-of-range values are refused with
// the field's name and range: "Error: setpoint must be from 5 to 35".
// An enum takes a label or a number; bits take labels joined by "|", bit
// numbers, or "none"; ascii:N takes at most N characters (padded with zero
// bytes), ascii:* any up to what a frame holds (maxBytes).
bool Encode(const FieldSet &set, std::span<const std::string> texts, std::size_t maxBytes,
            std::vector<std::uint8_t> &bytes, std::string &error);

// Encodes one value of one field, appending its bytes; the same rules as
// Encode. On an error bytes stay as they were.
bool EncodeField(const Field &field, std::string_view text, std::vector<std::uint8_t> &bytes, std::string &error);

// The type as a "#field" line writes it: "u16le", "ascii:8", "enum:u16be".
std::string TypeText(const Field &field);

// Numbers as typed values and "#field" lines write them: a decimal number
// ("23.5", "-4", "+1e3"; never "inf" or "nan"), and an unsigned integer in
// decimal or 0x hexadecimal that fits 32 bits.
bool ParseDecimal(std::string_view text, double &out);
bool ParseUnsigned(std::string_view text, std::uint32_t &out);

// The range a field's typed value may take, as its refusal names it ("5 to
// 35", "-3276.8 to 3276.7"); empty for ascii, bits and enum.
std::string RangeText(const Field &field);

// The table with its texts (names, units, labels) as UTF-8 that shows the
// file's bytes in its encoding, for the cells, the copy, the exports and the
// capture log.
FieldTable ShownTexts(FieldTable table, codepage::TextEncoding encoding);

} // namespace fields
