// The sequence file reader: good files give the steps they describe, bad
// ones one error at the offending node's line and column.
#include "quorbel/sequence/reader.h"

#include "files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace sequence;

namespace {

// Four commands before #operationcode and two operation codes after it. The names READ_TEMP and
// READ_TIME are close to each other on purpose of the nearest-name cases, and 0x99 is left
// undefined for the case of an unnamed code.
constexpr const char *kDefinitions = "Device of the tests.\n"
                                     "#define READ_TEMP 0x20 // [channel]\n"
                                     "#define RESET     0x1F\n"
                                     "#define READ_TIME 0x21\n"
                                     "#define SET_NAME  0x30 // $text\n"
                                     "#operationcode\n"
                                     "#define OP_TEMPERATURE 0x10\n"
                                     "#define OP_ACK         0x06\n";

// The definition file of every case, at "dir/dev.frm"; anything else is missing.
std::optional<std::string> Files(const std::string &path, std::string &why)
{
    // Paths arrive already joined to the folder of dir/seq.yaml. The bad file is readable but
    // faulty, so that a definition file's own error can be told apart from a missing one.
    if (path == "dir/dev.frm")
        return std::string(kDefinitions);
    if (path == "dir/bad.frm")
        return std::string("#cmdcomment before any command\n#define A 0x01\n");
    why = "No such file or directory";
    return std::nullopt;
}

// The path is never opened: it gives the folder for the definitions and the file name in errors.
ReadResult Read(const std::string &text)
{
    return ReadSequenceText(text, "dir/seq.yaml", Files);
}

// A file of the given steps (each line indented as a list entry of steps).
std::string WithSteps(const std::string &steps)
{
    return "definitions: dev.frm\nsteps:\n" + steps;
}

struct GoodCase {
    const char *what;
    std::string text;
    // Called only after the text was read without an error, so a check may use the sequence
    // directly.
    std::function<void(const Sequence &)> check;
};

// Lets GoogleTest name a case by its title; the parameter holds a std::function, which has no
// readable form of its own.
void PrintTo(const GoodCase &c, std::ostream *os)
{
    *os << c.what;
}

class GoodFile : public ::testing::TestWithParam<GoodCase> {};

// Checks what all good files share, the two paths, and leaves the rest to the case. The
// definitions path is the joined one, not the text in the file.
TEST_P(GoodFile, GivesItsSteps)
{
    const ReadResult r = Read(GetParam().text);
    ASSERT_TRUE(r.sequence) << r.error.Text();
    EXPECT_EQ(r.sequence->path, "dir/seq.yaml");
    EXPECT_EQ(r.sequence->definitionsPath, "dir/dev.frm");
    GetParam().check(*r.sequence);
}

// For cases with a single step. A wrong number of steps is reported but does not stop the test,
// since ASSERT cannot be used in a function that returns a value.
const Step &Only(const Sequence &s)
{
    EXPECT_EQ(s.steps.size(), 1u);
    // Static, so that the reference returned for an empty list stays valid after the call.
    static const Step none;
    return s.steps.empty() ? none : s.steps[0];
}

// Each case pairs a text with a check of the steps it has to give. Where a check goes on to index
// into steps or answers, it first asserts their number, because a wrong index would end the whole
// program rather than one case.
INSTANTIATE_TEST_SUITE_P(
    Reader, GoodFile,
    ::testing::Values(
        GoodCase{"no steps", "definitions: dev.frm\nsteps: []\n",
                 [](const Sequence &s) {
                     EXPECT_TRUE(s.steps.empty());
                     // The two operation codes are not counted among the commands.
                     EXPECT_EQ(s.definitions.Commands.size(), 4u);
                 }},
        GoodCase{"a send by name with the defaults", WithSteps("  - send: READ_TEMP\n"),
                 [](const Sequence &s) {
                     const Step &t = Only(s);
                     EXPECT_EQ(t.kind, Step::Kind::Send);
                     EXPECT_EQ(t.name, "send READ_TEMP");
                     // A step's place is the start of its map, behind the dash, while the frame's
                     // place below is that of the command name. Errors found later can so point at
                     // either.
                     EXPECT_EQ(t.place, (Place{3, 5}));
                     EXPECT_FALSE(t.frame.isRaw);
                     EXPECT_EQ(t.frame.commandName, "READ_TEMP");
                     EXPECT_EQ(t.frame.code, 0x20);
                     // The address used when neither the step nor the top of the file gives one.
                     EXPECT_EQ(t.frame.address, 0xFF);
                     EXPECT_EQ(t.frame.place, (Place{3, 11}));
                     EXPECT_EQ(t.timeoutMs, 1000);
                     // A send without `expect` still expects something: one answer, with no checks
                     // on its contents.
                     EXPECT_EQ(t.expect.kind, Expect::Kind::Answers);
                     EXPECT_EQ(t.expect.count, 1);
                     EXPECT_TRUE(t.expect.answers.empty());
                 }},
        // Codes and addresses are hexadecimal texts, never YAML's numbers.
        GoodCase{"codes and addresses in hex",
                 "definitions: dev.frm\naddress: 10\ntimeout: 500\nsteps:\n"
                 "  - send: 20\n"
                 "  - {send: 0x1f, address: 0x1FF}\n"
                 "  - {send: 99, address: 01, timeout: 2.5}\n",
                 [](const Sequence &s) {
                     ASSERT_EQ(s.steps.size(), 3u);
                     EXPECT_EQ(s.steps[0].frame.code, 0x20);
                     // The name stays empty because the file gave a code, yet the step's title is
                     // still looked up from the definitions: 20 reads as 0x20, which is READ_TEMP.
                     EXPECT_EQ(s.steps[0].frame.commandName, "");
                     EXPECT_EQ(s.steps[0].name, "send READ_TEMP");
                     // This step has no address, so the one at the top of the file applies, and
                     // its 10 is hexadecimal too.
                     EXPECT_EQ(s.steps[0].frame.address, 0x10);
                     EXPECT_EQ(s.steps[0].timeoutMs, 500);
                     EXPECT_EQ(s.steps[1].frame.code, 0x1F);
                     EXPECT_EQ(s.steps[1].frame.address, 0xFF); // low 8 bits, as the Address box
                     EXPECT_EQ(s.steps[2].frame.code, 0x99);
                     // A code needs no definition to be sent; its title then shows the code
                     // itself.
                     EXPECT_EQ(s.steps[2].name, "send 0x99");
                     EXPECT_EQ(s.steps[2].frame.address, 0x01);
                     // The step's own timeout wins over the 500 of the file, and fractions of a
                     // millisecond are kept.
                     EXPECT_EQ(s.steps[2].timeoutMs, 2.5);
                 }},
        GoodCase{"a capture used later",
                 WithSteps("  - send: READ_TEMP\n    parameters: \"01 $abc\"\n    capture: id\n"
                           "  - send: SET_NAME\n    parameters: ${id} 02\n"
                           "  - send-raw: \"01 ${id}\"\n"),
                 [](const Sequence &s) {
                     ASSERT_EQ(s.steps.size(), 3u);
                     // Parameters stay as they were written. They cannot become bytes on reading,
                     // as the bytes of `${id}` are known only when an answer has come.
                     EXPECT_EQ(s.steps[0].frame.parameters, "01 $abc");
                     EXPECT_EQ(s.steps[0].captureName, "id");
                     EXPECT_EQ(s.steps[1].frame.parameters, "${id} 02");
                     EXPECT_EQ(s.steps[2].frame.raw, "01 ${id}");
                 }},
        GoodCase{"one expectation for every answer",
                 WithSteps("  - send: READ_TEMP\n    expect:\n      count: 2\n      status: CRC OK\n"
                           "      address: 01\n      operation: OP_TEMPERATURE\n"
                           "      parameters: \"01 ?? 3? * $OK\"\n      within: 5\n"),
                 [](const Sequence &s) {
                     // Checks written directly under `expect` are stored once while the count
                     // stays 2, so one entry stands for both answers.
                     const Expect &x = Only(s).expect;
                     EXPECT_EQ(x.kind, Expect::Kind::Answers);
                     EXPECT_EQ(x.count, 2);
                     EXPECT_EQ(x.place, (Place{5, 7}));
                     ASSERT_EQ(x.answers.size(), 1u);
                     const AnswerExpectation &a = x.answers[0];
                     EXPECT_EQ(a.status, AnswerKind::CrcOk);
                     EXPECT_EQ(a.address, 0x01);
                     // The name is resolved to its code on reading, and the name is kept beside it
                     // for the texts.
                     EXPECT_EQ(a.operation, 0x10);
                     EXPECT_EQ(a.operationName, "OP_TEMPERATURE");
                     EXPECT_EQ(a.parameters, "01 ?? 3? * $OK");
                     EXPECT_EQ(a.withinMs, 5.0);
                 }},
        GoodCase{"one expectation per answer",
                 WithSteps("  - send: RESET\n    expect:\n      answers:\n"
                           "        - {status: CRC FAIL, operation: 10}\n"
                           "        - {status: Too short/timeout}\n"),
                 [](const Sequence &s) {
                     const Expect &x = Only(s).expect;
                     // No count is given here; it follows from the number of entries.
                     EXPECT_EQ(x.count, 2);
                     ASSERT_EQ(x.answers.size(), 2u);
                     EXPECT_EQ(x.answers[0].status, AnswerKind::CrcFail);
                     EXPECT_EQ(x.answers[0].operation, 0x10); // hex, not ten
                     EXPECT_EQ(x.answers[0].operationName, "");
                     // A check that is left out stays unset, which differs from a check for
                     // address 0.
                     EXPECT_FALSE(x.answers[0].address);
                     EXPECT_EQ(x.answers[1].status, AnswerKind::TooShortTimeout);
                     EXPECT_EQ(x.answers[1].place, (Place{7, 11}));
                 }},
        GoodCase{"no answer, and no answers counted",
                 WithSteps("  - send-raw: \"01 05 20 00 00\"\n    expect: {none-within: 200}\n"
                           "  - send: RESET\n    expect: {count: 0}\n"),
                 [](const Sequence &s) {
                     ASSERT_EQ(s.steps.size(), 2u);
                     EXPECT_TRUE(s.steps[0].frame.isRaw);
                     EXPECT_EQ(s.steps[0].frame.raw, "01 05 20 00 00");
                     EXPECT_EQ(s.steps[0].name, "send raw bytes");
                     // `none-within` makes an expectation of its own kind, with a time to listen.
                     // A count of 0, in the second step, remains an ordinary expectation of
                     // answers.
                     EXPECT_EQ(s.steps[0].expect.kind, Expect::Kind::NoAnswer);
                     EXPECT_EQ(s.steps[0].expect.noAnswerMs, 200);
                     EXPECT_EQ(s.steps[1].expect.kind, Expect::Kind::Answers);
                     EXPECT_EQ(s.steps[1].expect.count, 0);
                 }},
        GoodCase{"repeats for a count and for a duration",
                 WithSteps("  - repeat: {send: READ_TEMP, address: 01, parameters: \"01\", period: 1, count: 1000}\n"
                           "    limits: {crc-fail: 0, timeout: 1, too-short: 2, unanswered: 3, p99: 5, max: 10,"
                           " period-error: 0.05}\n"
                           "  - repeat: {send-raw: \"01 02\", period: 3, duration: 5000}\n"),
                 [](const Sequence &s) {
                     ASSERT_EQ(s.steps.size(), 2u);
                     const Step &a = s.steps[0];
                     EXPECT_EQ(a.kind, Step::Kind::Repeat);
                     // The command's name without `send`, so a repeat and a single send of the
                     // same command have different titles.
                     EXPECT_EQ(a.name, "repeat READ_TEMP");
                     EXPECT_EQ(a.frame.code, 0x20);
                     EXPECT_EQ(a.frame.address, 0x01);
                     EXPECT_EQ(a.frame.parameters, "01");
                     EXPECT_EQ(a.periodMs, 1);
                     EXPECT_EQ(a.count, 1000u);
                     // A limit of 0 is a real limit that allows no failure; the second step,
                     // without limits, has them unset.
                     EXPECT_EQ(a.limits.crcFail, 0u);
                     EXPECT_EQ(a.limits.timeout, 1u);
                     EXPECT_EQ(a.limits.tooShort, 2u);
                     EXPECT_EQ(a.limits.unanswered, 3u);
                     EXPECT_EQ(a.limits.p99Ms, 5.0);
                     EXPECT_EQ(a.limits.maxMs, 10.0);
                     EXPECT_EQ(a.limits.periodErrorMs, 0.05);
                     const Step &b = s.steps[1];
                     EXPECT_TRUE(b.frame.isRaw);
                     // A duration is turned into a count, with one send at the very start: 5000 /
                     // 3 is 1666 whole periods, so 1667 sends, the last of them at 4998 ms.
                     EXPECT_EQ(b.count, 5000u / 3 + 1);
                     EXPECT_FALSE(b.limits.crcFail);
                     EXPECT_EQ(b.name, "repeat raw bytes");
                 }},
        GoodCase{"waits, a capture step, names and descriptions",
                 WithSteps("  - wait: 100\n  - {wait: 0.5, name: short pause, description: lets it settle}\n"
                           "  - send: RESET\n  - capture: id2\n  - send: READ_TEMP\n    parameters: ${id2}\n"),
                 [](const Sequence &s) {
                     // The capture stands as a step of its own, between the send whose answer it
                     // takes and the one that uses it; the reader has to accept id2 from there on.
                     ASSERT_EQ(s.steps.size(), 5u);
                     EXPECT_EQ(s.steps[0].kind, Step::Kind::Wait);
                     EXPECT_EQ(s.steps[0].waitMs, 100);
                     EXPECT_EQ(s.steps[0].name, "wait 100 ms");
                     // A given name replaces the title made from the step's kind and value.
                     EXPECT_EQ(s.steps[1].name, "short pause");
                     EXPECT_EQ(s.steps[1].description, "lets it settle");
                     EXPECT_EQ(s.steps[1].waitMs, 0.5);
                     EXPECT_EQ(s.steps[3].kind, Step::Kind::Capture);
                     EXPECT_EQ(s.steps[3].captureName, "id2");
                     EXPECT_EQ(s.steps[3].name, "capture id2");
                 }},
        GoodCase{"8-bit texts are kept byte for byte",
                 WithSteps("  - name: Temp\xE9rature \xFF\n    description: \"\xC3\xA9\\t\"\n    wait: 1\n"),
                 [](const Sequence &s) {
                     // E9 and FF are not valid UTF-8 here, so the reader may neither refuse nor
                     // convert them.
                     EXPECT_EQ(Only(s).name, "Temp\xE9rature \xFF");
                     // The bytes C3 A9 pass unchanged, while the backslash and t, an escape in
                     // YAML's double quotes, become one tab.
                     EXPECT_EQ(Only(s).description, "\xC3\xA9\t");
                 }}));

struct BadCase {
    const char *what;
    // Where a text holds a NUL byte it is built with its length, because a string made from a
    // plain literal would end there.
    std::string text;
    Place place;
    const char *message; // a part of the message
};

void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.what;
}

