// "#checksum NAME [high-first|low-first]"
// "#checksum crc width=W poly=0x.. [init=0x..] [refin=yes|no] [refout=yes|no]
//  [xorout=0x..] [high-first|low-first]"
// NAME is a catalogue name (any case). W is 8, 16 or 32; values are
// hexadecimal with 0x or decimal and must fit W bits; init and xorout
// default to 0, refin to no, refout to refin; the byte order to the
// catalogue entry's, or high-first for a parametric CRC. A "//" word begins a
// remark to the end of the line.
#include "quorbel/definitions/addition_lines.h"

#include "quorbel/protocol/catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace definitions::detail {

namespace {

// Splits at runs of blanks and yields no empty tokens. The tokens are views into text, so they
// must not outlive the line being read.
std::vector<std::string_view> Tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start) {
            const std::string_view token = text.substr(start, i - start);
            // Only a word that begins with the slashes starts a remark; in "low-first//x" they
            // belong to the token, which is then not recognised as a byte order.
            if (token.starts_with("//")) // a remark to the end of the line
                break;
            tokens.push_back(token);
        }
    }
    return tokens;
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter too: std::tolower is undefined for negative char values, which bytes from 0x80 up
// can be.
bool Same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// "0x1021" or "4129"; none for anything else or beyond 32 bits.
std::optional<std::uint32_t> Number(std::string_view text)
{
    int base = 10;
    // At least one digit must follow the prefix. A bare "0x" stays decimal, stops at the x and is
    // refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    // from_chars takes neither blanks nor a sign for an unsigned value, and reports an overflow
    // through ec. Comparing end with the end of the text refuses trailing characters, as in
    // "12ab".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<bool> YesNo(std::string_view text)
{
    if (Same(text, "yes"))
        return true;
    if (Same(text, "no"))
        return false;
    return std::nullopt;
}

// What the two parsers share with their caller besides the checksum. The first problem is the one
// reported; an unset byte order lets each parser apply its own default.
struct Reading {
    std::string problem; // empty: none so far
    std::optional<bool> highByteFirst;
};

// Takes a byte order token; false when the token is none.
bool ByteOrder(std::string_view token, Reading &r)
{
    const bool high = Same(token, "high-first");
    if (!high && !Same(token, "low-first"))
        return false;
    // Repeating the same order is a problem too. The token still counts as taken, and the caller's
    // loop ends because a problem is now set.
    if (r.highByteFirst && r.problem.empty())
        r.problem = "the byte order is given twice";
    r.highByteFirst = high;
    return true;
}

// Reads the tokens after "crc" in any order, then checks the values against each other. It returns
// none exactly when r.problem is set, and the caller relies on that for its message.
std::optional<protocol::Checksum> Parametric(const std::vector<std::string_view> &tokens, Reading &r)
{
    std::optional<std::uint32_t> width, poly, init, xorout;
    std::optional<bool> refin, refout;
    for (std::size_t i = 1; i < tokens.size() && r.problem.empty(); ++i) {
        const std::string_view t = tokens[i];
        // Tried before the search for '=', because a byte order token has none and would be
        // refused as malformed.
        if (ByteOrder(t, r))
            continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            r.problem = "unexpected " + Quoted(t) + "; a parameter is written name=value";
            break;
        }
        const std::string_view key = t.substr(0, eq), value = t.substr(eq + 1);
        // At most one of number and flag is non-null, and it points to the variable to fill. An
        // optional that already holds a value therefore reveals a repeated parameter without extra
        // bookkeeping.
        std::optional<std::uint32_t> *number = Same(key, "width")    ? &width
                                               : Same(key, "poly")   ? &poly
                                               : Same(key, "init")   ? &init
                                               : Same(key, "xorout") ? &xorout
                                                                     : nullptr;
        std::optional<bool> *flag = Same(key, "refin") ? &refin : Same(key, "refout") ? &refout : nullptr;
        if (!number && !flag) {
            r.problem = "unknown parameter " + Quoted(t) + "; known: width, poly, init, refin, refout, xorout";
        } else if ((number && number->has_value()) || (flag && flag->has_value())) {
            r.problem = "parameter " + Quoted(key) + " is given twice";
        } else if (number) {
            *number = Number(value);
            if (!*number)
                r.problem = "bad parameter " + Quoted(t) + ": not a number (0x.. or decimal)";
        } else {
            *flag = YesNo(value);
            if (!*flag)
                r.problem = "bad parameter " + Quoted(t) + ": yes or no";
        }
    }
    if (!r.problem.empty())
        return std::nullopt;
    // When both are absent, only width is named.
    if (!width || !poly) {
        r.problem = std::string("a parametric CRC needs ") + (!width ? "width=" : "poly=");
        return std::nullopt;
    }
    if (*width != 8 && *width != 16 && *width != 32) {
        r.problem = "bad parameter \"width=" + std::to_string(*width) + "\": width is 8, 16 or 32";
        return std::nullopt;
    }
    // Computed in 64 bits, since shifting a 32-bit one by 32 would be undefined. For width 8 the
    // limit is 256, so poly=0x107 (263) is refused; the message gives the value in decimal. Width
    // must be validated before this shift.
    const std::uint64_t limit = std::uint64_t{1} << *width;
    for (const auto &[name, value] : {std::pair{"poly", poly}, {"init", init}, {"xorout", xorout}})
        if (value && *value >= limit) {
            r.problem = "bad parameter " + Quoted(std::string(name) + "=" + std::to_string(*value)) +
                        ": does not fit " + std::to_string(*width) + " bits";
            return std::nullopt;
        }
    protocol::CrcParameters p;
    p.bits = static_cast<int>(*width);
    p.poly = *poly;
    p.init = init.value_or(0);
    p.refin = refin.value_or(false);
    // Depends on p.refin being set just above: "refin=yes" alone reflects both input and output,
    // while an explicit refout=no still wins.
    p.refout = refout.value_or(p.refin);
    p.xorout = xorout.value_or(0);
    return protocol::ParametricCrc(p, r.highByteFirst.value_or(true));
}

