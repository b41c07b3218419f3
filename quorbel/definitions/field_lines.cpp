// The "#field" lines: each is read on its own into a pending field; once the
// whole file is read, their targets are looked up and the fields filed by
// code. A line that cannot be used is reported with its number and passed
// over, so the rest of the file reads as it would without it.
#include "quorbel/definitions/addition_lines.h"
#include "quorbel/protocol/names.h"
#include "quorbel/protocol/frame.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace definitions::detail {

namespace {

using fields::Field;
using fields::FieldSet;
using fields::Type;

// equals is an index into text after the quotes are gone: unit="deg C" gives the text unit=deg C
// and equals 4, so both halves can be cut with substr. npos means the word has no "=" that splits
// it.
struct Token {
    std::string text; // quotes taken out
    std::size_t equals = std::string::npos; // the first "=" outside quotes
};

// Blank-separated words; a double-quoted part keeps its blanks ("deg C").
// False, with the reason in error, for a quote that does not end.
bool Tokenize(std::string_view s, std::vector<Token> &out, std::string &error)
{
    // One pass of the outer loop makes one word. Blanks at the end of the line only move i to the
    // end and add no word, while a written "" does give a word with empty text.
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i >= s.size())
            return true;
        Token t;
        bool quoted = false;
        std::size_t quoteAt = 0;
        // A quote may open or close anywhere in a word, so a"b c"d is the one word ab cd.
        for (; i < s.size() && (quoted || !IsBlank(s[i])); ++i) {
            const char c = s[i];
            if (c == '"') {
                quoted = !quoted;
                // quoteAt follows the last quote seen. If the word ends while still quoted, that
                // is the opening one, and the error text starts there.
                quoteAt = i;
                continue;
            }
            // Taken before the character is added, so the size is the index the "=" is about to
            // get. Later ones belong to the value: unit=a=b splits after unit.
            if (c == '=' && !quoted && t.equals == std::string::npos)
                t.equals = t.text.size();
            t.text.push_back(c);
        }
        if (quoted) {
            error = "a quote that does not end: " + std::string(s.substr(quoteAt));
            return false;
        }
        out.push_back(std::move(t));
    }
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up are where char is signed.
std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

constexpr const char *kTypesText =
    "types: u8 i8 u16 i16 u32 i32 f32 (u16le, f32be...), ascii:N, ascii:*, bits, enum (bits:u16le...)";

// "u16le", "f32", "i8": an integer or float type with its byte order.
bool ReadNumberType(std::string_view t, Type &type, bool &bigEndian)
{
    // No name in the table is the start of another, so the first match decides, and whatever
    // follows it must be a byte order.
    static constexpr struct {
        std::string_view name;
        Type type;
    } kTypes[] = {{"u8", Type::U8},   {"i8", Type::I8},   {"u16", Type::U16}, {"i16", Type::I16},
                  {"u32", Type::U32}, {"i32", Type::I32}, {"f32", Type::F32}};
    for (const auto &k : kTypes) {
        if (t.substr(0, k.name.size()) != k.name)
            continue;
        const std::string_view order = t.substr(k.name.size());
        const bool oneByte = k.type == Type::U8 || k.type == Type::I8;
        if (order.empty()) {
            type = k.type;
            // Without a suffix a number is big-endian: u16 and u16be mean the same.
            bigEndian = true;
            return true;
        }
        // One byte has no order to choose, so u8le and i8be are refused.
        if (oneByte)
            return false;
        if (order == "be" || order == "le") {
            type = k.type;
            bigEndian = order == "be";
            return true;
        }
        return false;
    }
    return false;
}

