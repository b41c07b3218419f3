/*
 * Reads and edits an INI file in the format of QSettings while keeping the bytes it does not
 * change as they were. Parse cuts the bytes into logical lines and records for each key where its
 * line and value lie; values are decoded from those positions only when asked for. SetText and
 * Remove splice the bytes directly and then parse again, because a splice can shift the recorded
 * positions. The escaping functions write keys and texts in the form that the decoding helpers
 * turn back. Where a key occurs more than once, the last one counts.
 */
#include "platform/settings_ini.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <QSet>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int octValue(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// One logical line from pos on, as QSettings cuts them: leading blanks and
// empty lines skipped, a quoted part or a backslash carrying it over a line
// break, ';' starting a comment (skipped where it starts the line, ending
// the line elsewhere). False at the end of the data.
bool readLine(const QByteArray &data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLen, qsizetype &equalsPos,
              bool &openQuote)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data[lineStart]))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        char ch = data[i];
        while (!isSpecial(ch)) {
            if (++i == size)
                goto done;
            ch = data[i];
        }
        ++i;
        if (ch == '=') {
            // Only the first '=' outside quotes splits key from value; later ones belong to the
            // value.
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // The break is left unread: the next call skips it as a leading blank, and lineLen
                // does not count it.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // Whatever follows a backslash is taken with it, so an escaped quote does not open a
            // quoted part and an escaped break does not end the line; CR LF or LF CR counts as one
            // break.
            if (i < size) {
                const char next = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                // The ';' is left for the next call, which meets it at the start of a line and
                // skips the comment: 'a=1 ; note' gives the line 'a=1 ' first.
                --i;
                goto done;
            }
        }
    }
done:
    // Still true here only when the data ended inside quotes, since an open quote carries the line
    // over any break.
    openQuote = inQuotes;
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

QByteArray trimmed(const QByteArray &b)
{
    return b.trimmed();
}

// A key or group name as written: "\" stands for "/", %XX and %UXXXX for
// one character.
QString unescapedKey(const QByteArray &key)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        // %20 gives a blank and %U20AC the one character U+20AC; %zz, or digits cut short by the
        // end, leave the '%' as text and reading goes on behind it.
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= size ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

// Cuts blanks off the end but none before index limit, which protects text that came from an
// escape: 'ab' and two blanks become 'ab' with limit 0 and keep one blank with limit 3.
void chopTrailingBlanks(QString &s, qsizetype limit)
{
    qsizetype n = s.size() - 1;
    while (n >= limit && (s.at(n) == u' ' || s.at(n) == u'\t'))
        s.truncate(n--);
}

