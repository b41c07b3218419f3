/*
 * Checks how typed texts become bytes of the transmit frame: address, length, command code,
 * parameters and CRC, in that order. The tests edit one frame buffer in place, as ApplyParameters
 * writes the parameters and the length byte, and UpdateTxCrc then puts the CRC at the place this
 * length gives. The CRC step therefore has to follow each change to the frame. A refused parameter
 * text must leave the whole buffer as it was, which is why many tests compare against a copy taken
 * before.
 */
#include "quorbel/transmit/hex_field.h"
#include "quorbel/transmit/tx_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace transmit;

namespace {

using Frame = std::array<std::uint8_t, protocol::TxFrameSize>;
using Bytes = std::vector<std::uint8_t>;

// The frame after start-up with a first command 01 and some stale bytes
// behind it, so that a stray write shows.
Frame StartFrame()
{
    Frame f;
    f.fill(0xAA);
    // Address, length, command code and two CRC bytes. The length counts the whole frame, so it is
    // 5 without parameters.
    const std::uint8_t start[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
    std::memcpy(f.data(), start, sizeof start);
    return f;
}

Bytes Ascii(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Repeat(std::uint8_t b, int n)
{
    return Bytes(static_cast<std::size_t>(n), b);
}

std::string RepeatText(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(HexField, ReadsLeadingDigitsLowByte)
{
    // Reading ends at the first character that is no hex digit, and a field that starts with one
    // gives 0; a leading blank is not skipped. Each further digit pushes older ones out at the
    // top, so "123" leaves 0x23.
    const struct {
        const char *text;
        std::uint8_t value;
    } cases[] = {
        {"ff", 0xFF}, {"FF", 0xFF}, {"7", 0x07}, {"5g", 0x05}, {"aB", 0xAB},
        {"", 0x00}, {"zz", 0x00}, {"g1", 0x00}, {" 5", 0x00}, {"-1", 0x00},
        {"123", 0x23}, {"fffffffff1", 0xF1}, // only the low 8 bits count
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadHexField(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(HexByteText(0x05), "05");
    EXPECT_EQ(HexByteText(0xAB), "AB");
}

// bytes is empty both for a refused text and for one that holds no parameters; sendEnabled tells
// the two apart.
struct ParamCase {
    std::string text;
    Bytes bytes;            // parameter bytes when accepted
    const char *status;     // status line afterwards
    bool sendEnabled;
};

// A HEX token has at most two characters, digits or not: "zz" gives 00, "xyz" is too long. A `$`
// at the start of a token sends the characters after it as they are, up to the next separator, and
// the separators themselves are not sent.
std::vector<ParamCase> ParamCases()
{
    // 63 characters is the longest `$` token accepted; the cases with one more are refused.
    const std::string a63(63, 'a');
    // A `$` right behind a HEX token follows rules of its own. "12$AB" gives just 12, and AB goes
    // out once a separator follows. In "12$AB CD" the token after it goes out as characters too,
    // 43 44 and not CD.
    return {
        {"", {}, " ", true},
        {"01 02 03", {0x01, 0x02, 0x03}, " ", true},
        {"1 2", {0x01, 0x02}, " ", true},
        {"ab", {0xAB}, " ", true},
        {"AB", {0xAB}, " ", true},
        {"12,34-56", {0x12, 0x34, 0x56}, " ", true},
        {"\t01\n02\r", {0x01, 0x02}, " ", true},
        {"\xB5" "12\xFF" "3", {0x12, 0x03}, " ", true}, // codes 128..255 separate in HEX mode
        {"zz g1 5g", {0x00, 0x00, 0x05}, " ", true},
        {"$hello", Ascii("hello"), " ", true},
        {"$hello $world", Ascii("helloworld"), " ", true},
        {"$$", {0x24}, " ", true},
        {"$ ", {}, " ", true},
        {"$", {}, " ", true},
        {"$a$b", Ascii("a$b"), " ", true},
        {"$\xB5\x01", {0xB5, 0x01}, " ", true},
        {"12$AB", {0x12}, " ", true},
        {"12$AB ", {0x12, 0x41, 0x42}, " ", true},
        {"12 $AB", {0x12, 0x41, 0x42}, " ", true},
        {"12$AB CD", {0x12, 0x41, 0x42, 0x43, 0x44}, " ", true},
        {"$" + a63, Ascii(a63), " ", true},
        {"abc", {}, "Error: Too long HEX value", false},
        {"0x12", {}, "Error: Too long HEX value", false},
        {"xyz", {}, "Error: Too long HEX value", false},
        {"$hello world", {}, "Error: Too long HEX value", false},
        {"$" + a63 + "a", {}, "Error: Too long ASCII string", false},
        {"$" + a63 + "a" + " 01", {}, "Error: Too long ASCII string", false},
        // The frame holds at most 250 parameter bytes.
        {RepeatText("00 ", 250), Repeat(0x00, 250), " ", true},
        {RepeatText("7f", 2), {}, "Error: Too long HEX value", false},
        {RepeatText("00 ", 251), {}, "Error: Too long frame", false},
        {RepeatText("$" + a63 + " ", 3) + "$" + std::string(61, 'b'),
         [&] { Bytes b = Ascii(RepeatText(a63, 3)); b.insert(b.end(), 61, 'b'); return b; }(), " ", true},
        {RepeatText("$" + a63 + " ", 4), {}, "Error: Too long frame", false},
        {RepeatText("01 ", 249) + "$ab", {}, "Error: Too long frame", false},
        {RepeatText("01 ", 249) + "$a", [] { Bytes b = Repeat(0x01, 249); b.push_back('a'); return b; }(), " ", true},
        {RepeatText("01 ", 250) + "$", Repeat(0x01, 250), " ", true},
        {RepeatText("01 ", 251) + "abc", {}, "Error: Too long frame", false}, // first error wins
    };
}

TEST(Parameters, TextToFrameLengthStatusAndSend)
{
    for (const auto &c : ParamCases()) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        // An earlier good text left "01 02" in the frame.
        Frame f = StartFrame();
        // Every text is applied over an older one, so bytes left from it or wrongly cleared would
        // show up.
        ApplyParameters(f.data(), "01 02", true);
        // Puts a real CRC behind the two parameters, so the copy below holds bytes that a refused
        // text could damage.
        UpdateTxCrc(f.data(), true, "", "");
        const Frame before = f;

        const ParametersOutcome out = ApplyParameters(f.data(), c.text, true);
        EXPECT_STREQ(out.status, c.status);
        EXPECT_EQ(out.sendEnabled, c.sendEnabled);
        if (!c.sendEnabled) {
            EXPECT_FALSE(out.frameChanged);
            EXPECT_EQ(f, before) << "a refused text must leave the frame whole";
            continue;
        }
        // ASSERT, because the checks below mean nothing if the frame was not written.
        ASSERT_TRUE(out.frameChanged);
        const int n = static_cast<int>(c.bytes.size());
        // The 5 bytes besides the parameters are address, length, command code and CRC. The length
        // is a single byte, which is where the limit of 250 parameters comes from: 250 + 5 = 255.
        EXPECT_EQ(f[1], n + 5);
        EXPECT_EQ(out.lengthText, HexByteText(static_cast<std::uint8_t>(n + 5)));
        EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 3 + n), c.bytes);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[2], 0x01);
        // ApplyParameters does not move or renew the CRC. Whatever stood behind the new parameters
        // stays until UpdateTxCrc runs.
        for (int i = 3 + n; i < protocol::TxFrameSize; ++i)
            ASSERT_EQ(f[i], before[i]) << "byte " << i << " written behind the parameters";
    }
}

// Typed texts: `$` tokens go out in the code page's bytes, and a token that
// would send a character the code page cannot hold is refused.
TEST(Parameters, TypedTextGoesOutInTheCodePage)
{
    using codepage::CodePage;
    const char *const notInPage = "Error: Character not in the code page";
    // This letter takes one byte in Windows-1250 but two in UTF-8, so 63 of them fit only if the
    // limit counts characters or bytes of the code page.
    const std::u32string a63(63, U'\u0105');
    // The same character depends on the page: U+0105 is B9 in Windows-1250 and B1 in ISO 8859-2,
    // and Windows-1252 and ISO 8859-1 have no place for it.
    const struct {
        std::u32string text;
        CodePage page;
        Bytes bytes;
        const char *status;
    } cases[] = {
        {U"$\u0105", CodePage::Windows1250, {0xB9}, " "},
        {U"$Za\u017C\u00F3\u0142\u0107", CodePage::Windows1250, {0x5A, 0x61, 0xBF, 0xF3, 0xB3, 0xE6}, " "},
        {U"$\u20AC", CodePage::Windows1250, {0x80}, " "},
        {U"$\u0105", CodePage::Iso8859_2, {0xB1}, " "},
        {U"$\u00E9t\u00E9", CodePage::Windows1252, {0xE9, 0x74, 0xE9}, " "},
        {U"$" + a63, CodePage::Windows1250, Repeat(0xB9, 63), " "},
        {U"$" + a63 + U"\u0105", CodePage::Windows1250, {}, "Error: Too long ASCII string"},
        {U"$\u4E2Dx", CodePage::Windows1250, {}, notInPage},
        {U"01 $a\u4E2D", CodePage::Windows1250, {}, notInPage},
        {U"$\u0105", CodePage::Windows1252, {}, notInPage},
        {U"$\u0105", CodePage::Iso8859_1, {}, notInPage},
        // Outside a `$` token characters beyond ASCII are ignored, and a
        // token that is never stored sends nothing.
        {U"01 \u4E2D 02", CodePage::Windows1250, {0x01, 0x02}, " "},
        {U"$ab \u4E2D", CodePage::Windows1250, {0x61, 0x62}, " "},
        {U"12$\u4E2D", CodePage::Windows1250, {0x12}, " "},
        {U"\u0105\u0105", CodePage::Windows1250, {}, " "},
    };
    for (const auto &c : cases) {
        // The number of the case stands in for its text, since a UTF-32 string would not print
        // readably.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        Frame f = StartFrame();
        ApplyParameters(f.data(), "01 02", true);
        const Frame before = f;
        const ParametersOutcome out = ApplyParameters(f.data(), c.text, c.page, true);
        EXPECT_STREQ(out.status, c.status);
        // A status of one blank means accepted; it also clears an older error message from the
        // line.
        const bool accepted = std::strcmp(c.status, " ") == 0;
        EXPECT_EQ(out.sendEnabled, accepted);
        EXPECT_EQ(out.frameChanged, accepted);
        if (!accepted) {
            EXPECT_EQ(f, before) << "a refused text must leave the frame whole";
            continue;
        }
        const int n = static_cast<int>(c.bytes.size());
        EXPECT_EQ(f[1], n + 5);
        EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 3 + n), c.bytes);
    }
}