// The type word of a line into field; the reason when it is none.
bool ReadType(std::string_view word, Field &field, std::string &error)
{
    // Type words are matched in lower case, so U16LE works; the errors quote the word as it was
    // written.
    const std::string t = Lower(word);
    const std::string_view v = t;
    // ReadNumberType sets the type and byte order only when it succeeds, so a failed try leaves
    // field untouched for the cases below.
    if (ReadNumberType(v, field.type, field.bigEndian)) {
        // storage counts only for bits and enum fields; a number field is stored as its own type.
        field.storage = Type::U8;
        field.size = field.type == Type::U8 || field.type == Type::I8 ? 1
                     : field.type == Type::U16 || field.type == Type::I16 ? 2
                                                                          : 4;
        return true;
    }
    if (v.substr(0, 6) == "ascii:") {
        const std::string_view n = v.substr(6);
        if (n == "*") {
            field.type = Type::AsciiRest;
            // With size 0 the open-ended text adds nothing to the byte totals; its length is known
            // only once a frame's bytes or a typed text are there.
            field.size = 0;
            return true;
        }
        std::uint32_t count = 0;
        // ParseUnsigned also takes 0x numbers and blanks at the ends, so the digit test comes
        // first: ascii:0x10 is refused although it would parse as 16.
        if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos ||
            !fields::ParseUnsigned(n, count) || count < 1 || count > fields::MaxParameterBytes) {
            error = "type " + Quoted(word) + ": ascii:N takes N from 1 to " +
                    std::to_string(fields::MaxParameterBytes) + ", or ascii:* for the remaining bytes";
            return false;
        }
        field.type = Type::Ascii;
        field.size = static_cast<int>(count);
        return true;
    }
    for (const auto &[name, type] : {std::pair{std::string_view("bits"), Type::Bits},
                                     std::pair{std::string_view("enum"), Type::Enum}}) {
        if (v.substr(0, name.size()) != name)
            continue;
        // Nothing after the name means one byte. Otherwise ":" and a type must follow: enum:u16le
        // gives storage U16, little-endian, size 2, while bitsy fails on its "y".
        const std::string_view rest = v.substr(name.size());
        Type storage = Type::U8;
        bool bigEndian = true;
        if (!rest.empty()) {
            // Labels, bit numbers and StorageMax treat the stored value as unsigned, so the signed
            // types and f32 are refused as storage.
            if (rest[0] != ':' || !ReadNumberType(rest.substr(1), storage, bigEndian) ||
                (storage != Type::U8 && storage != Type::U16 && storage != Type::U32)) {
                error = "type " + Quoted(word) + ": " + std::string(name) +
                        " is stored as u8 (the default), u16 or u32, e.g. " + std::string(name) + ":u16le";
                return false;
            }
        }
        field.type = type;
        field.storage = storage;
        field.bigEndian = bigEndian;
        field.size = storage == Type::U8 ? 1 : storage == Type::U16 ? 2 : 4;
        return true;
    }
    error = "unknown type " + Quoted(word);
    return false;
}

// The ranges are written out instead of using isalnum, so the locale has no say. An empty name
// passes here; ReadFieldLine turns it away itself.
bool ValidFieldName(std::string_view name)
{
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '_' || c == '-' || c == '.' || b >= 0x80))
            return false;
    }
    return true;
}

// The types that take scale, offset, unit, min and max. A type added to the enumeration counts as
// a number until it is excluded here.
bool IsNumberType(Type t) { return t != Type::Ascii && t != Type::AsciiRest && t != Type::Bits && t != Type::Enum; }