// The value bytes as texts: C escapes (hexadecimal and octal of any length,
// kept to 16 bits), quotes, and unquoted commas that make a list. Runs of
// plain bytes are UTF-8. Only texts come out of it.
bool unescapedValue(const QByteArray &str, QString &text, QStringList &list)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    char16_t code = 0;
    qsizetype i = 0;
    const qsizetype size = str.size();
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    qsizetype chopLimit = 0;
    // Each pass of the loop below handles one state. Hex and Oct gather digits into code; Normal
    // copies text until a quote, a comma or a numeric escape changes the state.
    enum { SkipBlanks, Normal, Hex, Oct } state = SkipBlanks;

    for (;;) {
        switch (state) {
        case SkipBlanks:
            while (i < size && (str[i] == ' ' || str[i] == '\t'))
                ++i;
            state = Normal;
            [[fallthrough]];
        case Normal:
            chopLimit = text.size();
            while (i < size && state == Normal) {
                const char c = str[i];
                if (c == '\\') {
                    ++i;
                    if (i >= size)
                        goto end;
                    const char e = str[i++];
                    bool known = false;
                    for (const auto &pair : escapes)
                        if (e == pair[0]) {
                            text += QLatin1Char(pair[1]);
                            known = true;
                            break;
                        }
                    if (known) {
                        // Moves the limit past the escaped character, so a tab written as \t at
                        // the end survives the cut.
                        chopLimit = text.size();
                        continue;
                    }
                    if (e == 'x') {
                        code = 0;
                        if (i >= size)
                            goto end;
                        if (hexValue(str[i]) >= 0) {
                            state = Hex;
                            break;
                        }
                    } else if (octValue(e) >= 0) {
                        code = char16_t(octValue(e));
                        state = Oct;
                        break;
                    } else if (e == '\n' || e == '\r') {
                        if (i < size && (str[i] == '\n' || str[i] == '\r') && str[i] != e)
                            ++i;
                    }
                    // anything else is dropped
                    chopLimit = text.size();
                } else if (c == '"') {
                    ++i;
                    quoted = true;
                    inQuotes = !inQuotes;
                    if (!inQuotes) {
                        // Blanks after a closing quote are skipped, so "a" b reads as ab; blanks
                        // inside the quotes stay, as quoted turns the cutting off.
                        state = SkipBlanks;
                        break;
                    }
                } else if (c == ',' && !inQuotes) {
                    // An unquoted comma ends a part: 1, 2 ,"x,y" gives the parts 1, 2 and x,y. The
                    // first comma already makes a list, so 'a,' is a list of a and an empty text.
                    if (!quoted)
                        chopTrailingBlanks(text, chopLimit);
                    if (!isList) {
                        isList = true;
                        list.clear();
                    }
                    list.append(text);
                    text.clear();
                    quoted = false;
                    ++i;
                    state = SkipBlanks;
                    break;
                } else {
                    // Runs stop at ASCII bytes, which never occur inside a longer UTF-8 sequence,
                    // so no character is split between two calls. A comma reaching this point is
                    // quoted, hence the search from i + 1.
                    qsizetype j = i + 1;
                    while (j < size && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                        ++j;
                    text += fromUtf8(QByteArrayView(str).sliced(i, j - i));
                    i = j;
                }
            }
            if (state == Normal) {
                if (!quoted)
                    chopTrailingBlanks(text, chopLimit);
                goto end;
            }
            break;
        case Hex:
            if (i < size && hexValue(str[i]) >= 0) {
                // Older digits fall out at the top: \x1F600 leaves F600.
                code = char16_t((code << 4) + hexValue(str[i++]));
                continue;
            }
            text += QChar(code);
            if (i >= size)
                goto end;
            state = Normal;
            break;
        case Oct:
            if (i < size && octValue(str[i]) >= 0) {
                code = char16_t((code << 3) + octValue(str[i++]));
                continue;
            }
            text += QChar(code);
            if (i >= size)
                goto end;
            state = Normal;
            break;
        }
    }
end:
    if (isList)
        list.append(text);
    return isList;
}

bool startsWith(const QString &s, const char *prefix)
{
    return s.startsWith(QLatin1String(prefix));
}

// Whether QSettings would make something other than a text of s (a lone
// value): the spellings of its objects. They are only recognised, never
// decoded.
bool typedSpelling(const QString &s)
{
    if (!s.startsWith(u'@') || !s.endsWith(u')'))
        return false;
    if (startsWith(s, "@ByteArray(") || startsWith(s, "@Variant(") || startsWith(s, "@DateTime("))
        return true;
    // Rectangles, sizes and points with the right number of parts; with any
    // other they stay texts.
    const auto parts = [&s](qsizetype open) {
        qsizetype n = 0;
        for (qsizetype i = open + 1; i < s.size(); ++i)
            if (s.at(i) == u' ' || s.at(i) == u')')
                ++n;
        return n;
    };
    if (startsWith(s, "@Rect("))
        return parts(5) == 4;
    if (startsWith(s, "@Size("))
        return parts(5) == 2;
    if (startsWith(s, "@Point("))
        return parts(6) == 2;
    return false;
}

