// What a step sends and how its answers are judged, without a line.
#include "quorbel/sequence/run_logic.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sequence {
namespace {

// The first byte goes out without a leading space, so the text matches the spacing of the table
// rows exactly. The buffer holds the longest piece: a space, two digits and the closing null.
std::string Hex(const std::uint8_t *b, int n)
{
    std::ostringstream out;
    for (int i = 0; i < n; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", b[i]);
        out << pair;
    }
    return out.str();
}

// Reads whitespace-separated hex bytes, the inverse of Hex. A token that does not start as a hex
// number makes std::stoul throw, which ends the test.
std::vector<std::uint8_t> Bytes(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    std::istringstream in{std::string(hex)};
    std::string t;
    while (in >> t)
        out.push_back(std::uint8_t(std::stoul(t, nullptr, 16)));
    return out;
}

// The kind is taken as given and not worked out from the bytes, so a row must state a status that
// suits its text. The default time of 1 ms is what the row showing the whole answer prints.
SeenAnswer Seen(std::string_view hex, AnswerKind kind, std::optional<double> afterMs = 1.0)
{
    SeenAnswer a;
    const auto b = Bytes(hex);
    std::copy(b.begin(), b.end(), a.bytes);
    a.stored = int(b.size());
    // The length is what the answer claims in its second byte, while stored is what really came.
    // For "01 03" that gives a length of 3 with 2 bytes stored.
    a.length = b.size() > 1 ? b[1] : 0;
    a.kind = kind;
    a.afterMs = afterMs;
    return a;
}

// The two names let a verdict print an operation code together with its name, as in 0x10
// (OP_TEMP).
definitions::Definitions Defs()
{
    definitions::Definitions d;
    d.Operationcodes = {{"OP_TEMP", 0x10}, {"OP_ALARM", 0x14}};
    return d;
}

// One row of the BuildFrame table. For a raw spec the bytes are the whole frame; for a composed
// one they may stop before the checksum.
struct FrameCase {
    const char *name;
    FrameSpec spec;
    Captures captures;
    const char *bytes; // empty: an error containing `error`
    const char *error;
};

FrameSpec Composed(std::uint8_t address, std::uint8_t code, std::string parameters)
{
    FrameSpec s;
    s.address = address;
    s.code = code;
    s.parameters = std::move(parameters);
    return s;
}

FrameSpec Raw(std::string raw)
{
    FrameSpec s;
    s.isRaw = true;
    s.raw = std::move(raw);
    return s;
}

TEST(BuildFrame, Table)
{
    // Five tokens of 60 characters cut from this make 300 bytes, past the 255 that a raw frame may
    // hold.
    const std::string many(300, 'A');
    // A composed frame is address, length, code, parameters and two check bytes. "A $AB" gives 0A
    // 41 42, three parameter bytes, so the length byte is 3 + 5 = 08. A dollar sign starts ASCII
    // text that runs to the next space.
    const std::vector<FrameCase> cases = {
        // As the editor seals it.
        {"no parameters", Composed(0xFF, 0x01, ""), {}, "FF 05 01 20 B7", ""},
        {"hex and ASCII", Composed(0x01, 0x20, "A $AB"), {}, "01 08 20 0A 41 42", ""},
        {"captured bytes", Composed(0x01, 0x20, "${id}"), {{"id", {0x12, 0x34}}}, "01 07 20 12 34", ""},
        {"unknown capture", Composed(0x01, 0x20, "${nope}"), {}, "", "nope"},
        {"too long hex token", Composed(0x01, 0x20, "123"), {}, "", "Too long HEX value"},
        // Nothing is added to a raw frame: a wrong checksum goes out as written.
        {"raw frame", Raw("01 05 20 00 00"), {}, "01 05 20 00 00", ""},
        {"raw short frame", Raw("01 03"), {}, "01 03", ""},
        {"raw ASCII", Raw("$AB 0d"), {}, "41 42 0D", ""},
        {"raw empty", Raw("  "), {}, "", "at least one byte"},
        {"raw longer than a frame", Raw(std::string("$") + many.substr(0, 60) + " $" + many.substr(0, 60) + " $" +
                                        many.substr(0, 60) + " $" + many.substr(0, 60) + " $" + many.substr(0, 60)),
         {}, "", "255"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltFrame f = BuildFrame(c.spec, c.captures);
        if (*c.bytes) {
            // A raw frame is exactly what was written; a composed one starts
            // so and ends in its own checksum.
            EXPECT_EQ(f.error, "");
            const std::string got = Hex(f.bytes, f.length);
            if (c.spec.isRaw) {
                EXPECT_EQ(got, c.bytes);
            } else {
                // Compares just as many characters as the row gives, so a row need not spell out
                // the checksum.
                EXPECT_EQ(got.substr(0, std::string(c.bytes).size()), c.bytes);
                EXPECT_EQ(f.bytes[1], f.length);
                std::uint16_t computed = 0;
                // The checksum the row left out is verified here by the protocol's own check.
                EXPECT_TRUE(protocol::Check(f.bytes, computed));
            }
        } else {
            EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
        }
    }
}

// The upper limit from its accepted side: 255 bytes pass, where the 300 bytes in the table are
// refused. The trailing space adds no byte.
TEST(BuildFrame, RawFrameOfAll255Bytes)
{
    std::string raw;
    for (int i = 0; i < 255; ++i)
        raw += "AB ";
    const BuiltFrame f = BuildFrame(Raw(raw), {});
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.length, 255);
}

struct AnswerCase {
    const char *name;
    AnswerExpectation expect;
    SeenAnswer answer;
    bool passed;
    const char *expected; // a part of the expected text
    const char *received; // a part of the received text
};

// A field left unset is not judged: a row that sets parameters alone passes whatever the status,
// address or time. This lets a row test one field at a time.
AnswerExpectation E(std::optional<AnswerKind> status = {}, std::optional<std::uint8_t> address = {},
                    std::optional<std::uint8_t> op = {}, std::optional<std::string> params = {},
                    std::optional<double> within = {})
{
    AnswerExpectation e;
    e.status = status;
    e.address = address;
    e.operation = op;
    e.parameters = params;
    e.withinMs = within;
    return e;
}

TEST(JudgeAnswer, Table)
{
    using A = AnswerKind;
    // Address 01, length 08, a zero byte, parameters 41 42, operation code 10, then two check
    // bytes. The operation code sits after the parameters, so its place depends on the length.
    const char *ok = "01 08 00 41 42 10 14 8F";
    const std::vector<AnswerCase> cases = {
        {"everything as expected", E(A::CrcOk, 0x01, 0x10, "41 42", 5), Seen(ok, A::CrcOk), true, "", ""},
        {"status", E(A::CrcOk), Seen("01 08 00 41 42 10 14 00", A::CrcFail), false, "status CRC OK", "status CRC FAIL"},
        {"address", E({}, 0x02), Seen(ok, A::CrcOk), false, "address 02", "address 01"},
        {"operation named", E({}, {}, 0x14), Seen(ok, A::CrcOk), false, "operation 0x14 (OP_ALARM)",
         "operation 0x10 (OP_TEMP)"},
        {"operation of a short row", E({}, {}, 0x10), Seen("01 03", A::TooShort), false, "operation", "no operation code"},
        {"parameters", E({}, {}, {}, "41 43"), Seen(ok, A::CrcOk), false, "parameters 41 43", "parameters 41 42"},
        {"parameters wildcard", E({}, {}, {}, "41 ??"), Seen(ok, A::CrcOk), true, "", ""},
        {"parameters ASCII", E({}, {}, {}, "$AB"), Seen(ok, A::CrcOk), true, "", ""},
        {"no parameters", E({}, {}, {}, "41"), Seen("01 06 00 10 D6 25", A::CrcOk), false, "parameters 41",
         "no parameters"},
        {"late", E({}, {}, {}, {}, 5), Seen(ok, A::CrcOk, 7.5), false, "within 5.000 ms", "after 7.500 ms"},
        {"no response time", E({}, {}, {}, {}, 5), Seen(ok, A::CrcOk, std::nullopt), false, "within",
         "no response time"},
        {"the whole answer is shown", E(A::Timeout), Seen(ok, A::CrcOk), false, "status Timeout",
         "in 01 08 00 41 42 10 14 8F, CRC OK, after 1.000 ms"},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = JudgeAnswer(c.expect, c.answer, {}, Defs());
        EXPECT_EQ(v.passed, c.passed);
        EXPECT_NE(v.expected.find(c.expected), std::string::npos) << v.expected;
        EXPECT_NE(v.received.find(c.received), std::string::npos) << v.received;
    }
}

// The number of answers must match exactly: none and two both fail where one is expected.
TEST(JudgeAnswers, CountsAndSilence)
{
    const SeenAnswer a = Seen("01 06 00 10 D6 25", AnswerKind::CrcOk, 3.0);
    Expect one;
    EXPECT_TRUE(JudgeAnswers(one, {a}, {}, Defs()).passed);
    const Verdict none = JudgeAnswers(one, {}, {}, Defs());
    EXPECT_FALSE(none.passed);
    EXPECT_EQ(none.expected, "1 answer");
    EXPECT_EQ(none.received, "no answer");
    EXPECT_FALSE(JudgeAnswers(one, {a, a}, {}, Defs()).passed);

    // One expectation per answer: the second is named.
    Expect two;
    two.count = 2;
    // Both answers have a good CRC, so the first expectation is met and the second fails. The
    // prefix tells the reader which answer was wrong.
    two.answers = {E(AnswerKind::CrcOk), E(AnswerKind::CrcFail)};
    const Verdict second = JudgeAnswers(two, {a, a}, {}, Defs());
    EXPECT_FALSE(second.passed);
    EXPECT_EQ(second.expected.rfind("answer 2: ", 0), 0u) << second.expected;

    Expect silent;
    silent.kind = Expect::Kind::NoAnswer;
    silent.noAnswerMs = 2;
    EXPECT_TRUE(JudgeAnswers(silent, {}, {}, Defs()).passed);
    EXPECT_TRUE(JudgeAnswers(silent, {a}, {}, Defs()).passed); // after 3 ms: not within 2
    // The limit is inclusive: an answer at 3 ms breaks a silence of 3 ms but not one of 2 ms.
    silent.noAnswerMs = 3;
    EXPECT_FALSE(JudgeAnswers(silent, {a}, {}, Defs()).passed);
}

// The figures agree with each other: 97 good, 2 with a CRC failure and 1 unanswered make 100
// sends. 99 of them have a response time, and 100 sends leave 99 intervals.
TEST(JudgeRepeat, Limits)
{
    transmit::RepeatFigures f;
    f.sent = 100;
    f.answers[int(AnswerKind::CrcOk)] = 97;
    f.answers[int(AnswerKind::CrcFail)] = 2;
    f.noAnswer = 1;
    f.timed = 99;
    f.responseP99Us = 4200;
    f.responseMaxUs = 9000;
    f.setPeriodUs = 1000;
    f.intervals = 99;
    f.periodMeanUs = 1000.02e0 + 30; // 30 µs off

    RepeatLimits none;
    Verdict v = JudgeRepeat(none, f, 100);
    EXPECT_FALSE(v.passed); // counts default to none at all
    EXPECT_NE(v.expected.find("at most 0 CRC FAIL"), std::string::npos) << v.expected;
    EXPECT_NE(v.expected.find("at most 0 unanswered"), std::string::npos) << v.expected;

    // The count limits equal the figures, so reaching a limit still passes. Times are measured in
    // microseconds but limited in milliseconds: 4200 µs is 4.2 ms, under 5, and the period error
    // of 0.030 ms is under 0.05.
    RepeatLimits loose;
    loose.crcFail = 2;
    loose.unanswered = 1;
    loose.p99Ms = 5;
    loose.maxMs = 10;
    loose.periodErrorMs = 0.05;
    EXPECT_TRUE(JudgeRepeat(loose, f, 100).passed) << JudgeRepeat(loose, f, 100).expected;

    // Two limits now fall below the figures, 4 against 4.2 ms and 0.01 against 0.030 ms, and both
    // must show in the text.
    RepeatLimits tight = loose;
    tight.p99Ms = 4;
    tight.periodErrorMs = 0.01;
    v = JudgeRepeat(tight, f, 100);
    EXPECT_FALSE(v.passed);
    EXPECT_NE(v.received.find("p99 4.200 ms"), std::string::npos) << v.received;
    EXPECT_NE(v.received.find("period error 0.030 ms"), std::string::npos) << v.received;

    // Fewer sends than asked for fail, whatever the limits.
    EXPECT_FALSE(JudgeRepeat(loose, f, 101).passed);
}

} // namespace
} // namespace sequence
