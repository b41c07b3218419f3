// `${name}` substitution and the answer patterns: hexadecimal bytes as the
// Parameters box reads them, wildcards and `$`-tokens, matched without
// backtracking blowing up on many `*`.
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/shown.h"

#include "quorbel/transmit/hex_field.h"
#include "quorbel/transmit/tx_editor.h"

#include <cstddef>

namespace sequence {

namespace {

// Locale-free, as the Parameters box reads its text.
bool IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One pattern character of a byte token: a digit, or `?` for any nibble.
// Gives the nibble's value and mask.
void Nibble(char c, std::uint8_t &value, std::uint8_t &mask)
{
    if (c == '?') {
        value = 0;
        mask = 0;
    } else {
        value = transmit::ReadHexField(std::string_view(&c, 1));
        mask = 0xF;
    }
}

// Patterns longer than any row are a mistake, never a match.
constexpr std::size_t kMaxPatternBytes = protocol::TxFrameSize;

} // namespace

bool Substitute(std::string_view text, const Captures &captures, std::string &out, std::string &why)
{
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find("${", i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) {
            why = "'${' without a closing '}'";
            return false;
        }
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const auto found = captures.find(name);
        if (found == captures.end()) {
            why = "nothing is captured under '" + Shown(name) + "'";
            return false;
        }
        // Spaces around the bytes keep them tokens of their own, whatever
        // stands next to `${name}`.
        out += ' ';
        for (std::size_t k = 0; k < found->second.size(); ++k) {
            if (k != 0)
                out += ' ';
            out += transmit::HexByteText(found->second[k]);
        }
        out += ' ';
        i = close + 1;
    }
    return true;
}

std::vector<std::string> CaptureNames(std::string_view text)
{
    std::vector<std::string> names;
    std::size_t i = 0;
    for (;;) {
        const std::size_t open = text.find("${", i);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos)
            break;
        names.emplace_back(text.substr(open + 2, close - open - 2));
        i = close + 1;
    }
    return names;
}

bool CompilePattern(std::string_view text, BytePattern &out, std::string &why)
{
    out.items.clear();
    std::size_t fixed = 0;
    auto add = [&](BytePattern::Item item) {
        if (item.anyRun) {
            // `* *` is one run.
            if (out.items.empty() || !out.items.back().anyRun)
                out.items.push_back(item);
            return true;
        }
        if (++fixed > kMaxPatternBytes) {
            why = "longer than any answer (more than " + std::to_string(kMaxPatternBytes) + " bytes)";
            return false;
        }
        out.items.push_back(item);
        return true;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsWhiteSpace(c)) {
            ++i;
        } else if (c == '*') {
            if (!add({0, 0, true}))
                return false;
            ++i;
        } else if (c == '$') {
            // A `$`-token runs to the next white space, as in the Parameters
            // box, which reads it.
            std::size_t end = i;
            while (end < text.size() && !IsWhiteSpace(text[end]))
                ++end;
            const std::string_view token = text.substr(i, end - i);
            transmit::ParsedParameters parsed;
            transmit::ParseParameters(token, parsed);
            if (parsed.error != transmit::ParseError::None) {
                why = "'" + Shown(token.substr(0, 16)) + (token.size() > 16 ? "...'" : "'") +
                      ": at most " + std::to_string(transmit::MaxAsciiTokenChars) + " characters after '$'";
                return false;
            }
            for (int k = 0; k < parsed.count; ++k)
                if (!add({parsed.bytes[k], 0xFF, false}))
                    return false;
            i = end;
        } else if (IsHexDigit(c) || c == '?') {
            std::size_t end = i;
            while (end < text.size() && (IsHexDigit(text[end]) || text[end] == '?'))
                ++end;
            const std::string_view token = text.substr(i, end - i);
            if (token.size() > 2) {
                why = "'" + Shown(token) + "' is more than one byte (one or two hexadecimal digits each)";
                return false;
            }
            BytePattern::Item item;
            if (token.size() == 1) {
                // "7" is 07 as in the box; "?" is any byte.
                std::uint8_t value, mask;
                Nibble(token[0], value, mask);
                item.value = value;
                item.mask = mask == 0 ? 0 : 0xFF;
            } else {
                std::uint8_t hv, hm, lv, lm;
                Nibble(token[0], hv, hm);
                Nibble(token[1], lv, lm);
                item.value = static_cast<std::uint8_t>(hv << 4 | lv);
                item.mask = static_cast<std::uint8_t>(hm << 4 | lm);
            }
            if (!add(item))
                return false;
            i = end;
        } else {
            why = "unexpected '" + Shown(text.substr(i, 1)) +
                  "' (expected hexadecimal bytes, ??, a nibble such as 3?, *, or $text)";
            return false;
        }
    }
    return true;
}

bool BytePattern::Matches(const std::uint8_t *bytes, int count) const
{
    // Glob matching that returns to the last `*` only: every item but `*`
    // takes exactly one byte, so the last run is the only one worth
    // stretching, and the work stays within items x bytes.
    const std::size_t n = items.size();
    std::size_t i = 0;
    int j = 0;
    std::size_t star = n; // none yet
    int mark = 0;
    while (j < count) {
        if (i < n && items[i].anyRun) {
            star = i++;
            mark = j;
        } else if (i < n && ((bytes[j] ^ items[i].value) & items[i].mask) == 0) {
            ++i;
            ++j;
        } else if (star != n) {
            i = star + 1;
            j = ++mark;
        } else {
            return false;
        }
    }
    while (i < n && items[i].anyRun)
        ++i;
    return i == n;
}

} // namespace sequence
