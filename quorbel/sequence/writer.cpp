// Writes the sends of a session as steps that expect what came. The YAML is
// written by hand rather than by yaml-cpp's emitter, which replaces bytes
// that are not UTF-8: names and paths are single-byte texts and must read
// back byte for byte.
#include "quorbel/sequence/writer.h"

#include "quorbel/protocol/frame.h"
#include "quorbel/transmit/hex_field.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace sequence {

namespace {

// The limits the reader takes.
constexpr int kMaxPeriodMs = 1000000;
constexpr std::uint64_t kMaxSends = 1000000000;
constexpr double kDefaultTimeoutMs = 1000;
constexpr double kMaxMs = 3600000;

// A double-quoted YAML scalar that reads back as exactly these bytes:
// control bytes escaped (below 0x80 an escape is that byte), 8-bit bytes as
// they stand.
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += transmit::HexByteText(b);
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string Hex(const std::uint8_t *bytes, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            out += ' ';
        out += transmit::HexByteText(bytes[i]);
    }
    return out;
}

// The code as a number, spelled so that no name of the list reads as it
// (the reader takes names first).
template <typename List>
std::string CodeText(const List &list, std::uint8_t code)
{
    const std::string digits = transmit::HexByteText(code);
    std::string lower = digits;
    for (char &c : lower)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    const std::string spellings[] = {"0x" + digits, "0x" + lower, "0X" + digits, "0X" + lower, digits, lower};
    for (const std::string &spelling : spellings)
        if (std::none_of(list.begin(), list.end(), [&](const auto &e) { return e.Name == spelling; }))
            return spelling;
    return spellings[0];
}

// The name the reader turns back into `code`: the first entry with that
// code, if the first entry of its name is that one too; else the code.
template <typename List>
std::string NameOf(const List &list, std::uint8_t code)
{
    for (const auto &entry : list) {
        if (entry.Code != code)
            continue;
        if (entry.Name.empty())
            break;
        for (const auto &other : list)
            if (other.Name == entry.Name)
                return other.Code == code ? Quoted(entry.Name) : CodeText(list, code);
    }
    return CodeText(list, code);
}

// A frame the editor could have composed: its length byte counts it, and it
// carries its own checksum.
bool IsComposed(const std::vector<std::uint8_t> &bytes, const protocol::Envelope &e)
{
    const std::size_t size = bytes.size();
    if (size < static_cast<std::size_t>(e.minCommandLength) || size > static_cast<std::size_t>(e.maxCommandLength) ||
        bytes[protocol::LengthOffset] != size)
        return false;
    return e.Check(bytes.data(), static_cast<int>(size)).ok;
}

// An answer the runner reads whole: every field came.
bool IsWhole(const RecordedAnswer &a, const protocol::Envelope &e)
{
    return (a.kind == AnswerKind::CrcOk || a.kind == AnswerKind::CrcFail) && a.length >= e.minAnswerLength &&
           a.bytes.size() >= static_cast<std::size_t>(a.length);
}

// The frames of a file are sealed with its checksum.
protocol::Envelope EnvelopeOf(const definitions::Definitions &defs)
{
    return protocol::MakeEnvelope(defs.Checksum.value_or(protocol::kDefaultChecksum));
}

void WriteFrame(std::string &out, const RecordedSend &send, const definitions::Definitions &defs,
                const char *indent, bool first)
{
    const std::string lead = std::string(indent) + (first ? "- " : "  ");
    const std::string more = std::string(indent) + "  ";
    const protocol::Envelope e = EnvelopeOf(defs);
    if (!IsComposed(send.bytes, e)) {
        out += lead + "send-raw: " + Quoted(Hex(send.bytes.data(), send.bytes.size())) + "\n";
        return;
    }
    const std::size_t length = send.bytes.size();
    out += lead + "send: " + NameOf(defs.Commands, send.bytes[protocol::CodeOffset]) + "\n";
    out += more + "address: " + Quoted(transmit::HexByteText(send.bytes[protocol::AddressOffset])) + "\n";
    const std::size_t params = static_cast<std::size_t>(e.CommandParameters(static_cast<int>(length)));
    if (params != 0)
        out += more + "parameters: " + Quoted(Hex(send.bytes.data() + protocol::ParametersOffset, params)) + "\n";
}

