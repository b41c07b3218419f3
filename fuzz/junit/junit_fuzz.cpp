// Any bytes as the texts of a JUnit report (the suite's name, and per case
// its kind, name, message, details and a property) must give a file that
// an XML reader reads to its end without an error, with the counts of the
// cases written, every text as written (characters XML cannot hold
// replaced) and nothing left behind but the report. The first byte picks
// how the bytes become texts: UTF-8 (bad sequences included) or raw UTF-16
// units (lone surrogates, controls, U+FFFE).
#include "quorbel/headless/junit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

namespace {

QString Text(const std::string &bytes, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QString s;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        s += QChar(char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    return s;
}

// What a reader gives for text content: line ends made line feeds.
QString ReadBack(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    Check(folder.isValid());
    if (size == 0)
        return 0;
    const bool utf16 = data[0] & 1;
    std::vector<std::string> fields(1);
    for (std::size_t i = 1; i < size && fields.size() < 400; ++i) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back().push_back(char(data[i]));
    }
    const QString suite = Text(fields[0], utf16);
    std::vector<headless::JUnitCase> cases;
    for (std::size_t i = 1; i < fields.size(); i += 6) {
        headless::JUnitCase c;
        const auto field = [&](std::size_t k) { return i + k < fields.size() ? fields[i + k] : std::string(); };
        const std::string kind = field(0);
        c.kind = static_cast<headless::JUnitCase::Kind>(kind.empty() ? 0 : std::uint8_t(kind[0]) % 4);
        c.seconds = double(kind.size()) / 7.0;
        c.name = Text(field(1), utf16);
        c.message = Text(field(2), utf16);
        c.details = Text(field(3), utf16);
        if (!field(4).empty() || !field(5).empty())
            c.properties.push_back({Text(field(4), utf16), Text(field(5), utf16)});
        cases.push_back(std::move(c));
    }

    const QString path = folder.filePath(QStringLiteral("report.xml"));
    {
        headless::JUnitReport report(path, suite);
        Check(report.Open().isEmpty());
        for (const auto &c : cases)
            Check(report.Add(c));
        Check(report.Finish(1.5).isEmpty());
    }
    Check(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);

    QFile file(path);
    Check(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::size_t seen = 0, failures = 0, errors = 0, skipped = 0;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("testsuite") || xml.name() == QLatin1String("testsuites")) {
                Check(a.value(QLatin1String("name")) == headless::XmlText(suite));
                Check(a.value(QLatin1String("tests")).toULongLong() == cases.size());
            } else if (xml.name() == QLatin1String("testcase")) {
                Check(depth == 3 && seen < cases.size());
                const headless::JUnitCase &c = cases[seen++];
                Check(a.value(QLatin1String("name")) == headless::XmlText(c.name));
                Check(a.value(QLatin1String("classname")) == headless::XmlText(suite));
            } else if (xml.name() == QLatin1String("property")) {
                const headless::JUnitCase &c = cases[seen - 1];
                Check(c.properties.size() == 1);
                Check(a.value(QLatin1String("name")) == headless::XmlText(c.properties[0].name));
                Check(a.value(QLatin1String("value")) == headless::XmlText(c.properties[0].value));
            } else if (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")) {
                const headless::JUnitCase &c = cases[seen - 1];
                const bool failure = xml.name() == QLatin1String("failure");
                Check(c.kind == (failure ? headless::JUnitCase::Kind::Failed : headless::JUnitCase::Kind::Error));
                ++(failure ? failures : errors);
                Check(a.value(QLatin1String("message")) == headless::XmlText(c.message));
                const QString details = xml.readElementText();
                --depth;
                Check(details == ReadBack(headless::XmlText(c.details)));
            } else if (xml.name() == QLatin1String("skipped")) {
                Check(cases[seen - 1].kind == headless::JUnitCase::Kind::Skipped);
                ++skipped;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError())
        std::fprintf(stderr, "%s at %lld\n", qPrintable(xml.errorString()), xml.lineNumber());
    Check(!xml.hasError());
    Check(seen == cases.size());
    std::size_t want[4] = {};
    for (const auto &c : cases)
        ++want[int(c.kind)];
    Check(failures == want[1] && errors == want[2] && skipped == want[3]);
    return 0;
}