// One KEY=VALUE or VALUE=LABEL word into field; the reason when it cannot.
bool ReadOption(const Token &token, Field &field, std::vector<std::string> &given, std::string &error)
{
    // field.type and field.size must be set before the first option is read: they decide whether
    // labels are allowed and how large a label's value may be.
    const std::string &text = token.text;
    const bool labelled = field.type == Type::Bits || field.type == Type::Enum;
    if (token.equals == std::string::npos) {
        if (labelled)
            error = "label " + Quoted(text) + " has no \"=\": write VALUE=LABEL, e.g. 1=" + text;
        else
            error = Quoted(text) + " is not an option: write KEY=VALUE (scale, offset, unit, min, max)";
        return false;
    }
    // Either half can be empty. On an enum field "=5" ends as an unknown option and "1=" as a
    // label without a name.
    const std::string key = text.substr(0, token.equals);
    const std::string value = text.substr(token.equals + 1);

    // A leading digit alone marks a label, as no option name starts with one. The value may be
    // hexadecimal: 0x10=RUN labels 16.
    if (!key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
        if (!labelled) {
            error = "label " + Quoted(text) + ": labels are for enum and bits fields only";
            return false;
        }
        std::uint32_t v = 0;
        if (!fields::ParseUnsigned(key, v)) {
            error = "bad label value " + Quoted(key) + " in " + Quoted(text) + ": write a number, e.g. 1=RUN";
            return false;
        }
        // For bits the value is a bit number, so u16 storage allows 0 to 15; for an enum it is the
        // stored number, 0 to 65535. Four bytes are a case of their own because shifting a 32-bit
        // 1 by 32 is undefined.
        const std::uint32_t top = field.type == Type::Bits ? std::uint32_t(8 * field.size - 1)
                                  : field.size >= 4        ? 0xFFFFFFFFu
                                                           : (1u << (8 * field.size)) - 1u;
        if (v > top) {
            error = field.type == Type::Bits
                        ? "bit " + key + " of " + Quoted(text) + " is out of range for " + fields::TypeText(field) +
                              " (bits 0 to " + std::to_string(top) + ")"
                        : "label value " + key + " of " + Quoted(text) + " is out of range for " +
                              fields::TypeText(field) + " (0 to " + std::to_string(top) + ")";
            return false;
        }
        // Must come before the test for blanks at the ends, which looks at the first and last
        // character and needs one to be there.
        if (value.empty()) {
            error = "label " + Quoted(text) + " has no name after \"=\"";
            return false;
        }
        // A typed bits text joins names with "|" and writes none for no bits, so EncodeField could
        // not read back a label that uses either.
        if (field.type == Type::Bits && (value.find('|') != std::string::npos || value == "none")) {
            error = "bit label " + Quoted(value) + ": a bit's name may not hold \"|\" nor be \"none\"";
            return false;
        }
        // A typed value loses the blanks at its ends, so a label may not
        // have any there.
        if (IsBlank(value.front()) || IsBlank(value.back())) {
            error = "label " + Quoted(value) + " has blanks at its ends";
            return false;
        }
        // A typed label must name one value only: an enum's typed number
        // and a bit's "bitN" are read as values too.
        std::uint32_t asNumber = 0;
        double asDecimal = 0;
        // This refuses 0x10, 1e3 and -4 as labels. On a bits field it refuses bit3 too, while on
        // an enum bit3 is an ordinary name. The parsed numbers are not used further.
        if (fields::ParseUnsigned(value, asNumber) || fields::ParseDecimal(value, asDecimal) ||
            (field.type == Type::Bits && value.size() > 3 && value.compare(0, 3, "bit") == 0 &&
             fields::ParseUnsigned(value.substr(3), asNumber))) {
            error = "label " + Quoted(value) + " of " + Quoted(text) + " reads as a number: a label must not";
            return false;
        }
        // Values and names both stay unique within a field, so LabelOf and LabelNamed can return
        // the first match. Names are compared exactly: Run and RUN are two labels.
        for (const fields::Label &l : field.labels) {
            if (l.value == v) {
                error = (field.type == Type::Bits ? "bit " : "value ") + key + " is labelled twice (" + l.name +
                        ", " + value + ")";
                return false;
            }
            if (l.name == value) {
                error = "label " + Quoted(value) + " is given twice";
                return false;
            }
        }
        field.labels.push_back({v, value});
        return true;
    }

    static constexpr std::string_view kKeys[] = {"scale", "offset", "unit", "min", "max"};
    // Option names are matched as written, so Scale=2 is unknown. Passing this test is also what
    // lets the last branch below stand for max.
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
        error = "unknown option " + Quoted(text) + " (options: scale, offset, unit, min, max";
        error += labelled ? "; labels VALUE=LABEL)" : ")";
        return false;
    }
    // Bits, enum and text fields are decoded without scale, offset or range, so such a setting is
    // refused instead of being kept without effect.
    if (!IsNumberType(field.type)) {
        error = Quoted(key + "=") + " does not apply to " + fields::TypeText(field) +
                " fields: it is for u8 to f32";
        return false;
    }
    // given holds the settings read so far on this line, so scale=2 scale=2 is caught as well,
    // which the stored value alone could not show.
    if (std::find(given.begin(), given.end(), key) != given.end()) {
        error = key + " is given twice";
        return false;
    }
    given.push_back(key);
    if (key == "unit") {
        // The unit is text and is taken whole, before the number parsing that the other four
        // settings go through.
        field.unit = value;
        return true;
    }
    double number = 0;
    // ParseDecimal takes no 0x numbers, infinities or NaN, so what is stored below is a finite
    // decimal number.
    if (!fields::ParseDecimal(value, number)) {
        error = "bad " + key + " " + Quoted(value) + ": not a number";
        return false;
    }
    if (key == "scale") {
        // EncodeField divides by the scale to get from a shown value back to the stored one. A
        // negative scale is allowed; ShownRange swaps the ends for it.
        if (number == 0) {
            error = "scale must not be 0";
            return false;
        }
        field.scale = number;
    } else if (key == "offset") {
        field.offset = number;
    } else if (key == "min") {
        field.min = number;
    } else {
        field.max = number;
    }
    return true;
}

