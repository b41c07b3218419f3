// The frame a step sends and the verdicts on what came back.
#include "quorbel/sequence/run_logic.h"

#include "quorbel/definitions/fields.h"
#include "quorbel/transmit/tx_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sequence {

namespace {

// Takes the space and the five control characters from tab to carriage return, whatever the
// locale. Unlike std::isspace it is also defined for a negative char, such as a UTF-8 byte where
// char is signed.
constexpr bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Pairs separated by single spaces, with none before the first: 1, 162 gives "01 A2". A count of
// zero or less gives an empty string, which Describe relies on to detect that no bytes came.
std::string Hex(const std::uint8_t *bytes, int count)
{
    std::string out;
    // A negative count turned into size_t would ask for a huge reservation, so it is raised to
    // zero first.
    out.reserve(std::size_t(std::max(count, 0)) * 3);
    // Room for the space, two digits and the terminating zero.
    char pair[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

std::string Byte(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// Three decimals of a millisecond keep whole microseconds visible: 3214 us reads "3.214 ms".
std::string Ms(double ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

// "0x10 (OP_TEMPERATURE)" or "0x10".
std::string OperationText(std::uint8_t code, const definitions::Definitions &definitions)
{
    std::string text = "0x" + Byte(code);
    for (const definitions::Operationcode &op : definitions.Operationcodes)
        if (op.Code == code)
            return text + " (" + op.Name + ")";
    return text;
}

// The judges call this once on the expected text and once on the received text for each mismatch,
// so the two lists stay parallel. A non-empty expected text is also what marks the verdict as
// failed, so a mismatch must never be added to the received text alone.
void Join(std::string &to, const std::string &part)
{
    if (!to.empty())
        to += ", ";
    to += part;
}

// "temp=23.5 °C": one value as the Values column shows it.
std::string FieldText(const fields::Value &value)
{
    std::string text = value.field->name + "=";
    fields::AppendValueText(value, text);
    if (!value.field->unit.empty())
        text += " " + value.field->unit;
    return text;
}

// A bound holds a shown value equal to it: scaled values carry the
// rounding of their scale (3 * 0.1 is not quite 0.3).
bool AtLeast(double value, double bound)
{
    // The slack is relative for bounds beyond 1 and an absolute 1e-9 for smaller ones, so a bound
    // of 0 still gets some. A bound of 5000 accepts values down to 4999.999995.
    return value >= bound - 1e-9 * std::max(1.0, std::fabs(bound));
}

// With equals set, the field's type decides which member is compared and the range is ignored.
// Otherwise each bound given must hold, and a bound left out accepts everything on its side.
bool Holds(const FieldExpectation &expect, const fields::Value &value)
{
    if (expect.equals) {
        switch (value.field->type) {
        // The tolerance grows with the larger magnitude: 1000.0005 against 1000 differs by 0.0005,
        // within about 0.001, and holds, while 1000.002 does not.
        case fields::Type::F32:
            // A float holds about seven digits; the device may have
            // computed its value rather than typed it.
            return value.number == expect.number ||
                   std::fabs(value.number - expect.number) <=
                       1e-6 * std::max(std::fabs(value.number), std::fabs(expect.number));
        case fields::Type::Ascii:
        case fields::Type::AsciiRest:
            return value.text == expect.text;
        default:
            // What typing the expected value stores: its nearest step.
            return value.raw == expect.raw;
        }
    }
    if (expect.min && !AtLeast(value.number, *expect.min))
        return false;
    // Negating both sides turns the upper bound into a lower one, so both share the same slack:
    // 0.30000000000000004 against a maximum of 0.3 becomes -0.30000000000000004 against -0.3 and
    // holds.
    if (expect.max && !AtLeast(-value.number, -*expect.max))
        return false;
    return true;
}

std::string ExpectedText(const FieldExpectation &expect, const fields::Field &field)
{
    // A temporary value is filled from the expectation so that FieldText writes it just as it
    // writes the received one, and the two texts can be compared by eye.
    if (expect.equals) {
        fields::Value v;
        v.field = &field;
        v.number = expect.number;
        v.raw = expect.raw;
        v.text = expect.text;
        return FieldText(v);
    }
    char text[160];
    if (expect.min && expect.max)
        std::snprintf(text, sizeof text, " from %.12g to %.12g", *expect.min, *expect.max);
    else if (expect.min)
        std::snprintf(text, sizeof text, " at least %.12g", *expect.min);
    else
        std::snprintf(text, sizeof text, " at most %.12g", expect.max.value_or(0));
    return field.name + text + (field.unit.empty() ? "" : " " + field.unit);
}

// The fields of an answer whose operation code is the expected one (when
// it is not, the operation's own check says so).
void JudgeFields(const AnswerExpectation &expect, const SeenAnswer &answer,
                 const definitions::Definitions &definitions, std::string &expected, std::string &received)
{
    // An operation code selects the field set, so field expectations are judged only when one is
    // expected too.
    if (expect.fields.empty() || !expect.operation)
        return;
    if (answer.kind != AnswerKind::CrcOk && answer.kind != AnswerKind::CrcFail)
        return;
    const int at = protocol::kEnvelope.OperationCodeAt(answer.length);
    if (at < protocol::ParametersOffset || answer.bytes[at] != *expect.operation)
        return;
    // Reached only when the code matched. A code without an answer field set is a mismatch here,
    // since the expected fields cannot be looked up.
    const fields::FieldSet *set = definitions.Fields.Answer(*expect.operation);
    if (!set) {
        Join(expected, "fields of operation " + OperationText(*expect.operation, definitions));
        Join(received, "an operation code without fields");
        return;
    }
    const std::vector<std::uint8_t> params = answer.Parameters();
    std::vector<fields::Value> values;
    // When the parameters do not decode against the set, the whole answer's values are shown once
    // instead of a fault for each expected field.
    if (!fields::Decode(*set, params, values)) {
        std::string text;
        fields::AppendValuesText(*set, params, text);
        Join(expected, "fields of operation " + OperationText(*expect.operation, definitions));
        Join(received, "fields " + text);
        return;
    }
    for (const FieldExpectation &f : expect.fields) {
        // Fields are matched by name, so the expectations may stand in any order and need not
        // cover the whole answer. A name that was not decoded counts as a mismatch.
        const auto v = std::find_if(values.begin(), values.end(),
                                    [&](const fields::Value &value) { return value.field->name == f.name; });
        if (v == values.end()) {
            Join(expected, "field " + f.name);
            Join(received, "no field " + f.name);
        } else if (!Holds(f, *v)) {
            Join(expected, ExpectedText(f, *v->field));
            Join(received, FieldText(*v));
        }
    }
}

} // namespace

// Captures are substituted first, so captured bytes are parsed just like typed ones. Callers must
// look at error before using the result: when a later raw token fails, bytes and length still hold
// the tokens before it.
BuiltFrame BuildFrame(const FrameSpec &spec, const Captures &captures, const protocol::Envelope &envelope)
{
    BuiltFrame built;
    std::string text, why;
    if (!Substitute(spec.isRaw ? spec.raw : spec.parameters, captures, text, why)) {
        built.error = why;
        return built;
    }
    transmit::ParsedParameters parsed;
    // A raw frame goes out exactly as written. No address, length byte or checksum is added, so a
    // sequence can send deliberately malformed frames.
    if (spec.isRaw) {
        // Token by token, so that a raw frame may take all 255 bytes a
        // length byte can name; each token reads as the Parameters box
        // reads it.
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            std::size_t end = i;
            while (end < text.size() && !IsSpace(text[end]))
                ++end;
            // Only trailing white space was left, so there is no further token.
            if (end == i)
                break;
            transmit::ParseParameters(std::string_view(text).substr(i, end - i), parsed);
            if (parsed.error != transmit::ParseError::None) {
                built.error = transmit::ParseErrorText(parsed.error);
                return built;
            }
            // Tested before the copy, so that the buffer is never written past the limit: with 254
            // bytes gathered, a token of two would make 256 and is refused.
            if (built.length + parsed.count > protocol::MaxCommandLength) {
                built.error = "a raw frame holds at most 255 bytes";
                return built;
            }
            std::copy_n(parsed.bytes, parsed.count, built.bytes + built.length);
            built.length += parsed.count;
            i = end;
        }
        // Text that is empty or all white space never enters the copy and ends up here.
        if (built.length == 0)
            built.error = "a raw frame needs at least one byte";
        return built;
    }
    transmit::ParseParameters(text, parsed);
    if (parsed.error != transmit::ParseError::None) {
        built.error = transmit::ParseErrorText(parsed.error);
        return built;
    }
    // The room for parameters depends on the envelope, because the checksum shares the frame with
    // them.
    if (parsed.count > envelope.MaxCommandParameters()) {
        built.error = transmit::ParseErrorText(transmit::ParseError::TooLongFrame);
        return built;
    }
    built.length = envelope.CommandLength(parsed.count);
    built.bytes[protocol::AddressOffset] = spec.address;
    // The length byte counts the whole frame, not just the parameters.
    built.bytes[protocol::LengthOffset] = static_cast<std::uint8_t>(built.length);
    built.bytes[protocol::CodeOffset] = spec.code;
    std::copy_n(parsed.bytes, parsed.count, built.bytes + protocol::ParametersOffset);
    // Must come last: Seal is given only the buffer, so the header and parameters have to be in
    // place before the checksum is made.
    envelope.Seal(built.bytes);
    return built;
}

std::vector<std::uint8_t> SeenAnswer::Parameters() const
{
    // Stays zero for the kinds not handled below, so a too short answer has no parameters even if
    // some bytes came.
    int count = 0;
    if (kind == AnswerKind::CrcOk || kind == AnswerKind::CrcFail)
        count = protocol::LayoutEnvelope(checksum).AnswerParameters(length);
    else if (kind == AnswerKind::Timeout)
        count = stored - protocol::ParametersOffset; // what came after the answer byte
    // A complete frame may have a length too small to hold any parameters, and a timed-out one may
    // have stopped within the header; both give a negative count, raised to zero here. The upper
    // end keeps the range inside bytes.
    count = std::clamp(count, 0, protocol::TxFrameSize - protocol::ParametersOffset);
    return {bytes + protocol::ParametersOffset, bytes + protocol::ParametersOffset + count};
}

std::string SeenAnswer::Describe() const
{
    // Shows the bytes that really came, not the length the frame claims, so a cut-off answer is
    // not padded with zeros.
    std::string text = Hex(bytes, std::clamp(stored, 0, protocol::TxFrameSize));
    if (text.empty())
        text = "no bytes";
    text += ", ";
    text += StatusText(kind);
    if (afterMs)
        text += ", after " + Ms(*afterMs);
    return text;
}

// Checks every expectation given rather than stopping at the first mismatch, so one verdict lists
// all that differed. An expectation left out is not checked.
Verdict JudgeAnswer(const AnswerExpectation &expect, const SeenAnswer &answer, const Captures &captures,
                    const definitions::Definitions &definitions)
{
    Verdict v;
    std::string expected, received;
    const bool complete = answer.kind == AnswerKind::CrcOk || answer.kind == AnswerKind::CrcFail;
    if (expect.status && *expect.status != answer.kind) {
        Join(expected, std::string("status ") + StatusText(*expect.status));
        Join(received, std::string("status ") + StatusText(answer.kind));
    }
    // Bytes not received are zero, so without the stored test an answer with no bytes would match
    // an expected address 00.
    if (expect.address && (answer.stored < 1 || answer.bytes[protocol::AddressOffset] != *expect.address)) {
        Join(expected, "address " + Byte(*expect.address));
        Join(received, answer.stored < 1 ? std::string("no address")
                                         : "address " + Byte(answer.bytes[protocol::AddressOffset]));
    }
    if (expect.operation) {
        // The position follows from the checksum this frame was cut with. One before the
        // parameters means the frame is too short to carry an operation code.
        const int at = protocol::LayoutEnvelope(answer.checksum).OperationCodeAt(answer.length);
        if (!complete || at < protocol::ParametersOffset) {
            Join(expected, "operation " + OperationText(*expect.operation, definitions));
            Join(received, "no operation code");
        } else if (answer.bytes[at] != *expect.operation) {
            Join(expected, "operation " + OperationText(*expect.operation, definitions));
            Join(received, "operation " + OperationText(answer.bytes[at], definitions));
        }
    }
    if (expect.parameters) {
        std::string text, why;
        BytePattern pattern;
        const std::vector<std::uint8_t> params = answer.Parameters();
        // Captures must be filled in before the pattern is compiled. If either step fails, the
        // check fails with the reason and shows the pattern as written; after that, messages show
        // the substituted text.
        if (!Substitute(*expect.parameters, captures, text, why) || !CompilePattern(text, pattern, why)) {
            Join(expected, "parameters " + *expect.parameters + " (" + why + ")");
            Join(received, "parameters " + Hex(params.data(), int(params.size())));
        } else if (!pattern.Matches(params.data(), int(params.size()))) {
            Join(expected, "parameters " + text);
            Join(received, params.empty() ? std::string("no parameters")
                                          : "parameters " + Hex(params.data(), int(params.size())));
        }
    }
    JudgeFields(expect, answer, definitions, expected, received);
    // With a limit set, an unknown response time fails as well. A time equal to the limit passes.
    if (expect.withinMs && (!answer.afterMs || *answer.afterMs > *expect.withinMs)) {
        Join(expected, "within " + Ms(*expect.withinMs));
        Join(received, answer.afterMs ? "after " + Ms(*answer.afterMs) : std::string("no response time"));
    }
    // A passing verdict still describes the answer, so a report can show what came.
    if (!expected.empty()) {
        v.passed = false;
        v.expected = expected;
        v.received = received + " in " + answer.Describe();
    } else {
        v.received = answer.Describe();
    }
    return v;
}

Verdict JudgeAnswers(const Expect &expect, const std::vector<SeenAnswer> &answers, const Captures &captures,
                     const definitions::Definitions &definitions)
{
    Verdict v;
    auto describeAll = [&answers] {
        std::string text;
        for (const SeenAnswer &a : answers)
            text += (text.empty() ? "" : "; ") + a.Describe();
        return text;
    };
    if (expect.kind == Expect::Kind::NoAnswer) {
        for (const SeenAnswer &a : answers) {
            // An answer without a time is taken to lie inside the window. With a window of 100 ms,
            // one after exactly 100 ms fails; one after 120 ms passes and is listed in the
            // received text.
            if (!a.afterMs || *a.afterMs <= expect.noAnswerMs) {
                v.passed = false;
                v.expected = "no answer within " + Ms(expect.noAnswerMs);
                v.received = a.Describe();
                return v;
            }
        }
        v.received = answers.empty() ? "no answer" : describeAll();
        return v;
    }
    const std::size_t count = std::size_t(std::max(expect.count, 0));
    // The number is settled before any content, so the loop below never pairs answers with
    // expectations when some are missing or extra.
    if (answers.size() != count) {
        v.passed = false;
        v.expected = count == 1 ? std::string("1 answer") : std::to_string(count) + " answers";
        v.received = answers.empty() ? std::string("no answer")
                                     : std::to_string(answers.size()) + (answers.size() == 1 ? " answer: " : " answers: ") +
                                           describeAll();
        return v;
    }
    // Without answer expectations only the number counts.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (expect.answers.empty())
            break;
        // A single expectation serves every answer; with fewer expectations than answers the last
        // one is repeated. For four answers and two expectations, the first takes the first and
        // the other three take the second.
        const AnswerExpectation &e = expect.answers.size() == 1 ? expect.answers[0] : expect.answers[std::min(i, expect.answers.size() - 1)];
        Verdict one = JudgeAnswer(e, answers[i], captures, definitions);
        if (!one.passed) {
            // The position is named only when there are several answers, counting from 1. Judging
            // ends at the first one that fails.
            if (answers.size() > 1) {
                one.expected = "answer " + std::to_string(i + 1) + ": " + one.expected;
                one.received = "answer " + std::to_string(i + 1) + ": " + one.received;
            }
            return one;
        }
    }
    v.received = describeAll();
    return v;
}

// Gathers all exceeded limits before deciding, like JudgeAnswer. Count is the number of sends
// asked for; fewer fails, more does not.
Verdict JudgeRepeat(const RepeatLimits &limits, const transmit::RepeatFigures &f, std::uint64_t count)
{
    Verdict v;
    std::string expected, received;
    auto limit = [&](const char *what, std::optional<std::uint64_t> at, std::uint64_t seen) {
        // Not given: none may come.
        const std::uint64_t most = at.value_or(0);
        if (seen > most) {
            Join(expected, "at most " + std::to_string(most) + " " + what);
            Join(received, std::to_string(seen) + " " + what);
        }
    };
    if (f.sent < count) {
        Join(expected, std::to_string(count) + " sends");
        Join(received, std::to_string(f.sent) + " sends");
    }
    limit("CRC FAIL", limits.crcFail, f.answers[int(AnswerKind::CrcFail)]);
    limit("Timeout", limits.timeout, f.answers[int(AnswerKind::Timeout)]);
    limit("too short", limits.tooShort, f.Short());
    // A send still awaiting its answer counts as unanswered.
    limit("unanswered", limits.unanswered, f.noAnswer + (f.awaiting ? 1 : 0));
    // Unlike the counts above, a time limit not given is not checked. One that is given fails when
    // nothing was timed, because figures of zero would otherwise pass.
    auto timeLimit = [&](const char *what, std::optional<double> most, std::uint32_t us) {
        if (!most)
            return;
        if (f.timed == 0) {
            Join(expected, std::string(what) + " at most " + Ms(*most));
            Join(received, "no response times");
        } else if (us / 1000.0 > *most) {
            Join(expected, std::string(what) + " at most " + Ms(*most));
            Join(received, std::string(what) + " " + Ms(us / 1000.0));
        }
    };
    timeLimit("p99", limits.p99Ms, f.responseP99Us);
    timeLimit("max", limits.maxMs, f.responseMaxUs);
    if (limits.periodErrorMs && f.intervals > 0) {
        // The mean period may be off in either direction: 9950 us or 10050 us against a set 10000
        // us both give 0.05 ms.
        const double errorMs = std::fabs(f.periodMeanUs - double(f.setPeriodUs)) / 1000.0;
        if (errorMs > *limits.periodErrorMs) {
            Join(expected, "period error at most " + Ms(*limits.periodErrorMs));
            Join(received, "period error " + Ms(errorMs));
        }
    }
    // Set before the test below, which puts the mismatches in front and keeps these full figures
    // in parentheses.
    v.received = transmit::RepeatStats::Text(f);
    if (!expected.empty()) {
        v.passed = false;
        v.expected = expected;
        v.received = received + " (" + v.received + ")";
    }
    return v;
}

} // namespace sequence
