/*
 * Tests the two forms of the CRC first and then the framing that carries it. Crc16 and Crc16Table
 * are held to known values and to each other over every 8-bit count. Seal and Check are then run
 * on whole frames, where the CRC follows the body high byte first. The same frame bodies appear in
 * both tables, so a failure in the framing tests alone points at the framing and not at the CRC.
 * Each test builds its own buffers, and the tests can run in any order.
 */
#include "quorbel/protocol/crc16.h"
#include "quorbel/protocol/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

struct CrcCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t crc;
};

const CrcCase kCrcCases[] = {
    {"check value", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},
    {"no bytes", {}, 0x0000},
    {"command FF 05 01", {0xFF, 0x05, 0x01}, 0x20B7},
    {"command with 01 02", {0xFF, 0x07, 0x01, 0x01, 0x02}, 0x2FC1},
    {"command with AB as text", {0x01, 0x07, 0x10, 0x41, 0x42}, 0xEE64},
    {"answer with operation code", {0x01, 0x06, 0x00, 0x10}, 0xD625},
};

TEST(Crc16, KnownValuesBothForms)
{
    for (const auto &c : kCrcCases) {
        std::uint16_t crc = 0xBEEF; // previous content must not matter
        // For the row without bytes data() may be null, so with a count of 0 neither form may read
        // through the pointer.
        Crc16(c.bytes.data(), static_cast<std::uint8_t>(c.bytes.size()), crc);
        EXPECT_EQ(crc, c.crc) << c.name;
        std::uint16_t table = 0x1234;
        Crc16Table(c.bytes.data(), static_cast<std::uint8_t>(c.bytes.size()), table);
        EXPECT_EQ(table, c.crc) << c.name;
    }
}

TEST(Crc16, FormsAgreeOnEveryCount)
{
    std::array<std::uint8_t, 255> data;
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // n is wider than the count it is cast to: an 8-bit counter would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned n = 0; n <= 255; ++n) {
        std::uint16_t a, b;
        Crc16(data.data(), static_cast<std::uint8_t>(n), a);
        Crc16Table(data.data(), static_cast<std::uint8_t>(n), b);
        ASSERT_EQ(a, b) << n;
    }
}

struct SealCase {
    const char *name;
    // The length byte already counts the two CRC bytes to come: FF 05 01 is three bytes long and
    // says 5.
    std::vector<std::uint8_t> body; // bytes before the CRC, length byte included
    std::vector<std::uint8_t> line;
};

const SealCase kSealCases[] = {
    {"FF 01 no parameters", {0xFF, 0x05, 0x01}, {0xFF, 0x05, 0x01, 0x20, 0xB7}},
    {"FF 01 with 01 02", {0xFF, 0x07, 0x01, 0x01, 0x02}, {0xFF, 0x07, 0x01, 0x01, 0x02, 0x2F, 0xC1}},
    {"01 10 with AB", {0x01, 0x07, 0x10, 0x41, 0x42}, {0x01, 0x07, 0x10, 0x41, 0x42, 0xEE, 0x64}},
    {"answer 01 00 op 10", {0x01, 0x06, 0x00, 0x10}, {0x01, 0x06, 0x00, 0x10, 0xD6, 0x25}},
};

TEST(Frame, SealAndCheckWorkedFrames)
{
    for (const auto &c : kSealCases) {
        std::array<std::uint8_t, protocol::TxFrameSize> buf{};
        buf.fill(0xAA); // stale bytes behind the frame
        std::memcpy(buf.data(), c.body.data(), c.body.size());
        protocol::Seal(buf.data());
        EXPECT_TRUE(std::equal(c.line.begin(), c.line.end(), buf.begin())) << c.name;
        // The comparison above stops at the end of the frame, so the byte behind it needs its own
        // check.
        EXPECT_EQ(buf[c.line.size()], 0xAA) << c.name << ": wrote past the frame";

        std::uint16_t computed = 0;
        EXPECT_TRUE(protocol::Check(c.line.data(), computed)) << c.name;
        EXPECT_EQ(computed, (c.line[c.line.size() - 2] << 8) | c.line.back());
        auto bad = c.line;
        // Damages the received CRC only. The covered bytes are unchanged, so computed must still
        // be the good value, 0x20B7 in the first row.
        bad.back() ^= 0x01;
        EXPECT_FALSE(protocol::Check(bad.data(), computed)) << c.name;
        EXPECT_EQ(computed, (c.line[c.line.size() - 2] << 8) | c.line.back())
            << "computed value, not the received one";
    }
}

TEST(Frame, LongestCommandCoversTwoHundredFiftyThreeBytes)
{
    std::array<std::uint8_t, protocol::TxFrameSize> buf{};
    buf[0] = 0xFF;
    buf[1] = 255;
    buf[2] = 0x01;
    for (int i = 3; i < 253; ++i)
        buf[i] = static_cast<std::uint8_t>(i);
    // A length of 255 puts the CRC at 253 and 254, so this byte lies just behind the frame and
    // must survive Seal.
    buf[255] = 0x77;
    protocol::Seal(buf.data());
    std::uint16_t crc;
    Crc16(buf.data(), 253, crc);
    EXPECT_EQ(buf[253], crc >> 8);
    EXPECT_EQ(buf[254], crc & 0xFF);
    EXPECT_EQ(buf[255], 0x77);
    EXPECT_EQ(protocol::CrcCount(255), 253);
    EXPECT_EQ(protocol::CrcCount(1), 255) << "8-bit count wraps";
}

TEST(Frame, LengthBelowTwoWritesNothing)
{
    // Taking 2 from these lengths in 8 bits gives 254 and 255, far beyond this 8-byte buffer, so
    // both functions must refuse before using the count.
    for (std::uint8_t length : {0, 1}) {
        std::array<std::uint8_t, 8> buf{0x01, length, 0x33, 0x44};
        auto before = buf;
        protocol::Seal(buf.data());
        EXPECT_EQ(buf, before);
        std::uint16_t computed = 1;
        EXPECT_FALSE(protocol::Check(buf.data(), computed));
    }
}

} // namespace
