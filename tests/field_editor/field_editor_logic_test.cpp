/*
 * Checks the conversions between the texts of the field inputs, the hex text of the Parameters box
 * and the parameter bytes, without opening a window. Two hand-built field sets feed nearly every
 * test: one of fixed length with a scaled number, labels and bits, and one with character fields.
 * Typed texts go through ParametersFromFields to a Parameters text, which is parsed back and
 * compared with bytes. The other direction goes from bytes or Parameters text through
 * FieldsFromParameters or FieldsFromParametersText to input texts. The tests share no state, so
 * they may run in any order.
 */
#include "quorbel/transmit/field_editor_logic.h"
#include "quorbel/protocol/catalogue.h"
#include "quorbel/transmit/tx_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace transmit;
using fields::Field;
using fields::FieldSet;
using fields::Type;

namespace {

using Texts = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Builds a numeric field whose size follows from its type: one byte for U8 and I8, two for U16 and
// I16, four for anything else. The limits apply to the scaled value, not the raw one, so 5.0 to
// 35.0 at scale 0.1 allows raw 50 to 350.
Field Number(std::string name, Type type, double scale = 1.0, std::optional<double> min = {},
             std::optional<double> max = {}, bool bigEndian = true)
{
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.storage = type;
    f.bigEndian = bigEndian;
    f.size = type == Type::U8 || type == Type::I8 ? 1 : type == Type::U16 || type == Type::I16 ? 2 : 4;
    f.scale = scale;
    f.min = min;
    f.max = max;
    return f;
}

// Stored in one byte whatever the type. For an Enum the number in a label is the value itself; for
// Bits it is the bit position, so {3, "BEEP"} stands for 0x08.
Field Labelled(std::string name, Type type, std::vector<fields::Label> labels)
{
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.storage = Type::U8;
    f.labels = std::move(labels);
    return f;
}

// Size 0 selects the type that takes all remaining bytes, so such a field has to come last in its
// set. Any other size is a fixed width.
Field Ascii(std::string name, int size)
{
    Field f;
    f.name = std::move(name);
    f.type = size == 0 ? Type::AsciiRest : Type::Ascii;
    f.size = size;
    return f;
}

// A thermostat's command: a setpoint in tenths of a degree, a mode, flags.
FieldSet Thermostat()
{
    FieldSet s;
    s.code = 0x10;
    Field setpoint = Number("setpoint", Type::U16, 0.1, 5.0, 35.0);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the C
    // would be read as part of \xB0.
    setpoint.unit = "\xC2\xB0" "C";
    s.fields.push_back(setpoint);
    s.fields.push_back(Labelled("mode", Type::Enum, {{0, "OFF"}, {1, "HEAT"}, {2, "AUTO"}}));
    s.fields.push_back(Labelled("flags", Type::Bits, {{0, "LOCK"}, {3, "BEEP"}}));
    return s;
}

// The first two fields always take five bytes, one for the slot and four for the label; the note
// then takes what is left, possibly nothing.
FieldSet Named()
{
    FieldSet s;
    s.code = 0x11;
    s.fields.push_back(Number("slot", Type::U8));
    s.fields.push_back(Ascii("label", 4));
    s.fields.push_back(Ascii("note", 0));
    return s;
}

// What the Parameters box makes of a text.
Bytes Parsed(const std::string &text)
{
    ParsedParameters p;
    ParseParameters(std::string_view(text), p);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(p.error, ParseError::None) << text;
    return Bytes(p.bytes, p.bytes + p.count);
}

} // namespace

TEST(FieldEditorLogic, InputsFollowTheFieldTypes)
{
    FieldSet s = Thermostat();
    s.fields.push_back(Labelled("raw", Type::Enum, {}));
    s.fields.push_back(Ascii("label", 4));
    s.fields.push_back(Ascii("rest", 0));
    const std::vector<FieldInput> in = FieldInputs(s);
    ASSERT_EQ(in.size(), 6u);
    EXPECT_EQ(in[0].kind, FieldInputKind::Number);
    EXPECT_EQ(in[0].name, "setpoint");
    EXPECT_EQ(in[0].unit, "\xC2\xB0" "C");
    EXPECT_EQ(in[0].range, fields::RangeText(s.fields[0]));
    // Without this, the comparison above would also pass if both range texts were empty.
    EXPECT_FALSE(in[0].range.empty());
    EXPECT_EQ(in[1].kind, FieldInputKind::Choice);
    EXPECT_EQ(in[1].labels, (Texts{"OFF", "HEAT", "AUTO"}));
    EXPECT_EQ(in[2].kind, FieldInputKind::Flags);
    EXPECT_EQ(in[2].labels, (Texts{"LOCK", "BEEP"}));
    EXPECT_EQ(in[3].kind, FieldInputKind::Number); // an enum without labels is typed as a number
    EXPECT_EQ(in[4].kind, FieldInputKind::Text);
    EXPECT_EQ(in[4].maxChars, 4);
    EXPECT_EQ(in[5].kind, FieldInputKind::Text);
    EXPECT_EQ(in[5].maxChars, 0);
}

