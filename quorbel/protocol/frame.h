#pragma once
// The frame format, owned here alone: the envelope shared by command and
// answer frames (address, length byte counting the whole frame, code,
// parameters, in an answer an operation code, then a checksum of everything
// before it), its limits, and the checksum that seals it. The editor, the
// receive stream, the table's texts, the simulated device and the fuzz
// models all read the envelope through Envelope; none spells out an offset,
// a limit or a checksum of its own.

#include "quorbel/protocol/crc16.h"

#include <cstddef>
#include <cstdint>

namespace protocol {

// Wide enough for every checksum the console knows.
using ChecksumValue = std::uint32_t;

// How a checksum is computed.
enum class ChecksumKind : std::uint8_t { Crc, Sum8, Xor8 };

// A CRC in the usual catalogue terms: width in bits (8, 16 or 32), the
// polynomial without its top bit, the register's start, whether input bytes
// and the result are reflected, and what the result is XORed with.
struct CrcParameters {
    int bits = 16;
    std::uint32_t poly = 0;
    std::uint32_t init = 0;
    bool refin = false;
    bool refout = false;
    std::uint32_t xorout = 0;
    bool operator==(const CrcParameters &) const = default;
};

// Where a checksum lies in a frame: its width in bytes and their order.
// Enough to find every field of a frame that was cut with it.
struct ChecksumLayout {
    int width = 2;             // bytes at the end of a frame, at most sizeof(ChecksumValue)
    bool highByteFirst = true; // order of those bytes

    // Shift of the value's byte that lies at position i of the checksum.
    constexpr int ShiftAt(int i) const { return 8 * (highByteFirst ? width - 1 - i : i); }
    // The value as its bytes lie in a frame, out[0] first.
    constexpr void Put(ChecksumValue value, std::uint8_t *out) const
    {
        for (int i = 0; i < width; ++i)
            out[i] = static_cast<std::uint8_t>(value >> ShiftAt(i));
    }
    // The value that bytes lying in a frame from `in` on carry.
    constexpr ChecksumValue Get(const std::uint8_t *in) const
    {
        ChecksumValue value = 0;
        for (int i = 0; i < width; ++i)
            value |= ChecksumValue{in[i]} << ShiftAt(i);
        return value;
    }
    bool operator==(const ChecksumLayout &) const = default;
};

// Over `count` bytes from data; the count is 8-bit on purpose, a frame's
// (L - width) mod 256.
using ChecksumFunction = ChecksumValue (*)(const std::uint8_t *data, std::uint8_t count);

// A checksum a definition file may choose.
struct Checksum : ChecksumLayout {
    ChecksumKind kind = ChecksumKind::Crc;
    CrcParameters crc; // kind Crc only
    // The fast form of a catalogued checksum; null: computed bit by bit
    // from crc (a parametric CRC that no catalogue entry has).
    ChecksumFunction compute = nullptr;
    const char *name = nullptr; // the catalogue's name; null when parametric

    ChecksumValue Compute(const std::uint8_t *data, std::uint8_t count) const
    {
        return compute ? compute(data, count) : BitwiseCrc(crc, data, count);
    }
    static ChecksumValue BitwiseCrc(const CrcParameters &p, const std::uint8_t *data, std::uint8_t count);

    // The same values from the same bytes, whatever form computes them.
    bool SameAs(const Checksum &o) const
    {
        return static_cast<const ChecksumLayout &>(*this) == o && kind == o.kind &&
               (kind != ChecksumKind::Crc || crc == o.crc);
    }
};

// CRC-16/XMODEM through the table (frame.cpp); the designed checksum.
ChecksumValue Crc16XmodemValue(const std::uint8_t *data, std::uint8_t count);

// The checksum frames carry unless a definition file chooses another: the
// table form of CRC-16/XMODEM, which gives the designed byte-wise form's
// values three times as fast on the receive path; high byte first.
inline constexpr Checksum kDefaultChecksum{{2, true},
                                           ChecksumKind::Crc,
                                           {16, 0x1021, 0x0000, false, false, 0x0000},
                                           &Crc16XmodemValue,
                                           "CRC-16/XMODEM"};

// What a checked answer came to.
struct Verdict {
    ChecksumValue computed = 0; // over bytes 0..L-width-1
    ChecksumValue received = 0; // the checksum bytes as they came
    bool ok = false;
};

// The envelope with one checksum. L is the value of the length byte.
struct Envelope {
    int addressOffset;
    int lengthOffset;
    int codeOffset; // command code, or answer code in an answer
    int parametersOffset;
    Checksum checksum;

    int minCommandLength; // no parameters
    int maxCommandLength; // what the length byte holds
    int minAnswerLength;  // no parameters: every field present
    int maxAnswerLength;  // longer ones are warned about

