// Named fields: "#field" lines as the reader files them and reports their
// mistakes, and the values they decode from and encode into parameter bytes.
#include "quorbel/definitions/definitions.h"
#include "quorbel/definitions/fields.h"
#include "quorbel/definitions/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace definitions;
using fields::Field;
using fields::FieldSet;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The fields of answer 0x01 described by lines ("#field answer OP ..."),
// read through the whole reader as a file would be.
FieldSet AnswerFields(const std::string &lines)
{
    const Definitions d = ReadDefinitions("#operationcode\n#define OP 0x01\n" + lines);
    // The message after << is evaluated only when the expectation fails, which means Problems
    // holds at least one entry. That is why front() may be called here although the list is
    // normally empty.
    EXPECT_TRUE(d.Problems.empty()) << d.Problems.front().Line << ": " << d.Problems.front().Text;
    const FieldSet *set = d.Fields.Answer(0x01);
    EXPECT_NE(set, nullptr) << lines;
    // The set is returned by copy because the pointer leads into d, which ends with this function.
    // ASSERT_ macros need a function returning void, so a missing set is recorded above without
    // stopping the test. The empty set then makes a caller's fields.at(0) throw instead of
    // following a null pointer.
    return set ? *set : FieldSet{};
}

// Describes one field with the fixed name v, which is the name the expected error texts further
// down carry. The type argument may bring options and labels along, as in "i16 scale=0.1 min=5
// max=35".
FieldSet OneField(const std::string &type) { return AnswerFields("#field answer OP v " + type + "\n"); }

// Decodes bytes with a set of one field and gives the value's text. A failed decode and a count
// other than one both give "(no value)", a text that none of the tables expects, so either shows
// up as a plain mismatch.
std::string ValueText(const FieldSet &set, const Bytes &bytes)
{
    std::vector<fields::Value> values;
    if (!fields::Decode(set, bytes, values) || values.size() != 1)
        return "(no value)";
    std::string text;
    fields::AppendValueText(values[0], text);
    return text;
}