TEST(Parameters, AsciiTextsReadTheSameInEveryCodePage)
{
    using codepage::CodePage;
    for (const auto &c : ParamCases()) {
        // Bytes above 7F have to be left out: they stand for different characters in each page,
        // and widening a signed char would not even give a valid code point.
        if (std::any_of(c.text.begin(), c.text.end(), [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; }))
            continue;
        const std::u32string typed(c.text.begin(), c.text.end());
        for (CodePage page : {CodePage::Windows1250, CodePage::Windows1252, CodePage::Iso8859_1, CodePage::Iso8859_2}) {
            // Both overloads start from equal frames, so comparing the whole buffers also catches
            // a stray write by either of them.
            Frame bytes = StartFrame(), chars = StartFrame();
            const ParametersOutcome a = ApplyParameters(bytes.data(), c.text, true);
            const ParametersOutcome b = ApplyParameters(chars.data(), typed, page, true);
            EXPECT_STREQ(a.status, b.status) << c.text.substr(0, 40);
            EXPECT_EQ(a.lengthText, b.lengthText) << c.text.substr(0, 40);
            EXPECT_EQ(bytes, chars) << c.text.substr(0, 40);
        }
    }
}

TEST(Parameters, LengthBoxTexts)
{
    // The box shows the length as two upper-case HEX digits: "$hello $world" has 10 parameter
    // bytes, and 10 + 5 = 15 is 0F.
    const struct {
        const char *text;
        const char *length;
    } cases[] = {{"", "05"}, {"01 02 03", "08"}, {"$hello", "0A"}, {"$hello $world", "0F"}};
    for (const auto &c : cases) {
        Frame f = StartFrame();
        EXPECT_EQ(ApplyParameters(f.data(), c.text, true).lengthText, c.length) << c.text;
    }
    Frame f = StartFrame();
    // The largest frame just fills the length byte.
    EXPECT_EQ(ApplyParameters(f.data(), RepeatText("00 ", 250), true).lengthText, "FF");
}