void WriteAnswer(std::string &out, const RecordedAnswer &a, const definitions::Definitions &defs)
{
    out += "        - status: " + Quoted(StatusText(a.kind)) + "\n";
    if (!a.bytes.empty())
        out += "          address: " + Quoted(transmit::HexByteText(a.bytes[protocol::AddressOffset])) + "\n";
    const protocol::Envelope e = EnvelopeOf(defs);
    if (!IsWhole(a, e))
        return;
    const int opAt = e.OperationCodeAt(a.length);
    out += "          operation: " + NameOf(defs.Operationcodes, a.bytes[static_cast<std::size_t>(opAt)]) + "\n";
    out += "          parameters: " +
           Quoted(Hex(a.bytes.data() + protocol::ParametersOffset,
                      static_cast<std::size_t>(opAt - protocol::ParametersOffset))) +
           "\n";
}

void WriteSend(std::string &out, const RecordedSend &send, const definitions::Definitions &defs)
{
    WriteFrame(out, send, defs, "  ", true);
    // Answers that came late on the recording must still be waited for.
    std::uint32_t slowestUs = 0;
    for (const RecordedAnswer &a : send.answers)
        if (a.responseUs != 0xFFFFFFFFu)
            slowestUs = std::max(slowestUs, a.responseUs);
    const double slowestMs = slowestUs / 1000.0;
    if (2 * slowestMs > kDefaultTimeoutMs)
        out += "    timeout: " + std::to_string(static_cast<long long>(std::min(kMaxMs, std::ceil(2 * slowestMs)))) +
               "\n";
    out += "    expect:\n";
    out += "      count: " + std::to_string(send.answers.size()) + "\n";
    if (send.answers.empty())
        return;
    out += "      answers:\n";
    for (const RecordedAnswer &a : send.answers)
        WriteAnswer(out, a, defs);
}

void WriteRepeat(std::string &out, const RecordedSend &send, const definitions::Definitions &defs)
{
    out += "  - repeat:\n";
    WriteFrame(out, send, defs, "    ", false);
    out += "      period: " + std::to_string(std::clamp(send.periodMs, 1, kMaxPeriodMs)) + "\n";
    out += "      count: " + std::to_string(std::min(send.count, kMaxSends)) + "\n";
    std::uint64_t counts[transmit::AnswerKindCount] = {};
    for (const RecordedAnswer &a : send.answers)
        ++counts[static_cast<int>(a.kind)];
    const std::uint64_t answered = send.answers.size();
    out += "    limits:\n";
    out += "      crc-fail: " + std::to_string(counts[static_cast<int>(AnswerKind::CrcFail)]) + "\n";
    out += "      timeout: " + std::to_string(counts[static_cast<int>(AnswerKind::Timeout)]) + "\n";
    out += "      too-short: " +
           std::to_string(counts[static_cast<int>(AnswerKind::TooShort)] +
                          counts[static_cast<int>(AnswerKind::TooShortTimeout)]) +
           "\n";
    out += "      unanswered: " + std::to_string(send.count > answered ? send.count - answered : 0) + "\n";
}

} // namespace

std::string WriteSequence(const std::vector<RecordedSend> &sends, const std::string &definitionsPath,
                          const definitions::Definitions &definitions)
{
    std::string out = "# Sends of a session, each expecting the answers it got.\n";
    out += "definitions: " + Quoted(definitionsPath) + "\n";
    out += "steps:";
    std::string steps;
    for (const RecordedSend &send : sends) {
        // Nothing went out: there is nothing to send again.
        if (send.bytes.empty())
            continue;
        if (send.count > 1)
            WriteRepeat(steps, send, definitions);
        else
            WriteSend(steps, send, definitions);
    }
    out += steps.empty() ? " []\n" : "\n" + steps;
    return out;
}

} // namespace sequence
