// Feeds arbitrary bytes to the text conversions. In every encoding the shown
// text is valid UTF-8 and never holds a replacement character or a C1
// control that the bytes did not hold themselves; the UTF-8 check agrees
// wherever the stream is split; a valid UTF-8 text shows as it is. The bytes
// read in a code page and typed back as characters fill the frame exactly as
// the single-byte text does.
#include "quorbel/codepage/codepage.h"
#include "quorbel/transmit/tx_editor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace codepage;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool HoldsC1OrReplacement(std::string_view utf8)
{
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto a = static_cast<unsigned char>(utf8[i]), b = static_cast<unsigned char>(utf8[i + 1]);
        if (a == 0xC2 && b >= 0x80 && b < 0xA0)
            return true;
        if (a == 0xEF && b == 0xBF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 2]) == 0xBD)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const bool utf8 = IsUtf8(bytes);

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    Utf8Check split;
    split.Feed(bytes.substr(0, cut));
    split.Feed(bytes.substr(cut));
    Check(split.Valid() == utf8);

    const std::string asUtf8 = ShownText(bytes, {true, DefaultCodePage});
    Check(IsUtf8(asUtf8));
    // Otherwise at least one byte shows as a four-character stand-in.
    Check(utf8 ? asUtf8 == bytes : asUtf8.size() > bytes.size());

    for (CodePage page : {CodePage::Windows1250, CodePage::Windows1252, CodePage::Iso8859_1, CodePage::Iso8859_2}) {
        const std::string shown = ShownText(bytes, {false, page});
        Check(IsUtf8(shown));
        Check(!HoldsC1OrReplacement(shown));

        std::u32string typed;
        bool everyByteHasACharacter = true;
        for (const char ch : bytes) {
            const auto c = CharacterOf(static_cast<std::uint8_t>(ch), page);
            everyByteHasACharacter = everyByteHasACharacter && c.has_value();
            typed.push_back(c ? *c : U'\u4E2D');
        }
        transmit::ParsedParameters fromBytes, fromCharacters;
        transmit::ParseParameters(bytes, fromBytes);
        transmit::ParseParameters(typed, page, fromCharacters);
        // A character the page cannot hold may only turn a reading into the
        // code-page error; a text that reads changes nothing else.
        if (everyByteHasACharacter || fromCharacters.error == transmit::ParseError::None) {
            Check(fromCharacters.error == fromBytes.error);
            Check(fromCharacters.count == fromBytes.count);
            for (int i = 0; i < fromBytes.count; ++i)
                Check(fromCharacters.bytes[i] == fromBytes.bytes[i]);
        } else {
            Check(fromCharacters.error == transmit::ParseError::NotInCodePage || fromCharacters.error == fromBytes.error);
        }
    }
    return 0;
}
