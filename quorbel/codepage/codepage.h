#pragma once
// Texts of definition files and `$` tokens are single bytes. A file whose
// bytes are valid UTF-8 is shown as UTF-8; any other is shown in a
// single-byte code page, and typed `$` tokens go out in that code page.
// Results are UTF-8; the windows turn them into their own strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codepage {

enum class CodePage : std::uint8_t { Windows1250, Windows1252, Iso8859_1, Iso8859_2 };

// Definition files of the designed platform are written in its Central
// European code page.
inline constexpr CodePage DefaultCodePage = CodePage::Windows1250;

// "windows-1250", "cp1250", "windows-1252", "cp1252", "iso-8859-1",
// "latin1", "iso-8859-2", "latin2", in any case; none for other names.
std::optional<CodePage> CodePageNamed(std::string_view name);
std::string_view CodePageName(CodePage page);

// The character a byte stands for; none for bytes the code page leaves
// undefined or gives to C1 controls, which would show as nothing.
std::optional<char32_t> CharacterOf(std::uint8_t byte, CodePage page);
// The byte of a character; none when the code page cannot hold it.
std::optional<std::uint8_t> ByteOf(char32_t character, CodePage page);

// Whether a byte stream is valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Chunks may split characters anywhere.
class Utf8Check {
public:
    void Feed(std::string_view bytes);
    // True when everything fed so far is valid and ends on a whole character.
    bool Valid() const { return !broken_ && needed_ == 0; }

private:
    bool broken_ = false;
    int needed_ = 0; // continuation bytes still to come
    std::uint8_t low_ = 0x80, high_ = 0xBF; // range of the next continuation byte
};

bool IsUtf8(std::string_view bytes);

// How the texts of one file are read: as UTF-8 when all of the file is,
// else in its code page.
struct TextEncoding {
    bool utf8 = true;
    CodePage codePage = DefaultCodePage;
    bool operator==(const TextEncoding &) const = default;
};

// The UTF-8 text that shows bytes: ASCII as it is; in UTF-8 every whole
// character as it is, in a code page the byte's character. Any other byte (a
// UTF-8 character cut at a field's length, a byte the code page leaves
// undefined or gives to an invisible C1 control) shows as the stand-in "\x"
// and two upper-case hexadecimal digits, so it stays visible and distinct.
std::string ShownText(std::string_view bytes, TextEncoding encoding);

} // namespace codepage