// Typed values give the Parameters text of their bytes; the box reads that
// text back into the very bytes the fields encode to.
TEST(FieldEditorLogic, TypedValuesGiveTheParametersTextOfTheirBytes)
{
    struct Case {
        FieldSet set;
        Texts texts;
        const char *parameters;
    };
    // 23.5 at scale 0.1 is raw 235, 00 EB with the high byte first; LOCK|BEEP is bits 0 and 3,
    // giving 09. The third case types an enum by its number, "2" for AUTO. A short label is padded
    // with zeros to its four bytes, while an empty note adds none.
    const Case cases[] = {
        {Thermostat(), {"23.5", "HEAT", "none"}, "00 EB 01 00"},
        {Thermostat(), {"5", "OFF", "LOCK|BEEP"}, "00 32 00 09"},
        {Thermostat(), {"35", "2", "BEEP"}, "01 5E 02 08"},
        {Named(), {"7", "ab", "x y"}, "07 61 62 00 00 78 20 79"},
        {Named(), {"255", "abcd", ""}, "FF 61 62 63 64"},
    };
    for (const Case &c : cases) {
        const FieldEncoding e = ParametersFromFields(c.set, c.texts);
        ASSERT_TRUE(e.ok) << c.parameters << ": " << e.status;
        EXPECT_EQ(e.parameters, c.parameters);
        EXPECT_EQ(e.field, -1);
        std::vector<std::uint8_t> bytes;
        std::string error;
        // Encodes the same texts directly, so the Parameters text is checked against bytes that
        // did not pass through it.
        ASSERT_TRUE(fields::Encode(c.set, c.texts, protocol::MaxCommandParameters, bytes, error)) << error;
        EXPECT_EQ(Parsed(e.parameters), bytes) << c.parameters;
    }
}

TEST(FieldEditorLogic, ARefusalNamesTheFieldAndItsRange)
{
    struct Case {
        Texts texts;
        int field;
        bool ranged; // the refusal gives the range
    };
    // 40 and 4.9 are numbers outside 5 to 35, so the refusal must quote the range; an empty text
    // or a word is no number at all. Each of the last two rows spoils a later field, to show that
    // the index follows the field at fault.
    const Case cases[] = {
        {{"40", "HEAT", "none"}, 0, true},
        {{"4.9", "HEAT", "none"}, 0, true},
        {{"", "HEAT", "none"}, 0, false},
        {{"warm", "HEAT", "none"}, 0, false},
        {{"20", "BOIL", "none"}, 1, false},
        {{"20", "HEAT", "FAN"}, 2, false},
    };
    const FieldSet s = Thermostat();
    const std::string range = "Error: setpoint must be from " + fields::RangeText(s.fields[0]);
    for (const Case &c : cases) {
        const FieldEncoding e = ParametersFromFields(s, c.texts);
        EXPECT_FALSE(e.ok) << c.texts[0];
        EXPECT_TRUE(e.parameters.empty());
        EXPECT_EQ(e.field, c.field) << c.texts[0] << " " << c.texts[1];
        if (c.ranged)
            EXPECT_EQ(e.status, range);
        EXPECT_TRUE(e.status.starts_with("Error: ")) << e.status;
        EXPECT_NE(e.status.find(s.fields[std::size_t(c.field)].name), std::string::npos) << e.status;
    }
}

TEST(FieldEditorLogic, TooManyCharactersForTheFrameAreRefused)
{
    const FieldSet s = Named();
    const FieldEncoding e = ParametersFromFields(s, Texts{"1", "ab", std::string(300, 'x')});
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.status.starts_with("Error: ")) << e.status;

    // Beside a 4-byte checksum a frame holds two parameter bytes fewer.
    const std::string fills250(250 - 5, 'x'); // behind slot and label
    // 1 slot byte, 4 label bytes and 245 characters make 250, which the default limit still
    // accepts. The same texts must fail below once the smaller limit is passed in.
    EXPECT_TRUE(ParametersFromFields(s, Texts{"1", "ab", fills250}).ok);
    const protocol::Envelope crc32 = protocol::MakeEnvelope(protocol::FindCatalogued("CRC-32/ISO-HDLC")->checksum);
    const FieldEncoding refused = ParametersFromFields(s, Texts{"1", "ab", fills250},
                                                       static_cast<std::size_t>(crc32.MaxCommandParameters()));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.status.starts_with("Error: ")) << refused.status;
}

