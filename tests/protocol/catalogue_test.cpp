// Every checksum a definition file can name, against its catalogue check
// value, and the envelope each one gives a frame.
#include "quorbel/protocol/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The check input is these nine digits; calls pass the count 9, so the terminating zero stays out
// of the checksum.
const auto *const kCheckText = reinterpret_cast<const std::uint8_t *>("123456789");

struct Known {
    const char *name;
    protocol::ChecksumValue check;
    int width;
    bool highByteFirst;
};

TEST(Catalogue, EveryEntryGivesItsCheckValue)
{
    const Known known[] = {
        {"CRC-16/XMODEM", 0x31C3, 2, true},        {"CRC-16/MODBUS", 0x4B37, 2, false},
        {"CRC-16/IBM-3740", 0x29B1, 2, true},      {"CRC-16/KERMIT", 0x2189, 2, false},
        {"CRC-16/ARC", 0xBB3D, 2, false},          {"CRC-8/SMBUS", 0xF4, 1, true},
        {"CRC-8/MAXIM-DOW", 0xA1, 1, true},        {"CRC-32/ISO-HDLC", 0xCBF43926, 4, false},
        {"SUM-8", 0xDD, 1, true},                  {"XOR-8", 0x31, 1, true},
    };
    // Holds the catalogue and this table to one size, so an entry added to the catalogue fails
    // here until it gets a row. The loop then looks up each name, so an extra entry cannot hide a
    // missing one.
    ASSERT_EQ(protocol::Catalogue().size(), std::size(known));
    for (const Known &k : known) {
        const protocol::CatalogueEntry *e = protocol::FindCatalogued(k.name);
        ASSERT_NE(e, nullptr) << k.name;
        // The stored check value and the computed one are compared apart, so a wrong constant and
        // a wrong calculation fail on different lines.
        EXPECT_EQ(e->check, k.check) << k.name;
        EXPECT_EQ(e->checksum.Compute(kCheckText, 9), k.check) << k.name;
        EXPECT_EQ(e->checksum.width, k.width) << k.name;
        EXPECT_EQ(e->checksum.highByteFirst, k.highByteFirst) << k.name;
        EXPECT_STREQ(e->checksum.name, k.name);
        // The sum and XOR entries have no bit-by-bit CRC to be compared with and rest on the check
        // value above.
        if (e->checksum.kind == protocol::ChecksumKind::Crc) {
            // The table and the bit-by-bit form agree on every count.
            std::uint8_t data[255];
            // The factor 37 is odd, so the 255 bytes all differ. They start 11, 48, 85 and wrap at
            // 256: i = 7 gives 270, stored as 14.
            for (int i = 0; i < 255; ++i)
                data[i] = static_cast<std::uint8_t>(i * 37 + 11);
            // The count is passed as 8 bits: 0 covers no data at all, 255 is the largest that
            // fits, and 253 is what a 255-byte frame leaves beside a two-byte checksum.
            for (int n : {0, 1, 2, 9, 64, 253, 255})
                EXPECT_EQ(e->checksum.Compute(data, static_cast<std::uint8_t>(n)),
                          protocol::Checksum::BitwiseCrc(e->checksum.crc, data, static_cast<std::uint8_t>(n)))
                    << k.name << " over " << n;
        }
    }
}

