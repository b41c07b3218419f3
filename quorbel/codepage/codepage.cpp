#include "quorbel/codepage/codepage.h"

#include <algorithm>

namespace codepage {

namespace {

// Characters of the bytes 80..FF; 0 where the code page defines none.
constexpr char16_t kWindows1250[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

// Indexed by byte minus 0x80, as in the table above. A new table must also have exactly 128
// entries in byte order, because both lookup directions depend on the position alone.
constexpr char16_t kWindows1252[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000, // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF, // F8
};

// This table has no 0 entries: bytes 80..9F map to the C1 controls of the same value. CharacterOf
// filters those out, while ByteOf can still find them.
constexpr char16_t kIso8859_2[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, // 80
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F, // 88
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, // 90
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, // 98
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, // A0
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B, // A8
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, // B0
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

// One accepted spelling of a code page. Several rows may share a page, and their order matters to
// CodePageName.
struct NamedPage {
    std::string_view name;
    CodePage page;
};

// The first name of each code page is the one it is reported by.
constexpr NamedPage kNames[] = {
    {"windows-1250", CodePage::Windows1250}, {"cp1250", CodePage::Windows1250},
    {"windows-1252", CodePage::Windows1252}, {"cp1252", CodePage::Windows1252},
    {"iso-8859-1", CodePage::Iso8859_1},     {"latin1", CodePage::Iso8859_1},
    {"iso-8859-2", CodePage::Iso8859_2},     {"latin2", CodePage::Iso8859_2},
};

// The raw table value, before undefined bytes and C1 controls are filtered out. The byte must be
// 0x80 or higher, since a lower one would give a negative index. Example: 0xA5 reads entry 0x25,
// which is U+0104 in Windows-1250 but U+013D in ISO-8859-2.
char32_t TableEntry(std::uint8_t byte, CodePage page)
{
    switch (page) {
    case CodePage::Windows1250:
        return kWindows1250[byte - 0x80];
    case CodePage::Windows1252:
        return kWindows1252[byte - 0x80];
    case CodePage::Iso8859_2:
        return kIso8859_2[byte - 0x80];
    case CodePage::Iso8859_1:
        break; // its bytes are their code points
    }
    return byte;
}

// Names are ASCII; whatever the locale says about other bytes.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names of different length are unequal, so a prefix such as "cp125" matches nothing.
bool SameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Appends one character as one to three UTF-8 bytes, each continuation byte carrying six bits.
// U+0141 becomes C5 81, and U+20AC becomes E2 82 AC. Characters above U+FFFF would need a fourth
// byte and must not be passed in.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Every code page character lies in the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the valid UTF-8 character that starts bytes, or 0.
std::size_t Utf8CharacterLength(std::string_view bytes)
{
    // bytes must not be empty, as its first byte is read unconditionally. The length is only a
    // guess from that byte: a stray continuation byte such as 0x82 is guessed as 2, and the check
    // then refuses it.
    Utf8Check check;
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    // A character cut off by the end of the text counts as invalid; the test also keeps substr
    // from quietly yielding a shorter piece.
    if (length > bytes.size())
        return 0;
    check.Feed(bytes.substr(0, length));
    return check.Valid() ? length : 0;
}

// Writes four ASCII characters, the high half of the byte first: 0x8F becomes \x8F.
void AppendStandIn(std::string &out, std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

} // namespace

// A linear search that ignores ASCII case; an empty name finds nothing because no listed name is
// empty.
std::optional<CodePage> CodePageNamed(std::string_view name)
{
    for (const NamedPage &n : kNames)
        if (SameName(n.name, name))
            return n.page;
    return std::nullopt;
}

// Returns the first row with this page, so moving an alias ahead of the full name changes what is
// reported. The view points to a string literal and stays valid for the whole run. A page without
// a row gives an empty view.
std::string_view CodePageName(CodePage page)
{
    for (const NamedPage &n : kNames)
        if (n.page == page)
            return n.name;
    return {};
}

std::optional<char32_t> CharacterOf(std::uint8_t byte, CodePage page)
{
    if (byte < 0x80)
        return byte;
    const char32_t c = TableEntry(byte, page);
    // Zero marks an undefined byte in the Windows tables. The range test catches the C1 controls
    // of the ISO pages: 0x85 in ISO-8859-1 maps to U+0085 and so gives none.
    if (c == 0 || (c >= 0x80 && c < 0xA0))
        return std::nullopt;
    return c;
}

std::optional<std::uint8_t> ByteOf(char32_t character, CodePage page)
{
    // This also settles U+0000 here, so the search below can never mistake a 0 entry of an
    // undefined byte for a match.
    if (character < 0x80)
        return static_cast<std::uint8_t>(character);
    // Inverse of the table, so that the C1 controls of the ISO pages still
    // find their bytes although they are shown as stand-ins.
    for (int b = 0x80; b <= 0xFF; ++b)
        if (TableEntry(static_cast<std::uint8_t>(b), page) == character)
            return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

// Consumes one byte at a time and keeps its state in the members, so a character may begin in one
// chunk and end in the next. Once broken, a stream stays broken whatever follows.
void Utf8Check::Feed(std::string_view bytes)
{
    for (const char ch : bytes) {
        if (broken_)
            return;
        const auto b = static_cast<std::uint8_t>(ch);
        if (needed_ > 0) {
            // Inside a character only a continuation byte within the current bounds will do. An
            // ASCII byte here is an error too, since it cuts the character short.
            if (b < low_ || b > high_) {
                broken_ = true;
                return;
            }
            --needed_;
            // The narrowed bounds apply to the first continuation byte only. Resetting them here
            // also leaves the defaults in place for the next lead byte, which changes one bound at
            // most.
            low_ = 0x80;
            high_ = 0xBF;
            continue;
        }
        // Lead bytes; the bounds of the first continuation byte exclude
        // overlong forms, surrogates and code points above U+10FFFF.
        if (b < 0x80)
            continue;
        // C0 and C1 are refused as lead bytes because they could only encode characters below
        // 0x80, which is overlong.
        if (b >= 0xC2 && b <= 0xDF) {
            needed_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed_ = 2;
            // E0 80 80 fails on its second byte as overlong, and ED A0 80 fails there because it
            // would be the surrogate U+D800.
            if (b == 0xE0)
                low_ = 0xA0;
            else if (b == 0xED)
                high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed_ = 3;
            // F0 80 would start an overlong form, and F4 90 would start U+110000, just past the
            // last code point.
            if (b == 0xF0)
                low_ = 0x90;
            else if (b == 0xF4)
                high_ = 0x8F;
        } else {
            broken_ = true;
        }
    }
}

bool IsUtf8(std::string_view bytes)
{
    Utf8Check check;
    check.Feed(bytes);
    return check.Valid();
}

// Each pass of the loop consumes at least one byte, so any input comes to an end. The result may
// be longer than the input, and the reserved size is only a starting capacity.
std::string ShownText(std::string_view bytes, TextEncoding encoding)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (encoding.utf8) {
            if (const std::size_t n = Utf8CharacterLength(bytes.substr(i)); n > 0) {
                out.append(bytes.substr(i, n));
                i += n;
                continue;
            }
        } else if (const auto c = CharacterOf(b, encoding.codePage)) {
            AppendUtf8(out, *c);
            ++i;
            continue;
        }
        // Only this one byte is replaced, and reading resumes at the next, so a damaged sequence
        // does not swallow valid text after it. In UTF-8, a trailing E2 82 shows as \xE2\x82.
        AppendStandIn(out, b);
        ++i;
    }
    return out;
}

} // namespace codepage
