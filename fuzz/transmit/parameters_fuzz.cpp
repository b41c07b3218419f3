// Feeds arbitrary text to the parameters parser over a frame of exactly 256
// bytes on the heap (so any write past it is caught) and checks it against
// a plain transcription of the six rules: same bytes or same first error,
// the length byte and box agree, a refused text leaves the frame as it was,
// and the sealed frame checks. The same text also goes to the period reader,
// checked against strtoll.
#include "quorbel/protocol/frame.h"
#include "quorbel/transmit/hex_field.h"
#include "quorbel/transmit/send_logic.h"
#include "quorbel/transmit/tx_editor.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace transmit;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool White(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The rules as written, without any buffer limit but the frame's.
ParseError Reference(std::string text, std::vector<std::uint8_t> &out)
{
    text += ' ';
    bool ascii = false;
    std::string hex, str;
    for (unsigned char c : text) {
        if (!ascii && Alnum(c)) {
            hex += static_cast<char>(c);
            if (hex.size() == 3)
                return ParseError::TooLongHex;
        } else if (ascii && !White(c)) {
            str += static_cast<char>(c);
            if (str.size() == 64)
                return ParseError::TooLongAscii;
        } else if (c == '$' && !ascii) {
            ascii = true;
        } else if (!hex.empty()) {
            out.push_back(ReadHexField(hex));
            hex.clear();
            if (out.size() > 250)
                return ParseError::TooLongFrame;
        } else if (ascii) {
            out.insert(out.end(), str.begin(), str.end());
            str.clear();
            ascii = false;
            if (out.size() > 250)
                return ParseError::TooLongFrame;
        }
    }
    return ParseError::None;
}

void CheckPeriod(std::string_view input)
{
    const std::string text(input);
    const PeriodReading r = ReadPeriod(text);
    // strtoll stops at an embedded NUL; so must the reader (not a digit).
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    Check(r.valid == (end != begin));
    if (!r.valid) {
        Check(r.value == 0);
        return;
    }
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    Check(r.value == v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    std::unique_ptr<std::uint8_t[]> txFrame(new std::uint8_t[protocol::TxFrameSize]);
    std::uint8_t *f = txFrame.get();
    std::memset(f, 0x5A, protocol::TxFrameSize);
    f[protocol::AddressOffset] = 0xFF;
    f[protocol::LengthOffset] = protocol::MinCommandLength;
    f[protocol::CodeOffset] = 0x01;
    Check(ApplyParameters(f, "01 02", true).frameChanged);
    UpdateTxCrc(f, true, "", "");
    std::uint8_t before[protocol::TxFrameSize];
    std::memcpy(before, f, sizeof before);

    const ParametersOutcome out = ApplyParameters(f, text, true);
    std::vector<std::uint8_t> expected;
    const ParseError error = Reference(std::string(text), expected);
    if (error != ParseError::None) {
        Check(!out.frameChanged && !out.sendEnabled);
        Check(std::strcmp(out.status, ParseErrorText(error)) == 0);
        Check(std::memcmp(before, f, sizeof before) == 0);
    } else {
        Check(out.frameChanged && out.sendEnabled);
        Check(std::strcmp(out.status, StatusCleared) == 0);
        const int length = f[protocol::LengthOffset];
        const int crcAt = protocol::kEnvelope.ChecksumAt(length);
        Check(length == protocol::kEnvelope.CommandLength(static_cast<int>(expected.size())));
        Check(length >= protocol::MinCommandLength && length <= protocol::MaxCommandLength);
        Check(out.lengthText == HexByteText(static_cast<std::uint8_t>(length)));
        Check(f[protocol::AddressOffset] == 0xFF && f[protocol::CodeOffset] == 0x01);
        Check(expected.empty() || std::memcmp(f + protocol::ParametersOffset, expected.data(), expected.size()) == 0);
        Check(std::memcmp(f + crcAt, before + crcAt, protocol::TxFrameSize - crcAt) == 0);

        // Manual CRC from the first bytes of the text, then sealed again.
        const std::string_view high = text.substr(0, 2), low = text.size() > 2 ? text.substr(2, 2) : "";
        Check(!UpdateTxCrc(f, false, high, low).rewriteEdits);
        Check(f[crcAt] == ReadHexField(high) && f[crcAt + 1] == ReadHexField(low));
        const CrcOutcome crc = UpdateTxCrc(f, true, high, low);
        std::uint16_t computed = 0;
        Check(protocol::Check(f, computed));
        Check(crc.highText == HexByteText(f[crcAt]) && crc.lowText == HexByteText(f[crcAt + 1]));
    }

    CheckPeriod(text);
    return 0;
}
