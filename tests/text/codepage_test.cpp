/*
 * Checks the text shown for a file's raw bytes, the mapping between single bytes and characters,
 * the lookup of code pages by name, and UTF-8 validation fed in pieces. Table rows pin chosen
 * cases, while sweeps over all 256 byte values of the four pages check rules for the whole range:
 * a byte shows as distinct, non-empty text, and a character maps back to the byte it came from.
 * The sweeps share kAllPages. The tables are checked with EXPECT macros, so one failing row
 * doesn't hide the rows after it.
 */
#include "quorbel/codepage/codepage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace codepage;

namespace {

// With the first member true the bytes are read as UTF-8; the page beside it is filled in only
// because the type has both members. The four single-byte encodings below set it to false and
// depend on their page.
constexpr TextEncoding Utf8{true, DefaultCodePage};
constexpr TextEncoding Cp1250{false, CodePage::Windows1250};
constexpr TextEncoding Cp1252{false, CodePage::Windows1252};
constexpr TextEncoding Iso1{false, CodePage::Iso8859_1};
constexpr TextEncoding Iso2{false, CodePage::Iso8859_2};

// The sweeps cover just the pages listed here, so a page added to CodePage stays out of them until
// it is added to this array too.
constexpr CodePage kAllPages[] = {CodePage::Windows1250, CodePage::Windows1252, CodePage::Iso8859_1,
                                  CodePage::Iso8859_2};

TEST(ShownText, BytesToWhatTheWindowShows)
{
    const struct {
        const char *name;
        // Built from a literal, so the string ends at the first zero byte and a row cannot hold
        // one; the sweep in the next test covers byte 0. A \x escape also swallows any hex digits
        // that follow it, so the character after an escape must not be 0-9 or a-f.
        std::string bytes;
        TextEncoding encoding;
        std::string shown; // UTF-8
    } cases[] = {
        {"ascii as utf-8", "PING 01 // none\t~", Utf8, "PING 01 // none\t~"},
        {"ascii in windows-1250", "PING 01 // none\t~", Cp1250, "PING 01 // none\t~"},
        {"empty", "", Cp1250, ""},
        {"utf-8 polish", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84", Utf8,
         "Zażółć gęślą jaźń"},
        {"utf-8 four-byte character", "\xF0\x9F\x98\x80", Utf8, "😀"},
        {"windows-1250 polish", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1", Cp1250, "Zażółć gęślą jaźń"},
        {"windows-1250 polish capitals", "ZA\xAF\xD3\xA3\xC6 G\xCA\x8CL\xA5 JA\x8F\xD1", Cp1250, "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"},
        {"windows-1250 euro and quotes", "\x80 \x84x\x94", Cp1250, "€ „x”"},
        {"windows-1250 undefined bytes", "\x81\x83\x88\x90\x98", Cp1250, "\\x81\\x83\\x88\\x90\\x98"},
        {"undefined byte between letters", "a\x81\xB9", Cp1250, "a\\x81ą"},
        {"iso-8859-2 polish", "\xB1\xB6\xBC\xBF", Iso2, "ąśźż"},
        {"iso-8859-2 control bytes", "\x80\x9F", Iso2, "\\x80\\x9F"},
        {"windows-1252", "\xE9t\xE9 \x80\x9F", Cp1252, "été €Ÿ"},
        {"windows-1252 undefined bytes", "\x81\x8D\x8F\x90\x9D", Cp1252, "\\x81\\x8D\\x8F\\x90\\x9D"},
        {"iso-8859-1", "\xE9\xFF", Iso1, "éÿ"},
        {"iso-8859-1 control byte", "\x85", Iso1, "\\x85"},
        // Invalid UTF-8 inside a UTF-8 file: a character cut at a field's
        // length, or anything else, shows byte by byte.
        {"utf-8 cut at the end", "ab\xC5", Utf8, "ab\\xC5"},
        {"utf-8 cut in the middle", "\xE2\x82x", Utf8, "\\xE2\\x82x"},
        {"stray continuation byte", "\x80z", Utf8, "\\x80z"},
        {"overlong form", "\xC0\xAF", Utf8, "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", Utf8, "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Utf8, "\\xF4\\x90\\x80\\x80"},
        {"invalid then valid", "\xFF\xC4\x85", Utf8, "\\xFFą"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShownText(c.bytes, c.encoding), c.shown) << c.name;
}

TEST(ShownText, EveryByteShowsAsSomethingOfItsOwn)
{
    for (CodePage page : kAllPages) {
        // Starts empty for each page, since two pages may well show the same byte alike: 0x41 is A
        // in all of them. Only bytes within one page must differ.
        std::set<std::string> seen;
        for (int b = 0; b <= 0xFF; ++b) {
            // The count-and-character constructor keeps byte 0 as a one-byte string, where a
            // literal would give an empty one.
            const std::string shown = ShownText(std::string(1, static_cast<char>(b)), {false, page});
            SCOPED_TRACE(::testing::Message() << CodePageName(page) << " byte " << b);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << "replacement character";
            // U+0080 to U+009F are encoded in UTF-8 as C2 80 to C2 9F, so a second byte below A0
            // after C2 marks a C1 control. C2 A0, the no-break space, is the first one allowed
            // through. The cast matters: where char is signed, a plain comparison with 0xA0 would
            // hold for any continuation byte.
            const bool c1Control = shown.size() == 2 && shown[0] == '\xC2' && static_cast<unsigned char>(shown[1]) < 0xA0;
            EXPECT_FALSE(c1Control) << "a C1 control shows as nothing";
            // insert reports false when the text is already in the set, which means an earlier
            // byte of this page gave the same text and a reader could not tell the two apart.
            EXPECT_TRUE(seen.insert(shown).second) << "shown like another byte: " << shown;
        }
    }
}

TEST(CodePage, CharactersAndBytes)
{
    const struct {
        char32_t character;
        CodePage page;
        // nullopt means that the page has no byte for the character; no substitute such as a
        // question mark is accepted.
        std::optional<std::uint8_t> byte;
    } cases[] = {
        {U'A', CodePage::Windows1250, 0x41},
        {U'\u0105', CodePage::Windows1250, 0xB9}, // ą
        {U'\u0141', CodePage::Windows1250, 0xA3}, // Ł
        {U'\u20AC', CodePage::Windows1250, 0x80}, // €
        {U'\u0105', CodePage::Iso8859_2, 0xB1},
        {U'\u00E9', CodePage::Windows1252, 0xE9},
        {U'\u0085', CodePage::Iso8859_1, 0x85}, // a control, but the page's own
        {U'\u0105', CodePage::Windows1252, std::nullopt},
        {U'\u4E2D', CodePage::Windows1250, std::nullopt},
        {U'\u0081', CodePage::Windows1250, std::nullopt}, // the byte is undefined there
        {U'\uFFFD', CodePage::Windows1250, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ByteOf(c.character, c.page), c.byte) << std::hex << std::uint32_t(c.character);

    // Every character a byte shows as goes back to that byte.
    for (CodePage page : kAllPages) {
        for (int b = 0; b <= 0xFF; ++b) {
            // Bytes that the page leaves undefined give no character and are skipped. For the
            // rest, the way back also shows that no two bytes share a character, because ByteOf
            // can return only one of them.
            if (const auto c = CharacterOf(static_cast<std::uint8_t>(b), page)) {
                EXPECT_EQ(ByteOf(*c, page), b) << CodePageName(page) << " byte " << b;
            }
        }
    }
}

// Names match whatever their case, and short forms such as cp1252 and latin2 are known, but the
// whole name must match: a leading space or an extra digit, as in windows-12500, gives nullopt. So
// does utf-8, which is no single-byte page.
TEST(CodePage, Names)
{
    const struct {
        const char *name;
        std::optional<CodePage> page;
    } cases[] = {
        {"windows-1250", CodePage::Windows1250}, {"Windows-1250", CodePage::Windows1250},
        {"CP1250", CodePage::Windows1250},       {"windows-1252", CodePage::Windows1252},
        {"cp1252", CodePage::Windows1252},       {"ISO-8859-2", CodePage::Iso8859_2},
        {"latin2", CodePage::Iso8859_2},         {"iso-8859-1", CodePage::Iso8859_1},
        {"Latin1", CodePage::Iso8859_1},         {"utf-8", std::nullopt},
        {"", std::nullopt},                      {"windows-1251", std::nullopt},
        {" windows-1250", std::nullopt},         {"windows-12500", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodePageNamed(c.name), c.page) << '"' << c.name << '"';
    // The name that CodePageName gives must be one that CodePageNamed accepts, so a page written
    // out by name can be read back.
    for (CodePage page : kAllPages)
        EXPECT_EQ(CodePageNamed(CodePageName(page)), page);
    EXPECT_EQ(CodePageName(DefaultCodePage), "windows-1250");
}

TEST(Utf8Check, SameVerdictWhereverTheStreamIsSplit)
{
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC2\x80", true},                 // U+0080
        {"\xC5\xBC", true},                 // ż
        {"\xE0\xA0\x80", true},             // U+0800
        {"\xED\x9F\xBF", true},             // U+D7FF, below the surrogates
        {"\xEF\xBF\xBF", true},             // U+FFFF
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"\xC5", false},                    // cut
        {"\xE2\x82", false},                // cut
        {"\x80", false},                    // continuation without a lead
        {"\xC1\xBF", false},                // overlong
        {"\xC0\xAF", false},                // overlong
        {"\xE0\x9F\xBF", false},            // overlong
        {"\xF0\x8F\xBF\xBF", false},        // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC5\xBC\xB9", false},            // a windows-1250 byte after a good character
        {"a\xC5z", false},                  // a lead followed by no continuation
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        // The cut runs from 0 to the size inclusive, so the first or the second piece may be
        // empty. The four bytes of U+1F600 get five cuts, three of them inside the character, and
        // a check that forgot its state between calls would fail there. Valid is asked after both
        // pieces, since a lead byte at the end of the first may still be completed by the second.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            Utf8Check check;
            check.Feed(std::string_view(c.bytes).substr(0, cut));
            check.Feed(std::string_view(c.bytes).substr(cut));
            EXPECT_EQ(check.Valid(), c.valid) << ::testing::PrintToString(c.bytes) << " cut at " << cut;
        }
    }
}

} // namespace