// "0x1F" as a code; none for anything that does not start with 0x.
std::optional<int> CodeOf(std::string_view target)
{
    // There are three results: none marks a name to be looked up, -1 a text that starts like a
    // code but is not one (0x, 0x123, 0xZZ), and 0 to 255 the code. A command whose name begins
    // with 0x can therefore not be reached by that name.
    if (target.size() < 2 || target[0] != '0' || (target[1] != 'x' && target[1] != 'X'))
        return std::nullopt;
    std::uint32_t v = 0;
    // One or two digits may follow 0x: 0x5 gives 5 and 0x1F gives 31.
    if (target.size() < 3 || target.size() > 4 || !fields::ParseUnsigned(target, v) || v > 0xFF)
        return -1;
    return static_cast<int>(v);
}


// Up to three names of the file closest to the one that is not there.
template <typename List>
std::string NearestNames(std::string_view wanted, const List &list)
{
    // The names offered are views into list, which stays in place for as long as the ranking is
    // used.
    protocol::NameRanking ranking;
    // The distance allowed grows with the wanted name: 2 for up to five characters, 4 for eight or
    // nine.
    const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
    const std::string lowWanted = Lower(wanted);
    for (const auto &item : list) {
        const std::string_view name = item.Name;
        // A name that holds the wanted one, or that it holds, is near too:
        // OP_TEMP for OP_TEMPERATURE.
        const std::string lowName = Lower(name);
        const bool holds = !lowWanted.empty() && !lowName.empty() &&
                           (lowName.find(lowWanted) != std::string::npos ||
                            lowWanted.find(lowName) != std::string::npos);
        const std::size_t d = protocol::NameDistance(wanted, name);
        // A containing name ranks at 1 at most, which is below any limit. OP_TEMPERATURE is 7
        // characters longer than OP_TEMP, whose limit is 3, and is still offered.
        if (holds)
            ranking.Offer(name, std::min<std::size_t>(d, 1));
        else if (d <= limit)
            ranking.Offer(name, d);
    }
    std::string text;
    for (const std::string_view name : ranking.Nearest(3)) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text;
}

// After this many unknown targets the rest are named without the nearest
// names, so a file of thousands of such lines still loads at once.
constexpr std::size_t kSuggestedTargets = 20;

std::string CodeText(std::uint8_t code)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // The high four bits come first, and both digits are written even for small codes: 5 gives
    // 0x05, 31 gives 0x1F.
    return std::string("0x") + digits[code >> 4] + digits[code & 0x0F];
}

} // namespace

