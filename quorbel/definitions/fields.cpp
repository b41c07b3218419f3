/*
 * Turns the parameter bytes of a frame into values and readable text, and typed text back into
 * bytes, following a FieldSet that lists the fields in byte order. Decode cuts the bytes into
 * Values, which AppendValuesText prints through AppendValueText; Encode goes the other way and
 * calls EncodeField for one text after another. Both directions share the width, scale and storage
 * helpers, so a change to one of these affects reading and typing alike. Decoded Values point into
 * the set and the parameter bytes, and both must outlive them.
 */
#include "quorbel/definitions/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace fields {

namespace {

// Bits and Enum give false although their storage is an integer: they have no shown range and are
// typed by other rules than numbers.
bool IsInteger(Type t)
{
    switch (t) {
    case Type::U8:
    case Type::I8:
    case Type::U16:
    case Type::I16:
    case Type::U32:
    case Type::I32:
        return true;
    default:
        return false;
    }
}

// Bytes an integer type takes.
int IntegerWidth(Type t)
{
    // F32 is listed so that Width gets its 4 bytes from the same place as the integers. For bits
    // and enum fields callers pass the storage type, not the field's own type.
    switch (t) {
    case Type::U16:
    case Type::I16:
        return 2;
    case Type::U32:
    case Type::I32:
    case Type::F32:
        return 4;
    default:
        return 1;
    }
}

bool IsSigned(Type t) { return t == Type::I8 || t == Type::I16 || t == Type::I32; }

// The bytes a field takes, from its type, so a Field made by hand with a
// stale size still reads its own width; ascii:N keeps its size.
std::size_t Width(const Field &f)
{
    // An ascii:N without a positive size takes no bytes instead of wrapping to a huge count. An
    // ascii:* gives 0 because its length comes from the frame.
    switch (f.type) {
    case Type::Ascii:
        return f.size > 0 ? static_cast<std::size_t>(f.size) : 0;
    case Type::AsciiRest:
        return 0;
    case Type::Bits:
    case Type::Enum:
        return static_cast<std::size_t>(IntegerWidth(f.storage));
    default:
        return static_cast<std::size_t>(IntegerWidth(f.type));
    }
}

// The integer type the raw value is stored as.
Type StorageOf(const Field &f) { return (f.type == Type::Bits || f.type == Type::Enum) ? f.storage : f.type; }

// A double holds every 32-bit integer exactly, so the limits lose nothing. The lowest float is the
// negated max, as numeric_limits::min is the smallest positive one. Unsigned types take the
// default.
double RawMin(Type t)
{
    switch (t) {
    case Type::I8:
        return -128.0;
    case Type::I16:
        return -32768.0;
    case Type::I32:
        return -2147483648.0;
    case Type::F32:
        return -double(std::numeric_limits<float>::max());
    default:
        return 0.0;
    }
}

double RawMax(Type t)
{
    switch (t) {
    case Type::U8:
        return 255.0;
    case Type::I8:
        return 127.0;
    case Type::U16:
        return 65535.0;
    case Type::I16:
        return 32767.0;
    case Type::U32:
        return 4294967295.0;
    case Type::I32:
        return 2147483647.0;
    case Type::F32:
        return double(std::numeric_limits<float>::max());
    default:
        return 0.0;
    }
}

// Takes the most significant byte first and shifts it up: the bytes 12 34 give 0x1234 big-endian
// and 0x3412 little-endian. The caller must have made sure that width bytes are there.
std::uint32_t ReadUnsigned(const std::uint8_t *p, int width, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint8_t b = bigEndian ? p[i] : p[width - 1 - i];
        v = (v << 8) | b;
    }
    return v;
}