TEST(Parameters, CorrectedTextEnablesSendAgain)
{
    Frame f = StartFrame();
    // The refused text switches the send button off, and nothing but the next good text is needed
    // to switch it on again.
    auto out = ApplyParameters(f.data(), "abc", true);
    EXPECT_FALSE(out.sendEnabled);
    out = ApplyParameters(f.data(), "ab", true);
    EXPECT_TRUE(out.sendEnabled);
    EXPECT_STREQ(out.status, " ");
    EXPECT_EQ(f[1], 6);
    EXPECT_EQ(f[3], 0xAB);
}

TEST(Parameters, NoDefinitionsLeavesFrameAlone)
{
    Frame f = StartFrame();
    const Frame before = f;
    // The last argument says whether the definitions are loaded. Even a good text is not written
    // without them.
    const auto out = ApplyParameters(f.data(), "01 02", false);
    EXPECT_STREQ(out.status, "Error: can't open config file");
    EXPECT_TRUE(out.sendEnabled) << "the button is enabled before the check";
    EXPECT_FALSE(out.frameChanged);
    EXPECT_EQ(f, before);
}

TEST(Parameters, ParserNeverExceedsTwoHundredFiftyBytes)
{
    // Every shape of a long text: the count stays within the buffer.
    const std::string texts[] = {std::string(600, ' ') + "1", RepeatText("1 ", 400),
                                 RepeatText("$" + std::string(63, 'x') + " ", 10),
                                 RepeatText("1$", 300)};
    for (const auto &t : texts) {
        // A new result for each text, so that a count left by one cannot hide a mistake in the
        // next.
        ParsedParameters p;
        ParseParameters(t, p);
        EXPECT_LE(p.count, 250);
        // Each of these texts holds at least one parameter, so reading it without an error must
        // give a count above 0.
        if (p.error == ParseError::None) {
            EXPECT_GT(p.count, 0);
        }
    }
}

