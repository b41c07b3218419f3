// The settings file's own INI reader and writer: what it reads from a text,
// that files QSettings wrote read the same, that its writing reads back the
// same in QSettings, and that an edit changes only the lines it must.
#include "platform/settings_ini.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QSet>

#include <cctype>
#include <cstring>

#include <optional>
#include <ostream>
#include <string>

using namespace platform;

namespace {

// The length is taken up to the first NUL, so a text given here can hold no raw zero byte. The
// cases write one as the two characters \0 and leave its decoding to the reader.
QByteArray B(const char *s)
{
    return QByteArray(s);
}

// Spells a value so that its kind and the split into parts both show: a,@Size(1 2) gives "list
// typed [a] [@Size(1 2)]". A key without a value gives "none", while an empty text gives "text
// []", so the two never compare equal. The editing test compares whole values through this string.
std::string Show(const std::optional<IniValue> &v)
{
    if (!v)
        return "none";
    std::string s = v->IsList ? "list" : "text";
    if (v->Typed)
        s += " typed";
    for (const QString &p : v->Parts)
        s += " [" + p.toStdString() + "]";
    return s;
}

// One row of the reading table. The two flags default to false, so a row states them only when it
// expects a list or an object's spelling.
struct ReadCase {
    const char *name;
    QByteArray file;
    const char *key;
    // An absent list is not the same as one(""): k= is a key whose value is the empty text.
    std::optional<QStringList> parts; // none: no value
    bool list = false;
    // Set when the text has the full form of an object, though the text itself is still what is
    // returned: @Rect(1 2 3 4) sets it, @Rect(1 2 3) does not.
    bool typed = false;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the
// struct. Without it a failure would print the row as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// Only the TEST_P below uses this class. Its tests run as the suite Cases/Reading, apart from the
// plain TESTs that also say Reading.
class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, GivesTheTextWritten)
{
    const ReadCase &c = GetParam();
    const std::optional<IniValue> v = SettingsIni(c.file).Value(QString::fromUtf8(c.key));
    // A row that expects no value has nothing more to compare, and the flags of the row are not
    // looked at.
    if (!c.parts) {
        EXPECT_FALSE(v) << Show(v);
        return;
    }
    // This has to stop the test, not just fail it, because the lines below dereference v.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Parts, *c.parts) << Show(v);
    EXPECT_EQ(v->IsList, c.list) << Show(v);
    EXPECT_EQ(v->Typed, c.typed) << Show(v);
}

// Reads its text up to the first NUL. The "variant" row holds three of them and so builds its
// string with an explicit length of 14: 9 for @Variant(, 4 for the decoded characters and 1 for
// the closing bracket.
const QStringList one(const char *s)
{
    return {QString::fromUtf8(s)};
}

// Escapes are decoded before a text is judged to be an object, so \100Variant(x) counts as one:
// octal 100 is 64, the code of @. A hexadecimal escape takes every hexadecimal digit that follows
// and keeps the low 16 bits: \x10041z is 0x10041, cut to 0x41, so "Az". A doubled @ gives one
// plain @ and no object. Blanks around an unquoted value or list part are dropped, those inside
// quotes stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reading,
    testing::Values(
        ReadCase{"plain", B("[ComPort]\nPort=COM1\n"), "ComPort/Port", one("COM1")},
        ReadCase{"blanks around", B("[ComPort]\n  Port =  COM1 \t\n"), "ComPort/Port", one("COM1")},
        ReadCase{"quoted blanks kept", B("[A]\nk=\" x \"\n"), "A/k", one(" x ")},
        ReadCase{"quoted comma", B("[A]\nk=\"a,b\"\n"), "A/k", one("a,b")},
        ReadCase{"unquoted commas make a list", B("[A]\nk=a , b,c\n"), "A/k", QStringList{"a", "b", "c"}, true},
        ReadCase{"empty", B("[A]\nk=\n"), "A/k", one("")},
        ReadCase{"missing", B("[A]\nk=1\n"), "A/j", std::nullopt},
        ReadCase{"other group", B("[B]\nk=1\n"), "A/k", std::nullopt},
        ReadCase{"groups are case sensitive", B("[a]\nk=1\n"), "A/k", std::nullopt},
        ReadCase{"escapes", B("[A]\nk=a\\tb\\\\c\\\"d\\x41\\101\\?\n"), "A/k", one("a\tb\\c\"dAA?")},
        ReadCase{"long hexadecimal escape kept to 16 bits", B("[A]\nk=\\x10041z\n"), "A/k", one("Az")},
        ReadCase{"unknown escape dropped", B("[A]\nk=a\\qb\n"), "A/k", one("ab")},
        ReadCase{"UTF-8", B("[A]\nk=\xc5\xbc\xc3\xb3\xc5\x82w\n"), "A/k", one("\xc5\xbc\xc3\xb3\xc5\x82w")},
        ReadCase{"comment lines", B("; note\n[A]\n;k=2\nk=1 ; trailing note\n"), "A/k", one("1")},
        ReadCase{"semicolon quoted", B("[A]\nk=\"a;b\"\n"), "A/k", one("a;b")},
        ReadCase{"line continued", B("[A]\nk=ab\\\ncd\n"), "A/k", one("abcd")},
        ReadCase{"quoted line break", B("[A]\nk=\"a\nb\"\n"), "A/k", one("a\nb")},
        ReadCase{"CR LF", B("[A]\r\nk=v\r\nj=w\r\n"), "A/j", one("w")},
        ReadCase{"byte order mark", B("\xef\xbb\xbf[A]\nk=v\n"), "A/k", one("v")},
        ReadCase{"last definition counts", B("[A]\nk=1\n[B]\n[A]\nk=2\n"), "A/k", one("2")},
        ReadCase{"escaped key", B("[Com%50ort]\nCode%50age=x\n"), "ComPort/CodePage", one("x")},
        ReadCase{"key with a slash", B("[A]\nsub\\k=x\n"), "A/sub/k", one("x")},
        ReadCase{"key with a blank", B("[A]\nmy%20key=x\n"), "A/my key", one("x")},
        ReadCase{"General is no group", B("[General]\nk=x\n"), "k", one("x")},
        ReadCase{"%General is", B("[%General]\nk=x\n"), "General/k", one("x")},
        ReadCase{"two @ for one", B("[A]\nk=@@x\n"), "A/k", one("@x")},
        ReadCase{"invalid is none", B("[A]\nk=@Invalid()\n"), "A/k", std::nullopt},
        // Spellings of objects: texts, never decoded.
        ReadCase{"variant", B("[A]\nk=@Variant(\\0\\0\\0\\x7f)\n"), "A/k", QStringList{QString::fromUtf8("@Variant(\0\0\0\x7f)", 14)},
                 false, true},
        ReadCase{"variant, long escape", B("[A]\nk=\\x00040Variant(x)\n"), "A/k", one("@Variant(x)"), false, true},
        ReadCase{"variant, octal", B("[A]\nk=\\100Variant(x)\n"), "A/k", one("@Variant(x)"), false, true},
        ReadCase{"variant, long octal", B("[A]\nk=\\0100Variant(x)\n"), "A/k", one("@Variant(x)"), false, true},
        ReadCase{"date and time", B("[A]\nk=@DateTime(x)\n"), "A/k", one("@DateTime(x)"), false, true},
        ReadCase{"bytes", B("[A]\nk=@ByteArray(None)\n"), "A/k", one("@ByteArray(None)"), false, true},
        ReadCase{"rectangle", B("[A]\nk=@Rect(1 2 3 4)\n"), "A/k", one("@Rect(1 2 3 4)"), false, true},
        ReadCase{"rectangle of three is a text", B("[A]\nk=@Rect(1 2 3)\n"), "A/k", one("@Rect(1 2 3)")},
        ReadCase{"unclosed is a text", B("[A]\nk=@Variant(x\n"), "A/k", one("@Variant(x")},
        ReadCase{"an object in a list", B("[A]\nk=a,@Size(1 2)\n"), "A/k", QStringList{"a", "@Size(1 2)"}, true, true},
        ReadCase{"@@ in a list", B("[A]\nk=@@a,b\n"), "A/k", QStringList{"@a", "b"}, true}),
    [](const testing::TestParamInfo<ReadCase> &info) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "CR LF" becomes
        // CR_LF. Two rows whose names differ only in punctuation would get the same name, which it
        // refuses.
        std::string n;
        // The cast matters for bytes above 127: where char is signed they would reach isalnum as
        // negative numbers, which is undefined.
        for (const char *p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// The @String( ) wrapper is taken off and three characters remain: a, NUL and b. The octal escape
// ends at b, which is no octal digit.
TEST(Reading, StringMarkerKeepsNul)
{
    const std::optional<IniValue> v = SettingsIni(B("[A]\nk=@String(a\\0b)\n")).Value("A/k");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Text(), QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

TEST(Reading, GroupWithoutBracketIsNamedByLine)
{
    EXPECT_EQ(SettingsIni(B("[A]\nk=1\n\n[B\nj=2\n")).UnclosedGroupLine(), 4);
    EXPECT_EQ(SettingsIni(B("[A]\nk=1\n")).UnclosedGroupLine(), 0);
}

// A list a hundred thousand deep behind a binary spelling (about 2 MB) is
// read as the text it is; nothing recurses into it.
// A stricter reader (a workspace) names the line of each key and of the
// first line that is no key at all; the settings keep such lines.
TEST(Reading, LinesOfKeysAndStrayLines)
{
    const SettingsIni ini(B("; note\n[A]\nk=1\n\nwords only\n[B]\nj=\"two\nlines\"\nk=3\n[A]\nk=4\n"));
    EXPECT_EQ(ini.Line(QStringLiteral("A/k")), 11); // its last definition
    EXPECT_EQ(ini.Line(QStringLiteral("B/j")), 7);
    EXPECT_EQ(ini.Line(QStringLiteral("B/k")), 9);
    EXPECT_EQ(ini.Line(QStringLiteral("B/none")), 0);
    EXPECT_EQ(ini.StrayLine(), 5);
    // Comments and blank lines are not stray.
    EXPECT_EQ(SettingsIni(B("[A]\nk=1\n; c\n\n")).StrayLine(), 0);
    // The byte order mark does not make the first line stray; x, with no equals sign, is the one
    // found.
    EXPECT_EQ(SettingsIni(B("\xef\xbb\xbfk=1\nx\n")).StrayLine(), 2);
}

TEST(Reading, DeepPayloadIsOneText)
{
    // The first spelling hides its @ behind an octal escape, so the form is recognised only after
    // decoding.
    for (const char *start : {"\\0100Variant(", "@DateTime(", "@Variant("}) {
        QByteArray deep = QByteArray("[View]\nShowTimeColumns=") + start;
        // Each round adds eight escapes that decode to eight characters, 800000 in all.
        for (int i = 0; i < 100000; ++i)
            deep += "\\0\\0\\0\\t\\0\\0\\0\\x1";
        deep += ")\n[Texts]\nCodePage=cp1250\n";
        const SettingsIni ini(deep);
        const std::optional<IniValue> v = ini.Value("View/ShowTimeColumns");
        ASSERT_TRUE(v);
        // The escape \0100 is five characters in the file and one in the text, hence the 4 taken
        // off. The 800001 is the payload and its closing bracket: for @Variant( the size is 9 +
        // 800001 = 800010.
        EXPECT_EQ(v->Text().size(), qsizetype(std::strlen(start)) - (start[0] == '\\' ? 4 : 0) + 800001) << start;
        // A key after the payload shows that reading went on correctly past its end.
        EXPECT_EQ(ini.Value("Texts/CodePage")->Text(), "cp1250");
    }
}

// Files as QSettings wrote (and reads) them: every value it finds, ours
// finds the same. No binary spellings here: QSettings would decode them.
TEST(Compatibility, FilesReadAsQSettingsReadsThem)
{
    const QByteArray files[] = {
        B("[ComPort]\nBaudRate=9600\nCustomBaudRate=250000\nDataBits=8\nFlowControl=None\nParity=None\n"
          "Port=/dev/serial/by-id/usb-FTDI_a,b-if00\nStopBits=1\n\n[View]\nShowTimeColumns=true\n"),
        B("[ComPort]\nPort=\"/dev/tty, odd\"\nParity = \" None \" \nStopBits=1 , 5\n;x=1\nDataBits=8;c\n"),
        B("[Texts]\nCodePage=iso-8859-2\nName=\\x17c\\xf3\\x142w\nQ=a\\\"b\\\\c\\td\n[A%20B]\nk%3D=v\n"),
        B("k=root\n[General]\nj=also root\n[%General]\nk=grouped\n[X]\nsub\\key=1\n"),
        B("[A]\r\nk=\"multi\r\nline\"\r\nm=cont\\\r\ninued\r\n"),
        B("[A]\nk=1\n[A]\nk=2\nj=@@at\nn=@Invalid()\ns=@String(str)\n"),
        B("\xef\xbb\xbf[A]\nk=\xc5\xbc\n"),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const QByteArray &bytes : files) {
        // QSettings objects on one path share what they have loaded, so each text gets a file name
        // of its own.
        const QString path = dir.filePath(QStringLiteral("f%1.ini").arg(++n));
        {
            // The scope closes the file, which puts the bytes on disk before QSettings opens it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const SettingsIni ours(bytes);
        QSettings qt(path, QSettings::IniFormat);
        const QStringList keys = qt.allKeys();
        const QStringList mine = ours.Keys();
        // Compared as sets, because the order of keys is not part of the promise. Equality works
        // both ways: neither reader may list a key the other does not.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(mine.begin(), mine.end())) << "file " << n;
        for (const QString &key : keys) {
            const QVariant v = qt.value(key);
            const std::optional<IniValue> mine = ours.Value(key);
            // QSettings gives an invalid variant for @Invalid(), and ours says the same by
            // returning no value.
            if (!v.isValid()) {
                EXPECT_FALSE(mine) << key.toStdString();
                continue;
            }
            ASSERT_TRUE(mine) << "file " << n << " key " << key.toStdString();
            // QSettings makes a string list of unquoted commas, so StopBits=1 , 5 must come out as
            // the parts 1 and 5 in ours too.
            if (v.typeId() == QMetaType::QStringList) {
                EXPECT_TRUE(mine->IsList) << key.toStdString();
                EXPECT_EQ(mine->Parts, v.toStringList()) << "file " << n << " key " << key.toStdString();
            } else {
                EXPECT_FALSE(mine->IsList) << key.toStdString();
                EXPECT_EQ(mine->Text(), v.toString()) << "file " << n << " key " << key.toStdString();
            }
        }
    }
}

// What we write is what QSettings writes for the same text, byte for byte,
// and each reads the other's.
TEST(Compatibility, TextsAreWrittenAsQSettingsWritesThem)
{
    // A digit straight after an escape is the hard case: \x1 followed by a plain 1f would read
    // back as \x11f, so the writer must escape such digits as well. The literal "\x01" "1f" is
    // split for the same reason, to keep the C++ compiler from joining them. The NUL before 0a
    // tests this for the short escape \0.
    const QString texts[] = {
        QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral(" lead"), QStringLiteral("trail "),
        QStringLiteral("a,b"), QStringLiteral("a;b"), QStringLiteral("a=b"), QStringLiteral("q\"uo\\te"),
        QStringLiteral("tab\tnew\nline\rcr"), QStringLiteral("@at"), QStringLiteral("@@two"),
        QStringLiteral("@Variant(x)"), QString::fromUtf8("\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x82\xac"),
        QStringLiteral("\x01" "1f") + QChar(0x7f), QString(QChar(0)) + QStringLiteral("0a"), QString(),
        QString::fromUtf8("\xf0\x9f\x98\x80"), QStringLiteral("1.5"), QStringLiteral("true"),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const QString &text : texts) {
        const QString path = dir.filePath(QStringLiteral("w%1.ini").arg(++n));
        {
            // QSettings writes its changes out when destroyed, so this scope must end before the
            // file is read.
            QSettings qt(path, QSettings::IniFormat);
            qt.setValue(QStringLiteral("ComPort/Port"), text);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray theirs = f.readAll();
        SettingsIni ours;
        ours.SetText(QStringLiteral("ComPort/Port"), text);
        EXPECT_EQ(ours.Bytes().toStdString(), theirs.toStdString()) << "text " << n;
        const std::optional<IniValue> back = SettingsIni(theirs).Value(QStringLiteral("ComPort/Port"));
        ASSERT_TRUE(back) << n;
        // Qt treats a null string and an empty one as equal, so the QString() row asks only for an
        // empty text back.
        EXPECT_EQ(back->Text(), text.isNull() ? QString() : text) << "text " << n;
    }
}

// Texts no QSettings file would hold as bytes still read back as written.
TEST(Writing, EveryTextReadsBack)
{
    // Half a surrogate pair, or a pair in the wrong order, has no UTF-8 form, and U+FEFF could be
    // taken for a byte order mark. The last text is a proper pair, which must survive too.
    const QString texts[] = {
        QString(QChar(0xD800)) + QStringLiteral("a"), QStringLiteral("a") + QChar(0xDC00),
        QString(QChar(0xDC00)) + QChar(0xD800), QString(QChar(0xFEFF)) + QStringLiteral("x"),
        QStringLiteral("\\") + QChar(0xFEFF), QString::fromUtf8("\xf0\x9f\x98\x80"),
    };
    for (const QString &text : texts) {
        SettingsIni ini(B("[A]\nk=1\n"));
        ini.SetText(QStringLiteral("A/k"), text);
        // Read by a new object from the bytes, so that the text really passes through the file's
        // form and not just through the editor's memory.
        const std::optional<IniValue> v = SettingsIni(ini.Bytes()).Value(QStringLiteral("A/k"));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Text(), text) << ini.Bytes().toStdString();
    }
}

struct EditCase {
    const char *name;
    QByteArray before;
    const char *key;
    std::optional<const char *> text; // none: remove
    QByteArray after;
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.name;
}

class Editing : public testing::TestWithParam<EditCase> {};

// Checks an edit twice: the bytes must match the row exactly, then both versions are read again
// and compared key by key.
TEST_P(Editing, ChangesOnlyItsLines)
{
    const EditCase &c = GetParam();
    SettingsIni ini(c.before);
    if (c.text)
        ini.SetText(QString::fromUtf8(c.key), QString::fromUtf8(*c.text));
    else
        ini.Remove(QString::fromUtf8(c.key));
    EXPECT_EQ(ini.Bytes().toStdString(), c.after.toStdString());
    // What was set reads back, and nothing else changed meaning.
    const SettingsIni before(c.before), again(ini.Bytes());
    // Both key lists are needed: the old one finds a key that was lost, the new one a key that
    // appeared by accident.
    for (const QString &key : before.Keys() + again.Keys()) {
        // When a row removes a key that was never there, neither list holds it and this branch
        // does not run; the comparison of bytes covers that row.
        if (key == QString::fromUtf8(c.key)) {
            if (c.text)
                EXPECT_EQ(again.Value(key)->Text(), QString::fromUtf8(*c.text));
            else
                EXPECT_FALSE(again.Value(key));
        } else {
            EXPECT_EQ(Show(again.Value(key)), Show(before.Value(key))) << key.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Editing,
    testing::Values(
        EditCase{"into an empty file", B(""), "ComPort/Port", "COM1", B("[ComPort]\nPort=COM1\n")},
        EditCase{"in place", B("; mine\n[ComPort]\nPort = COM1 ; my port\nX=@Variant(\\0)\n"), "ComPort/Port",
                 "/dev/tty, 1", B("; mine\n[ComPort]\nPort =\"/dev/tty, 1\"; my port\nX=@Variant(\\0)\n")},
        EditCase{"continued value replaced whole", B("[A]\nk=one\\\ntwo\nj=3\n"), "A/k", "x", B("[A]\nk=x\nj=3\n")},
        EditCase{"last of two definitions", B("[A]\nk=1\n[A]\nk=2\n"), "A/k", "3", B("[A]\nk=1\n[A]\nk=3\n")},
        EditCase{"added as last line of its group", B("[A]\nk=1\n\n; about B\n[B]\nj=2\n"), "A/n", "x",
                 B("[A]\nk=1\nn=x\n\n; about B\n[B]\nj=2\n")},
        EditCase{"added under a bare header", B("[A]\n[B]\nj=2\n"), "A/n", "x", B("[A]\nn=x\n[B]\nj=2\n")},
        EditCase{"added after a line without its break", B("[A]\nk=1"), "A/n", "x", B("[A]\nk=1\nn=x\n")},
        EditCase{"new group at the end", B("[A]\nk=1\n"), "View/ShowTimeColumns", "true",
                 B("[A]\nk=1\n\n[View]\nShowTimeColumns=true\n")},
        EditCase{"new group after a file without its last break", B("junk"), "A/k", "1", B("junk\n\n[A]\nk=1\n")},
        EditCase{"after a backslash that ends the file", B("[A]\nk=v\\"), "A/n", "x", B("[A]\nk=v\\\n\nn=x\n")},
        EditCase{"after a line break a backslash carries", B("[A]\nk=v\\\r"), "A/n", "x",
                 B("[A]\nk=v\\\r\n\nn=x\n")},
        EditCase{"new group after a backslash that ends the file", B("[A]\nk=v\\"), "B/n", "x",
                 B("[A]\nk=v\\\n\n\n[B]\nn=x\n")},
        EditCase{"line breaks as the file has them", B("[A]\r\nk=1\r\n"), "A/n", "x", B("[A]\r\nk=1\r\nn=x\r\n")},
        EditCase{"a value that needs escapes", B("[A]\n"), "A/k", "@a\tb", B("[A]\nk=@@a\\tb\n")},
        EditCase{"removed", B("[A]\n  k=1 ; gone too\nj=2\n"), "A/k", std::nullopt, B("[A]\nj=2\n")},
        EditCase{"every definition removed", B("[A]\nk=1\nj=2\n[A]\nk=3"), "A/k", std::nullopt, B("[A]\nj=2\n[A]\n")},
        EditCase{"removing what is not there", B("[A]\nj=2\n"), "A/k", std::nullopt, B("[A]\nj=2\n")},
        EditCase{"unknown lines kept", B("[A]\nnot a key\n\x01\x02\n#hash\nk=1\n"), "A/k", "2",
                 B("[A]\nnot a key\n\x01\x02\n#hash\nk=2\n")}),
    [](const testing::TestParamInfo<EditCase> &info) {
        // Names must differ within this table only, as these tests form the suite Cases/Editing.
        std::string n;
        for (const char *p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

} // namespace