    // Bytes up to the length byte: what a receiver needs before it knows L,
    // and what a frame too short to hold its fields is skipped by.
    constexpr int HeadSize() const { return lengthOffset + 1; }
    constexpr int MaxCommandParameters() const { return maxCommandLength - minCommandLength; }
    constexpr int MaxAnswerParameters() const { return maxAnswerLength - minAnswerLength; }
    // Parameter bytes of a command or an answer of length L (negative when
    // L is too short to hold every field).
    constexpr int CommandParameters(int length) const { return length - minCommandLength; }
    constexpr int AnswerParameters(int length) const { return length - minAnswerLength; }
    // Length of a command or an answer with that many parameter bytes.
    constexpr int CommandLength(int parameters) const { return parameters + minCommandLength; }
    constexpr int AnswerLength(int parameters) const { return parameters + minAnswerLength; }

    // Where the checksum of a frame of length L begins, and where an
    // answer's operation code lies, just in front of it.
    constexpr int ChecksumAt(int length) const { return length - checksum.width; }
    constexpr int OperationCodeAt(int length) const { return ChecksumAt(length) - 1; }
    // Bytes the checksum covers: (L - width) mod 256.
    constexpr std::uint8_t ChecksumCount(int length) const
    {
        return static_cast<std::uint8_t>(length - checksum.width);
    }

    // The checksum of a frame of length L as it lies in memory.
    ChecksumValue Compute(const std::uint8_t *frame, int length) const
    {
        return checksum.Compute(frame, ChecksumCount(length));
    }
    // Writes the checksum into the frame's last bytes, L = frame[length
    // offset]. A length byte too small to hold a checksum writes nothing.
    void Seal(std::uint8_t *frame) const
    {
        const int length = frame[lengthOffset];
        if (length < checksum.width)
            return;
        checksum.Put(Compute(frame, length), frame + ChecksumAt(length));
    }
    // Check for a frame of length byte L as it lies in memory: false and 0
    // for a length byte too small to hold the checksum.
    bool CheckFrame(const std::uint8_t *frame, ChecksumValue &computed) const
    {
        const int length = frame[lengthOffset];
        computed = 0;
        if (length < checksum.width)
            return false;
        const Verdict v = Check(frame, length);
        computed = v.computed;
        return v.ok;
    }
    // Checks a frame of length L (at least the checksum's width).
    Verdict Check(const std::uint8_t *frame, int length) const
    {
        Verdict v;
        v.computed = Compute(frame, length);
        v.received = checksum.Get(frame + ChecksumAt(length));
        v.ok = v.computed == v.received;
        return v;
    }
};

// Answers with more parameter bytes than this are warned about.
inline constexpr int kMaxAnswerParameters = 58;

// The envelope of frames sealed with that checksum: its width moves the
// fields behind the parameters and the length limits; the head stays.
constexpr Envelope MakeEnvelope(const Checksum &c)
{
    return {0, 1, 2, 3, c, 3 + c.width, 255, 3 + 1 + c.width, 3 + 1 + c.width + kMaxAnswerParameters};
}

// Places and limits only, of frames cut with a checksum of that layout (a
// row's): its Compute, Seal and Check are not to be used.
constexpr Envelope LayoutEnvelope(ChecksumLayout layout)
{
    Checksum c;
    static_cast<ChecksumLayout &>(c) = layout;
    return MakeEnvelope(c);
}

// The designed envelope: every frame of the console unless the definition
// file chooses another checksum.
inline constexpr Envelope kEnvelope = MakeEnvelope(kDefaultChecksum);

// The same fields and limits by name, for fixed arrays and short spelling.
constexpr int AddressOffset = kEnvelope.addressOffset;
constexpr int LengthOffset = kEnvelope.lengthOffset;
constexpr int CodeOffset = kEnvelope.codeOffset;
constexpr int ParametersOffset = kEnvelope.parametersOffset;
constexpr int CrcSize = kEnvelope.checksum.width;

constexpr int TxFrameSize = 256; // the transmit buffer: every length byte fits
constexpr int MinCommandLength = kEnvelope.minCommandLength;
constexpr int MaxCommandLength = kEnvelope.maxCommandLength;
constexpr int MaxCommandParameters = kEnvelope.MaxCommandParameters(); // 250

constexpr int MinAnswerLength = kEnvelope.minAnswerLength;
constexpr int MaxAnswerLength = kEnvelope.maxAnswerLength;
constexpr int MaxAnswerParameters = kEnvelope.MaxAnswerParameters(); // 58

static_assert(MaxCommandLength < TxFrameSize);
static_assert(kEnvelope.checksum.width <= static_cast<int>(sizeof(ChecksumValue)));

// Count handed to the checksum for a frame of length byte L.
constexpr std::uint8_t CrcCount(std::uint8_t length)
{
    return kEnvelope.ChecksumCount(length);
}

// kEnvelope.Seal.
void Seal(std::uint8_t *frame);

// kEnvelope.CheckFrame: computes the checksum of a frame of length byte L as
// it lies in memory and tells whether its last bytes match it. A length
// byte too small to hold a checksum gives false and 0.
bool Check(const std::uint8_t *frame, ChecksumValue &computed);
bool Check(const std::uint8_t *frame, std::uint16_t &computed);

// The largest checksum, in bytes: room for any checksum's bytes.
inline constexpr int kMaxChecksumWidth = 4;

} // namespace protocol
