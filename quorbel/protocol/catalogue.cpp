/*
 * Gives each catalogued checksum a fast routine, with CRC tables computed at compile time, and
 * ties it to a name, byte order and check value in one constant array. Finding an entry by name,
 * ranking near names and building a CRC from bare parameters all walk that array, which lasts as
 * long as the program, so pointers and views into it stay valid. A CRC whose parameters match no
 * entry keeps a null compute pointer, and Checksum::Compute then falls back to BitwiseCrc.
 */
#include "quorbel/protocol/catalogue.h"
#include "quorbel/protocol/names.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace protocol {

namespace {

constexpr ChecksumValue Mask(int bits)
{
    // Shifting a 32-bit value by 32 is undefined, so full width is a case of its own; 8 bits give
    // 0xFF.
    return bits >= 32 ? 0xFFFFFFFFu : (ChecksumValue{1} << bits) - 1;
}

// Mirrors the low bits: 0x1021 over 16 bits becomes 0x8408.
constexpr ChecksumValue Reflect(ChecksumValue v, int bits)
{
    ChecksumValue r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (ChecksumValue{1} << i))
            r |= ChecksumValue{1} << (bits - 1 - i);
    return r;
}

// One table a byte for a CRC of fixed parameters, made at compile time: a
// reflected CRC shifts right through its reflected polynomial, any other
// left with the byte at the register's top.
template <CrcParameters P>
struct TableCrc {
    static constexpr std::array<ChecksumValue, 256> MakeTable()
    {
        std::array<ChecksumValue, 256> t{};
        for (ChecksumValue b = 0; b < 256; ++b) {
            ChecksumValue r;
            if (P.refin) {
                r = b;
                const ChecksumValue poly = Reflect(P.poly, P.bits);
                for (int k = 0; k < 8; ++k)
                    r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
            } else {
                // For a CRC-8 this shift is zero. In a 16-bit table, entry 1 reaches the top bit
                // after seven shifts, and the eighth leaves just the polynomial.
                r = b << (P.bits - 8);
                const ChecksumValue top = ChecksumValue{1} << (P.bits - 1);
                for (int k = 0; k < 8; ++k)
                    r = ((r & top) ? (r << 1) ^ P.poly : r << 1) & Mask(P.bits);
            }
            t[b] = r;
        }
        return t;
    }
    static constexpr std::array<ChecksumValue, 256> kTable = MakeTable();

    static ChecksumValue Compute(const std::uint8_t *data, std::uint8_t count)
    {
        ChecksumValue crc;
        if constexpr (P.refin) {
            // The register stays mirrored throughout, so its start value is mirrored too and each
            // input byte meets the low byte.
            crc = Reflect(P.init, P.bits);
            for (unsigned i = 0; i < count; ++i)
                crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
        } else {
            crc = P.init;
            for (unsigned i = 0; i < count; ++i)
                crc = ((crc << 8) ^ kTable[((crc >> (P.bits - 8)) ^ data[i]) & 0xFF]) & Mask(P.bits);
        }
        // A mirrored register already holds the reflected result, so it is turned only when the
        // two flags differ.
        if constexpr (P.refin != P.refout)
            crc = Reflect(crc, P.bits);
        return (crc ^ P.xorout) & Mask(P.bits);
    }
};

ChecksumValue Sum8(const std::uint8_t *data, std::uint8_t count)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i)
        sum += data[i];
    // The digits "123456789" add up to 0x1DD, which leaves the catalogue's 0xDD.
    return sum & 0xFF;
}

ChecksumValue Xor8(const std::uint8_t *data, std::uint8_t count)
{
    unsigned x = 0;
    for (unsigned i = 0; i < count; ++i)
        x ^= data[i];
    return x;
}

template <CrcParameters P>
constexpr Checksum Crc(const char *name, bool highByteFirst)
{
    return {{P.bits / 8, highByteFirst}, ChecksumKind::Crc, P, &TableCrc<P>::Compute, name};
}

constexpr CrcParameters kModbus{16, 0x8005, 0xFFFF, true, true, 0};
constexpr CrcParameters kIbm3740{16, 0x1021, 0xFFFF, false, false, 0};
constexpr CrcParameters kKermit{16, 0x1021, 0, true, true, 0};
constexpr CrcParameters kArc{16, 0x8005, 0, true, true, 0};
constexpr CrcParameters kSmbus{8, 0x07, 0, false, false, 0};
constexpr CrcParameters kMaximDow{8, 0x31, 0, true, true, 0};
constexpr CrcParameters kIsoHdlc{32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF};