// Looks the first token up in the catalogue and lets only a byte order follow it.
std::optional<protocol::Checksum> Named(const std::vector<std::string_view> &tokens, Reading &r)
{
    const protocol::CatalogueEntry *entry = protocol::FindCatalogued(tokens[0]);
    if (!entry) {
        std::string names;
        for (const std::string_view n : protocol::NearestCatalogueNames(tokens[0]))
            names += (names.empty() ? "" : ", ") + std::string(n);
        r.problem = "unknown checksum " + Quoted(tokens[0]) + "; nearest: " + names;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < tokens.size() && r.problem.empty(); ++i)
        if (!ByteOrder(tokens[i], r))
            r.problem = "unexpected " + Quoted(tokens[i]) + " after the checksum's name; high-first or low-first";
    if (!r.problem.empty())
        return std::nullopt;
    // A copy, so that an order given on this line leaves the catalogue entry itself unchanged.
    protocol::Checksum c = entry->checksum;
    if (r.highByteFirst)
        c.highByteFirst = *r.highByteFirst;
    return c;
}

} // namespace

// Stores a checksum only when the whole line is usable; otherwise it adds one problem and leaves
// into.Checksum as it was.
void ReadChecksumLine(std::string_view rest, std::size_t line, Definitions &into)
{
    if (into.ChecksumLine != 0) {
        into.Problems.push_back(
            {line, "a second \"#checksum\" line; the one on line " + std::to_string(into.ChecksumLine) + " counts"});
        return;
    }
    // Recorded before parsing, so a first line that turns out to be faulty still counts, and a
    // correct one further down is reported as a second line and ignored.
    into.ChecksumLine = line;
    const std::vector<std::string_view> tokens = Tokens(rest);
    // A line holding nothing but a remark ends here as well. Past this point tokens[0] exists,
    // which both parsers take for granted.
    if (tokens.empty()) {
        into.Problems.push_back(
            {line, "\"#checksum\" needs a checksum's name, or crc and its parameters; the designed CRC-16/XMODEM is used"});
        return;
    }
    Reading r;
    // The word "crc" in any case selects the parametric form, so it never reaches the catalogue
    // lookup.
    std::optional<protocol::Checksum> c = Same(tokens[0], "crc") ? Parametric(tokens, r) : Named(tokens, r);
    if (!c) {
        into.Problems.push_back({line, r.problem + "; the designed CRC-16/XMODEM is used"});
        return;
    }
    into.Checksum = c;
}

} // namespace definitions::detail