// The parts are checked from left to right and the first failure ends the line, so a line leaves
// either one problem or one pending field, never half a field. Targets are not looked up here,
// because the lists they refer to are complete only after the last line.
void ReadFieldLine(std::string_view rest, std::size_t line, std::vector<DefinitionReader::PendingField> &pending,
                   Definitions &into)
{
    const auto problem = [&](std::string text) { into.Problems.push_back({line, std::move(text)}); };
    std::vector<Token> tokens;
    std::string error;
    if (!Tokenize(rest, tokens, error)) {
        problem(error);
        return;
    }
    if (tokens.empty()) {
        problem("\"#field\" needs a target, a name and a type: #field command NAME FIELD TYPE, or #field answer "
                "NAME FIELD TYPE");
        return;
    }
    DefinitionReader::PendingField p;
    p.line = line;
    const std::string &kind = tokens[0].text;
    if (kind == "command" || kind == "answer") {
        p.answer = kind == "answer";
    } else {
        problem(Quoted(kind) + " is neither \"command\" nor \"answer\": #field command NAME FIELD TYPE, or "
                               "#field answer NAME FIELD TYPE");
        return;
    }
    if (tokens.size() < 2) {
        problem(p.answer ? "missing operation code (a name or 0xOO) after \"answer\""
                         : "missing command (a name or 0xCC) after \"command\"");
        return;
    }
    p.target = tokens[1].text;
    // A name gives none and passes as 0; only the -1 of a malformed code is refused.
    // ResolveFieldLines relies on this when it casts the code to a byte.
    if (CodeOf(p.target).value_or(0) < 0) {
        problem("bad code " + Quoted(p.target) + ": a code is written 0x00 to 0xFF");
        return;
    }
    if (tokens.size() < 3) {
        problem("missing field name after " + Quoted(p.target));
        return;
    }
    Field &f = p.field;
    f.name = tokens[2].text;
    // The line number stays with the field so that a later field that clashes with it can name
    // this line in its message.
    f.line = line;
    // The allowed characters leave out "=", "," and blanks, which AppendValuesText puts between
    // names and values. A written "" arrives here as an empty name.
    if (f.name.empty() || !ValidFieldName(f.name) || tokens[2].equals != std::string::npos) {
        problem("field name " + Quoted(f.name) + " may hold only letters, digits, \"_\", \"-\" and \".\"");
        return;
    }
    if (f.name.size() > MaxNameLength) {
        problem("field name " + Quoted(f.name) + " is longer than " + std::to_string(MaxNameLength) +
                " characters");
        return;
    }
    if (tokens.size() < 4) {
        problem("missing type of field " + Quoted(f.name) + " (" + kTypesText + ")");
        return;
    }
    if (!ReadType(tokens[3].text, f, error)) {
        problem(error);
        return;
    }
    // Options and labels may come in any order, so the checks that need several of them wait until
    // this loop is over.
    std::vector<std::string> given;
    for (std::size_t i = 4; i < tokens.size(); ++i)
        if (!ReadOption(tokens[i], f, given, error)) {
            problem(error);
            return;
        }
    // Every value the type holds must stay a number once scaled and
    // offset, or it could be shown but never typed back.
    if (IsNumberType(f.type)) {
        // 2 to the power of 32 lies above the magnitude of every integer type, so one bound serves
        // them all. With scale=1e298 an integer field reaches about 4.3e307 and stays finite,
        // while an f32 field, whose top is about 3.4e38, overflows to infinity and is refused.
        const double top = f.type == Type::F32 ? double(std::numeric_limits<float>::max()) : 4294967296.0;
        if (!std::isfinite(top * std::fabs(f.scale) + std::fabs(f.offset))) {
            problem("scale and offset take the values of field " + Quoted(f.name) + " beyond any number");
            return;
        }
    }
    // Both limits are shown values, after scale and offset. Equal limits are accepted and leave a
    // single value.
    if (f.min && f.max && *f.min > *f.max) {
        problem("min is above max for field " + Quoted(f.name));
        return;
    }
    pending.push_back(std::move(p));
}

