// Sequences that speak fields: `expect` checks an answer's fields by name,
// `send` gives a command's fields by name. Reading takes or refuses them at
// their place; the verdicts name the field, what came and what was
// expected; a send by fields goes out as the same bytes as by parameters.
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/run_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace sequence {
namespace {

// A thermostat whose set-point command and temperature answer are
// described field by field; READ_TEMP and OP_ACK are not.
constexpr const char *kDefinitions =
    "#define SET_POINT 0x11 // [setpoint] [mode]\n"
    "#define READ_TEMP 0x20 // [channel]\n"
    "#define SET_FLAGS 0x21\n"
    "#define SET_NAME  0x30\n"
    "#field command SET_POINT setpoint i16 scale=0.1 unit=C min=5 max=35\n"
    "#field command SET_POINT mode enum 0=OFF 1=AUTO 2=MANUAL\n"
    "#field command SET_FLAGS flags bits 0=LOW 1=HIGH 2=DOOR\n"
    "#field command SET_FLAGS level u8\n"
    "#field command SET_NAME  name ascii:*\n"
    "#operationcode\n"
    "#define OP_TEMP 0x10\n"
    "#define OP_ACK  0x06\n"
    "#field answer OP_TEMP temp i16 scale=0.1 unit=C\n"
    "#field answer OP_TEMP state enum 0=IDLE 1=RUN 2=FAULT\n"
    "#field answer OP_TEMP alarms bits 0=LOW 1=HIGH 2=DOOR\n"
    "#field answer OP_TEMP serial ascii:4\n"
    "#field answer OP_TEMP ratio f32\n"
    "#field answer OP_TEMP count u16le\n"
    "#field answer OP_TEMP bad u33\n";

// The reader looks for definitions in the sequence's own folder, so the dev.frm named in
// dir/seq.yaml arrives here as dir/dev.frm. Another path gives nullopt and fills why, which stays
// untouched on success.
std::optional<std::string> Files(const std::string &path, std::string &why)
{
    if (path == "dir/dev.frm")
        return std::string(kDefinitions);
    why = "No such file or directory";
    return std::nullopt;
}

ReadResult Read(const std::string &steps)
{
    return ReadSequenceText("definitions: dev.frm\nsteps:\n" + steps, "dir/seq.yaml", Files);
}

// Splits at white space and reads each token as hexadecimal, so "00 D7" gives 0x00 and 0xD7.
// Tokens are not checked: one that does not begin as a hex number makes stoul throw, and one above
// FF keeps its low 8 bits.
std::vector<std::uint8_t> Bytes(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    // The braces matter: with parentheses this line would declare a function named in instead of a
    // stream.
    std::istringstream in{std::string(hex)};
    std::string t;
    while (in >> t)
        out.push_back(std::uint8_t(std::stoul(t, nullptr, 16)));
    return out;
}

// A whole answer from 01 with these parameters and operation code; the
// checksum bytes are not looked at by the verdicts.
SeenAnswer Answer(std::string_view params, std::uint8_t op = 0x10)
{
    const std::vector<std::uint8_t> p = Bytes(params);
    SeenAnswer a;
    a.kind = AnswerKind::CrcOk;
    // The length counts the envelope as well as the parameters, so the 14 bytes of kAnswer give 14
    // + MinAnswerLength.
    a.length = int(p.size()) + protocol::MinAnswerLength;
    a.bytes[0] = 0x01;
    a.bytes[1] = std::uint8_t(a.length);
    a.bytes[2] = 0x00;
    std::copy(p.begin(), p.end(), a.bytes + protocol::ParametersOffset);
    // The place of the operation code is worked out from the length, so the length must be set
    // before this line.
    a.bytes[protocol::kEnvelope.OperationCodeAt(a.length)] = op;
    // As many bytes are held as the answer's length says, so no case here is about a truncated
    // answer.
    a.stored = a.length;
    a.afterMs = 1.0;
    return a;
}

// temp 21.5, RUN, LOW|DOOR, "AB12", 0.5, count 258 (low byte first).
constexpr const char *kAnswer = "00 D7 01 05 41 42 31 32 3F 00 00 00 02 01";

// The `bad u33` line of kDefinitions is the one faulty line, and it must cost no more than a
// warning: the sequence still reads.
TEST(SequenceFields, DefinitionProblemsAreWarningsWithTheirLine)
{
    const ReadResult r = Read("  - send: READ_TEMP\n");
    ASSERT_TRUE(r.sequence) << r.error.Text();
    const std::vector<std::string> warnings = DefinitionWarnings(*r.sequence);
    ASSERT_EQ(warnings.size(), 1u);
    // rfind from position 0 is a test of the beginning. The u33 field is the 19th line of
    // kDefinitions, so adding or removing a line above it changes this number.
    EXPECT_EQ(warnings[0].rfind("dir/dev.frm:19: ", 0), 0u) << warnings[0];
    // The rest of the file is in force.
    EXPECT_TRUE(r.sequence->definitions.Fields.Answer(0x10));
}

// ---------------------------------------------------------------------------
// Sends

struct SendCase {
    // Goes into the trace of a failure, since all cases run in one test.
    const char *what;
    std::string byFields;     // a step
    std::string byParameters; // the same step with parameters
};

// Reads each step in both spellings, builds both frames and compares them byte for byte. The
// spelling by parameters is the reference, so the encoding of fields is checked without repeating
// the envelope's bytes here.
TEST(SequenceFields, SendByFieldsSendsTheBytesOfItsParameters)
{
    // Numbers are divided by the scale and rounded: 21.5 / 0.1 is 215, 00 D7; 21.54 gives 215.4
    // and so the same bytes; 30 gives 300, 01 2C. Bits are or-ed by their position: LOW|DOOR is
    // bits 0 and 2, 05, and bit1|2 is bits 1 and 2, 06. The bytes follow the order of the #field
    // lines, not that of the map in the step.
    const std::vector<SendCase> cases = {
        {"scaled number and enum label", "  - {send: SET_POINT, address: 01, fields: {setpoint: 21.5, mode: AUTO}}\n",
         "  - {send: SET_POINT, address: 01, parameters: \"00 D7 01\"}\n"},
        {"fields in any order, enum by number",
         "  - {send: SET_POINT, address: 01, fields: {mode: 2, setpoint: 5}}\n",
         "  - {send: SET_POINT, address: 01, parameters: \"00 32 02\"}\n"},
        {"a value between steps takes the nearest", "  - {send: SET_POINT, fields: {setpoint: 21.54, mode: OFF}}\n",
         "  - {send: SET_POINT, parameters: \"00 D7 00\"}\n"},
        {"bits as labels", "  - {send: SET_FLAGS, fields: {flags: LOW|DOOR, level: 7}}\n",
         "  - {send: SET_FLAGS, parameters: \"05 07\"}\n"},
        {"no bits", "  - {send: SET_FLAGS, fields: {flags: none, level: 0}}\n",
         "  - {send: SET_FLAGS, parameters: \"00 00\"}\n"},
        {"bits by number", "  - {send: SET_FLAGS, fields: {flags: bit1|2, level: 255}}\n",
         "  - {send: SET_FLAGS, parameters: \"06 FF\"}\n"},
        {"text of the remaining length", "  - {send: SET_NAME, fields: {name: \"Kitchen\"}}\n",
         "  - {send: SET_NAME, parameters: \"$Kitchen\"}\n"},
        {"in a repeat", "  - repeat: {send: SET_POINT, fields: {setpoint: 30, mode: AUTO}, period: 10, count: 2}\n",
         "  - repeat: {send: SET_POINT, parameters: \"01 2C 01\", period: 10, count: 2}\n"},
    };
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult a = Read(c.byFields), b = Read(c.byParameters);
        ASSERT_TRUE(a.sequence) << a.error.Text();
        ASSERT_TRUE(b.sequence) << b.error.Text();
        ASSERT_EQ(a.sequence->steps.size(), 1u);
        // Without this check a reader that took the fields as plain parameters could go unnoticed.
        EXPECT_TRUE(a.sequence->steps[0].frame.fromFields);
        // The empty braces are the captures: none of these steps uses a `${name}`.
        const BuiltFrame x = BuildFrame(a.sequence->steps[0].frame, {});
        const BuiltFrame y = BuildFrame(b.sequence->steps[0].frame, {});
        ASSERT_TRUE(x.error.empty()) << x.error;
        // This has to stop the test on a difference, because the comparison below takes its end
        // from x alone and would read beyond the bytes of y.
        ASSERT_EQ(x.length, y.length);
        EXPECT_TRUE(std::equal(x.bytes, x.bytes + x.length, y.bytes));
    }
}

// ---------------------------------------------------------------------------
// Refusals, each at its place

struct BadCase {
    const char *what;
    std::string steps;
    Place place;
    const char *message; // a part of it
};

// Each case holds one mistake, and the error has to point at the node that carries it: the key for
// an unknown or doubled name, the value for a bad label or number, the map for something left out
// of it.
TEST(SequenceFields, BadFieldsAreRefusedWhereTheyStand)
{
    // An example of a place: in the first case `    expect: {` takes 13 columns, `operation:
    // OP_TEMP, ` 20 and `fields: {` 9, so tmp begins in column 43. For one label of several the
    // column is that of the label: DOR stands 4 columns after LOW. Changing a step's text means
    // counting its column again.
    const std::vector<BadCase> cases = {
        // expect
        {"a field the answer does not have", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {tmp: 20}}\n",
         {4, 43}, "unknown field 'tmp' of operation code OP_TEMP (nearest: temp"},
        {"fields without an operation", "  - send: READ_TEMP\n    expect: {fields: {temp: 20}}\n", {4, 14},
         "give the answer's operation"},
        {"an operation without fields", "  - send: READ_TEMP\n    expect: {operation: OP_ACK, fields: {temp: 20}}\n",
         {4, 33}, "operation code OP_ACK has no fields"},
        {"an unknown label", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {state: RUNN}}\n",
         {4, 50}, "unknown label 'RUNN' of field 'state' (nearest: RUN"},
        {"an unknown bit", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {alarms: LOW|DOR}}\n",
         {4, 51}, "unknown label 'DOR' of field 'alarms' (nearest: DOOR"},
        {"min above max",
         "  - send: READ_TEMP\n    expect:\n      operation: OP_TEMP\n      fields:\n"
         "        temp: {max: 20, min: 30}\n",
         {7, 25}, "field 'temp': min 30 is above max 20"},
        {"a range of an enum", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {state: {min: 1}}}\n",
         {4, 50}, "field 'state' is not a number"},
        {"a range of nothing", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {temp: {}}}\n", {4, 49},
         "expected min, max or both"},
        {"a bound that is no number",
         "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {temp: {min: warm}}}\n", {4, 55},
         "the least value of field 'temp' (a number)"},
        {"an unknown key in a range",
         "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {temp: {least: 1}}}\n", {4, 50},
         "unknown key 'least'"},
        {"a text too long", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {serial: ABCDE}}\n",
         {4, 51}, "serial takes at most 4 characters"},
        {"a field twice", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: {temp: 1, temp: 2}}\n",
         {4, 52}, "duplicate key 'temp'"},
        {"fields not a map", "  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: temp}\n", {4, 42},
         "expected fields (a map"},
        {"an unknown field in one of the answers",
         "  - send: READ_TEMP\n    expect:\n      answers:\n        - {operation: OP_TEMP, fields: {temp: 1}}\n"
         "        - {operation: OP_TEMP, fields: {stat: RUN}}\n",
         {7, 41}, "unknown field 'stat'"},
        // send
        {"parameters and fields", "  - send: SET_POINT\n    parameters: \"00 D7 01\"\n    fields: {setpoint: 1, mode: 1}\n",
         {5, 5}, "parameters or as fields, not both"},
        {"a field not given", "  - send: SET_POINT\n    fields: {setpoint: 21.5}\n", {4, 13},
         "field 'mode' of command SET_POINT is not given (it takes setpoint, mode)"},
        {"out of range", "  - send: SET_POINT\n    fields: {setpoint: 40, mode: AUTO}\n", {4, 24}, "setpoint must be from 5.0 to 35.0"},
        {"a label in the wrong case", "  - send: SET_POINT\n    fields: {setpoint: 20, mode: auto}\n", {4, 34},
         "unknown label 'auto' of field 'mode' (nearest: AUTO"},
        {"an unknown label sent", "  - send: SET_POINT\n    fields: {setpoint: 20, mode: AUT}\n", {4, 34},
         "unknown label 'AUT' of field 'mode' (nearest: AUTO"},
        {"an unknown field sent", "  - send: SET_POINT\n    fields: {setpont: 20, mode: AUTO}\n", {4, 14},
         "unknown field 'setpont' of command SET_POINT (nearest: setpoint"},
        {"a command without fields", "  - send: READ_TEMP\n    fields: {channel: 1}\n", {4, 5},
         "command READ_TEMP has no fields in the definition file"},
        {"a value that is a map", "  - send: SET_FLAGS\n    fields: {flags: {LOW: 1}, level: 1}\n", {4, 21},
         "expected a value of field 'flags'"},
        {"fields of a raw repeat", "  - repeat: {send-raw: \"01\", fields: {level: 1}, period: 1, count: 1}\n", {3, 30},
         "a send-raw frame has no fields"},
        {"fields of a send-raw step", "  - send-raw: \"01\"\n    fields: {level: 1}\n", {4, 5}, "unknown key 'fields'"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = Read(c.steps);
        // A refused file gives no sequence at all, not the steps before the mistake.
        ASSERT_FALSE(r.sequence);
        EXPECT_EQ(r.error.place, c.place) << r.error.Text();
        EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.Text();
        // The error has to stay on one line, whatever text of the file it quotes.
        EXPECT_EQ(r.error.Text().find('\n'), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Verdicts

struct VerdictCase {
    const char *what;
    std::string fields; // the expect's fields map, flow style
    // Built by Answer, so its envelope agrees with its parameters even where these are too short
    // for the fields.
    SeenAnswer answer;
    bool passed;
    const char *expected; // a part of each text
    const char *received;
};

// Reads a real `expect` for each case and judges a made-up answer against it, so the cases cover
// the reader's idea of a field's value together with the verdict's.
TEST(SequenceFields, VerdictsNameTheFieldWhatCameAndWhatWasExpected)
{
    // The temp bytes decide most of the range cases: 01 60 is 352, so 35.2 and above 30; FF F6 is
    // -10 as a signed number, so -1.0 and below 0. Bounds are part of their range. An exact value
    // is compared in steps of 0.1: 21.54 falls on the step of 21.5 and passes, 21.6 is the next
    // step and fails. Bits must match as a whole set, so LOW alone does not accept LOW|DOOR.
    const std::vector<VerdictCase> cases = {
        {"everything as it came", "{temp: 21.5, state: RUN, alarms: LOW|DOOR, serial: AB12, ratio: 0.5, count: 258}",
         Answer(kAnswer), true, "", ""},
        {"a range", "{temp: {min: 20, max: 30}}", Answer(kAnswer), true, "", ""},
        {"a range's bounds hold", "{temp: {min: 21.5, max: 21.5}}", Answer(kAnswer), true, "", ""},
        {"one bound", "{temp: {max: 22}, count: {min: 258}}", Answer(kAnswer), true, "", ""},
        {"above the range", "{temp: {min: 20, max: 30}}", Answer("01 60 01 05 41 42 31 32 3F 00 00 00 02 01"), false,
         "temp from 20 to 30 C", "temp=35.2 C"},
        {"below a bound", "{temp: {min: 22}}", Answer(kAnswer), false, "temp at least 22 C", "temp=21.5 C"},
        {"above a bound", "{temp: {max: 21.4}}", Answer(kAnswer), false, "temp at most 21.4 C", "temp=21.5 C"},
        {"a negative value", "{temp: {max: 0}}", Answer("FF F6 01 05 41 42 31 32 3F 00 00 00 02 01"), true, "", ""},
        {"a scaled value", "{temp: 21.6}", Answer(kAnswer), false, "temp=21.6 C", "temp=21.5 C"},
        {"a scaled value within half a step", "{temp: 21.54}", Answer(kAnswer), true, "", ""},
        {"an enum", "{state: FAULT}", Answer(kAnswer), false, "state=FAULT", "state=RUN"},
        {"an enum by number", "{state: 1}", Answer(kAnswer), true, "", ""},
        {"bits are the whole set", "{alarms: LOW}", Answer(kAnswer), false, "alarms=LOW", "alarms=LOW|DOOR"},
        {"no bits", "{alarms: none}", Answer("00 D7 01 00 41 42 31 32 3F 00 00 00 02 01"), true, "", ""},
        {"text", "{serial: AB13}", Answer(kAnswer), false, "serial=AB13", "serial=AB12"},
        {"text with its padding", "{serial: AB}", Answer("00 D7 01 05 41 42 00 00 3F 00 00 00 02 01"), true, "", ""},
        {"a float within its precision", "{ratio: 0.5000001}", Answer(kAnswer), true, "", ""},
        {"a float outside it", "{ratio: 0.51}", Answer(kAnswer), false, "ratio=0.51", "ratio=0.5"},
        {"two fields wrong, both named", "{temp: 20, count: 1}", Answer(kAnswer), false, "temp=20.0 C, count=1",
         "temp=21.5 C, count=258"},
        {"bytes that do not fit", "{temp: 21.5}", Answer("00 D7 01"), false, "fields of operation 0x10 (OP_TEMP)",
         "does not fit"},
        {"another operation: the operation says so", "{temp: 21.5}", Answer("00 D7", 0x06), false,
         "operation 0x10 (OP_TEMP)", "operation 0x06 (OP_ACK)"},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The operation is put in for every case because field names are looked up under it;
        // without one the reader refuses the fields.
        const ReadResult r = Read("  - send: READ_TEMP\n    expect: {operation: OP_TEMP, fields: " + c.fields + "}\n");
        ASSERT_TRUE(r.sequence) << r.error.Text();
        const Sequence &s = *r.sequence;
        ASSERT_EQ(s.steps.size(), 1u);
        // One expectation without an answers list is stored as one entry, which the index below
        // relies on.
        ASSERT_EQ(s.steps[0].expect.answers.size(), 1u);
        // The definitions are handed over again for judging: the texts name units, labels and
        // operation codes, as in "temp=21.5 C" and "operation 0x10 (OP_TEMP)".
        const Verdict v = JudgeAnswer(s.steps[0].expect.answers[0], c.answer, {}, s.definitions);
        // Both texts are printed on a failure, since a wrong verdict is hard to explain from the
        // flag alone.
        EXPECT_EQ(v.passed, c.passed) << v.expected << " / " << v.received;
        EXPECT_NE(v.expected.find(c.expected), std::string::npos) << v.expected;
        EXPECT_NE(v.received.find(c.received), std::string::npos) << v.received;
    }
}

// The same answer comes twice with state RUN, so the first entry holds and the second, which wants
// IDLE, fails. Judging both against the first entry's fields would pass.
TEST(SequenceFields, EachAnswerOfAListHasItsOwnFields)
{
    const ReadResult r = Read("  - send: READ_TEMP\n    expect:\n      answers:\n"
                              "        - {operation: OP_TEMP, fields: {state: RUN}}\n"
                              "        - {operation: OP_TEMP, fields: {state: IDLE}}\n");
    ASSERT_TRUE(r.sequence) << r.error.Text();
    const Sequence &s = *r.sequence;
    const Verdict v = JudgeAnswers(s.steps[0].expect, {Answer(kAnswer), Answer(kAnswer)}, {}, s.definitions);
    EXPECT_FALSE(v.passed);
    // Answers are numbered from 1 in the texts, so the second entry of the list is answer 2.
    EXPECT_NE(v.expected.find("answer 2: state=IDLE"), std::string::npos) << v.expected;
    EXPECT_NE(v.received.find("answer 2: state=RUN"), std::string::npos) << v.received;
}

} // namespace
} // namespace sequence
