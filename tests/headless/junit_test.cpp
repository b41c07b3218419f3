// The JUnit report's own rules: texts XML cannot hold are replaced, never
// dropped or passed on; the report takes its name only when complete.
#include "quorbel/headless/junit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Appends each UTF-16 unit as given, with no check for pairing, so a test string can hold a NUL or
// half of a surrogate pair.
QString Units(std::initializer_list<char16_t> units)
{
    QString s;
    for (const char16_t u : units)
        s += QChar(u);
    return s;
}

TEST(XmlText, ReplacesWhatXmlCannotHold)
{
    // Each refused unit becomes one U+FFFD, so the length stays the same: a, 0x0, 0x1, 0x1F, b
    // comes out as a, three replacements, b. A valid surrogate pair passes through as its two
    // units.
    const QChar r = QChar::ReplacementCharacter;
    struct Case {
        const char *what;
        QString in, out;
    } cases[] = {
        {"plain text", QStringLiteral("send PING"), QStringLiteral("send PING")},
        {"tab, line feed, carriage return", QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\tb\nc\rd")},
        {"NUL and controls", Units({u'a', 0x0, 0x1, 0x1F, u'b'}), QString(u'a') + r + r + r + u'b'},
        {"DEL and C1 are allowed", Units({0x7F, 0x85}), Units({0x7F, 0x85})},
        {"a lone high surrogate", Units({u'x', 0xD800, u'y'}), QString(u'x') + r + u'y'},
        {"a lone low surrogate at the end", Units({u'x', 0xDC00}), QString(u'x') + r},
        {"a pair", Units({0xD83D, 0xDE00}), Units({0xD83D, 0xDE00})},
        {"noncharacters", Units({0xFFFE, 0xFFFF, 0xFFFD}), QString(r) + r + r},
    };
    for (const Case &c : cases)
        EXPECT_EQ(headless::XmlText(c.in), c.out) << c.what;
}

TEST(JUnitReport, ReplacesTheFileOnlyWhenComplete)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.xml"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the last run's report");
    old.close();
    {
        // The inner scope matters: the report is destroyed at its end without Finish, and only
        // then is the old file checked for its former bytes.
        headless::JUnitReport report(path, QStringLiteral("suite"));
        ASSERT_TRUE(report.Open().isEmpty());
        headless::JUnitCase c;
        c.name = QStringLiteral("1 send PING");
        ASSERT_TRUE(report.Add(c));
        // Never finished (the run ended some other way).
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the last run's report"));
    old.close();
    // Hidden files are listed too, so a temporary file left beside the report would fail the test
    // even if its name began with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report.xml")});

    headless::JUnitReport report(path, QStringLiteral("suite"));
    ASSERT_TRUE(report.Open().isEmpty());
    headless::JUnitCase failed;
    failed.kind = headless::JUnitCase::Kind::Failed;
    // The control 0x1 and the unpaired 0xD800 must each read back as U+FFFD, while the "2" and the
    // space stay.
    failed.name = Units({u'2', u' ', 0x1, 0xD800});
    failed.message = QStringLiteral("expected 7E, received 01");
    // The markup characters must be escaped to survive parsing, and the line feed must come back
    // as a line feed.
    failed.details = QStringLiteral("expected: 7E\nreceived: 01 <&>");
    ASSERT_TRUE(report.Add(failed));
    ASSERT_TRUE(report.Finish(0.5).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report.xml")});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&old);
    QString name, details;
    // A parse error also makes atEnd() true, so the loop ends on malformed XML and hasError()
    // below tells the two endings apart.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testcase"))
            name = xml.attributes().value(QLatin1String("name")).toString();
        // readElementText() works only from a start element and reads on to its end tag, hence the
        // check first.
        if (xml.isStartElement() && xml.name() == QLatin1String("failure"))
            details = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(name, Units({u'2', u' ', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(details, failed.details);
}

TEST(JUnitReport, RefusesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty why means that Open must give some reason, but its wording is not compared. The
    // missing parent folder is such a case.
    struct Case {
        QString path, why;
    } cases[] = {
        {dir.path(), QStringLiteral("it is a folder, not a file")},
        {QStringLiteral("/dev/null"), QStringLiteral("it is not a regular file")},
        {dir.filePath(QStringLiteral("missing/report.xml")), QString()},
    };
    for (const Case &c : cases) {
        headless::JUnitReport report(c.path, QStringLiteral("suite"));
        const QString why = report.Open();
        EXPECT_FALSE(why.isEmpty()) << c.path.toStdString();
        if (!c.why.isEmpty())
            EXPECT_EQ(why, c.why) << c.path.toStdString();
    }
}

} // namespace