// A Parameters text typed by hand comes back into the inputs where its
// bytes fit the fields.
TEST(FieldEditorLogic, TheParametersTextGivesTheInputsTexts)
{
    struct Case {
        FieldSet set;
        std::u32string parameters;
        bool fits;
        Texts texts;
    };
    // 01 2C is raw 300 and shows as 30.0, with the decimal that the scale implies. Single digits,
    // lower case and commas are accepted, and $ introduces characters instead of hex. Two bytes or
    // none cannot fill the thermostat's four, and then no texts come back at all.
    const Case cases[] = {
        {Thermostat(), U"00 EB 01 00", true, {"23.5", "HEAT", "none"}},
        {Thermostat(), U"01 2C 00 00", true, {"30.0", "OFF", "none"}},
        {Thermostat(), U"0 eb,1 9", true, {"23.5", "HEAT", "LOCK|BEEP"}},
        {Named(), U"07 61 62 00 00 78 20 79", true, {"7", "ab", "x y"}},
        {Named(), U"07 $abcd $rest", true, {"7", "abcd", "rest"}},
        {Thermostat(), U"00 EB", false, {}},
        {Thermostat(), U"", false, {}},
    };
    for (const Case &c : cases) {
        const FieldDecoding d = FieldsFromParametersText(c.set, c.parameters, codepage::DefaultCodePage);
        EXPECT_EQ(d.fits, c.fits);
        EXPECT_EQ(d.texts, c.texts);
        EXPECT_EQ(d.problem.empty(), c.fits) << d.problem;
    }
    // Why they do not fit, in the library's words.
    const Bytes two = {0x00, 0xEB};
    EXPECT_EQ(FieldsFromParameters(Thermostat(), two).problem, fields::FitProblem(Thermostat(), two));
}

TEST(FieldEditorLogic, AParametersTextTheBoxRefusesFitsNoFields)
{
    // Three hex digits without a separator fail in the parser, before any field is looked at, so
    // the problem is the parser's message and not one about fitting.
    const FieldDecoding d = FieldsFromParametersText(Thermostat(), U"abc", codepage::DefaultCodePage);
    EXPECT_FALSE(d.fits);
    EXPECT_EQ(d.problem, "Too long HEX value");
}

// What the inputs show, typed again, gives the same bytes.
TEST(FieldEditorLogic, DecodedTextsEncodeToTheSameBytes)
{
    // The raw setpoints 0x0032 and 0x015E are the limits 50 and 350; values beyond them would be
    // refused on the way back. The zeros behind "ab" vanish from the decoded text and must return
    // as padding.
    const std::pair<FieldSet, Bytes> cases[] = {
        {Thermostat(), {0x00, 0xEB, 0x01, 0x00}},
        {Thermostat(), {0x01, 0x5E, 0x02, 0x09}},
        {Thermostat(), {0x00, 0x32, 0x00, 0x08}},
        {Named(), {0x07, 0x61, 0x62, 0x00, 0x00, 0x78}},
        {Named(), {0xFF, 0x41, 0x42, 0x43, 0x44}},
    };
    for (const auto &[set, bytes] : cases) {
        const FieldDecoding d = FieldsFromParameters(set, bytes);
        ASSERT_TRUE(d.fits) << d.problem;
        const FieldEncoding e = ParametersFromFields(set, d.texts);
        ASSERT_TRUE(e.ok) << e.status;
        EXPECT_EQ(Parsed(e.parameters), bytes);
    }
}

TEST(FieldEditorLogic, StartingTextsAreTypeableValues)
{
    const FieldSet s = Thermostat();
    const Texts start = StartingFieldTexts(s);
    // The setpoint starts at its minimum because 0 would be out of range; the slot below has no
    // minimum and starts at 0.
    EXPECT_EQ(start, (Texts{"5.0", "OFF", "none"}));
    EXPECT_TRUE(ParametersFromFields(s, start).ok);
    const Texts named = StartingFieldTexts(Named());
    EXPECT_EQ(named, (Texts{"0", "", ""}));
}

TEST(FieldEditorLogic, TextInputsTakeTheCodePagesBytes)
{
    std::string out;
    EXPECT_TRUE(CodePageBytes(U"a\u00E9", codepage::CodePage::Windows1252, out));
    EXPECT_EQ(out, "a\xE9");
    // The euro sign is the single byte 0x80 in Windows-1252 but has no place in ISO 8859-1, so the
    // last conversion must report failure.
    EXPECT_TRUE(CodePageBytes(U"\u20AC", codepage::CodePage::Windows1252, out));
    EXPECT_EQ(out, "\x80");
    EXPECT_FALSE(CodePageBytes(U"\u20AC", codepage::CodePage::Iso8859_1, out));
}