TEST(Catalogue, NamesInAnyCaseAndTheAlias)
{
    const struct {
        const char *asked;
        const char *found; // null: none
    } cases[] = {
        {"crc-16/modbus", "CRC-16/MODBUS"},
        {"Crc-16/Ccitt-False", "CRC-16/IBM-3740"},
        {"sum-8", "SUM-8"},
        {"CRC-16", nullptr},
        {"", nullptr},
        {"CRC-16/MODBUS ", nullptr},
    };
    for (const auto &c : cases) {
        const protocol::CatalogueEntry *e = protocol::FindCatalogued(c.asked);
        // Apart from case and the alias, a name has to match whole: a bare prefix, an empty string
        // and a trailing space find nothing. The continue keeps the null entry from being
        // dereferenced below.
        if (!c.found) {
            EXPECT_EQ(e, nullptr) << c.asked;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.asked;
        EXPECT_EQ(e->name, c.found) << c.asked;
    }
    const auto near = protocol::NearestCatalogueNames("CRC-16/MODBUSS");
    // front() on an empty list is undefined, so the test stops here if nothing came near.
    ASSERT_FALSE(near.empty());
    EXPECT_EQ(near.front(), "CRC-16/MODBUS");
    EXPECT_EQ(protocol::NearestCatalogueNames("crc8/smbus", 1).front(), "CRC-8/SMBUS");
}

TEST(Catalogue, ParametricCrcs)
{
    // Equal to a named one: the same values and that entry's fast form.
    const protocol::CrcParameters modbus{16, 0x8005, 0xFFFF, true, true, 0};
    const protocol::Checksum p = protocol::ParametricCrc(modbus, false);
    const protocol::Checksum &named = protocol::FindCatalogued("CRC-16/MODBUS")->checksum;
    // p has no name and the catalogue entry has one, so SameAs must judge by the values and leave
    // the name out.
    EXPECT_TRUE(p.SameAs(named));
    EXPECT_EQ(p.compute, named.compute);
    EXPECT_EQ(p.name, nullptr);
    EXPECT_EQ(p.Compute(kCheckText, 9), 0x4B37u);

    // Catalogue CRCs that the console has no entry for, bit by bit.
    const struct {
        const char *name;
        protocol::CrcParameters parameters;
        protocol::ChecksumValue check;
    } others[] = {
        {"CRC-16/GENIBUS", {16, 0x1021, 0xFFFF, false, false, 0xFFFF}, 0xD64E},
        {"CRC-16/USB", {16, 0x8005, 0xFFFF, true, true, 0xFFFF}, 0xB4C8},
        {"CRC-8/ROHC", {8, 0x07, 0xFF, true, true, 0x00}, 0xD0},
        {"CRC-32/BZIP2", {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF}, 0xFC891918},
        {"CRC-32/ISCSI", {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xE3069283},
    };
    // The last parameter is XORed into the result: CRC-16/USB differs from the Modbus values above
    // only there, and 0x4B37 ^ 0xFFFF gives its 0xB4C8.
    for (const auto &o : others) {
        const protocol::Checksum c = protocol::ParametricCrc(o.parameters, true);
        // A null compute marks a checksum without a fast form; Compute must still work on it, as
        // the check value below shows.
        EXPECT_EQ(c.compute, nullptr) << o.name;
        EXPECT_EQ(c.width, o.parameters.bits / 8) << o.name;
        EXPECT_EQ(c.Compute(kCheckText, 9), o.check) << o.name;
    }
}

// The envelope of each width: the checksum's bytes end the frame, the
// operation code lies right before them, and answers keep 58 parameter
// bytes at most.
TEST(Catalogue, EnvelopeFollowsTheWidth)
{
    for (const protocol::CatalogueEntry &entry : protocol::Catalogue()) {
        const protocol::Envelope e = protocol::MakeEnvelope(entry.checksum);
        const int w = entry.checksum.width;
        // Address, length byte and code make the 3; an answer adds its operation code. With a
        // two-byte checksum the minimums are 5 and 6, with a four-byte one 7 and 8.
        EXPECT_EQ(e.minCommandLength, 3 + w) << entry.name;
        EXPECT_EQ(e.minAnswerLength, 4 + w) << entry.name;
        EXPECT_EQ(e.MaxAnswerParameters(), 58) << entry.name;
        EXPECT_EQ(e.maxCommandLength, 255) << entry.name;
        EXPECT_EQ(e.HeadSize(), 2) << entry.name;
        // For a frame of 20 bytes and w = 2 the checksum starts at 18, so the operation code is at
        // 17.
        EXPECT_EQ(e.OperationCodeAt(20), 20 - w - 1) << entry.name;

        std::uint8_t f[16] = {0x01, 0, 0x00, 0xAA, 0xBB, 0x10};
        const int length = 6 + w;
        // The length has to be in place before Seal, which gets no other length and also covers
        // this byte with the checksum.
        f[1] = static_cast<std::uint8_t>(length);
        e.Seal(f);
        const protocol::ChecksumValue value = entry.checksum.Compute(f, static_cast<std::uint8_t>(6));
        std::uint8_t bytes[4];
        entry.checksum.Put(value, bytes);
        // Only the first w bytes are compared, because Put fills as many as the checksum is wide
        // and the rest of the array is uninitialised.
        EXPECT_EQ(0, std::memcmp(f + 6, bytes, static_cast<std::size_t>(w))) << entry.name;
        protocol::ChecksumValue computed = 0;
        EXPECT_TRUE(e.CheckFrame(f, computed)) << entry.name;
        EXPECT_EQ(computed, value) << entry.name;
        // Flips one bit of a parameter, 0xAA to 0xAB, with the old checksum left in place. One
        // changed bit alters a CRC, a sum and an XOR alike, so the check must fail for each entry.
        f[3] ^= 0x01;
        EXPECT_FALSE(e.CheckFrame(f, computed)) << entry.name;
        const protocol::Envelope layout = protocol::LayoutEnvelope(entry.checksum);
        EXPECT_EQ(layout.OperationCodeAt(length), e.OperationCodeAt(length)) << entry.name;
    }
}

TEST(Catalogue, LowFirstPutsTheLowByteFirst)
{
    const protocol::Checksum &crc32 = protocol::FindCatalogued("CRC-32/ISO-HDLC")->checksum;
    std::uint8_t b[4];
    crc32.Put(0xCBF43926, b);
    EXPECT_EQ(b[0], 0x26);
    EXPECT_EQ(b[3], 0xCB);
    EXPECT_EQ(crc32.Get(b), 0xCBF43926u);
    // Works on a copy, so the shared catalogue entry keeps its own byte order.
    protocol::Checksum high = crc32;
    high.highByteFirst = true;
    high.Put(0xCBF43926, b);
    EXPECT_EQ(b[0], 0xCB);
    EXPECT_EQ(high.Get(b), 0xCBF43926u);
}

} // namespace
