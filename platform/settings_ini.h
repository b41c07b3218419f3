#pragma once
// The settings file's INI text, read and edited by the console itself.
// Every value stays a text: a spelling that QSettings would have made into
// an object of whatever size its bytes claim ("@Variant(", "@DateTime(",
// "@ByteArray(" ...) is kept as the text it is and never decoded.
//
// The spelling is the one QSettings uses, so files it wrote read the same:
// groups in brackets, keys with %XX escapes and "\" for "/", values with C
// escapes, quotes and unquoted commas splitting a list, ';' comments, a line
// continued by a backslash. An edit changes only the lines of the keys it
// sets or removes; every other byte of the file stays as it was.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace platform {

// A value as the file holds it.
struct IniValue {
    QStringList Parts;   // one text, or the texts that unquoted commas split
    bool IsList = false; // written with unquoted commas
    bool Typed = false;  // spelled as an object of QSettings' ("@Variant(...)"); Parts hold that spelling
    // The whole text, the parts of a list joined by separator.
    QString Text(const QString &separator = QStringLiteral(",")) const { return Parts.join(separator); }
};

class SettingsIni {
public:
    explicit SettingsIni(QByteArray bytes = {});

    const QByteArray &Bytes() const { return bytes_; }
    // The line (from 1) of the first group line that lacks its "]", 0 when
    // none: lines after it belong to a group nobody can name for sure.
    int UnclosedGroupLine() const { return unclosedGroupLine_; }
    // The line (from 1) where a quote opens that the file never closes, 0
    // when none: whatever is added at the end would fall into it.
    int OpenQuoteLine() const { return openQuoteLine_; }
    // The line (from 1) of the first line that is neither a group, nor a
    // key with its "=", nor a comment; 0 when none. The settings keep such
    // lines as they stand; a stricter reader refuses them.
    int StrayLine() const { return strayLine_; }
    // The line (from 1) where key is defined last; 0 when it is not.
    int Line(const QString &key) const;

    // The value of key ("Group/Name"), its last definition in the file;
    // none when it is missing or written "@Invalid()".
    std::optional<IniValue> Value(const QString &key) const;
    // Every key defined, once each, in the order of first definition.
    QStringList Keys() const;

    // Makes text the value of key: in place of the value read, else as the
    // last line of its group, else in a new group at the end of the file.
    void SetText(const QString &key, const QString &text);
    // Takes out every line that defines key.
    void Remove(const QString &key);

private:
    struct Entry {
        QString Key;
        qsizetype LineStart, ValueStart, LineEnd;
    };
    struct Group {
        QString Prefix;  // "Name/", or empty for the keys before any group
        qsizetype LastLineEnd; // end of its header or of its last key line
        bool HasLines;         // a header or a key line
    };
    void Parse();
    const Entry *LastEntry(const QString &key) const;
    // What closes the file's last line, so that a line can follow it.
    QByteArray EndOfLastLine(const QByteArray &eol) const;

    QByteArray bytes_;
    std::vector<Entry> entries_;
    std::vector<Group> groups_;
    int unclosedGroupLine_ = 0;
    int openQuoteLine_ = 0;
    int strayLine_ = 0;
    qsizetype lastLineEnd_ = 0; // end of the file's last line
};

// A text as QSettings writes a text value, escapes and quotes included.
QByteArray IniEscapedText(const QString &text);
// A key or group name as QSettings writes it ("/" as "\", others as %XX).
QByteArray IniEscapedKey(const QString &key);

} // namespace platform