// The end of the physical line holding pos: after its line break, or the
// end of the data.
qsizetype afterLineBreak(const QByteArray &data, qsizetype pos)
{
    while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
        ++pos;
    if (pos < data.size()) {
        const char c = data[pos++];
        // CR LF is passed as one break; two equal bytes are two breaks, and the second stays.
        if (pos < data.size() && (data[pos] == '\n' || data[pos] == '\r') && data[pos] != c)
            ++pos;
    }
    return pos;
}

// Lines added end as the file's first line does.
QByteArray lineBreakOf(const QByteArray &data)
{
    const qsizetype at = data.indexOf('\n');
    return at > 0 && data[at - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

} // namespace

// The counterpart of unescapedKey: a UTF-16 unit outside the plain ASCII set becomes an escape, so
// a blank is %20 and U+20AC is %U20AC. A character beyond 16 bits comes out as two %U escapes, one
// for each surrogate.
QByteArray IniEscapedKey(const QString &key)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray result;
    for (const QChar qc : key) {
        uint ch = qc.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                   ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hex[ch / 16];
            result += hex[ch % 16];
        } else {
            result += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                result += hex[(ch >> shift) & 0xF];
        }
    }
    return result;
}

QByteArray IniEscapedText(const QString &value)
{
    // A text with a NUL in it, or one that begins with "@", is marked so
    // that it reads back as the same text.
    QString str = value;
    if (str.contains(QChar::Null))
        str = QStringLiteral("@String(") + str + u')';
    else if (str.startsWith(u'@'))
        str.prepend(u'@');
    const bool utf8 = !(startsWith(str, "@ByteArray(") || startsWith(str, "@Variant(") || startsWith(str, "@DateTime("));
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    QByteArray result;
    bool needsQuotes = false;
    // Numeric escapes have no fixed length when read, so a hex digit right after one has to be an
    // escape too. U+0001 followed by 'b' is written \x1\x62; as \x1b it would read as the one
    // character U+001B.
    bool escapeNextIfDigit = false;
    for (qsizetype i = 0; i < str.size(); ++i) {
        const QChar qc = str.at(i);
        const uint ch = qc.unicode();
        // Half a surrogate pair (an escape can make one) has no UTF-8: as an
        // escape it reads back the same.
        const bool pairStart = qc.isHighSurrogate() && i + 1 < str.size() && str.at(i + 1).isLowSurrogate();
        const bool pairEnd = qc.isLowSurrogate() && i > 0 && str.at(i - 1).isHighSurrogate();
        const bool lone = qc.isSurrogate() && !pairStart && !pairEnd;
        // Outside quotes ';' would end the line and ',' would split the value into a list.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // The flag stays set, as this escape is numeric as well and the next character may be
        // another digit.
        if (escapeNextIfDigit && ch < 0x80 && hexValue(char(ch)) >= 0) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            // A byte order mark as bytes would be taken for one and
            // dropped when read: it is written as an escape.
            if (ch <= 0x1F || (ch >= 0x7F && !utf8) || ch == 0xFEFF || lone) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                // The encoder keeps its state between calls: the first half of a surrogate pair
                // waits in it until the second arrives.
                result += toUtf8(QStringView(&qc, 1));
            } else {
                result += char(ch);
            }
        }
    }
    // Blanks at either end are skipped or cut when read unless quoted. Tabs need no test here, as
    // they have become \t.
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' ')) {
        result.prepend('"');
        result += '"';
    }
    return result;
}

SettingsIni::SettingsIni(QByteArray bytes)
    : bytes_(std::move(bytes))
{
    Parse();
}