// Order matters: Catalogue() promises XMODEM first, and equally near names are listed in this
// order.
const CatalogueEntry kCatalogue[] = {
    {"CRC-16/XMODEM", "", kDefaultChecksum, 0x31C3},
    {"CRC-16/MODBUS", "", Crc<kModbus>("CRC-16/MODBUS", false), 0x4B37},
    {"CRC-16/IBM-3740", "CRC-16/CCITT-FALSE", Crc<kIbm3740>("CRC-16/IBM-3740", true), 0x29B1},
    {"CRC-16/KERMIT", "", Crc<kKermit>("CRC-16/KERMIT", false), 0x2189},
    {"CRC-16/ARC", "", Crc<kArc>("CRC-16/ARC", false), 0xBB3D},
    {"CRC-8/SMBUS", "", Crc<kSmbus>("CRC-8/SMBUS", true), 0xF4},
    {"CRC-8/MAXIM-DOW", "", Crc<kMaximDow>("CRC-8/MAXIM-DOW", true), 0xA1},
    {"CRC-32/ISO-HDLC", "", Crc<kIsoHdlc>("CRC-32/ISO-HDLC", false), 0xCBF43926},
    {"SUM-8", "", {{1, true}, ChecksumKind::Sum8, {}, &Sum8, "SUM-8"}, 0xDD},
    {"XOR-8", "", {{1, true}, ChecksumKind::Xor8, {}, &Xor8, "XOR-8"}, 0x31},
};

bool SameText(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}


} // namespace

// Has external linkage because kDefaultChecksum in the header stores its address.
ChecksumValue Crc16XmodemValue(const std::uint8_t *data, std::uint8_t count)
{
    // The same loop and table as Crc16Table, without a call between.
    return TableCrc<kDefaultChecksum.crc>::Compute(data, count);
}

// Unlike the table form, it always shifts left and mirrors each input byte instead, so refout
// alone decides whether the result is turned.
ChecksumValue Checksum::BitwiseCrc(const CrcParameters &p, const std::uint8_t *data, std::uint8_t count)
{
    const ChecksumValue top = ChecksumValue{1} << (p.bits - 1);
    ChecksumValue crc = p.init & Mask(p.bits);
    for (unsigned i = 0; i < count; ++i) {
        const ChecksumValue b = p.refin ? Reflect(data[i], 8) : data[i];
        crc ^= b << (p.bits - 8);
        for (int k = 0; k < 8; ++k)
            crc = ((crc & top) ? (crc << 1) ^ p.poly : crc << 1) & Mask(p.bits);
    }
    if (p.refout)
        crc = Reflect(crc, p.bits);
    return (crc ^ p.xorout) & Mask(p.bits);
}

std::span<const CatalogueEntry> Catalogue()
{
    return kCatalogue;
}

const CatalogueEntry *FindCatalogued(std::string_view name)
{
    // The emptiness test keeps an empty name from matching an entry without an alias.
    for (const CatalogueEntry &e : kCatalogue)
        if (SameText(name, e.name) || (!e.alias.empty() && SameText(name, e.alias)))
            return &e;
    return nullptr;
}

std::vector<std::string_view> NearestCatalogueNames(std::string_view name, std::size_t most)
{
    NameRanking ranking;
    for (const CatalogueEntry &e : kCatalogue) {
        // An entry counts by the nearer of its two names but is listed under the main one:
        // "CRC-16/CCITT" is 6 edits from the alias of CRC-16/IBM-3740.
        std::size_t d = NameDistance(name, e.name);
        if (!e.alias.empty())
            d = std::min(d, NameDistance(name, e.alias));
        ranking.Offer(e.name, d);
    }
    return ranking.Nearest(most);
}

Checksum ParametricCrc(const CrcParameters &parameters, bool highByteFirst)
{
    Checksum c;
    c.width = parameters.bits / 8;
    c.highByteFirst = highByteFirst;
    c.kind = ChecksumKind::Crc;
    c.crc = parameters;
    // The kind test matters: the sum and XOR entries carry default CRC parameters, which a 16-bit
    // CRC with polynomial 0 could equal. Byte order plays no part in the match, and the name stays
    // null.
    for (const CatalogueEntry &e : kCatalogue)
        if (e.checksum.kind == ChecksumKind::Crc && e.checksum.crc == parameters)
            c.compute = e.checksum.compute;
    return c;
}

} // namespace protocol