// The worked frames of the protocol, built through the editor.
TEST(Editor, WorkedFrames)
{
    // The line is what goes out, with the high byte of the CRC first. For "01 02" the length is 5
    // + 2 = 7, and the CRC 2F C1 follows at positions 5 and 6.
    const struct {
        const char *address;
        std::uint8_t code;
        const char *parameters;
        Bytes line;
        const char *crcHigh, *crcLow;
    } cases[] = {
        {"ff", 0x01, "", {0xFF, 0x05, 0x01, 0x20, 0xB7}, "20", "B7"},
        {"ff", 0x01, "01 02", {0xFF, 0x07, 0x01, 0x01, 0x02, 0x2F, 0xC1}, "2F", "C1"},
        {"01", 0x10, "$AB", {0x01, 0x07, 0x10, 0x41, 0x42, 0xEE, 0x64}, "EE", "64"},
    };
    for (const auto &c : cases) {
        // Begins with zeros and the length of a frame without parameters; the calls below fill in
        // the rest.
        Frame f{};
        f[1] = 5;
        SetTargetAddress(f.data(), c.address);
        SetCommandCode(f.data(), c.code);
        ASSERT_TRUE(ApplyParameters(f.data(), c.parameters, true).frameChanged);
        // Has to come last, because the CRC depends on the address, the length, the command code
        // and the parameters.
        const CrcOutcome crc = UpdateTxCrc(f.data(), true, "", "");
        EXPECT_TRUE(crc.rewriteEdits);
        EXPECT_EQ(crc.highText, c.crcHigh);
        EXPECT_EQ(crc.lowText, c.crcLow);
        // The length byte itself says how much of the buffer belongs to the frame.
        EXPECT_EQ(Bytes(f.begin(), f.begin() + f[1]), c.line) << c.parameters;
    }
}

