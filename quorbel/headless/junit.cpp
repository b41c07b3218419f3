/*
 * Builds the report in two stages. Open makes sure of both the target and the scratch file; Add
 * turns each case into an XML fragment, counts it and appends it to the scratch file; Finish
 * writes the head with the totals, copies the fragments behind it and closes the outer elements by
 * hand. A failure is kept in error_, and the target gets its name only from a Finish that got
 * through every step.
 */
#include "quorbel/headless/junit.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QXmlStreamWriter>

namespace headless {

namespace {

QString Seconds(double s)
{
    return QString::number(s > 0 ? s : 0.0, 'f', 3);
}

} // namespace

QString XmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // A proper pair is one character beyond U+FFFF and is kept whole; testing its halves alone
        // would replace both.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        // The ranges leave out D800 to DFFF, so a half that comes here without its partner is
        // replaced. One unit in gives one unit out, so the length never changes.
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD);
        out += allowed ? QChar(c) : QChar(QChar::ReplacementCharacter);
    }
    return out;
}

JUnitReport::JUnitReport(const QString &path, const QString &suite)
    : path_(path), suite_(XmlText(suite)),
      cases_(QDir::tempPath() + QStringLiteral("/quorbel-junit-XXXXXX.xml"))
{
}

JUnitReport::~JUnitReport() = default;

QString JUnitReport::Open()
{
    file_ = std::make_unique<platform::ReplaceFile>(path_);
    if (const QString why = file_->Open(); !why.isEmpty())
        return error_ = why;
    if (!cases_.open())
        return error_ = QStringLiteral("no scratch file in %1: %2").arg(QDir::tempPath(), cases_.errorString());
    // Universal time without a zone, as the report schema writes it.
    timestamp_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return {};
}

bool JUnitReport::Add(const JUnitCase &c)
{
    ++tests_;
    QByteArray bytes;
    {
        QXmlStreamWriter xml(&bytes);
        xml.setAutoFormatting(true);
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), XmlText(c.name));
        xml.writeAttribute(QStringLiteral("classname"), suite_);
        xml.writeAttribute(QStringLiteral("time"), Seconds(c.seconds));
        if (!c.properties.empty()) {
            xml.writeStartElement(QStringLiteral("properties"));
            for (const JUnitProperty &p : c.properties) {
                xml.writeStartElement(QStringLiteral("property"));
                xml.writeAttribute(QStringLiteral("name"), XmlText(p.name));
                xml.writeAttribute(QStringLiteral("value"), XmlText(p.value));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        switch (c.kind) {
        case JUnitCase::Kind::Passed:
            break;
        case JUnitCase::Kind::Failed:
        case JUnitCase::Kind::Error:
            ++(c.kind == JUnitCase::Kind::Failed ? failures_ : errors_);
            xml.writeStartElement(c.kind == JUnitCase::Kind::Failed ? QStringLiteral("failure")
                                                                    : QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), XmlText(c.message));
            if (!c.details.isEmpty())
                xml.writeCharacters(XmlText(c.details));
            xml.writeEndElement();
            break;
        case JUnitCase::Kind::Skipped:
            ++skipped_;
            // An empty element's tag stays open for attributes, so the message can still be added
            // after it.
            xml.writeEmptyElement(QStringLiteral("skipped"));
            if (!c.message.isEmpty())
                xml.writeAttribute(QStringLiteral("message"), XmlText(c.message));
            break;
        }
        xml.writeEndElement();
    }
    // The writer opens a fragment with a line end of its own.
    while (bytes.startsWith('\n'))
        bytes.remove(0, 1);
    bytes += '\n';
    // Never opened, or closed by an earlier failure: the case is refused and error_ keeps the
    // reason it had.
    if (!cases_.isOpen())
        return false;
    if (cases_.write(bytes) != bytes.size()) {
        error_ = cases_.errorString();
        // Closing makes every later Add and Finish fail, so a report with a gap in it is never
        // completed.
        cases_.close();
        return false;
    }
    return true;
}

QString JUnitReport::Finish(double seconds)
{
    if (!file_ || !cases_.isOpen())
        return error_.isEmpty() ? QStringLiteral("the report is not open") : error_;
    // Errors of buffered writes may show only at the flush. The seek goes back to the first case
    // for the copying below.
    if (!cases_.flush() || !cases_.seek(0))
        return error_ = cases_.errorString();

    // The head names the counts, known only now; the cases follow as they
    // were written.
    const auto counts = [&](QXmlStreamWriter &xml) {
        xml.writeAttribute(QStringLiteral("name"), suite_);
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests_));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failures_));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(errors_));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped_));
        xml.writeAttribute(QStringLiteral("time"), Seconds(seconds));
    };
    QByteArray head;
    {
        QXmlStreamWriter xml(&head);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("testsuites"));
        // The same figures stand in both elements, as the report holds a single suite.
        counts(xml);
        xml.writeStartElement(QStringLiteral("testsuite"));
        counts(xml);
        xml.writeAttribute(QStringLiteral("timestamp"), timestamp_);
        // The writer closes a start tag only when something follows it.
        xml.writeCharacters(QString());
    }
    head += '\n';
    if (!file_->Write(head.constData(), head.size()))
        return error_ = file_->Error();
    QByteArray chunk;
    for (;;) {
        // One MiB at a time, so that a long run's report is never whole in memory.
        chunk = cases_.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (!file_->Write(chunk.constData(), chunk.size()))
            return error_ = file_->Error();
    }
    // An empty read means the end or an error; only error() tells which.
    if (cases_.error() != QFileDevice::NoError)
        return error_ = cases_.errorString();
    static const char tail[] = "</testsuite>\n</testsuites>\n";
    // Without the literal's closing zero byte: the array has 28 bytes, 27 are written.
    if (!file_->Write(tail, qint64(sizeof tail - 1)))
        return error_ = file_->Error();
    if (const QString why = file_->Commit(); !why.isEmpty())
        return error_ = why;
    // With the scratch file closed, a second Finish is refused.
    cases_.close();
    return {};
}

} // namespace headless