// Rebuilds everything from bytes_; the positions held in entries_ and groups_ are valid only until
// bytes_ changes next. For '[net]', LF, 'port=8' it records net/port with its line at 6, its value
// at 11 and the line end at 12.
void SettingsIni::Parse()
{
    entries_.clear();
    groups_.clear();
    unclosedGroupLine_ = 0;
    openQuoteLine_ = 0;
    strayLine_ = 0;
    lastLineEnd_ = 0;
    const qsizetype bom = bytes_.startsWith("\xef\xbb\xbf") ? 3 : 0;
    // The first group stands for keys ahead of any header. It has no line of its own yet, hence
    // the false, and SetText passes over it until it does.
    groups_.push_back({QString(), bom, false});
    qsizetype pos = bom, lineStart = 0, lineLen = 0, equalsPos = -1;
    bool openQuote = false;
    // Counts LF bytes before the position, so a logical line spanning several physical ones is
    // given the number of its first.
    const auto lineNumber = [this](qsizetype at) {
        return int(std::min<qsizetype>(bytes_.left(at).count('\n') + 1, std::numeric_limits<int>::max()));
    };
    while (readLine(bytes_, pos, lineStart, lineLen, equalsPos, openQuote)) {
        lastLineEnd_ = lineStart + lineLen;
        const QByteArray line = bytes_.mid(lineStart, lineLen);
        const qsizetype lineEnd = lineStart + lineLen;
        if (openQuote) // only the last line can be
            openQuoteLine_ = lineNumber(lineStart);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0) {
                if (unclosedGroupLine_ == 0)
                    unclosedGroupLine_ = lineNumber(lineStart);
                close = lineLen;
            }
            const QByteArray name = trimmed(line.mid(1, close - 1));
            QString prefix;
            // [General] adds no prefix, so its keys are those of no group; [%General] is a real
            // group called General.
            if (name.compare("general", Qt::CaseInsensitive) != 0) {
                prefix = name.compare("%general", Qt::CaseInsensitive) == 0 ? QString::fromLatin1(name.mid(1))
                                                                            : unescapedKey(name);
                prefix += u'/';
            }
            groups_.push_back({prefix, lineEnd, true});
            continue;
        }
        if (equalsPos < 0) { // not a key: kept as it stands
            if (strayLine_ == 0)
                strayLine_ = lineNumber(lineStart);
            continue;
        }
        const QString key = groups_.back().Prefix + unescapedKey(trimmed(line.left(equalsPos - lineStart)));
        entries_.push_back({key, lineStart, equalsPos + 1, lineEnd});
        groups_.back().LastLineEnd = lineEnd;
        groups_.back().HasLines = true;
    }
}

// Letter case counts in the comparison. The pointer leads into entries_ and dies with the next
// Parse, so it must not be kept across an edit.
const SettingsIni::Entry *SettingsIni::LastEntry(const QString &key) const
{
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
        if (e->Key == key)
            return &*e;
    return nullptr;
}

int SettingsIni::Line(const QString &key) const
{
    const Entry *e = LastEntry(key);
    if (!e)
        return 0;
    return int(std::min<qsizetype>(bytes_.left(e->LineStart).count('\n') + 1, std::numeric_limits<int>::max()));
}

std::optional<IniValue> SettingsIni::Value(const QString &key) const
{
    const Entry *e = LastEntry(key);
    if (!e)
        return std::nullopt;
    IniValue v;
    QString text;
    v.IsList = unescapedValue(bytes_.mid(e->ValueStart, e->LineEnd - e->ValueStart), text, v.Parts);
    // For a lone value the markers that IniEscapedText adds are taken off again: @String(ab) gives
    // ab, 8 characters in front and 1 behind, and @@x gives @x. @Invalid() counts as no value.
    if (!v.IsList) {
        if (typedSpelling(text))
            v.Typed = true;
        else if (startsWith(text, "@String(") && text.endsWith(u')'))
            text = text.mid(8, text.size() - 9);
        else if (text == QLatin1String("@Invalid()"))
            return std::nullopt;
        else if (startsWith(text, "@@"))
            text.remove(0, 1);
        v.Parts = QStringList{text};
        return v;
    }
    // In a list, any part that begins with a single "@" makes the whole an
    // object list for QSettings.
    for (const QString &part : std::as_const(v.Parts))
        if (part.startsWith(u'@') && !startsWith(part, "@@"))
            v.Typed = true;
    // Untyped here means that a part starting with '@' has it doubled, so one goes: @@a becomes
    // @a. A typed list keeps its parts as read.
    if (!v.Typed)
        for (QString &part : v.Parts)
            if (part.startsWith(u'@'))
                part.remove(0, 1);
    return v;
}