TEST(Editor, AutoCrcRunTwiceGivesSameTexts)
{
    // The edits' change handlers run UpdateTxCrc again with the texts just set.
    Frame f = StartFrame();
    ApplyParameters(f.data(), "01 02", true);
    const CrcOutcome first = UpdateTxCrc(f.data(), true, "", "");
    const Frame sealed = f;
    // If the second run gave other texts, each change of the edits would set off another one and
    // the handlers would not come to rest.
    const CrcOutcome second = UpdateTxCrc(f.data(), true, first.highText, first.lowText);
    EXPECT_EQ(second.highText, first.highText);
    EXPECT_EQ(second.lowText, first.lowText);
    EXPECT_EQ(f, sealed);
}

TEST(Editor, ManualCrcTypedMovedAndOverwritten)
{
    Frame f = StartFrame();
    ApplyParameters(f.data(), "", true);
    UpdateTxCrc(f.data(), true, "", "");

    // "Auto" unchecked, then "12" and "34" typed.
    EXPECT_FALSE(UpdateTxCrc(f.data(), false, "12", "").rewriteEdits);
    // In manual mode the edits are not rewritten, so the user's typing is left alone, and the two
    // values go straight into the frame.
    const CrcOutcome typed = UpdateTxCrc(f.data(), false, "12", "34");
    EXPECT_FALSE(typed.rewriteEdits);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0xFF, 0x05, 0x01, 0x12, 0x34}));

    // A new parameter byte moves the typed CRC one place on.
    ApplyParameters(f.data(), "AA", true);
    // The length went from 5 to 6, so the CRC place moved from positions 3 and 4 to 4 and 5. The
    // parameter AA now stands where 12 was, and the typed CRC has to be written again from the
    // edits.
    UpdateTxCrc(f.data(), false, "12", "34");
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0xFF, 0x06, 0x01, 0xAA, 0x12, 0x34}));

    // "Auto" checked again: the computed CRC replaces the typed one.
    const CrcOutcome sealed = UpdateTxCrc(f.data(), true, "12", "34");
    // Seal works on a copy and gives the CRC to expect, independent of the editor function.
    Frame expected = f;
    protocol::Seal(expected.data());
    EXPECT_EQ(f, expected);
    // Shows that the typed values are really gone, which equal frames alone would not prove if the
    // CRC happened to be 12 34.
    EXPECT_NE(Bytes(f.begin() + 4, f.begin() + 6), (Bytes{0x12, 0x34}));
    EXPECT_EQ(sealed.highText, HexByteText(f[4]));
    EXPECT_EQ(sealed.lowText, HexByteText(f[5]));
}