// The reverse of ReadUnsigned, adding to the end of out: 0x1234 in two bytes is 12 34 big-endian
// and 34 12 little-endian. Bits above the width are dropped, which is how 0xFFFFFFFE becomes the
// single byte FE for an i8 of -2.
void WriteUnsigned(std::uint32_t v, int width, bool bigEndian, std::vector<std::uint8_t> &out)
{
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// The stored bits read as the signed type they are.
double SignedValue(std::uint32_t raw, Type t)
{
    // The narrowing cast keeps the low bits and reads the top one of them as the sign: 0xFE as I8
    // is -2, while as U8 it stays 254.
    switch (t) {
    case Type::I8:
        return double(static_cast<std::int8_t>(raw));
    case Type::I16:
        return double(static_cast<std::int16_t>(raw));
    case Type::I32:
        return double(static_cast<std::int32_t>(raw));
    default:
        return double(raw);
    }
}

// memcpy moves the bit pattern without breaking the aliasing rules, as a pointer cast would.
// BitsOf is its reverse.
float FloatOf(std::uint32_t raw)
{
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

std::uint32_t BitsOf(float f)
{
    std::uint32_t raw;
    std::memcpy(&raw, &f, sizeof raw);
    return raw;
}

// Digits after the point that x needs to be written exactly in its
// shortest form: 0.1 gives 1, 0.25 gives 2, 1 and 100 give 0.
int DecimalsOf(double x)
{
    // The shortest text of infinity or NaN has no digits to count, and 0 needs none.
    if (!std::isfinite(x) || x == 0.0)
        return 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    int exponent = 0;
    std::string_view mantissa = s;
    // Small numbers come with an exponent: 1e-05 has no digit after the point and exponent -5,
    // which gives 5; 2.5e-07 gives 1 + 7 = 8.
    if (const auto e = s.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = s.substr(0, e);
        std::string_view ex = s.substr(e + 1);
        // std::from_chars does not take a leading "+", so without this 1e+22 would keep exponent
        // 0.
        if (!ex.empty() && ex[0] == '+')
            ex.remove_prefix(1);
        std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    }
    int after = 0;
    if (const auto dot = mantissa.find('.'); dot != std::string_view::npos)
        after = static_cast<int>(mantissa.size() - dot - 1);
    // A positive exponent can make the difference negative, which means a whole number and counts
    // as 0.
    return std::clamp(after - exponent, 0, 400);
}

// Decimals a scaled integer field shows: as many as its scale and offset
// need.
int FieldDecimals(const Field &f) { return std::max(DecimalsOf(f.scale), DecimalsOf(f.offset)); }

void AppendFixed(double x, int decimals, std::string &out)
{
    // AppendScaled asks for at most 12 decimals. The largest double has 309 digits before the
    // point, so sign, point and decimals still fit.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    if (n <= 0)
        return;
    // snprintf returns the length the full text would have, so it is held to what the buffer can
    // contain.
    n = std::min<int>(n, int(sizeof buf) - 1);
    std::string_view s(buf, static_cast<std::size_t>(n));
    // "-0.0" is shown as "0.0".
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string_view::npos)
        s.remove_prefix(1);
    out.append(s);
}

template <typename T>
void AppendShortest(T x, std::string &out)
{
    // NaN and the infinities are written by hand, so their text does not depend on the library.
    // For the rest T matters: the float nearest 0.1 prints as 0.1, but widened to double it would
    // show many more digits.
    if (std::isnan(x)) {
        out.append("nan");
        return;
    }
    if (std::isinf(x)) {
        out.append(x < 0 ? "-inf" : "inf");
        return;
    }
    if (x == 0)
        x = 0; // no "-0"
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

// x with at most digits significant digits, without trailing zeros.
void AppendDigits(double x, int digits, std::string &out)
{
    if (!std::isfinite(x)) {
        AppendShortest(x, out);
        return;
    }
    char buf[64];
    // "%g" leaves out trailing zeros. Passing 0.0 for any zero also removes the sign of a negative
    // zero.
    const int n = std::snprintf(buf, sizeof buf, "%.*g", digits, x == 0 ? 0.0 : x);
    if (n > 0)
        out.append(buf, static_cast<std::size_t>(std::min<int>(n, int(sizeof buf) - 1)));
}

// More decimals than this are not shown as fixed digits: a value of such a
// field is shown with the 15 significant digits a double holds (3e-15).
constexpr int kMaxFixedDecimals = 12;

void AppendScaled(const Field &f, double shown, std::string &out)
{
    // A fixed number of decimals hides the noise of the multiplication: 3 * 0.1 is slightly above
    // 0.3 as a double but shows as 0.3. With scale 0.1 and offset 0.25 two decimals are used, so
    // 23.5 shows as 23.50.
    const int d = FieldDecimals(f);
    if (d > kMaxFixedDecimals)
        AppendDigits(shown, 15, out); // all a double holds for sure
    else
        AppendFixed(shown, d, out);
}

// An exact comparison, so that f32 values without a scale or offset pass through without any
// arithmetic on them.
bool Plain(const Field &f) { return f.scale == 1.0 && f.offset == 0.0; }

// The shown value of a number field in the form its texts use.
void AppendNumber(const Field &f, double shown, std::string &out)
{
    // The size test must come before the cast, since converting a double far beyond the float
    // range is undefined. Such a value is printed from the double with 9 digits.
    if (f.type == Type::F32) {
        // A scaled float is still only as precise as a float: shown in the
        // shortest text of the float nearest to it.
        if (std::isfinite(shown) && std::fabs(shown) <= double(std::numeric_limits<float>::max()))
            AppendShortest(static_cast<float>(shown), out);
        else
            AppendDigits(shown, 9, out);
    } else {
        AppendScaled(f, shown, out);
    }
}

// The range of shown values a number field takes: the type's, turned by
// scale and offset, within min and max.
struct Range {
    double lo;
    double hi;
};

Range ShownRange(const Field &f)
{
    // An i8 with scale 0.5 and offset 10 runs from -54 to 73.5. With a negative scale the raw
    // minimum gives the upper end, hence the swap. min and max can only narrow the range: a min
    // below the type's own lower end changes nothing.
    const Type t = f.type;
    double a = RawMin(t) * f.scale + f.offset;
    double b = RawMax(t) * f.scale + f.offset;
    if (a > b)
        std::swap(a, b);
    if (f.min && *f.min > a)
        a = *f.min;
    if (f.max && *f.max < b)
        b = *f.max;
    return {a, b};
}

// Only spaces and tabs go; the result is a view into the same text.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A decimal number ("23.5", "-4", "+1e3") or, for integers, "0x1F"; false
// for anything else, infinities and NaN included.
bool ParseNumber(std::string_view s, bool allowHex, double &out)
{
    // Writes out only on success. A leading "+" is removed because std::from_chars does not accept
    // one.
    s = Trim(s);
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    if (allowHex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::uint64_t v = 0;
        const auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        // The whole text must be used up, so 0x1G is refused instead of being read as 1.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            return false;
        out = double(v);
        return true;
    }
    // Only digits, sign, point and exponent: from_chars would also take
    // "inf", "nan" and hexadecimal floats.
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for a double, such as 1e999, sets ec and is refused like any other text
    // that does not parse.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// An unsigned integer, decimal or 0x hexadecimal, that fits 32 bits.
bool ParseIndexText(std::string_view s, std::uint32_t &out)
{
    // Without 0x the text is decimal even with leading zeros: 010 is 10. A minus sign, a lone 0x
    // and anything above 4294967295 fail, and out then keeps its value.
    s = Trim(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty())
        return false;
    std::uint32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    out = v;
    return true;
}

std::string RangeError(const Field &f)
{
    return "Error: " + f.name + " must be from " + RangeText(f);
}

std::string Plural(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// For an enum the value is the stored number; for bits it is the number of the bit, not its mask.
// The result is null when nothing is labelled so, and callers then show the number.
const Label *LabelOf(const Field &f, std::uint32_t value)
{
    for (const Label &l : f.labels)
        if (l.value == value)
            return &l;
    return nullptr;
}

// An exact, case-sensitive match; callers trim the typed text first.
const Label *LabelNamed(const Field &f, std::string_view name)
{
    for (const Label &l : f.labels)
        if (l.name == name)
            return &l;
    return nullptr;
}

std::uint32_t StorageMax(const Field &f)
{
    // One byte gives 255 and two give 65535. Four bytes are set apart because a shift by 32 is
    // undefined for a 32-bit value.
    const int w = IntegerWidth(StorageOf(f));
    return w >= 4 ? 0xFFFFFFFFu : ((1u << (8 * w)) - 1u);
}

std::string LabelList(const Field &f)
{
    std::string s;
    for (std::size_t i = 0; i < f.labels.size(); ++i) {
        if (i > 0)
            s.append(", ");
        s.append(f.labels[i].name);
    }
    return s;
}

} // namespace

std::size_t FieldSet::FixedSize() const
{
    // The bytes the set takes without a trailing ascii:*, which counts as 0. The loader's frame
    // check, Decode, FitProblem and Encode all depend on this sum.
    std::size_t n = 0;
    for (const Field &f : fields)
        n += Width(f);
    return n;
}

// Looks at the last field only, which is enough as long as nothing is filed after an ascii:*.
bool FieldSet::TakesRest() const { return !fields.empty() && fields.back().type == Type::AsciiRest; }

// The pointer leads into the fields vector and holds only until that vector changes.
const Field *FieldSet::Find(std::string_view name) const
{
    for (const Field &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

namespace {
const FieldSet *FindSet(const std::vector<FieldSet> &sets, std::uint8_t code)
{
    for (const FieldSet &s : sets)
        if (s.code == code)
            return &s;
    return nullptr;
}
} // namespace

// A null result means that no fields are defined for the code. The two lists are searched apart,
// so the same byte can find different sets.
const FieldSet *FieldTable::Command(std::uint8_t code) const { return FindSet(commands, code); }
const FieldSet *FieldTable::Answer(std::uint8_t operationCode) const { return FindSet(answers, operationCode); }

std::string FitProblem(const FieldSet &set, std::span<const std::uint8_t> parameters)
{
    // Uses the same length rule as Decode, and an empty text means the bytes fit. For a u16 and a
    // u8 with two bytes at hand it says "2 bytes, the fields take 3".
    const std::size_t need = set.FixedSize();
    const std::size_t have = parameters.size();
    if (set.TakesRest()) {
        if (have >= need)
            return {};
        return Plural(have) + ", the fields take at least " + std::to_string(need);
    }
    if (have == need)
        return {};
    return Plural(have) + ", the fields take " + std::to_string(need);
}

bool Decode(const FieldSet &set, std::span<const std::uint8_t> parameters, std::vector<Value> &out)
{
    // Cleared first, so a false result leaves no values of an earlier call behind.
    out.clear();
    const std::size_t need = set.FixedSize();
    // This one test covers all the reads below, which do not check the bounds again. Without an
    // ascii:* surplus bytes are refused as well as missing ones.
    if (set.TakesRest() ? parameters.size() < need : parameters.size() != need)
        return false;
    out.reserve(set.fields.size());
    std::size_t at = 0;
    for (const Field &f : set.fields) {
        Value v;
        // The values hold a pointer to the field and, for text, a view into parameters; nothing is
        // copied.
        v.field = &f;
        const std::uint8_t *p = parameters.data() + at;
        switch (f.type) {
        case Type::Ascii:
        case Type::AsciiRest: {
            // An ascii:* gets whatever the fields before it left, which may be nothing.
            const std::size_t n = f.type == Type::Ascii ? Width(f) : parameters.size() - at;
            v.text = std::string_view(reinterpret_cast<const char *>(p), n);
            at += n;
            break;
        }
        case Type::F32: {
            v.raw = ReadUnsigned(p, 4, f.bigEndian);
            const float x = FloatOf(v.raw);
            v.number = Plain(f) ? double(x) : double(x) * f.scale + f.offset;
            at += 4;
            break;
        }
        case Type::Bits:
        case Type::Enum: {
            const int w = IntegerWidth(f.storage);
            v.raw = ReadUnsigned(p, w, f.bigEndian);
            // Labels belong to the stored number, so scale and offset play no part for bits and
            // enum fields.
            v.number = double(v.raw);
            at += static_cast<std::size_t>(w);
            break;
        }
        default: {
            const int w = IntegerWidth(f.type);
            v.raw = ReadUnsigned(p, w, f.bigEndian);
            // For a big-endian i16 with scale 0.1, the bytes 00 EB are 235 and give 23.5.
            v.number = SignedValue(v.raw, f.type) * f.scale + f.offset;
            at += static_cast<std::size_t>(w);
            break;
        }
        }
        out.push_back(v);
    }
    return true;
}

void AppendValueText(const Value &value, std::string &out)
{
    if (!value.field)
        return;
    const Field &f = *value.field;
    switch (f.type) {
    case Type::Ascii:
    case Type::AsciiRest: {
        std::string_view s = value.text;
        // Takes off the zero bytes EncodeField pads with. A zero byte inside the text stays and is
        // shown as a point, like any other byte outside printable ASCII.
        while (!s.empty() && s.back() == '\0')
            s.remove_suffix(1);
        for (const char c : s) {
            const auto b = static_cast<unsigned char>(c);
            out.push_back(b >= 0x20 && b <= 0x7E ? c : '.');
        }
        return;
    }
    case Type::Enum:
        if (const Label *l = LabelOf(f, value.raw))
            out.append(l->name);
        else
            out.append(std::to_string(value.raw));
        return;
    case Type::Bits: {
        // No set bit would give an empty text, so it is written as none, which EncodeField reads
        // back as 0.
        if (value.raw == 0) {
            out.append("none");
            return;
        }
        bool first = true;
        // Goes from the lowest bit up: raw 5 with bit 0 labelled RUN gives RUN|bit2. Storage of
        // fewer bytes leaves the upper bits 0, so they add nothing.
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            if (!(value.raw & (std::uint32_t(1) << bit)))
                continue;
            if (!first)
                out.push_back('|');
            first = false;
            if (const Label *l = LabelOf(f, bit))
                out.append(l->name);
            else
                out.append("bit").append(std::to_string(bit));
        }
        return;
    }
    default:
        AppendNumber(f, value.number, out);
        return;
    }
}

void AppendValuesText(const FieldSet &set, std::span<const std::uint8_t> parameters, std::string &out)
{
    // Kept per thread so that its memory is used again from call to call. The pointers left in it
    // afterwards are not followed, because Decode clears the vector first.
    thread_local std::vector<Value> values;
    if (!Decode(set, parameters, values)) {
        out.append("(does not fit: ").append(FitProblem(set, parameters)).append(")");
        return;
    }
    bool first = true;
    for (const Value &v : values) {
        if (!first)
            out.append(", ");
        first = false;
        // Two fields come out as, for example, TEMP=23.5 C, MODE=RUN.
        out.append(v.field->name).push_back('=');
        AppendValueText(v, out);
        if (!v.field->unit.empty())
            out.append(" ").append(v.field->unit);
    }
}

// Adds the bytes of one field to the end of bytes. Every failure returns before anything is
// written, so bytes is then unchanged and error says why.
bool EncodeField(const Field &field, std::string_view text, std::vector<std::uint8_t> &bytes, std::string &error)
{
    const std::string &name = field.name;
    switch (field.type) {
    case Type::Ascii: {
        const std::size_t n = Width(field);
        // Text fields are not trimmed, since blanks are part of what is sent. AB in an ascii:4
        // becomes 41 42 00 00.
        if (text.size() > n) {
            error = "Error: " + name + " takes at most " + std::to_string(n) + " characters";
            return false;
        }
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), n - text.size(), std::uint8_t(0));
        return true;
    }
    case Type::AsciiRest:
        // There is no limit on the length here; Encode checks it beforehand, as only it knows the
        // room left in the frame.
        bytes.insert(bytes.end(), text.begin(), text.end());
        return true;
    case Type::Enum: {
        const std::string_view t = Trim(text);
        if (t.empty()) {
            error = "Error: " + name + " needs a value";
            return false;
        }
        std::uint32_t v = 0;
        // Names are tried before numbers. The two cannot be confused, because labels that read as
        // numbers are refused when the definition file is read.
        if (const Label *l = LabelNamed(field, t)) {
            v = l->value;
        } else if (!ParseUnsigned(t, v) || v > StorageMax(field)) {
            error = "Error: " + name + " must be ";
            if (!field.labels.empty())
                error += "one of " + LabelList(field) + " or ";
            error += "a number from 0 to " + std::to_string(StorageMax(field));
            return false;
        }
        WriteUnsigned(v, IntegerWidth(field.storage), field.bigEndian, bytes);
        return true;
    }
    case Type::Bits: {
        const std::string_view t = Trim(text);
        if (t.empty()) {
            error = "Error: " + name + " needs a value";
            return false;
        }
        const int bitCount = 8 * IntegerWidth(field.storage);
        std::uint32_t v = 0;
        if (t != "none") {
            std::string_view rest = t;
            while (true) {
                const std::size_t bar = rest.find('|');
                // Without a further "|" bar is npos, and substr then gives the whole remainder. An
                // empty part, as after the last bar in "RUN|", matches nothing and is refused.
                const std::string_view part = Trim(rest.substr(0, bar));
                std::uint32_t bit = 0;
                bool ok = false;
                if (const Label *l = LabelNamed(field, part)) {
                    bit = l->value;
                    ok = true;
                } else if (part.size() > 3 && part.substr(0, 3) == "bit") {
                    // ParseUnsigned skips blanks at the start, so the test of part[3] is what
                    // refuses "bit 3".
                    ok = ParseUnsigned(part.substr(3), bit) && part[3] >= '0' && part[3] <= '9';
                } else {
                    ok = ParseUnsigned(part, bit);
                }
                // This limit also keeps the shift below within 32 bits, whichever way the bit
                // number was found.
                if (!ok || bit >= std::uint32_t(bitCount)) {
                    error = "Error: " + name + ": unknown bit \"" + std::string(part) + "\"; the bits are ";
                    if (!field.labels.empty())
                        error += LabelList(field) + ", ";
                    error += "bit0 to bit" + std::to_string(bitCount - 1) + " joined by \"|\", or none";
                    return false;
                }
                // Naming a bit twice changes nothing. RUN|bit2 with RUN on bit 0 gives 1 + 4 = 5.
                v |= std::uint32_t(1) << bit;
                if (bar == std::string_view::npos)
                    break;
                rest = rest.substr(bar + 1);
            }
        }
        WriteUnsigned(v, bitCount / 8, field.bigEndian, bytes);
        return true;
    }
    default:
        break;
    }

    double typed = 0;
    if (Trim(text).empty()) {
        error = "Error: " + name + " needs a value";
        return false;
    }
    // Hexadecimal is for integer fields only, and such a number is still a shown value: with scale
    // 2, typing 0x10 stores 8.
    if (!ParseNumber(text, IsInteger(field.type), typed)) {
        error = "Error: " + name + " must be a number";
        return false;
    }
    const Range range = ShownRange(field);
    if (field.type == Type::F32) {
        const double stored = Plain(field) ? typed : (typed - field.offset) / field.scale;
        // Up to half a step above the largest float still rounds to it, so
        // its shortest text, a little above it, types back.
        const double top = RawMax(Type::F32) + 0x1p103;
        // The limits are compared with a small allowance that grows with the typed number, so
        // rounding in its last digits does not refuse a value at min or max.
        const double slack = 1e-9 * std::max(1.0, std::fabs(typed));
        // Written as a negated "<" so that a NaN would be refused too.
        if (!(std::fabs(stored) < top) || (field.min && typed < *field.min - slack) ||
            (field.max && typed > *field.max + slack)) {
            error = RangeError(field);
            return false;
        }
        WriteUnsigned(BitsOf(static_cast<float>(stored)), 4, field.bigEndian, bytes);
        return true;
    }
    // The typed value goes to the nearest one the field can store: with scale 0.1 both 23.5 and
    // 23.54 give raw 235.
    const double raw = std::round((typed - field.offset) / field.scale);
    // The limits are tested on the value that will be stored, not the typed one: with max 23.5,
    // typing 23.54 is accepted and stored as 23.5.
    const double shown = raw * field.scale + field.offset;
    const double slack = 1e-9 * std::max(1.0, std::fabs(field.scale));
    // The raw limits must be checked before the casts below, because converting a double outside
    // the integer's range is undefined.
    if (!(raw >= RawMin(field.type) && raw <= RawMax(field.type)) || shown < range.lo - slack ||
        shown > range.hi + slack) {
        error = RangeError(field);
        return false;
    }
    std::uint32_t bits;
    // A negative double may not be converted straight to an unsigned type. By way of a 64-bit
    // integer, -2 becomes 0xFFFFFFFE, and WriteUnsigned keeps the low bytes the field needs.
    if (IsSigned(field.type))
        bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(raw));
    else
        bits = static_cast<std::uint32_t>(raw);
    WriteUnsigned(bits, IntegerWidth(field.type), field.bigEndian, bytes);
    return true;
}

// texts holds one entry per field in the order of the set; further entries are not looked at. The
// result is all or nothing: after a failure bytes is empty and error names the reason.
bool Encode(const FieldSet &set, std::span<const std::string> texts, std::size_t maxBytes,
            std::vector<std::uint8_t> &bytes, std::string &error)
{
    bytes.clear();
    error.clear();
    const std::size_t fixed = set.FixedSize();
    // Must stay ahead of the loop: it guarantees that maxBytes - fixed cannot wrap around there.
    if (fixed > maxBytes) {
        error = "Error: the fields take " + std::to_string(fixed) + " bytes, more than the " +
                std::to_string(maxBytes) + " a frame holds";
        return false;
    }
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        const Field &f = set.fields[i];
        // An empty text is a valid value for the two text types: it becomes zero bytes in an
        // ascii:N and nothing at all in an ascii:*.
        const bool ascii = f.type == Type::Ascii || f.type == Type::AsciiRest;
        if (i >= texts.size() || (!ascii && Trim(texts[i]).empty())) {
            error = "Error: " + f.name + " needs a value";
            bytes.clear();
            return false;
        }
        // The fixed fields keep their room whatever is typed here: with 10 bytes allowed and 4 of
        // them fixed, 6 characters are left.
        if (f.type == Type::AsciiRest && texts[i].size() > maxBytes - fixed) {
            error = "Error: " + f.name + " takes at most " + std::to_string(maxBytes - fixed) + " characters";
            bytes.clear();
            return false;
        }
        if (!EncodeField(f, texts[i], bytes, error)) {
            bytes.clear();
            return false;
        }
    }
    return true;
}

