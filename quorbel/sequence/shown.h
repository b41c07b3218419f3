#pragma once
// A text of a file as an error message quotes it: printable bytes and 8-bit
// bytes as they stand, control bytes as \xNN, so that a message never holds
// a line break or an escape sequence of its own.

#include <string>
#include <string_view>

namespace sequence {

inline std::string Shown(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace sequence