TEST(Editor, ManualCrcEmptyOrNotHexGivesZero)
{
    // The fields are read like any HEX field: an empty one or one without leading HEX digits gives
    // 0, and "5g" gives 05.
    const struct {
        const char *high, *low;
        std::uint8_t h, l;
    } cases[] = {{"", "", 0, 0}, {"zz", "g", 0, 0}, {"5", "", 0x05, 0}, {"", "7f", 0, 0x7F}, {"a", "5g", 0x0A, 0x05}};
    for (const auto &c : cases) {
        Frame f = StartFrame();
        UpdateTxCrc(f.data(), false, c.high, c.low);
        EXPECT_EQ(f[3], c.h) << c.high;
        EXPECT_EQ(f[4], c.l) << c.low;
        // Without parameters the CRC takes positions 3 and 4; the filler behind it must survive.
        EXPECT_EQ(f[5], 0xAA);
    }
}

TEST(Editor, RefusedParametersKeepManualCrcPlace)
{
    Frame f = StartFrame();
    ApplyParameters(f.data(), "01", true);
    UpdateTxCrc(f.data(), false, "12", "34");
    const Frame before = f;
    // With one parameter the typed CRC stands at positions 4 and 5. Storing 01 and 02 before the
    // error in "abc" is noticed would overwrite the 12 at position 4.
    EXPECT_FALSE(ApplyParameters(f.data(), "01 02 abc", true).frameChanged);
    EXPECT_EQ(f, before);
}

TEST(Editor, SelectCommandDecisions)
{
    // The index is cut to its low byte before it is compared with the number of commands: -1
    // becomes 255, which exists just when there are 256 commands, and 256 becomes 0, which selects
    // the first.
    const struct {
        int index;
        bool loaded;
        std::size_t commands;
        SelectOutcome::Kind kind;
        std::size_t entry;
    } cases[] = {
        {0, true, 3, SelectOutcome::Selected, 0},
        {2, true, 3, SelectOutcome::Selected, 2},
        {3, true, 3, SelectOutcome::NoSuchCommand, 0},
        {-1, true, 3, SelectOutcome::NoSuchCommand, 0}, // no selection is entry 255
        {-1, true, 256, SelectOutcome::Selected, 255},
        {256, true, 3, SelectOutcome::Selected, 0},
        {0, true, 0, SelectOutcome::NoSuchCommand, 0},
        {0, false, 3, SelectOutcome::NoDefinitions, 0},
    };
    for (const auto &c : cases) {
        const SelectOutcome out = SelectCommand(c.index, c.loaded, c.commands);
        EXPECT_EQ(out.kind, c.kind) << c.index << " of " << c.commands;
        // entry has a meaning only when a command was selected.
        if (c.kind == SelectOutcome::Selected) {
            EXPECT_EQ(out.entry, c.entry);
        }
        if (c.kind == SelectOutcome::NoDefinitions) {
            EXPECT_STREQ(out.status, "Error: can't open config file");
        } else {
            EXPECT_EQ(out.status, nullptr) << "only the missing definitions touch the status";
        }
    }
}

TEST(Editor, AnotherCommandKeepsParameters)
{
    Frame f = StartFrame();
    ApplyParameters(f.data(), "01 02", true);
    UpdateTxCrc(f.data(), true, "", "");
    const Frame before = f;
    // Changes one byte and does not renew the CRC, so UpdateTxCrc has to run again below.
    SetCommandCode(f.data(), 0x10);
    UpdateTxCrc(f.data(), true, "", "");
    EXPECT_EQ(f[2], 0x10);
    // Address and length stay, since the number of parameters is the same.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 2), Bytes(before.begin(), before.begin() + 2));
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 5), (Bytes{0x01, 0x02}));
    // The CRC covers the command code, so it has to differ although the parameters did not change.
    EXPECT_NE(Bytes(f.begin() + 5, f.begin() + 7), Bytes(before.begin() + 5, before.begin() + 7));
    // Nothing behind the CRC may be written.
    EXPECT_EQ(Bytes(f.begin() + 7, f.end()), Bytes(before.begin() + 7, before.end()));
}

} // namespace