// Takes the pending fields in their order and moves the good ones into the table, so it is to run
// once, when the commands, operation codes and checksum are all in place. A refused field is
// reported and skipped, and the next ones are checked against sets that do not contain it.
void ResolveFieldLines(std::vector<DefinitionReader::PendingField> &pending, Definitions &into)
{
    // What a frame holds depends on the width of the file's checksum, which
    // may be chosen on any line.
    const protocol::Envelope envelope = into.Checksum ? protocol::MakeEnvelope(*into.Checksum) : protocol::kEnvelope;
    // The editor types no more than MaxParameterBytes beside any checksum.
    const std::size_t commandHolds =
        std::min(fields::MaxParameterBytes, static_cast<std::size_t>(envelope.MaxCommandParameters()));
    // The room for an answer's parameters is the greatest length less that of the shortest answer.
    const std::size_t answerHolds =
        std::min(fields::MaxParameterBytes, static_cast<std::size_t>(envelope.maxCommandLength - envelope.minAnswerLength));
    std::size_t suggested = 0;
    for (DefinitionReader::PendingField &p : pending) {
        const auto problem = [&](std::string text) { into.Problems.push_back({p.line, std::move(text)}); };
        std::uint8_t code = 0;
        std::string what; // "command SET_POINT (0x11)"
        // A written code is not looked up in the lists, so fields can be given for a code that no
        // command has. They join the set of any command named with the same code.
        if (const auto c = CodeOf(p.target)) {
            code = static_cast<std::uint8_t>(*c);
            what = (p.answer ? "answer " : "command ") + CodeText(code);
        } else if (p.answer) {
            // The name must match exactly; when it occurs more than once, the first entry gives
            // the code.
            const auto it = std::find_if(into.Operationcodes.begin(), into.Operationcodes.end(),
                                         [&](const Operationcode &o) { return o.Name == p.target; });
            if (it == into.Operationcodes.end()) {
                std::string text = "unknown operation code " + Quoted(p.target);
                const bool isCommand = std::any_of(into.Commands.begin(), into.Commands.end(),
                                                   [&](const Command &c) { return c.Name == p.target; });
                // This hint takes the place of the nearest names and does not count towards
                // kSuggestedTargets.
                if (isCommand)
                    text += " (a command has that name; answers are chosen by their operation code)";
                else if (suggested++ < kSuggestedTargets) {
                    const std::string near = NearestNames(p.target, into.Operationcodes);
                    if (!near.empty())
                        text += " (nearest: " + near + ")";
                }
                problem(text);
                continue;
            }
            code = it->Code;
            what = "answer " + it->Name + " (" + CodeText(code) + ")";
        } else {
            const auto it = std::find_if(into.Commands.begin(), into.Commands.end(),
                                         [&](const Command &c) { return c.Name == p.target; });
            if (it == into.Commands.end()) {
                std::string text = "unknown command " + Quoted(p.target);
                // The count is shared with the answers above. After 20 searches NearestNames,
                // which goes through the whole list each time, is no longer called.
                if (suggested++ < kSuggestedTargets) {
                    const std::string near = NearestNames(p.target, into.Commands);
                    if (!near.empty())
                        text += " (nearest: " + near + ")";
                }
                problem(text);
                continue;
            }
            code = it->Code;
            what = "command " + it->Name + " (" + CodeText(code) + ")";
        }

        // Commands and answers are filed apart, as the same byte can be both a command code and an
        // operation code with different fields.
        std::vector<FieldSet> &sets = p.answer ? into.Fields.answers : into.Fields.commands;
        auto set = std::find_if(sets.begin(), sets.end(), [&](const FieldSet &s) { return s.code == code; });
        if (set != sets.end()) {
            // Names must be unique only within one code. Two commands that share a code also share
            // the set, so their fields are checked against each other.
            if (const Field *same = set->Find(p.field.name)) {
                problem("duplicate field name " + Quoted(p.field.name) + " of " + what + ": line " +
                        std::to_string(same->line) + " names it already");
                continue;
            }
            // An ascii:* runs to the end of the parameters and leaves no place for a further
            // field. Decode and Encode rely on it being the last one.
            if (set->TakesRest()) {
                problem("field " + Quoted(p.field.name) + " of " + what + " comes after " +
                        Quoted(set->fields.back().name) + " (line " + std::to_string(set->fields.back().line) +
                        "), an ascii:* that takes the remaining bytes: ascii:* must be the last field");
                continue;
            }
        }
        const std::size_t before = set == sets.end() ? 0 : set->FixedSize();
        // An ascii:* adds 0 and so fits even when the fields before it fill the frame. After a u32
        // and an ascii:8, a u16 brings the total to 4 + 8 + 2 = 14.
        const std::size_t total = before + static_cast<std::size_t>(p.field.size);
        const std::size_t holds = p.answer ? answerHolds : commandHolds;
        if (total > holds) {
            problem("the fields of " + what + " would take " + std::to_string(total) + " parameter bytes, more than the " +
                    std::to_string(holds) + " a frame holds");
            continue;
        }
        // The set is made only when its first field has passed, so no code is left with an empty
        // set. Adding to the vector can move its elements, so the iterator is taken anew.
        if (set == sets.end()) {
            sets.push_back(FieldSet{code, {}});
            set = sets.end() - 1;
        }
        set->fields.push_back(std::move(p.field));
    }
}

} // namespace definitions::detail
