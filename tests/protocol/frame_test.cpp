// The envelope as its users read it: the worked frames sealed and checked
// with both checksums told, the places of the fields, the limits, and the
// checksum's byte order.
#include "quorbel/protocol/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct EnvelopeCase {
    const char *name;
    Bytes line; // as on the line; a bad checksum where crcOk is false
    // The two values differ only in rows with a bad checksum; received is read high byte first.
    std::uint16_t computed, received;
    bool crcOk;
    int operationCodeAt; // answers only; -1 for commands
    int parameters;
};

// In the last two rows only the checksum bytes are wrong, so computed stays 0xD625. Swapped bytes
// 25 D6 are read as 0x25D6, which shows that the order matters to the check.
const EnvelopeCase kCases[] = {
    {"command FF 01", {0xFF, 0x05, 0x01, 0x20, 0xB7}, 0x20B7, 0x20B7, true, -1, 0},
    {"command FF 01 with 01 02", {0xFF, 0x07, 0x01, 0x01, 0x02, 0x2F, 0xC1}, 0x2FC1, 0x2FC1, true, -1, 2},
    {"command 01 10 with AB", {0x01, 0x07, 0x10, 0x41, 0x42, 0xEE, 0x64}, 0xEE64, 0xEE64, true, -1, 2},
    {"answer 01 00 op 10", {0x01, 0x06, 0x00, 0x10, 0xD6, 0x25}, 0xD625, 0xD625, true, 3, 0},
    {"answer with a bad low byte", {0x01, 0x06, 0x00, 0x10, 0xD6, 0x00}, 0xD625, 0xD600, false, 3, 0},
    {"answer with swapped bytes", {0x01, 0x06, 0x00, 0x10, 0x25, 0xD6}, 0xD625, 0x25D6, false, 3, 0},
};

TEST(Envelope, WorkedFramesSealAndCheck)
{
    const protocol::Envelope &e = protocol::kEnvelope;
    for (const auto &c : kCases) {
        const int length = static_cast<int>(c.line.size());
        // Guards the table itself: Seal later relies on the length byte, so a row whose byte
        // disagrees with its size would test nothing useful.
        ASSERT_EQ(c.line[protocol::LengthOffset], length) << c.name;

        const protocol::Verdict v = e.Check(c.line.data(), length);
        EXPECT_EQ(v.computed, c.computed) << c.name;
        EXPECT_EQ(v.received, c.received) << c.name;
        EXPECT_EQ(v.ok, c.crcOk) << c.name;

        // Both directions are tested, length to parameters and back. A command has five other
        // bytes, so length 7 means 2 parameters; an answer has six, so length 6 means none.
        if (c.operationCodeAt < 0) {
            EXPECT_EQ(e.CommandParameters(length), c.parameters) << c.name;
            EXPECT_EQ(e.CommandLength(c.parameters), length) << c.name;
        } else {
            EXPECT_EQ(e.OperationCodeAt(length), c.operationCodeAt) << c.name;
            EXPECT_EQ(e.AnswerParameters(length), c.parameters) << c.name;
            EXPECT_EQ(e.AnswerLength(c.parameters), length) << c.name;
        }

        // Sealing what came before the checksum gives the good frame, and
        // nothing behind it is written.
        std::array<std::uint8_t, protocol::TxFrameSize> buf;
        buf.fill(0xAA);
        // Leaves out the last two bytes, so the rows with a bad checksum are also sealed into good
        // frames.
        std::memcpy(buf.data(), c.line.data(), c.line.size() - 2);
        e.Seal(buf.data());
        EXPECT_EQ(buf[length - 2], c.computed >> 8) << c.name;
        EXPECT_EQ(buf[length - 1], c.computed & 0xFF) << c.name;
        EXPECT_EQ(buf[length], 0xAA) << c.name;
        EXPECT_TRUE(e.Check(buf.data(), length).ok) << c.name;
    }
}

TEST(Envelope, DesignedPlacesAndLimits)
{
    const protocol::Envelope &e = protocol::kEnvelope;
    EXPECT_EQ(e.checksum.kind, protocol::ChecksumKind::Crc);
    EXPECT_STREQ(e.checksum.name, "CRC-16/XMODEM");
    EXPECT_EQ(e.checksum.Compute(reinterpret_cast<const std::uint8_t *>("123456789"), 9), 0x31C3u);

    // The limits hang together: 255 - 5 = 250 command parameters, 64 - 6 = 58 answer parameters,
    // and the operation code of the longest answer at 64 - 2 - 1 = 61. Changing the checksum width
    // or a minimum length moves several rows at once.
    const struct {
        const char *name;
        int value, designed;
    } limits[] = {
        {"address", e.addressOffset, 0},
        {"length byte", e.lengthOffset, 1},
        {"code", e.codeOffset, 2},
        {"parameters", e.parametersOffset, 3},
        {"checksum width", e.checksum.width, 2},
        {"head before L is known", e.HeadSize(), 2},
        {"shortest command", e.minCommandLength, 5},
        {"longest command", e.maxCommandLength, 255},
        {"command parameters", e.MaxCommandParameters(), 250},
        {"shortest answer", e.minAnswerLength, 6},
        {"longest answer", e.maxAnswerLength, 64},
        {"answer parameters", e.MaxAnswerParameters(), 58},
        {"checksum of the longest command", e.ChecksumAt(255), 253},
        {"operation code of the longest answer", e.OperationCodeAt(64), 61},
        {"bytes covered in the longest command", e.ChecksumCount(255), 253},
        {"count of length 1 wraps", e.ChecksumCount(1), 255},
    };
    for (const auto &l : limits)
        EXPECT_EQ(l.value, l.designed) << l.name;
}

// The byte order is the checksum's own: the same envelope with its bytes
// low first seals, reads and tells them that way.
TEST(Envelope, ChecksumByteOrder)
{
    for (const bool highFirst : {true, false}) {
        // A copy, because kEnvelope is shared with the other tests and the byte order is changed
        // on the next line.
        protocol::Envelope e = protocol::kEnvelope;
        e.checksum.highByteFirst = highFirst;
        std::uint8_t f[] = {0x01, 0x06, 0x00, 0x10, 0x00, 0x00};
        e.Seal(f);
        // The CRC covers the first four bytes and is 0xD625 in both runs; only the order of its
        // two bytes on the line changes.
        const std::uint8_t first = highFirst ? 0xD6 : 0x25, second = highFirst ? 0x25 : 0xD6;
        EXPECT_EQ(f[4], first) << highFirst;
        EXPECT_EQ(f[5], second) << highFirst;
        const protocol::Verdict v = e.Check(f, 6);
        EXPECT_TRUE(v.ok) << highFirst;
        // Reading follows the same order as writing, so the received value is the same number both
        // times and not a swapped one.
        EXPECT_EQ(v.received, 0xD625) << highFirst;

        std::uint8_t put[2];
        // The same round trip on the checksum alone, which shows that the order belongs to Put and
        // Get and needs no frame around it.
        e.checksum.Put(0xD625, put);
        EXPECT_EQ(put[0], first) << highFirst;
        EXPECT_EQ(e.checksum.Get(put), 0xD625) << highFirst;
    }
}

} // namespace