std::string RangeText(const Field &field)
{
    // Text, bits and enum fields have no range, which the empty result tells the caller.
    if (!IsInteger(field.type) && field.type != Type::F32)
        return {};
    const Range r = ShownRange(field);
    std::string s;
    if (field.type == Type::F32) {
        AppendNumber(field, r.lo, s);
        s.append(" to ");
        AppendNumber(field, r.hi, s);
        return s;
    }
    // The ends use the same decimals as the values, so a u8 with scale 0.1 gives "0.0 to 25.5".
    AppendScaled(field, r.lo, s);
    s.append(" to ");
    AppendScaled(field, r.hi, s);
    return s;
}

} // namespace fields

namespace fields {

// The same parser as for typed values but without hexadecimal, so the settings in a definition
// file are decimal only.
bool ParseDecimal(std::string_view text, double &out) { return ParseNumber(text, false, out); }
bool ParseUnsigned(std::string_view text, std::uint32_t &out) { return ParseIndexText(text, out); }

std::string TypeText(const Field &field)
{
    const auto integer = [&](Type t) -> std::string {
        std::string s;
        switch (t) {
        case Type::U8: return "u8";
        case Type::I8: return "i8";
        case Type::U16: s = "u16"; break;
        case Type::I16: s = "i16"; break;
        case Type::U32: s = "u32"; break;
        case Type::I32: s = "i32"; break;
        case Type::F32: s = "f32"; break;
        default: return "u8";
        }
        // The byte order is written out even when the file left it to the default: u16 comes back
        // as u16be. One-byte types return earlier, as they have none.
        return s + (field.bigEndian ? "be" : "le");
    };
    switch (field.type) {
    case Type::Ascii:
        return "ascii:" + std::to_string(field.size);
    case Type::AsciiRest:
        return "ascii:*";
    case Type::Bits:
    case Type::Enum: {
        const std::string base = field.type == Type::Bits ? "bits" : "enum";
        // One-byte storage is the default and is left out, so the text is bits or enum alone;
        // wider storage gives, for example, bits:u16le.
        return field.storage == Type::U8 ? base : base + ":" + integer(field.storage);
    }
    default:
        return integer(field.type);
    }
}

// The table is taken by value, so the caller's copy keeps its texts unless it is moved in. Names,
// units and labels are converted; codes, types, sizes and numbers stay as they are.
FieldTable ShownTexts(FieldTable table, codepage::TextEncoding encoding)
{
    const auto show = [encoding](std::string &text) { text = codepage::ShownText(text, encoding); };
    for (auto *sets : {&table.commands, &table.answers})
        for (FieldSet &set : *sets)
            for (Field &field : set.fields) {
                show(field.name);
                show(field.unit);
                for (Label &label : field.labels)
                    show(label.name);
            }
    return table;
}

} // namespace fields