// Order of first appearance, each key once, even where a later line supplies the value.
QStringList SettingsIni::Keys() const
{
    QStringList keys;
    QSet<QString> seen;
    for (const Entry &e : entries_)
        if (!seen.contains(e.Key)) {
            seen.insert(e.Key);
            keys << e.Key;
        }
    return keys;
}

void SettingsIni::SetText(const QString &key, const QString &text)
{
    const QByteArray value = IniEscapedText(text);
    if (const Entry *e = LastEntry(key)) {
        // Only the bytes from behind '=' to the end of the logical line go, so the key's spelling
        // and a comment behind the value stay: 'a=1 ; note' set to 2 becomes 'a=2; note'.
        bytes_.replace(e->ValueStart, e->LineEnd - e->ValueStart, value);
        Parse();
        return;
    }
    // Only the first slash separates the group: net/a/b goes under [net] as a\b.
    const qsizetype slash = key.indexOf(u'/');
    const QString group = slash < 0 ? QString() : key.left(slash);
    const QString prefix = slash < 0 ? QString() : group + u'/';
    const QByteArray eol = lineBreakOf(bytes_);
    const QByteArray line = IniEscapedKey(key.mid(slash + 1)) + '=' + value + eol;
    // From the end: where a group's header appears twice, the later section takes the line.
    for (auto g = groups_.rbegin(); g != groups_.rend(); ++g) {
        if (g->Prefix != prefix || !g->HasLines)
            continue;
        // LastLineEnd may lie ahead of a comment on the same physical line; the new line goes
        // below that.
        const qsizetype at = afterLineBreak(bytes_, g->LastLineEnd);
        bytes_.insert(at, at < bytes_.size() ? line : EndOfLastLine(eol) + line);
        Parse();
        return;
    }
    const qsizetype bom = bytes_.startsWith("\xef\xbb\xbf") ? 3 : 0;
    if (prefix.isEmpty()) { // keys of no group come first
        bytes_.insert(bom, line);
        Parse();
        return;
    }
    QByteArray header = IniEscapedKey(group);
    if (header.isEmpty())
        header = "General";
    else if (header.compare("general", Qt::CaseInsensitive) == 0)
        header.prepend('%'); // a group of that name, not the keys of none
    QByteArray added;
    if (bytes_.size() > bom) {
        added += EndOfLastLine(eol);
        added += eol; // a blank line between groups, as QSettings writes them
    }
    added += '[' + header + ']' + eol + line;
    bytes_ += added;
    Parse();
}

// What has to be added before a new line can start at the end of the file; nothing when a break
// already ends it.
QByteArray SettingsIni::EndOfLastLine(const QByteArray &eol) const
{
    if (lastLineEnd_ < bytes_.size())
        return bytes_.endsWith('\n') || bytes_.endsWith('\r') ? QByteArray() : eol;
    // The last line runs to the end of the file. A backslash there (alone
    // or before a line break) carries it over the next break: one more
    // ends it.
    const QByteArray tail = bytes_.right(2);
    // A finished pair of backslashes matches as well; the extra break then only makes an empty
    // line, which readLine skips.
    return tail.contains('\\') ? eol + eol : eol;
}

// Takes out each line of that key, since with only the last one gone an earlier duplicate would
// take effect.
void SettingsIni::Remove(const QString &key)
{
    bool removed = false;
    // Backwards, so that cutting a line leaves the positions of the entries still to be visited
    // valid.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->Key != key)
            continue;
        qsizetype from = e->LineStart;
        while (from > 0 && (bytes_[from - 1] == ' ' || bytes_[from - 1] == '\t'))
            --from;
        bytes_.remove(from, afterLineBreak(bytes_, e->LineEnd) - from);
        removed = true;
    }
    if (removed)
        Parse();
}

} // namespace platform