// Bytes are compared as hex text in many of the tests so that a failure prints both sides
// readably. The trailing blank does no harm because both sides are made by this function.
std::string Hex(const Bytes &bytes)
{
    std::string s;
    // Two digits, the blank and the terminating zero fill the four bytes exactly. A wider format
    // would be cut off by snprintf.
    char buf[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------- round trip

struct RoundTrip {
    // One row of the round trip table, used in both directions: the bytes must decode to the text,
    // and the text must encode to the bytes.
    const char *type; // the rest of the line after the field's name
    Bytes bytes;
    // Compared character by character, so the number of decimals counts: 240 with a scale of 0.1
    // must read "24.0" and not "24".
    const char *text;
    // Bytes the text encodes into when they differ from bytes ("-0" is "0").
    std::optional<Bytes> encoded = std::nullopt;
};

// Rows reach the ends of the integer types and of f32, both byte orders, scaled numbers, labels,
// flags and padded text. A type written without a byte order is read high byte first: u16 with 12
// 34 gives 4660, the same as u16le with 34 12.
std::vector<RoundTrip> RoundTrips()
{
    // Some rows worked out: FF 15 as i16 is -235, times 0.1 is -23.5. 0x51 is 81, and 81 * 0.5 -
    // 40 is 0.5. 0x0A sets bits 1 and 3, giving "DOOR|bit3" when bit 3 has no label. For 80 01 the
    // text is "LOW|TOP" although TOP is described first, because flags are listed from the lowest
    // bit up.
    return {
        {"u8", {0x00}, "0"},
        {"u8", {0xFF}, "255"},
        {"i8", {0x80}, "-128"},
        {"i8", {0x7F}, "127"},
        {"i8", {0xFF}, "-1"},
        {"u16", {0x12, 0x34}, "4660"},
        {"u16be", {0xFF, 0xFF}, "65535"},
        {"u16le", {0x34, 0x12}, "4660"},
        {"i16", {0x80, 0x00}, "-32768"},
        {"i16le", {0xFF, 0xFF}, "-1"},
        {"i16le", {0xFF, 0x7F}, "32767"},
        {"u32", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"u32be", {0x12, 0x34, 0x56, 0x78}, "305419896"},
        {"u32le", {0x78, 0x56, 0x34, 0x12}, "305419896"},
        {"i32", {0x80, 0x00, 0x00, 0x00}, "-2147483648"},
        {"i32le", {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
        {"i32be", {0x7F, 0xFF, 0xFF, 0xFF}, "2147483647"},
        {"i32le", {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {"f32", {0x3F, 0xC0, 0x00, 0x00}, "1.5"},
        {"f32le", {0xCD, 0xCC, 0xCC, 0x3D}, "0.1"},
        {"f32be", {0xC1, 0xBC, 0x00, 0x00}, "-23.5"},
        {"f32", {0x7F, 0x7F, 0xFF, 0xFF}, "3.4028235e+38"},
        {"f32", {0xFF, 0x7F, 0xFF, 0xFF}, "-3.4028235e+38"},
        {"f32", {0x00, 0x00, 0x00, 0x01}, "1e-45"},
        {"f32", {0x80, 0x00, 0x00, 0x00}, "0", Bytes{0x00, 0x00, 0x00, 0x00}},
        // Scale and offset: as many decimals as they need.
        {"i16 scale=0.1", {0x00, 0xEB}, "23.5"},
        {"i16 scale=0.1", {0xFF, 0x15}, "-23.5"},
        {"i16 scale=0.1", {0x00, 0xF0}, "24.0"},
        {"u16le scale=0.25", {0x09, 0x00}, "2.25"},
        {"u8 scale=2", {0x05}, "10"},
        {"u8 scale=0.5 offset=-40", {0x00}, "-40.0"},
        {"u8 scale=0.5 offset=-40", {0x51}, "0.5"},
        {"u8 offset=0.5", {0x00}, "0.5"},
        {"u8 scale=0.001", {0xFF}, "0.255"},
        {"u32 scale=0.01", {0xFF, 0xFF, 0xFF, 0xFF}, "42949672.95"},
        {"i8 scale=-1", {0x05}, "-5"},
        {"i16 scale=1e-3", {0x04, 0xD2}, "1.234"},
        {"u8 scale=1e-12", {0x03}, "0.000000000003"},
        {"u8 scale=1e-15", {0x03}, "3e-15"},
        {"f32 scale=2 offset=1", {0x3F, 0xC0, 0x00, 0x00}, "4"},
        {"f32 scale=3", {0x3D, 0xCC, 0xCC, 0xCD}, "0.3"},
        // Enumerations: a label, or the number without one.
        {"enum 0=STOP 1=RUN 2=FAULT", {0x01}, "RUN"},
        {"enum 0=STOP 1=RUN 2=FAULT", {0x07}, "7"},
        {"enum:u16le 0x1234=MAGIC", {0x34, 0x12}, "MAGIC"},
        {"enum:u16be 1=ONE", {0x01, 0x00}, "256"},
        {"enum:u32 4294967295=ALL", {0xFF, 0xFF, 0xFF, 0xFF}, "ALL"},
        {"enum 0=\"all off\" 1=on", {0x00}, "all off"},
        // Bit flags: labels joined by "|", unnamed bits by number, "none".
        {"bits 0=ALARM 1=DOOR", {0x00}, "none"},
        {"bits 0=ALARM 1=DOOR", {0x03}, "ALARM|DOOR"},
        {"bits 0=ALARM 1=DOOR", {0x0A}, "DOOR|bit3"},
        {"bits", {0x80}, "bit7"},
        {"bits:u16be 15=TOP 0=LOW", {0x80, 0x01}, "LOW|TOP"},
        {"bits:u16le 8=HIGH", {0x00, 0x01}, "HIGH"},
        {"bits:u32le 31=LAST", {0x00, 0x00, 0x00, 0x80}, "LAST"},
        // Text: printable bytes as they are, the padding left out.
        {"ascii:4", {'A', 'B', 0, 0}, "AB"},
        {"ascii:4", {'A', 'B', 'C', 'D'}, "ABCD"},
        {"ascii:5", {'a', ' ', 'b', 0, 0}, "a b"},
        {"ascii:2", {0, 0}, ""},
        {"ascii:*", {'H', 'e', 'l', 'l', 'o'}, "Hello"},
        {"ascii:*", {}, ""},
    };
}

// The fixture holds no state of its own; it exists to hand one table row to the test body.
class FieldRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Goes from bytes to text, from that text to bytes, and back to text. The last step matters for
// rows where the encoded bytes differ from the original ones.
TEST_P(FieldRoundTrip, ValueToBytesToValue)
{
    const RoundTrip &c = GetParam();
    const FieldSet set = OneField(c.type);
    // Fatal on purpose: with an empty set the steps below would fail for a reason that has nothing
    // to do with the row.
    ASSERT_EQ(set.fields.size(), 1u);
    EXPECT_EQ(ValueText(set, c.bytes), c.text) << c.type << " " << Hex(c.bytes);

    Bytes bytes;
    std::string error;
    // Encode takes one text for each field, in the order of the fields, so a set of one field gets
    // a list of one.
    const std::vector<std::string> texts{c.text};
    // MaxParameterBytes is the room given to the parameters. Rows with "ascii:*" need such a
    // limit, since the type has no size of its own.
    ASSERT_TRUE(fields::Encode(set, texts, fields::MaxParameterBytes, bytes, error)) << c.type << ": " << error;
    // Falls back to the original bytes unless the row names others. For the f32 row 80 00 00 00
    // the text is "0", which encodes as 00 00 00 00, so the sign of zero is lost on the way.
    EXPECT_EQ(Hex(bytes), Hex(c.encoded.value_or(c.bytes))) << c.type << " " << c.text;
    // The text has to be stable even where the bytes were not: both zeros of f32 read "0".
    EXPECT_EQ(ValueText(set, bytes), c.text);
}

// Makes one test of every row. Without a name generator they are numbered by position, so
// inserting a row renumbers those after it; the type and the bytes in the messages tell which row
// failed.
INSTANTIATE_TEST_SUITE_P(Fields, FieldRoundTrip, ::testing::ValuesIn(RoundTrips()));

// Values that decode but do not encode back: they are shown sensibly, and
// typing them is refused.
TEST(FieldDecode, BytesWithoutATypedFormAreShownSensibly)
{
    // The float rows hold the bit patterns of NaN and the infinities, the last one low byte first.
    // In the ascii rows a byte outside the printable range becomes ".", including 0x7F right after
    // "~". Zeros are padding only at the end: 00 'A' 00 00 reads ".A", keeping the first zero
    // visible and dropping the last two.
    const struct {
        const char *type;
        Bytes bytes;
        const char *text;
    } cases[] = {
        {"f32", {0x7F, 0xC0, 0x00, 0x00}, "nan"},
        {"f32", {0x7F, 0x80, 0x00, 0x00}, "inf"},
        {"f32le", {0x00, 0x00, 0x80, 0xFF}, "-inf"},
        {"ascii:4", {'O', 0x01, 'K', 0xC3}, "O.K."},
        {"ascii:4", {0, 'A', 0, 0}, ".A"},
        {"ascii:3", {'\t', '~', 0x7F}, ".~."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ValueText(OneField(c.type), c.bytes), c.text) << c.type << " " << Hex(c.bytes);
}

// ------------------------------------------------------------------ encoding

TEST(FieldEncode, RefusalsNameTheFieldAndWhatItTakes)
{
    // Limits appear in the units the user types, with the decimals the scale calls for: min=5 with
    // scale=0.1 is reported as 5.0. For u8 with scale=0.5 and offset=-40 the highest value is 255
    // * 0.5 - 40 = 87.5, so 88, which would need 256 steps, is refused. An empty or blank text has
    // a message of its own, apart from text that is not a number.
    const struct {
        const char *type;
        const char *text;
        const char *error;
    } cases[] = {
        {"u8", "256", "Error: v must be from 0 to 255"},
        {"u8", "-1", "Error: v must be from 0 to 255"},
        {"i8", "-129", "Error: v must be from -128 to 127"},
        {"u16le", "65536", "Error: v must be from 0 to 65535"},
        {"i16", "40000", "Error: v must be from -32768 to 32767"},
        {"u32", "4294967296", "Error: v must be from 0 to 4294967295"},
        {"i32", "-2147483649", "Error: v must be from -2147483648 to 2147483647"},
        {"i16 scale=0.1", "3276.8", "Error: v must be from -3276.8 to 3276.7"},
        {"i16 scale=0.1 min=5 max=35", "35.1", "Error: v must be from 5.0 to 35.0"},
        {"i16 scale=0.1 min=5 max=35", "4.9", "Error: v must be from 5.0 to 35.0"},
        {"u8 min=5 max=35", "36", "Error: v must be from 5 to 35"},
        {"u8 scale=0.5 offset=-40", "88", "Error: v must be from -40.0 to 87.5"},
        {"f32", "1e39", "Error: v must be from -3.4028235e+38 to 3.4028235e+38"},
        {"f32 min=-1 max=1", "1.5", "Error: v must be from -1 to 1"},
        {"u8", "abc", "Error: v must be a number"},
        {"u8", "12abc", "Error: v must be a number"},
        {"u8", "0x", "Error: v must be a number"},
        {"f32", "nan", "Error: v must be a number"},
        {"f32", "inf", "Error: v must be a number"},
        {"f32", "0x10", "Error: v must be a number"},
        {"u8", "", "Error: v needs a value"},
        {"u8", "  ", "Error: v needs a value"},
        {"enum 0=STOP 1=RUN", "GO", "Error: v must be one of STOP, RUN or a number from 0 to 255"},
        {"enum", "256", "Error: v must be a number from 0 to 255"},
        {"enum 0=STOP", "", "Error: v needs a value"},
        {"bits 0=ALARM 1=DOOR", "ALARM|FIRE",
         "Error: v: unknown bit \"FIRE\"; the bits are ALARM, DOOR, bit0 to bit7 joined by \"|\", or none"},
        {"bits", "bit8", "Error: v: unknown bit \"bit8\"; the bits are bit0 to bit7 joined by \"|\", or none"},
        {"bits:u16le", "16", "Error: v: unknown bit \"16\"; the bits are bit0 to bit15 joined by \"|\", or none"},
        {"bits", "bitx", "Error: v: unknown bit \"bitx\"; the bits are bit0 to bit7 joined by \"|\", or none"},
        {"ascii:2", "ABC", "Error: v takes at most 2 characters"},
    };
    for (const auto &c : cases) {
        const FieldSet set = OneField(c.type);
        // A marker byte, so that a refusal which clears or extends the output is noticed. Encode,
        // which takes a whole set, behaves differently and leaves its output empty on failure.
        Bytes bytes{0xAA};
        std::string error;
        EXPECT_FALSE(fields::EncodeField(set.fields.at(0), c.text, bytes, error)) << c.type << " " << c.text;
        // The full text is compared because it is meant for the user: it carries the field's name
        // and what the field would accept.
        EXPECT_EQ(error, c.error) << c.type << " " << c.text;
        EXPECT_EQ(bytes, Bytes{0xAA}) << "a refused value leaves the bytes as they were";
    }
}

TEST(FieldEncode, TypedFormsOtherThanTheShownOne)
{
    // Input is wider than output: hex, blanks around the number, a plus sign and exponents are
    // taken but never expected back from decoding. 23.54 / 0.1 is 235.4, stored as 235 or 00 EB;
    // 1.2 / 0.5 is 2.4, stored as 2. Flags may be labels, "bitN" or bare numbers, so "DOOR | 3"
    // gives 0x0A, and naming bit 1 twice still gives 0x02.
    const struct {
        const char *type;
        const char *text;
        Bytes bytes;
    } cases[] = {
        {"u8", "0x1F", {0x1F}},
        {"u8", " +7 ", {0x07}},
        {"u8", "1e2", {0x64}},
        {"i16 scale=0.1", "23.54", {0x00, 0xEB}}, // stored as the nearest step
        {"i16 scale=0.1 min=5 max=35", "35", {0x01, 0x5E}},
        {"u8 scale=0.5", "1.2", {0x02}},
        {"enum 0=STOP 1=RUN", "1", {0x01}},
        {"enum 0=STOP 1=RUN", "0x02", {0x02}},
        {"bits 0=ALARM 1=DOOR", "none", {0x00}},
        {"bits 0=ALARM 1=DOOR", "DOOR | 3", {0x0A}},
        {"bits 0=ALARM 1=DOOR", "bit1|DOOR", {0x02}},
        {"bits:u16be", "bit15|0", {0x80, 0x01}},
        {"ascii:3", "", {0, 0, 0}},
    };
    for (const auto &c : cases) {
        const FieldSet set = OneField(c.type);
        // Starts empty, so the result is just the bytes of this one field.
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(fields::EncodeField(set.fields.at(0), c.text, bytes, error)) << c.type << ": " << error;
        EXPECT_EQ(Hex(bytes), Hex(c.bytes)) << c.type << " " << c.text;
    }
}

TEST(FieldEncode, WholeSetInOrderWithinWhatAFrameHolds)
{
    // The fixed part is 3 bytes, one for ch and two for sp, and name takes whatever is left. The
    // limits of 20, 10 and 2 bytes below are chosen around that 3.
    const FieldSet set = AnswerFields("#field answer OP ch u8\n"
                                      "#field answer OP sp i16le scale=0.1\n"
                                      "#field answer OP name ascii:*\n");
    // The old content must not survive: the expected result begins with the byte of ch and not
    // with 0x55, so Encode replaces what it finds.
    Bytes bytes{0x55};
    std::string error;
    const std::vector<std::string> good{"2", "21.5", "Kitchen"};
    ASSERT_TRUE(fields::Encode(set, good, 20, bytes, error)) << error;
    // 21.5 with a scale of 0.1 is 215, or 0x00D7, and goes out low byte first as D7 00. The text
    // follows without padding or a length.
    EXPECT_EQ(Hex(bytes), Hex({0x02, 0xD7, 0x00, 'K', 'i', 't', 'c', 'h', 'e', 'n'}));

    // A list that is too short is refused even though the field without a text is an ascii:*, for
    // which an empty text would have been valid. Leaving a value out and giving an empty one are
    // different things there.
    const std::vector<std::string> missing{"2", "21.5"};
    EXPECT_FALSE(fields::Encode(set, missing, 20, bytes, error));
    EXPECT_EQ(error, "Error: name needs a value");
    // After a refusal nothing of the fields already encoded stays behind, so a caller cannot take
    // the first 3 bytes for a complete result.
    EXPECT_TRUE(bytes.empty());

    // The complaint is about sp, the second field, although the texts around it are fine.
    const std::vector<std::string> emptyNumber{"2", "", "x"};
    EXPECT_FALSE(fields::Encode(set, emptyNumber, 20, bytes, error));
    EXPECT_EQ(error, "Error: sp needs a value");

    // The rest takes what the frame leaves after the fixed fields.
    const std::vector<std::string> longRest{"2", "1", std::string(8, 'x')};
    EXPECT_FALSE(fields::Encode(set, longRest, 10, bytes, error));
    EXPECT_EQ(error, "Error: name takes at most 7 characters");
    // The limit itself is allowed: 3 fixed bytes and 7 characters make exactly 10.
    const std::vector<std::string> fullRest{"2", "1", std::string(7, 'x')};
    EXPECT_TRUE(fields::Encode(set, fullRest, 10, bytes, error)) << error;
    EXPECT_EQ(bytes.size(), 10u);

    // With room for 2 bytes the fixed fields alone do not fit, so the message speaks of the set as
    // a whole and names no single field.
    EXPECT_FALSE(fields::Encode(set, good, 2, bytes, error));
    EXPECT_EQ(error, "Error: the fields take 3 bytes, more than the 2 a frame holds");
}

TEST(FieldRange, TextOfTheTypedRange)
{
    // The range is what can be both stored and allowed. Limits wider than the type are cut back,
    // so u8 with min=-5 max=300 reads "0 to 255". A negative scale swaps the ends: -32768 * -0.1
    // becomes the upper end 3276.8. Enum, bits and ascii fields have no range and give an empty
    // text.
    const struct {
        const char *type;
        const char *range;
    } cases[] = {
        {"u8", "0 to 255"},
        {"i8", "-128 to 127"},
        {"u16le", "0 to 65535"},
        {"i16 scale=0.1", "-3276.8 to 3276.7"},
        {"i16 scale=-0.1", "-3276.7 to 3276.8"},
        {"u32", "0 to 4294967295"},
        {"i32", "-2147483648 to 2147483647"},
        {"u8 min=5 max=35", "5 to 35"},
        {"u8 min=-5 max=300", "0 to 255"},
        {"u8 scale=0.5 offset=-40", "-40.0 to 87.5"},
        {"f32", "-3.4028235e+38 to 3.4028235e+38"},
        {"f32 min=0 max=100", "0 to 100"},
        {"enum 0=A", ""},
        {"bits", ""},
        {"ascii:3", ""},
        {"ascii:*", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fields::RangeText(OneField(c.type).fields.at(0)), c.range) << c.type;
}

// ------------------------------------------------------------ texts and fit

TEST(FieldTexts, ValuesJoinedWithNamesAndUnits)
{
    // The degree sign is two bytes of UTF-8, and the literal is split before the C because a hex
    // escape takes every hex digit that follows, C included. A unit with a blank in it needs
    // quotes on the field line.
    const FieldSet set = AnswerFields("#field answer OP temp i16 scale=0.1 unit=\xC2\xB0" "C\n"
                                      "#field answer OP state enum 0=STOP 1=RUN\n"
                                      "#field answer OP flags bits 0=ALARM 1=DOOR\n"
                                      "#field answer OP room ascii:6\n"
                                      "#field answer OP level u8 unit=\"% full\"\n");
    // Text already there has to stay in front, since the function appends. A caller can so build a
    // row piece by piece.
    std::string text = "row: ";
    // The 11 bytes are 2 for temp, 1 for state, 1 for flags, 6 for room and 1 for level. 00 EB is
    // 235 and reads 23.5, the two zeros after "Hall" are padding, and 0x32 is 50.
    fields::AppendValuesText(set, Bytes{0x00, 0xEB, 0x01, 0x00, 'H', 'a', 'l', 'l', 0, 0, 0x32}, text);
    EXPECT_EQ(text, "row: temp=23.5 \xC2\xB0" "C, state=RUN, flags=none, room=Hall, level=50 % full");
}

TEST(FieldTexts, RowsThatDoNotFitSaySo)
{
    // These fields take exactly 6 bytes, so one byte too many is as wrong as one too few.
    const FieldSet fixed = AnswerFields("#field answer OP a u16\n#field answer OP b u32le\n");
    // Here 1 byte is the minimum: the ascii:* at the end may be empty, and longer rows fit as
    // well.
    const FieldSet rest = AnswerFields("#field answer OP a u8\n#field answer OP b ascii:*\n");
    const struct {
        const FieldSet *set;
        Bytes bytes;
        const char *fit; // FitProblem; "" fits
    } cases[] = {
        {&fixed, {1, 2, 3, 4, 5, 6}, ""},
        {&fixed, {1, 2, 3, 4, 5}, "5 bytes, the fields take 6"},
        {&fixed, {1, 2, 3, 4, 5, 6, 7}, "7 bytes, the fields take 6"},
        {&fixed, {}, "0 bytes, the fields take 6"},
        {&fixed, {1}, "1 byte, the fields take 6"},
        {&rest, {1}, ""},
        {&rest, {1, 'x', 'y'}, ""},
        {&rest, {}, "0 bytes, the fields take at least 1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fields::FitProblem(*c.set, c.bytes), c.fit) << Hex(c.bytes);
        // Filled with three values beforehand, more than either set has fields. A Decode that only
        // appended, or left old values in place on failure, would be caught by the two counts
        // below.
        std::vector<fields::Value> values(3);
        // Decode must agree with FitProblem: it succeeds exactly when there is nothing to report
        // about the size.
        EXPECT_EQ(fields::Decode(*c.set, c.bytes, values), *c.fit == '\0') << Hex(c.bytes);
        if (*c.fit != '\0') {
            EXPECT_TRUE(values.empty());
            std::string text;
            // A row that does not fit shows the reason in place of its values, so no field is read
            // from bytes that are too few or too many.
            fields::AppendValuesText(*c.set, c.bytes, text);
            EXPECT_EQ(text, std::string("(does not fit: ") + c.fit + ")");
        } else {
            // The two fields of either set, also when the ascii:* got no bytes: the row with the
            // single byte 1 still has a second, empty value.
            EXPECT_EQ(values.size(), 2u);
        }
    }
}

// ----------------------------------------------------------- the "#field" line

TEST(FieldLines, FiledByCodeInLineOrderWithEverythingTheLineSays)
{
    // The first line uses SET_POINT before it is defined, so names can be settled only after the
    // whole file has been read. Codes written as numbers, 0x30 and 0x7F, need no definition at
    // all. The last line shows that blanks in front and a tab between words are accepted.
    const Definitions d = ReadDefinitions("#field command SET_POINT channel u8\n" // before its #define
                                          "#define GET_TEMP 0x10 // [channel]\n"
                                          "#define SET_POINT 0x11 // [channel] [value]\n"
                                          "#define SET_POINT 0x12 // a second one of the name\n"
                                          "#field command SET_POINT value i16le scale=0.1 offset=-5 unit=\"deg C\" "
                                          "min=5 max=35\n"
                                          "#field command 0x30 name ascii:16\n"
                                          "#operationcode\n"
                                          "#define OP_TEMP 0x10\n"
                                          "#field answer OP_TEMP state enum:u16le 0=STOP 0x01=RUN\n"
                                          "  #field\tanswer 0x7F flags bits 3=DOOR\n");
    EXPECT_TRUE(d.Problems.empty()) << d.Problems.front().Text;
    // Fields are grouped by code: the two lines for SET_POINT make one set and 0x30 the other.
    ASSERT_EQ(d.Fields.commands.size(), 2u);
    ASSERT_EQ(d.Fields.answers.size(), 2u);

    const FieldSet *set = d.Fields.Command(0x11);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->fields.size(), 2u);
    // Only the name and the line differ from a default Field, so this also holds the defaults to
    // be those of a plain u8 without options. Comparing whole objects catches an option set by
    // mistake, which checking single members would not.
    Field channel;
    channel.name = "channel";
    channel.line = 1;
    EXPECT_EQ(set->fields[0], channel);
    Field value;
    value.name = "value";
    value.type = fields::Type::I16;
    value.bigEndian = false;
    value.size = 2;
    value.scale = 0.1;
    value.offset = -5;
    value.unit = "deg C";
    value.min = 5;
    value.max = 35;
    // The field's own line in the file, counted from 1. The two string pieces in the input that
    // carry it form one line, because the first has no line break.
    value.line = 5;
    EXPECT_EQ(set->fields[1], value);
    // Two commands share the name SET_POINT, 0x11 and 0x12. The field lines go to the one defined
    // first and the other gets no set.
    EXPECT_EQ(d.Fields.Command(0x12), nullptr) << "the first command of the name";
    EXPECT_EQ(d.Fields.Command(0x30)->fields.at(0).size, 16);
    EXPECT_EQ(d.Fields.Command(0x30)->fields.at(0).type, fields::Type::Ascii);

    const FieldSet *state = d.Fields.Answer(0x10);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->fields.size(), 1u);
    EXPECT_EQ(state->fields[0].type, fields::Type::Enum);
    // For an enum the type says how the number is shown, and storage says which integer holds it
    // in the bytes.
    EXPECT_EQ(state->fields[0].storage, fields::Type::U16);
    EXPECT_FALSE(state->fields[0].bigEndian);
    // The value written as 0x01 is filed as the number 1; how it was spelled is not kept.
    EXPECT_EQ(state->fields[0].labels, (std::vector<fields::Label>{{0, "STOP"}, {1, "RUN"}}));
    EXPECT_EQ(fields::TypeText(state->fields[0]), "enum:u16le");
    EXPECT_EQ(d.Fields.Answer(0x7F)->fields.at(0).labels, (std::vector<fields::Label>{{3, "DOOR"}}));
    // Commands and answers are looked up separately: 0x11 has fields as a command but none as an
    // answer.
    EXPECT_EQ(d.Fields.Answer(0x11), nullptr);

    // The designed records are those of the file without its field lines.
    ASSERT_EQ(d.Commands.size(), 3u);
    EXPECT_EQ(d.Commands[1].Name, "SET_POINT");
    EXPECT_EQ(d.Operationcodes.size(), 1u);
}

// A set of wrong lines and the complaint it must give. The wrong line has to be the last one in
// lines, with good ones before it if the mistake needs them. An empty text means that only the
// line number and the count of problems are checked.
struct ProblemCase {
    const char *name;
    std::string lines; // after a file's commands and operation codes
    std::string text;  // the problem of the first line of lines
};

// Commands PING 0x01, GET_TEMP 0x10, SET_POINT 0x11 and operation codes
// OP_PING 0x01, OP_TEMPERATURE 0x10; lines follow them, from line 8 on.
const char *const kProblemFile = "#define PING 0x01\n"
                                 "#define GET_TEMP 0x10\n"
                                 "#define SET_POINT 0x11\n"
                                 "#field command SET_POINT channel u8\n"
                                 "#operationcode\n"
                                 "#define OP_PING 0x01\n"
                                 "#define OP_TEMPERATURE 0x10\n";
constexpr std::size_t kFirstProblemLine = 8;

// Each case must give exactly one problem, so a row should contain one mistake and nothing else.
// The names become test names and have to stay different from each other once blanks and signs
// have turned into underscores.
std::vector<ProblemCase> ProblemCases()
{
    // The rows on numbers that grow too large use products past the largest double, about 1.8e308:
    // 4294967295 * 1e300 is near 4.3e309, and 3.4e38 * 1e280 near 3.4e318. In the last row,
    // channel takes 1 byte and a and b take 249, which is just the 250 allowed, so it is the u16
    // on the third line that goes over. The duplicate row writes 0x11 where the earlier line
    // writes SET_POINT, because names are compared within a code.
    return {
        {"no target", "#field\n",
         "\"#field\" needs a target, a name and a type: #field command NAME FIELD TYPE, or #field answer NAME "
         "FIELD TYPE"},
        {"neither command nor answer", "#field reply OP_PING x u8\n",
         "\"reply\" is neither \"command\" nor \"answer\": #field command NAME FIELD TYPE, or #field answer NAME "
         "FIELD TYPE"},
        {"missing command", "#field command\n", "missing command (a name or 0xCC) after \"command\""},
        {"missing operation code", "#field answer\n", "missing operation code (a name or 0xOO) after \"answer\""},
        {"missing field name", "#field command SET_POINT\n", "missing field name after \"SET_POINT\""},
        {"bad field name", "#field command SET_POINT a,b u8\n",
         "field name \"a,b\" may hold only letters, digits, \"_\", \"-\" and \".\""},
        {"field name with =", "#field command SET_POINT a=b u8\n",
         "field name \"a=b\" may hold only letters, digits, \"_\", \"-\" and \".\""},
        {"long field name", "#field command SET_POINT " + std::string(65, 'n') + " u8\n",
         "field name \"" + std::string(65, 'n') + "\" is longer than 64 characters"},
        {"missing type", "#field command SET_POINT value\n",
         "missing type of field \"value\" (types: u8 i8 u16 i16 u32 i32 f32 (u16le, f32be...), ascii:N, ascii:*, "
         "bits, enum (bits:u16le...))"},
        {"unknown type", "#field command SET_POINT value u17\n",
         "unknown type \"u17\""},
        {"byte order of one byte", "#field command SET_POINT value u8le\n",
         "unknown type \"u8le\""},
        {"ascii of no length", "#field command SET_POINT value ascii:0\n",
         "type \"ascii:0\": ascii:N takes N from 1 to 250, or ascii:* for the remaining bytes"},
        {"ascii too long", "#field command SET_POINT value ascii:251\n",
         "type \"ascii:251\": ascii:N takes N from 1 to 250, or ascii:* for the remaining bytes"},
        {"ascii without length", "#field command SET_POINT value ascii:\n",
         "type \"ascii:\": ascii:N takes N from 1 to 250, or ascii:* for the remaining bytes"},
        {"enum of a signed type", "#field command SET_POINT value enum:i16\n",
         "type \"enum:i16\": enum is stored as u8 (the default), u16 or u32, e.g. enum:u16le"},
        {"bits of a float", "#field command SET_POINT value bits:f32\n",
         "type \"bits:f32\": bits is stored as u8 (the default), u16 or u32, e.g. bits:u16le"},
        {"bad code", "#field command 0x100 value u8\n", "bad code \"0x100\": a code is written 0x00 to 0xFF"},
        {"bad code digits", "#field answer 0xG1 value u8\n", "bad code \"0xG1\": a code is written 0x00 to 0xFF"},
        {"unknown command", "#field command SETPOINT value u8\n",
         "unknown command \"SETPOINT\" (nearest: SET_POINT)"},
        {"unknown command in another case", "#field command get_temp value u8\n",
         "unknown command \"get_temp\" (nearest: GET_TEMP)"},
        {"unknown command, nothing near", "#field command XYZZY_FROB value u8\n",
         "unknown command \"XYZZY_FROB\""},
        {"unknown operation code", "#field answer OP_TEMP value u8\n",
         "unknown operation code \"OP_TEMP\" (nearest: OP_TEMPERATURE)"},
        {"a command's name as an answer", "#field answer GET_TEMP value u8\n",
         "unknown operation code \"GET_TEMP\" (a command has that name; answers are chosen by their operation "
         "code)"},
        {"an operation code as a command", "#field command OP_TEMPERATURE value u8\n",
         "unknown command \"OP_TEMPERATURE\""},
        {"duplicate field name", "#field command 0x11 channel u16\n",
         "duplicate field name \"channel\" of command 0x11: line 4 names it already"},
        {"after ascii:*", "#field answer OP_PING text ascii:*\n#field answer OP_PING more u8\n", ""},
        {"bad scale", "#field command SET_POINT value u8 scale=x\n", "bad scale \"x\": not a number"},
        {"bad offset", "#field command SET_POINT value u8 offset=1..2\n", "bad offset \"1..2\": not a number"},
        {"bad min", "#field command SET_POINT value u8 min=\n", "bad min \"\": not a number"},
        {"bad max", "#field command SET_POINT value u8 max=inf\n", "bad max \"inf\": not a number"},
        {"scale 0", "#field command SET_POINT value u8 scale=0\n", "scale must not be 0"},
        {"scale 0.0", "#field command SET_POINT value u8 scale=-0.0\n", "scale must not be 0"},
        {"scale beyond any number", "#field command SET_POINT value u32 scale=1e300\n",
         "scale and offset take the values of field \"value\" beyond any number"},
        {"float scale beyond any number", "#field command SET_POINT value f32 scale=1e280\n",
         "scale and offset take the values of field \"value\" beyond any number"},
        {"min above max", "#field command SET_POINT value u8 min=30 max=20\n",
         "min is above max for field \"value\""},
        {"twice", "#field command SET_POINT value u8 scale=2 scale=3\n", "scale is given twice"},
        {"unknown option", "#field command SET_POINT value u8 factor=2\n",
         "unknown option \"factor=2\" (options: scale, offset, unit, min, max)"},
        {"unknown option of an enum", "#field command SET_POINT value enum factor=2\n",
         "unknown option \"factor=2\" (options: scale, offset, unit, min, max; labels VALUE=LABEL)"},
        {"not an option", "#field command SET_POINT value u8 RUN\n",
         "\"RUN\" is not an option: write KEY=VALUE (scale, offset, unit, min, max)"},
        {"label without =", "#field command SET_POINT value enum 0=STOP RUN\n",
         "label \"RUN\" has no \"=\": write VALUE=LABEL, e.g. 1=RUN"},
        {"label of a number field", "#field command SET_POINT value u8 1=ONE\n",
         "label \"1=ONE\": labels are for enum and bits fields only"},
        {"scale of an enum", "#field command SET_POINT value enum scale=2\n",
         "\"scale=\" does not apply to enum fields: it is for u8 to f32"},
        {"unit of a text", "#field command SET_POINT value ascii:4 unit=V\n",
         "\"unit=\" does not apply to ascii:4 fields: it is for u8 to f32"},
        {"enum value out of range", "#field command SET_POINT value enum 256=X\n",
         "label value 256 of \"256=X\" is out of range for enum (0 to 255)"},
        {"enum:u16 value out of range", "#field command SET_POINT value enum:u16le 0x10000=X\n",
         "label value 0x10000 of \"0x10000=X\" is out of range for enum:u16le (0 to 65535)"},
        {"enum value beyond 32 bits", "#field command SET_POINT value enum:u32 4294967296=X\n",
         "bad label value \"4294967296\" in \"4294967296=X\": write a number, e.g. 1=RUN"},
        {"bit out of range", "#field command SET_POINT value bits 8=X\n",
         "bit 8 of \"8=X\" is out of range for bits (bits 0 to 7)"},
        {"bad label value", "#field command SET_POINT value enum 1x=X\n",
         "bad label value \"1x\" in \"1x=X\": write a number, e.g. 1=RUN"},
        {"label without name", "#field command SET_POINT value enum 1=\n",
         "label \"1=\" has no name after \"=\""},
        {"label twice", "#field command SET_POINT value enum 1=A 1=B\n", "value 1 is labelled twice (A, B)"},
        {"bit twice", "#field command SET_POINT value bits 1=A 1=B\n", "bit 1 is labelled twice (A, B)"},
        {"name twice", "#field command SET_POINT value enum 1=A 2=A\n", "label \"A\" is given twice"},
        {"bit named none", "#field command SET_POINT value bits 1=none\n",
         "bit label \"none\": a bit's name may not hold \"|\" nor be \"none\""},
        {"label that is a number", "#field command SET_POINT value enum 1=7\n",
         "label \"7\" of \"1=7\" reads as a number: a label must not"},
        {"label of a hex number", "#field command SET_POINT value enum 1=0x02\n",
         "label \"0x02\" of \"1=0x02\" reads as a number: a label must not"},
        {"bit label of a bit's number", "#field command SET_POINT value bits 7=bit5\n",
         "label \"bit5\" of \"7=bit5\" reads as a number: a label must not"},
        {"bit label of a number", "#field command SET_POINT value bits 7=5\n",
         "label \"5\" of \"7=5\" reads as a number: a label must not"},
        {"label with blanks at its end", "#field command SET_POINT value enum 1=\"RUN \"\n",
         "label \"RUN \" has blanks at its ends"},
        {"bit name with a bar", "#field command SET_POINT value bits 1=A|B\n",
         "bit label \"A|B\": a bit's name may not hold \"|\" nor be \"none\""},
        {"quote that does not end", "#field command SET_POINT value u8 unit=\"deg C\n",
         "a quote that does not end: \"deg C"},
        {"more than a frame holds",
         "#field command SET_POINT a ascii:200\n#field command SET_POINT b ascii:49\n"
         "#field command SET_POINT c u16\n",
         ""},
    };
}

class FieldLineProblems : public ::testing::TestWithParam<ProblemCase> {};

// Reads the base file with the wrong lines added and compares it with the base file alone. The
// mistake must be reported once, at its line, and must change neither the records nor the other
// fields.
TEST_P(FieldLineProblems, ReportedWithTheLineAndPassedOver)
{
    const ProblemCase &c = GetParam();
    // The good line added at the end proves that reading goes on after the mistake. It names its
    // code as a number, so it does not depend on the definitions.
    const Definitions d = ReadDefinitions(std::string(kProblemFile) + c.lines + "#field answer 0x10 after u8\n");
    const Definitions plain = ReadDefinitions(kProblemFile);
    // If the base file had a problem of its own, the count of one below would say nothing about
    // the case.
    ASSERT_TRUE(plain.Problems.empty());
    EXPECT_EQ(d.Commands, plain.Commands);
    EXPECT_EQ(d.Operationcodes, plain.Operationcodes);
    ASSERT_EQ(d.Problems.size(), 1u) << d.Problems.back().Text;
    // The number of line breaks is the number of lines in the case. With two lines the wrong one
    // is 8 + 2 - 1 = 9.
    const std::size_t lines = std::size_t(std::count(c.lines.begin(), c.lines.end(), '\n'));
    EXPECT_EQ(d.Problems[0].Line, kFirstProblemLine + lines - 1) << "the last line of the case is the wrong one";
    if (!c.text.empty()) {
        EXPECT_EQ(d.Problems[0].Text, c.text);
    }
    // The file's good field lines are all there.
    ASSERT_NE(d.Fields.Command(0x11), nullptr);
    // Looks at the first field and not at the count, because a case may add good fields to the
    // same command, as the one on frame size does with a and b.
    EXPECT_EQ(d.Fields.Command(0x11)->fields.at(0).name, "channel");
    ASSERT_NE(d.Fields.Answer(0x10), nullptr);
    // The added line is the last in the file, so its field must be the last of the set for 0x10.
    EXPECT_EQ(d.Fields.Answer(0x10)->fields.back().name, "after");
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldLineProblems, ::testing::ValuesIn(ProblemCases()),
                         [](const ::testing::TestParamInfo<ProblemCase> &info) {
                             // Test names may hold only letters, digits and underscores, so "bad
                             // field name" becomes bad_field_name. The cast is needed because
                             // isalnum is undefined for negative values, which a plain char may
                             // have.
                             std::string n;
                             for (const char ch : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST(FieldLines, TextsOfTheSetsThatRunOver)
{
    const Definitions rest = ReadDefinitions("#operationcode\n#define OP 0x05\n"
                                             "#field answer OP text ascii:*\n"
                                             "#field answer OP more u8\n");
    ASSERT_EQ(rest.Problems.size(), 1u);
    EXPECT_EQ(rest.Problems[0], (LineProblem{4, "field \"more\" of answer OP (0x05) comes after \"text\" (line 3), "
                                                 "an ascii:* that takes the remaining bytes: ascii:* must be the "
                                                 "last field"}));
    const Definitions big = ReadDefinitions("#define SET 0xA0\n"
                                            "#field command SET a ascii:200\n"
                                            "#field command SET b ascii:50\n"
                                            "#field command SET c u8\n"
                                            "#field command SET d ascii:*\n");
    ASSERT_EQ(big.Problems.size(), 1u);
    EXPECT_EQ(big.Problems[0], (LineProblem{4, "the fields of command SET (0xA0) would take 251 parameter bytes, "
                                                "more than the 250 a frame holds"}));
    // The refused field is not counted: 200 + 50 remain, and d still marks the set as taking the
    // rest.
    EXPECT_EQ(big.Fields.Command(0xA0)->FixedSize(), 250u);
    EXPECT_TRUE(big.Fields.Command(0xA0)->TakesRest());
    // What a frame holds follows the width of the file's checksum, on
    // whichever line it is chosen, and never goes past what the editor types.
    struct Case {
        const char *checksum;
        // The room differs by direction: where the limit of 250 does not cut in, an answer holds
        // one byte less than a command.
        std::size_t commandHolds, answerHolds;
    };
    // The checksums are 4, 1 and 2 bytes wide. The numbers follow 252 minus the width for commands
    // and 251 minus the width for answers, with 250 as the ceiling: 248 and 247 for 4 bytes, 250
    // and 249 for 2, and 250 for both with 1 byte.
    for (const Case &c : {Case{"CRC-32/ISO-HDLC", 248, 247}, Case{"SUM-8", 250, 250}, Case{"CRC-16/MODBUS", 250, 249}}) {
        for (const bool answer : {false, true}) {
            const std::size_t holds = answer ? c.answerHolds : c.commandHolds;
            const std::string target = answer ? "answer OP" : "command SET";
            const std::string text = "#define SET 0xA0\n#operationcode\n#define OP 0x05\n"
                                     "#field " + target + " a ascii:" + std::to_string(holds) + "\n"
                                     "#field " + target + " b u8\n"
                                     "#checksum " + c.checksum + "\n";
            const Definitions d = ReadDefinitions(text);
            ASSERT_EQ(d.Problems.size(), 1u) << c.checksum << " " << target;
            EXPECT_EQ(d.Problems[0].Line, 5u);
            // Only the part with the limit is compared, since the start of the message differs
            // between command and answer.
            EXPECT_NE(d.Problems[0].Text.find("more than the " + std::to_string(holds) + " a frame holds"),
                      std::string::npos) << d.Problems[0].Text;
        }
    }
}

TEST(FieldLines, ProblemsComeInLineOrderWhicheverStepFoundThem)
{
    const Definitions d = ReadDefinitions("#field command NOPE a u8\n" // found once the file is read
                                          "#field command X a u17\n"  // found on its line
                                          "#define X 1\n"
                                          "#field command NOPE b u8\n");
    ASSERT_EQ(d.Problems.size(), 3u);
    EXPECT_EQ(d.Problems[0].Line, 1u);
    EXPECT_EQ(d.Problems[1].Line, 2u);
    EXPECT_EQ(d.Problems[2].Line, 4u);
    EXPECT_EQ(d.Problems[0].Text, "unknown command \"NOPE\"");
}

TEST(FieldLines, WhereTheReaderTakesThemAndWhereNot)
{
    // A line with a designed keyword is that keyword's line; "#fields" and
    // "x #field" are no field lines; each is read as the file was before.
    const Definitions d = ReadDefinitions("#define A 0x01\n"
                                          "#field command A x u8 //#define B 2\n"
                                          "#fields command A y u8\n"
                                          "x #field command A z u8\n"
                                          "#field command A w u8 #cmdcomment hi\n"
                                          "#FIELD command A v u8\n");
    EXPECT_TRUE(d.Problems.empty()) << d.Problems.front().Text;
    EXPECT_TRUE(d.Fields.Empty());
    const std::vector<Command> commands{Command{"A", 0x01, std::nullopt, std::nullopt},
                                        Command{"#field", 0x0C, std::nullopt, "#field command A w u8  hi"}};
    EXPECT_EQ(d.Commands, commands);

    // After the syntax error nothing of the file stands, fields neither.
    const Definitions stopped = ReadDefinitions("#field command A x u8\n"
                                                "#cmdcomment too early\n"
                                                "#define A 0x01\n"
                                                "#field command A y u8\n");
    // A "#cmdcomment" with no command before it ends the reading. This is unlike a wrong field
    // line, which becomes an entry in Problems and lets the rest of the file through.
    EXPECT_EQ(stopped.Outcome, ReadOutcome::SyntaxError);
    EXPECT_TRUE(stopped.Fields.Empty());
    EXPECT_TRUE(stopped.Commands.empty());
}

TEST(FieldLines, FilesWithoutThemReadExactlyAsBefore)
{
    // Includes a line without a keyword, a comment behind a definition and both kinds of record,
    // so the comparison below covers more than bare definitions.
    const std::string text = "Remarks.\n#define A 0x01 // a\n#cmdcomment one\n#define B 0x02\n"
                             "#operationcode\n#define OK 0x00\n";
    const Definitions d = ReadDefinitions(text);
    EXPECT_TRUE(d.Fields.Empty());
    EXPECT_TRUE(d.Problems.empty());
    // And the same file with field lines added reads the same records.
    const Definitions with = ReadDefinitions("#field command A v u8\n" + text + "#field answer OK s u8\n");
    EXPECT_EQ(with.Commands, d.Commands);
    EXPECT_EQ(with.Operationcodes, d.Operationcodes);
    EXPECT_FALSE(with.Fields.Empty());
}

// ------------------------------------------------------------- example files

std::string FileText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Every example file reads without problems; with its field lines taken out
// it gives the same commands and operation codes.
TEST(FieldExamples, EveryExampleFileLoadsCleanly)
{
    // Counts the files that have fields. Without it the loop would pass just as well on a folder
    // with no example files.
    std::size_t withFields = 0;
    for (const auto &entry : fs::directory_iterator(QUORBEL_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".frm")
            continue;
        const std::string text = FileText(entry.path());
        const Definitions d = ReadDefinitions(text);
        EXPECT_EQ(d.Outcome, ReadOutcome::EndOfFile) << entry.path();
        // One failure for each problem, with path and line, and none of them stops the loop. A
        // single run so lists everything wrong in all the examples.
        for (const LineProblem &p : d.Problems)
            ADD_FAILURE() << entry.path() << ":" << p.Line << ": " << p.Text;
        // Rebuilds the file without the lines that begin with "#field" or "#checksum". The test
        // with rfind at position 0 looks at the first column only, so an indented field line would
        // stay in.
        std::string stripped;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("#field", 0) != 0 && line.rfind("#checksum", 0) != 0)
                stripped += line + "\n";
        const Definitions plain = ReadDefinitions(stripped);
        EXPECT_EQ(d.Commands, plain.Commands) << entry.path();
        EXPECT_EQ(d.Operationcodes, plain.Operationcodes) << entry.path();
        // Adds 1 when the file has at least one field, as the bool converts to a number.
        withFields += !d.Fields.Empty();
    }
    EXPECT_GE(withFields, 1u) << "an example shows the fields";
}

TEST(FieldExamples, ModbusLikeExampleDecodesItsAnswers)
{
    // The load rewrites quorbel.ini in the program folder: one of its own.
    const fs::path programDir = fs::temp_directory_path() / ("fields_test." + std::to_string(::getpid()));
    fs::create_directories(programDir);
    std::ostringstream err;
    const LoadResult r =
        LoadDefinitionFile(std::string(QUORBEL_EXAMPLES_DIR) + "/modbus-like.frm", programDir.string(), err);
    // Removed before the checks, because a failing ASSERT leaves the function at once and would
    // leave the folder behind. The result and err are in memory by then.
    fs::remove_all(programDir);
    ASSERT_EQ(r.Outcome, LoadOutcome::Loaded);
    EXPECT_EQ(r.Problems, std::vector<LineProblem>{})
        << err.str();
    ASSERT_FALSE(r.Fields.commands.empty());
    ASSERT_FALSE(r.Fields.answers.empty());
    const FieldSet *status = r.Fields.Answer(0x03);
    ASSERT_NE(status, nullptr);
    std::string text;
    // Some values traced: 05 AA is 1450, 01 E2 is 482 and reads 48.2, and 39 30 00 00 is 12345
    // with the low byte first and reads 1234.5. The answer mixes both byte orders, so a reader
    // that ignored the order of single fields would fail here.
    fields::AppendValuesText(*status, Bytes{0x02, 0x01, 0x02, 0x05, 0xAA, 0x01, 0xE2, 0x3D, 0x39, 0x30, 0x00, 0x00},
                             text);
    EXPECT_EQ(text, "mode=AUTO, alarms=DRY_RUN|SENSOR FAULT, speed=1450 rpm, motor=48.2 \xC2\xB0" "C, "
                    "ambient=21 deg C, hours=1234.5 h");
    const FieldSet *setpoint = r.Fields.Command(0x06);
    ASSERT_NE(setpoint, nullptr);
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(fields::Encode(*setpoint, std::vector<std::string>{"2.5", "10"}, 250, bytes, error)) << error;
    // 2.5 is stored as 250, or 00 FA, in steps of 0.01, and 10 as the single byte 0A.
    EXPECT_EQ(Hex(bytes), Hex({0x00, 0xFA, 0x0A}));
    // The whole frames the guide shows, sealed with the file's checksum.
    ASSERT_TRUE(r.Checksum.has_value());
    const protocol::Envelope envelope = protocol::MakeEnvelope(*r.Checksum);
    // The frames are taken by copy because Seal writes into them and the elements of the list are
    // constant. The second byte is the length of the whole frame, 0x08 for 8 bytes and 0x12 for
    // 18, and is passed to Check as such. The parameter bytes inside are the ones used above.
    for (Bytes frame : {Bytes{0x01, 0x08, 0x06, 0x00, 0xFA, 0x0A, 0x22, 0x24},
                        Bytes{0x01, 0x12, 0x03, 0x02, 0x01, 0x02, 0x05, 0xAA, 0x01, 0xE2, 0x3D, 0x39, 0x30, 0x00, 0x00,
                              0x03, 0x5D, 0xCB}}) {
        EXPECT_TRUE(envelope.Check(frame.data(), frame[1]).ok) << Hex(frame);
        // Kept before sealing, since Seal works in place. Sealing a frame that is already right
        // must leave it as it was.
        const Bytes sent = frame;
        envelope.Seal(frame.data());
        EXPECT_EQ(Hex(frame), Hex(sent));
    }
    // 12 lies above the upper limit of 10.00. The limits carry two decimals, matching the field's
    // step of 0.01.
    EXPECT_FALSE(fields::Encode(*setpoint, std::vector<std::string>{"12", "10"}, 250, bytes, error));
    EXPECT_EQ(error, "Error: pressure must be from 0.50 to 10.00");
    // Every set of the example encodes the values it decodes from zero bytes.
    for (const auto *sets : {&r.Fields.commands, &r.Fields.answers})
        for (const FieldSet &set : *sets) {
            // Holds the fixed fields only, so an ascii:* at the end would get no bytes and decode
            // as an empty text.
            const Bytes zeros(set.FixedSize(), 0);
            std::vector<fields::Value> values;
            ASSERT_TRUE(fields::Decode(set, zeros, values));
            std::vector<std::string> texts;
            for (const fields::Value &v : values) {
                // A fresh string for every value, since the text is appended to what is there.
                // Encode later needs the list in the order of the fields.
                texts.emplace_back();
                fields::AppendValueText(v, texts.back());
            }
            Bytes bytes;
            std::string error;
            // Limits may refuse zero; the rest must encode as they decode.
            if (fields::Encode(set, texts, fields::MaxParameterBytes, bytes, error)) {
                EXPECT_EQ(bytes, zeros) << unsigned(set.code);
            }
        }
}

// The loader reports the wrong lines with the file's path and keeps the rest.
TEST(FieldExamples, LoaderNamesTheWrongLinesAndKeepsTheRest)
{
    // The name differs from that of the test above, which runs under the same process number when
    // both are in one run.
    const fs::path dir = fs::temp_directory_path() / ("fields_test.load." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "device.frm").string();
    // The stream is a temporary that ends with this statement, and that is what writes out and
    // closes the file before the loader opens it.
    std::ofstream(path, std::ios::binary) << "#define SET 0x11\n"
                                             "#field command SET a u17\n"
                                             "#field command SET b u8\n"
                                             "#field command SETT c u8\n";
    std::ostringstream err;
    // The folder of the file also serves as the program folder here, so whatever the loader writes
    // there goes away with it.
    const LoadResult r = LoadDefinitionFile(path, dir.string(), err);
    fs::remove_all(dir);
    ASSERT_EQ(r.Outcome, LoadOutcome::Loaded);
    EXPECT_EQ(err.str(), path + ":2: unknown type \"u17\"\n" + path + ":4: unknown command \"SETT\" (nearest: SET)\n");
    // The status text has room for the first problem and only counts the others, pointing to the
    // full list on the error stream.
    EXPECT_EQ(r.StatusText, "Config file successfully loaded; line 2: unknown type \"u17\" (and 1 more, see the "
                            "standard error stream)");
    ASSERT_NE(r.Fields.Command(0x11), nullptr);
    // The set for 0x11 keeps b alone: a was refused for its type, and c names a command that does
    // not exist.
    ASSERT_EQ(r.Fields.Command(0x11)->fields.size(), 1u);
    EXPECT_EQ(r.Fields.Command(0x11)->fields[0].name, "b");
    EXPECT_EQ(r.Commands.size(), 1u);
}

// The user guide shows the example file as it is shipped.
TEST(FieldExamples, UserGuideShowsTheExampleFileAsShipped)
{
    // The guide repeats the example as a code block. A change to either must be made in both, down
    // to blanks and the final line break.
    const std::string guide = FileText(QUORBEL_USER_GUIDE);
    const std::string heading = "#### Example: a Modbus-like device";
    const std::size_t at = guide.find(heading);
    // Each position is checked before it is used in the next search, as a failed find gives npos
    // and the arithmetic below would be meaningless.
    ASSERT_NE(at, std::string::npos);
    const std::size_t open = guide.find("```\n", at);
    ASSERT_NE(open, std::string::npos);
    // Starts 4 characters later, the length of the fence with its line break. Searching from open
    // itself would find the opening fence again.
    const std::size_t close = guide.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    // Takes what lies between the fences, including the line break before the closing one, so the
    // shipped file has to end with a line break too.
    EXPECT_EQ(guide.substr(open + 4, close - open - 4),
              FileText(std::string(QUORBEL_EXAMPLES_DIR) + "/modbus-like.frm"));
}

} // namespace
