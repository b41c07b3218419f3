/*
 * Translates between a command's field set, the texts of its inputs and the Parameters text,
 * keeping no state between calls. Typed texts are checked and encoded into spaced hex by
 * ParametersFromFields; the way back parses the text into bytes, decodes them and lets TextOf word
 * each value. Results are matched by position: entry i of the inputs and of the texts belongs to
 * field i of the set.
 */
#include "quorbel/transmit/field_editor_logic.h"

#include "quorbel/protocol/frame.h"
#include "quorbel/transmit/hex_field.h"
#include "quorbel/transmit/tx_editor.h"

#include <charconv>
#include <string_view>

namespace transmit {

namespace {

bool IsText(fields::Type type)
{
    return type == fields::Type::Ascii || type == fields::Type::AsciiRest;
}

std::string NumberText(double value)
{
    char buffer[32];
    // Without a format to_chars writes the shortest text that reads back as the same double, with
    // a point whatever the locale: 35.0 gives "35". That takes at most 24 characters, so the
    // buffer suffices.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string TextOf(const fields::Value &value)
{
    // With no zero byte in the text, find gives npos and substr keeps all of it.
    if (IsText(value.field->type)) {
        // ascii:N is padded with zero bytes; the input shows what was typed.
        const std::string_view text = value.text.substr(0, value.text.find('\0'));
        return std::string(text);
    }
    std::string out;
    fields::AppendValueText(value, out);
    return out;
}

constexpr std::string_view ErrorPrefix = "Error: ";

// A limit of a field as its decoded values are written ("5.0" for tenths).
std::string LimitText(const fields::Field &field, double limit, const std::string &otherwise)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    // The limit goes through the field's own encoding and back, so it comes out worded like a
    // decoded value. If either way fails, the caller's text is kept.
    if (!fields::EncodeField(field, NumberText(limit), bytes, error))
        return otherwise;
    fields::FieldSet alone;
    alone.fields.push_back(field);
    std::vector<fields::Value> values;
    if (!fields::Decode(alone, bytes, values) || values.empty())
        return otherwise;
    return TextOf(values.front());
}

} // namespace

std::vector<FieldInput> FieldInputs(const fields::FieldSet &set)
{
    std::vector<FieldInput> inputs;
    inputs.reserve(set.fields.size());
    for (const fields::Field &f : set.fields) {
        FieldInput in;
        in.name = f.name;
        in.unit = f.unit;
        if (f.type == fields::Type::Enum && !f.labels.empty()) {
            in.kind = FieldInputKind::Choice;
        } else if (f.type == fields::Type::Bits && !f.labels.empty()) {
            in.kind = FieldInputKind::Flags;
        } else if (IsText(f.type)) {
            in.kind = FieldInputKind::Text;
            in.maxChars = f.type == fields::Type::Ascii ? f.size : 0;
        } else {
            // Numbers, and enums and bits without labels: typed as numbers.
            in.kind = FieldInputKind::Number;
            in.range = fields::RangeText(f);
        }
        for (const fields::Label &l : f.labels)
            in.labels.push_back(l.name);
        inputs.push_back(std::move(in));
    }
    return inputs;
}

FieldEncoding ParametersFromFields(const fields::FieldSet &set, std::span<const std::string> texts, std::size_t maxBytes)
{
    FieldEncoding e;
    std::vector<std::uint8_t> bytes;
    // Field by field first, so that the refusal names the one at fault and
    // the editor can point at it.
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        // The bytes of this pass are thrown away; it serves to find the first field that refuses
        // its text. A field without a text is tried with an empty one.
        bytes.clear();
        const std::string_view text = i < texts.size() ? std::string_view(texts[i]) : std::string_view();
        if (!fields::EncodeField(set.fields[i], text, bytes, e.status)) {
            e.field = static_cast<int>(i);
            return e;
        }
    }
    bytes.clear();
    // The whole set is encoded again for the real bytes and held to maxBytes. A refusal here
    // belongs to no single field, so e.field stays -1.
    if (!fields::Encode(set, texts, maxBytes, bytes, e.status))
        return e;
    e.status.clear();
    // Two digits and a space per byte, one character more than needed: three bytes give "01 0A
    // FF", 8 characters of 9 reserved.
    e.parameters.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!e.parameters.empty())
            e.parameters += ' ';
        e.parameters += HexByteText(b);
    }
    e.ok = true;
    return e;
}

FieldDecoding FieldsFromParameters(const fields::FieldSet &set, std::span<const std::uint8_t> parameters)
{
    FieldDecoding d;
    std::vector<fields::Value> values;
    if (!fields::Decode(set, parameters, values)) {
        d.problem = fields::FitProblem(set, parameters);
        return d;
    }
    d.texts.reserve(values.size());
    for (const fields::Value &v : values)
        d.texts.push_back(TextOf(v));
    d.fits = true;
    return d;
}

FieldDecoding FieldsFromParametersText(const fields::FieldSet &set, std::u32string_view text,
                                       codepage::CodePage page)
{
    ParsedParameters parsed;
    ParseParameters(text, page, parsed);
    if (parsed.error != ParseError::None) {
        FieldDecoding d;
        std::string_view why = ParseErrorText(parsed.error);
        // The problem is given without the "Error: " that leads the parser's messages.
        if (why.starts_with(ErrorPrefix))
            why.remove_prefix(ErrorPrefix.size());
        d.problem = std::string(why);
        return d;
    }
    // Just the first parsed.count bytes hold parameters. The span points into the local parsed,
    // which outlives the call, and the texts returned are strings of their own.
    return FieldsFromParameters(set, std::span<const std::uint8_t>(parsed.bytes, std::size_t(parsed.count)));
}

std::vector<std::string> StartingFieldTexts(const fields::FieldSet &set)
{
    const std::vector<std::uint8_t> zeros(set.FixedSize(), 0);
    std::vector<fields::Value> values;
    // The result is not checked: fields for which no value came back are caught by the size test
    // below and keep an empty text.
    fields::Decode(set, zeros, values);
    std::vector<std::string> texts(set.fields.size());
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        const fields::Field &f = set.fields[i];
        // The first label in file order is taken whatever its value, since zero need not have a
        // label.
        if (f.type == fields::Type::Enum && !f.labels.empty()) {
            texts[i] = f.labels.front().name;
            continue;
        }
        if (f.type == fields::Type::Bits) {
            texts[i] = "none";
            continue;
        }
        if (i >= values.size())
            continue;
        texts[i] = TextOf(values[i]);
        if (IsText(f.type))
            continue;
        // Where zero bytes decode to 0, a field from 5 to 35 starts at 5. The maximum matters when
        // zero lies above it: a field from -40 to -10 starts at -10.
        if (f.min && values[i].number < *f.min)
            texts[i] = LimitText(f, *f.min, texts[i]);
        else if (f.max && values[i].number > *f.max)
            texts[i] = LimitText(f, *f.max, texts[i]);
    }
    return texts;
}

bool CodePageBytes(std::u32string_view text, codepage::CodePage page, std::string &out)
{
    out.clear();
    for (char32_t c : text) {
        const std::optional<std::uint8_t> b = codepage::ByteOf(c, page);
        // On this return out holds the bytes of the characters before the refused one, so it is of
        // use only after true.
        if (!b)
            return false;
        out += static_cast<char>(*b);
    }
    return true;
}

} // namespace transmit