class BadFile : public ::testing::TestWithParam<BadCase> {};

// Reading stops with one error, which names the sequence file even when the trouble lies in the
// definition file; the place is then that of the `definitions` value.
TEST_P(BadFile, OneErrorWhereItIs)
{
    const BadCase &c = GetParam();
    const ReadResult r = Read(c.text);
    ASSERT_FALSE(r.sequence);
    EXPECT_EQ(r.error.file, "dir/seq.yaml");
    EXPECT_EQ(r.error.place, c.place) << r.error.Text();
    EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.Text();
}

std::string Nested(int depth)
{
    return "definitions: dev.frm\nsteps: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// Builds the long texts for the limits, where a literal would hide the number that matters.
std::string Repeated(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// One RESET step with count zero bytes as parameters and extra after them, so that a case can add
// one more token, such as a `${id}`, to a known length.
std::string Bytes(int count, const char *extra)
{
    std::string out = "  - send: RESET\n    parameters: \"";
    for (int i = 0; i < count; ++i)
        out += "00 ";
    return out + extra + "\"\n";
}

// Places of the limit cases come from their lengths. Nested brackets begin in column 8, so column
// 72 is the 65th. In the huge map keys begin in column 6 and take 6 columns each, so column 390 is
// key 65; its keys are all the same, and still the size is reported, not the duplicate. For the
// captures, 250 bytes and one for `${id}` make the 251 that are refused without a capture as well.
INSTANTIATE_TEST_SUITE_P(
    Reader, BadFile,
    ::testing::Values(
        BadCase{"empty", "", {0, 0}, "holds no YAML document"},
        BadCase{"not a map", "- a\n", {1, 1}, "expected a sequence file (a map of"},
        BadCase{"YAML syntax", "definitions: dev.frm\nsteps: [\n", {3, 1}, "YAML syntax"},
        BadCase{"unknown key", "definition: dev.frm\nsteps: []\n", {1, 1}, "unknown key 'definition'"},
        BadCase{"no definitions", "steps: []\n", {1, 1}, "expected definitions"},
        BadCase{"no steps", "definitions: dev.frm\n", {1, 1}, "expected steps"},
        BadCase{"duplicate top key", "definitions: dev.frm\nsteps: []\ndefinitions: x\n", {3, 1},
                "duplicate key 'definitions' (first at line 1)"},
        BadCase{"duplicate step key", WithSteps("  - send: RESET\n    send: RESET\n"), {4, 5},
                "duplicate key 'send'"},
        BadCase{"definition file missing", "definitions: missing.frm\nsteps: []\n", {1, 14},
                "cannot read the definition file 'dir/missing.frm': No such file"},
        BadCase{"definition file bad", "definitions: bad.frm\nsteps: []\n", {1, 14},
                "#cmdcomment line comes before any #define"},
        BadCase{"definitions a number", "definitions: 12\nsteps: []\n", {1, 14}, "expected the definition file's path"},
        BadCase{"steps not a list", "definitions: dev.frm\nsteps: 5\n", {2, 8}, "expected steps (a list of steps), not '5'"},
        BadCase{"step not a map", WithSteps("  - wait\n"), {3, 5}, "expected a step"},
        BadCase{"no kind", WithSteps("  - name: x\n"), {3, 5}, "expected a step kind"},
        BadCase{"two kinds", WithSteps("  - send: RESET\n    wait: 1\n"), {4, 5}, "a step has one kind: 'wait' after 'send'"},
        BadCase{"key of another kind", WithSteps("  - wait: 1\n    address: 01\n"), {4, 5},
                "unknown key 'address' in a wait step"},
        BadCase{"address on send-raw", WithSteps("  - send-raw: \"01\"\n    address: 01\n"), {4, 5},
                "unknown key 'address' in a send-raw step"},
        BadCase{"unknown command", WithSteps("  - send: REED_TEMP\n"), {3, 11},
                "unknown command 'REED_TEMP' (nearest: READ_TEMP, READ_TIME, RESET)"},
        BadCase{"command code too long", WithSteps("  - send: 120\n"), {3, 11}, "unknown command '120'"},
        BadCase{"empty command", WithSteps("  - send: \"\"\n"), {3, 11}, "not an empty text"},
        BadCase{"command a list", WithSteps("  - send: [a]\n"), {3, 11}, "expected a command name or code, not a list"},
        BadCase{"unknown operation", WithSteps("  - send: RESET\n    expect: {operation: OP_TEMP}\n"), {4, 25},
                "unknown operation code 'OP_TEMP' (nearest: OP_TEMPERATURE, OP_ACK)"},
        BadCase{"capture not yet made", WithSteps("  - send: RESET\n    parameters: ${id}\n    capture: id\n"),
                {4, 17}, "'${id}' is used before a step captures 'id'"},
        BadCase{"capture in an expectation not yet made",
                WithSteps("  - send: RESET\n    expect: {parameters: \"${x}\"}\n"), {4, 26}, "'${x}' is used before"},
        BadCase{"unclosed capture", WithSteps("  - send: RESET\n    capture: id\n  - send: RESET\n    parameters: ${id\n"),
                {6, 17}, "without a closing"},
        BadCase{"capture step first", WithSteps("  - capture: id\n"), {3, 14}, "no step sends before it"},
        BadCase{"capture name", WithSteps("  - send: RESET\n    capture: a b\n"), {4, 14}, "expected a capture name"},
        BadCase{"hex token too long", WithSteps("  - send: RESET\n    parameters: 012\n"), {4, 17},
                "Parameters box takes them: Too long HEX value"},
        BadCase{"parameters too long", WithSteps(Bytes(251, "")), {4, 17}, "Too long frame"},
        // A captured name stands for one byte when a send is checked.
        BadCase{"parameters too long with a capture",
                WithSteps("  - send: RESET\n    capture: id\n" + Bytes(250, "${id}")), {6, 17}, "Too long frame"},
        BadCase{"empty raw frame", WithSteps("  - send-raw: \"\"\n"), {3, 15}, "at least one byte"},
        BadCase{"bad pattern", WithSteps("  - send: RESET\n    expect: {parameters: \"01 zz\"}\n"), {4, 26},
                "expected an answer's parameters: unexpected 'z'"},
        BadCase{"unknown status", WithSteps("  - send: RESET\n    expect: {status: OK}\n"), {4, 22},
                "expected a status: \"CRC OK\""},
        BadCase{"wait a text", WithSteps("  - wait: abc\n"), {3, 11}, "expected the wait in ms (a number from 0"},
        BadCase{"wait quoted", WithSteps("  - wait: \"100\"\n"), {3, 11}, "expected the wait in ms"},
        BadCase{"wait out of range", WithSteps("  - wait: 3600001\n"), {3, 11}, "out of range"},
        BadCase{"wait negative", WithSteps("  - wait: -1\n"), {3, 11}, "out of range"},
        BadCase{"timeout zero", "definitions: dev.frm\ntimeout: 0\nsteps: []\n", {2, 10}, "out of range"},
        BadCase{"name a number", WithSteps("  - {wait: 1, name: 12}\n"), {3, 21}, "expected a step name (a text"},
        BadCase{"address not hex", WithSteps("  - {send: RESET, address: 1g}\n"), {3, 28}, "expected a target address"},
        BadCase{"period zero", WithSteps("  - repeat: {send: RESET, period: 0, count: 5}\n"), {3, 35}, "out of range"},
        BadCase{"period a fraction", WithSteps("  - repeat: {send: RESET, period: 1.5, count: 5}\n"), {3, 35},
                "a whole number"},
        BadCase{"count too large", WithSteps("  - repeat: {send: RESET, period: 1, count: 99999999999999999999}\n"),
                {3, 45}, "out of range"},
        BadCase{"count and duration", WithSteps("  - repeat: {send: RESET, period: 1, count: 5, duration: 9}\n"),
                {3, 48}, "a count or a duration, not both"},
        BadCase{"no period", WithSteps("  - repeat: {send: RESET, count: 5}\n"), {3, 13}, "expected a period"},
        BadCase{"answers and count differ",
                WithSteps("  - send: RESET\n    expect: {count: 3, answers: [{status: CRC OK}]}\n"), {4, 21},
                "count 3 does not match the 1 entries"},
        BadCase{"answers with a direct check",
                WithSteps("  - send: RESET\n    expect: {status: CRC OK, answers: [{status: CRC OK}]}\n"), {4, 14},
                "'status' belongs in each entry of answers"},
        BadCase{"none-within with a check", WithSteps("  - send: RESET\n    expect: {none-within: 5, count: 1}\n"),
                {4, 30}, "cannot stand with none-within"},
        BadCase{"alias", WithSteps("  - &a {wait: 1}\n  - *a\n"), {4, 5}, "aliases (*name) are not read"},
        BadCase{"deep nesting", Nested(100000), {2, 72}, "nested deeper than 64 levels"},
        BadCase{"deep block nesting", WithSteps(Repeated("- ", 100)), {3, 127}, "nested deeper than 64 levels"},
        // yaml-cpp would hold every token of it until it closes.
        BadCase{"long list inside a flow collection", WithSteps("  - [[" + Repeated("1, ", 25000) + "]]\n"),
                {3, 6}, "inside another may span at most 64 KiB"},
        BadCase{"huge map", WithSteps("  - {" + Repeated("a: 1, ", 100) + "}\n"), {3, 390}, "more than 64 keys in one map"},
        BadCase{"control byte", WithSteps("  - wait: 1\x01\n"), {3, 12}, "control byte 0x01"},
        BadCase{"NUL byte", WithSteps(std::string("  - wait: \0\n", 12)), {3, 11}, "control byte 0x00"},
        BadCase{"UTF-16", "\xFF\xFE" "d\0e\0", {1, 1}, "UTF-16"},
        BadCase{"second document", "definitions: dev.frm\nsteps: []\n---\na: b\n", {3, 1}, "a second one begins"}));

TEST(ReadError, TextNamesFileLineAndColumn)
{
    EXPECT_EQ((ReadError{"a/s.yaml", {3, 7}, "expected x"}.Text()), "a/s.yaml:3:7: expected x");
    // An empty place leaves out line and column instead of printing zeros.
    EXPECT_EQ((ReadError{"a/s.yaml", {}, "too large"}.Text()), "a/s.yaml: too large");
}

TEST(ReaderLimits, TooLargeATextIsRefusedBeforeParsing)
{
    // The filler is one YAML comment, so the text is valid and size is the only ground for
    // refusing it.
    const std::string text = WithSteps("  - wait: 1\n") + std::string(MaxSequenceFileBytes, '#');
    const ReadResult r = Read(text);
    ASSERT_FALSE(r.sequence);
    // No place, since nothing was parsed that could have one.
    EXPECT_EQ(r.error.place, Place{});
    EXPECT_NE(r.error.message.find("larger than 16 MiB"), std::string::npos) << r.error.message;
}

// Brackets in texts are no collections: a long file of flow maps after
// them reads.
TEST(ReaderLimits, BracketsInTextsOpenNothing)
{
    // Brackets in a plain text, in double quotes, in a literal block and in single quotes. In the
    // last one the doubled quote is a quote character, so the text goes on and its # begins no
    // comment.
    std::string steps = "  - wait: 1\n    name: press [ to start {\n"
                        "  - wait: 1\n    name: \"[[{\"\n    description: |\n      [[[ {\n       [\n"
                        "  - wait: 1\n    description: '['' #['\n";
    // The three strings build one flow map on a single line, with all 1500 answers inside it.
    steps += "  - {send: READ_TEMP, expect: {answers: [";
    // An entry is 37 bytes long, so the list spans about 55,500 bytes and stays under the 64 KiB
    // allowed for a flow collection inside another. The ]] in quotes must not close the list
    // early.
    for (int i = 0; i < 1500; ++i)
        steps += "{status: CRC OK, parameters: \"$]]\"}, ";
    steps += "]}}\n";
    const ReadResult r = Read(WithSteps(steps));
    ASSERT_TRUE(r.sequence) << r.error.Text();
    ASSERT_EQ(r.sequence->steps.size(), 4u);
    EXPECT_EQ(r.sequence->steps[0].name, "press [ to start {");
    // The block loses the indentation of its first line, 6 spaces, so the second line keeps one of
    // its 7.
    EXPECT_EQ(r.sequence->steps[1].description, "[[[ {\n [\n");
    EXPECT_EQ(r.sequence->steps[3].expect.answers.size(), 1500u);
}

TEST(ReaderLimits, ManyStepsRead)
{
    // Far below the limit on steps, with three lines and a small flow map per step: the limits on
    // nested collections must not add up over a whole file.
    std::string steps;
    for (int i = 0; i < 20000; ++i)
        steps += "  - send: READ_TEMP\n    parameters: \"01\"\n    expect: {status: CRC OK}\n";
    const ReadResult r = Read(WithSteps(steps));
    ASSERT_TRUE(r.sequence) << r.error.Text();
    EXPECT_EQ(r.sequence->steps.size(), 20000u);
}

// A file of tiny steps would take gigabytes to hold: it is refused at the
// first step beyond the limit.
TEST(ReaderLimits, TooManyStepsAreRefusedWhereTheyBegin)
{
    std::string steps;
    // A step's line is 12 bytes, so the text is allocated once.
    steps.reserve(200001 * 12);
    // One step more than the 200000 allowed.
    for (int i = 0; i < 200001; ++i)
        steps += "  - wait: 1\n";
    const ReadResult r = Read(WithSteps(steps));
    ASSERT_FALSE(r.sequence);
    EXPECT_NE(r.error.message.find("more than 200000 entries"), std::string::npos) << r.error.Text();
    const int firstStepLine = Read(WithSteps("  - wait: 1\n  - wait: x\n")).error.place.line - 1;
    EXPECT_EQ(r.error.place.line, firstStepLine + 200000);
}

// Files on disk: the definition file next to the sequence, and what is not
// a regular file refused without waiting.
class ReaderFiles : public ::testing::Test {
protected:
    // A new folder for each test, removed with its contents when the fixture goes away.
    QTemporaryDir dir;
    std::string Path(const char *name) const { return QDir(dir.path()).filePath(name).toStdString(); }
};

TEST_F(ReaderFiles, DefinitionsAreFoundFromTheSequencesFolder)
{
    ASSERT_TRUE(dir.isValid());
    // A folder below the sequence's own, so a definitions path that contains a folder is covered
    // too.
    QDir(dir.path()).mkdir("defs");
    testsupport::WriteFile(QDir(dir.path()).filePath("defs/dev.frm"), kDefinitions);
    testsupport::WriteFile(QDir(dir.path()).filePath("seq.yaml"),
                           "definitions: defs/dev.frm\nsteps:\n  - send: RESET\n");
    const ReadResult r = ReadSequenceFile(Path("seq.yaml"));
    ASSERT_TRUE(r.sequence) << r.error.Text();
    // The path is joined to the folder of the sequence file and does not depend on the directory
    // the tests run in.
    EXPECT_EQ(r.sequence->definitionsPath, Path("defs/dev.frm"));
    // at() throws on an empty list, so a missing step fails this test without an invalid access.
    EXPECT_EQ(r.sequence->steps.at(0).frame.code, 0x1F);
}

TEST_F(ReaderFiles, MissingFileNamesWhy)
{
    const ReadResult r = ReadSequenceFile(Path("nothing.yaml"));
    ASSERT_FALSE(r.sequence);
    // The system's reason is passed on, and there is no line or column because no text was read.
    EXPECT_EQ(r.error.Text(), Path("nothing.yaml") + ": cannot read the file: No such file or directory");
}

// Asks ReadRegularFile about three paths that exist but cannot be taken, then goes through
// ReadSequenceFile to see that a definition file is held to the same rule.
TEST_F(ReaderFiles, FifoFolderAndHugeFileAreRefused)
{
    ASSERT_TRUE(dir.isValid());
    // Nobody writes to this fifo, so a plain blocking open for reading would wait forever and hang
    // the test.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    QDir(dir.path()).mkdir("folder");
    testsupport::WriteFile(QDir(dir.path()).filePath("huge.yaml"), "");
    // Grows the empty file to one byte over the limit without writing its contents.
    ASSERT_EQ(::truncate(Path("huge.yaml").c_str(), off_t(MaxSequenceFileBytes) + 1), 0);
    struct Case {
        const char *name;
        const char *why;
    } cases[] = {{"fifo", "not a regular file"}, {"folder", "a folder"}, {"huge.yaml", "larger than 16 MiB"}};
    for (const Case &c : cases) {
        std::string why;
        // A false result has to come with its reason in why, which is fresh for each path.
        EXPECT_FALSE(ReadRegularFile(Path(c.name), why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // As the definition file, too: the error names it.
    testsupport::WriteFile(QDir(dir.path()).filePath("seq.yaml"), "definitions: fifo\nsteps: []\n");
    const ReadResult r = ReadSequenceFile(Path("seq.yaml"));
    ASSERT_FALSE(r.sequence);
    EXPECT_EQ(r.error.Text(), Path("seq.yaml") + ":1:14: cannot read the definition file '" + Path("fifo") +
                                  "': it is not a regular file");
}

} // namespace
