/*
 * Takes one test sequence from its file to an exit code. Run reads the sequence, opens the report,
 * sets up and opens the port, and then lets the event loop drive the SequenceRunner. Each result
 * the runner signals goes to Report::Add, which has CaseOf turn it into a JUnit case and writes it
 * at once. The order counts: the port's settings are final before OpenPort, the signals are
 * connected before the runner starts, and the report is finished after the line work has ended.
 */
#include "quorbel/headless/headless_run.h"

#include "engine/console.h"
#include "engine/sequence_runner.h"
#include "platform/command_line.h"
#include "platform/end_signals.h"
#include "platform/settings_store.h"
#include "quorbel/codepage/codepage.h"
#include "quorbel/headless/junit.h"
#include "quorbel/sequence/reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace headless {

namespace {

// The sequence reader keeps the definition file's records, not its bytes:
// its field texts are shown as UTF-8 when they all are, as the window
// decides for a whole file.
codepage::TextEncoding FieldTextEncoding(const fields::FieldTable &table)
{
    // One text that is not UTF-8 turns all of them to the code page: a unit of the bytes B0 43 is
    // enough. Plain ASCII passes as UTF-8 and decides nothing.
    bool utf8 = true;
    for (const auto *sets : {&table.commands, &table.answers})
        for (const fields::FieldSet &set : *sets)
            for (const fields::Field &field : set.fields) {
                utf8 = utf8 && codepage::IsUtf8(field.name) && codepage::IsUtf8(field.unit);
                for (const fields::Label &label : field.labels)
                    utf8 = utf8 && codepage::IsUtf8(label.name);
            }
    return {utf8, codepage::DefaultCodePage};
}

void PrintLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void Say(const QString &message)
{
    PrintLine(QStringLiteral("quorbel run: ") + message);
}

// The definition file's names are bytes of its own encoding: UTF-8 when
// all of them are, else the code page the window reads single-byte texts in.
codepage::TextEncoding NameEncoding(const sequence::Sequence &s)
{
    bool utf8 = true;
    for (const auto &c : s.definitions.Commands)
        utf8 = utf8 && codepage::IsUtf8(c.Name);
    for (const auto &op : s.definitions.Operationcodes)
        utf8 = utf8 && codepage::IsUtf8(op.Name);
    for (const auto &step : s.steps)
        utf8 = utf8 && codepage::IsUtf8(step.name) && codepage::IsUtf8(step.description);
    codepage::TextEncoding encoding;
    encoding.utf8 = utf8;
    // A null name, or one CodePageNamed does not know, leaves codePage at the default of
    // TextEncoding.
    const QString page = platform::LoadTextCodePageName(QString::fromLatin1(SettingsKey));
    if (!page.isNull())
        if (const auto known = codepage::CodePageNamed(page.toStdString()))
            encoding.codePage = *known;
    return encoding;
}

QString Shown(const std::string &bytes, codepage::TextEncoding encoding)
{
    return QString::fromStdString(codepage::ShownText(bytes, encoding));
}

QString Ms(double ms)
{
    return QString::number(ms, 'f', 3);
}

// The verdict is mapped to the case's kind first, since the message and the details depend on it.
// NotRunCase comes through here too, so steps without a result get the same numbering.
JUnitCase CaseOf(const engine::StepResult &r, const sequence::Step &step, std::size_t steps,
                 codepage::TextEncoding encoding)
{
    JUnitCase c;
    // Numbered so that viewers that sort by name keep the run's order, and
    // two steps of the same name stay two cases.
    const int width = int(QString::number(steps).size());
    // Counted from 1 and padded to the width of the step count: with 120 steps, index 4 becomes
    // "005" and the name. Without the zeros a viewer would sort 10 before 2.
    c.name = QStringLiteral("%1 %2").arg(r.index + 1, width, 10, QLatin1Char('0')).arg(Shown(step.name, encoding));
    c.seconds = r.seconds;
    switch (r.verdict) {
    case engine::StepVerdict::Passed:
        c.kind = JUnitCase::Kind::Passed;
        break;
    case engine::StepVerdict::Failed:
        c.kind = JUnitCase::Kind::Failed;
        break;
    case engine::StepVerdict::Error:
    case engine::StepVerdict::Running:
        c.kind = JUnitCase::Kind::Error;
        break;
    case engine::StepVerdict::NotRun:
        c.kind = JUnitCase::Kind::Skipped;
        break;
    }
    if (c.kind == JUnitCase::Kind::Failed || c.kind == JUnitCase::Kind::Error) {
        c.message = r.message;
        // The step's own message wins. Without one it is made from expected and received, or is
        // just "step failed" when nothing was expected.
        if (c.message.isEmpty())
            c.message = r.expected.isEmpty() ? QStringLiteral("step failed")
                                             : QStringLiteral("expected %1, received %2").arg(r.expected, r.received);
        // Expected against received, one a line, where the step names them.
        c.details = r.expected.isEmpty() && r.received.isEmpty()
                        ? c.message
                        : QStringLiteral("expected: %1\nreceived: %2").arg(r.expected, r.received);
    } else if (c.kind == JUnitCase::Kind::Skipped) {
        c.message = QStringLiteral("not run");
    }
    const auto property = [&c](const char *name, const QString &value) {
        c.properties.push_back({QString::fromLatin1(name), value});
    };
    if (!step.description.empty())
        property("description", Shown(step.description, encoding));
    // A step with figures gets its answer count from them below; without this exclusion "answers"
    // could be written twice. Steps that did not run get none, as a zero would look like a silent
    // device.
    if (r.verdict != engine::StepVerdict::NotRun &&
        (step.kind == sequence::Step::Kind::Send || step.kind == sequence::Step::Kind::Repeat) && !r.figures) {
        property("answers", QString::number(r.answers));
        if (r.responseMs)
            property("response-ms", Ms(*r.responseMs));
    }
    if (const auto &f = r.figures) {
        property("sent", QString::number(f->sent));
        property("answers", QString::number(f->Answered()));
        property("crc-fail", QString::number(f->answers[int(transmit::AnswerKind::CrcFail)]));
        property("timeout", QString::number(f->answers[int(transmit::AnswerKind::Timeout)]));
        property("too-short", QString::number(f->Short()));
        property("unanswered", QString::number(f->noAnswer));
        // Times are given only when at least one answer was timed. The figures are in
        // microseconds: 1500 becomes "1.500".
        if (f->timed > 0) {
            property("response-mean-ms", Ms(f->responseMeanUs / 1000.0));
            property("response-p99-ms", Ms(f->responseP99Us / 1000.0));
            property("response-max-ms", Ms(f->responseMaxUs / 1000.0));
        }
        if (f->intervals > 0) {
            property("period-ms", Ms(double(f->setPeriodUs) / 1000.0));
            property("period-mean-ms", Ms(f->periodMeanUs / 1000.0));
        }
    }
    return c;
}

// Only the index is set: the case comes out as skipped as long as a fresh StepResult has the
// verdict NotRun. Another default there would turn these steps into passes or errors.
JUnitCase NotRunCase(std::size_t index, const sequence::Sequence &s, codepage::TextEncoding encoding)
{
    engine::StepResult r;
    r.index = index;
    return CaseOf(r, s.steps[index], s.steps.size(), encoding);
}

int ExitCodeOf(engine::RunOutcome outcome)
{
    switch (outcome) {
    case engine::RunOutcome::Passed:
        return ExitPassed;
    case engine::RunOutcome::Failed:
        return ExitFailed;
    case engine::RunOutcome::Interrupted:
        return ExitInterrupted;
    case engine::RunOutcome::PortError:
        return ExitInternal;
    case engine::RunOutcome::NoSteps:
        return ExitNoSteps;
    }
    return ExitInternal;
}

// The run's one owner of the report: cases in step order, the steps that
// never finished as skipped ones at the end.
class Report {
public:
    // Keeps a reference to the sequence, which must outlive the report. The clock starts here, so
    // the total time includes the opening of the port. The suite is named after the sequence file
    // without its last suffix: "a.b.yaml" gives "a.b".
    Report(const RunOptions &o, const sequence::Sequence &s, codepage::TextEncoding encoding)
        : sequence_(s), encoding_(encoding)
    {
        if (!o.junit.isEmpty())
            junit_ = std::make_unique<JUnitReport>(o.junit, QFileInfo(o.file).completeBaseName());
        clock_.start();
    }
    QString Open() { return junit_ ? junit_->Open() : QString(); }
    void Add(const engine::StepResult &r)
    {
        if (r.index < next_ || r.index >= sequence_.steps.size())
            return; // reported already, or no step of this sequence
        // Steps the runner passed over are written first, to keep the step order: with next_ at 2
        // and a result for index 4, cases 2 and 3 go out as not run, then 4, and next_ becomes 5.
        while (next_ < r.index)
            Write(NotRunCase(next_++, sequence_, encoding_));
        Write(CaseOf(r, sequence_.steps[r.index], sequence_.steps.size(), encoding_));
        ++next_;
        switch (r.verdict) {
        case engine::StepVerdict::Passed:
            ++passed_;
            break;
        case engine::StepVerdict::Failed:
            ++failed_;
            break;
        case engine::StepVerdict::NotRun:
            break;
        // Error and Running: a step without a final verdict counts as an error, as in CaseOf.
        default:
            ++errors_;
            break;
        }
    }
    // Empty when written (or none asked for), else why not.
    QString Finish()
    {
        while (next_ < sequence_.steps.size())
            Write(NotRunCase(next_++, sequence_, encoding_));
        const double seconds = double(clock_.nsecsElapsed()) / 1e9;
        const std::size_t total = sequence_.steps.size();
        // Printed whether or not a report was asked for. The steps not run are what is left: of 10
        // steps with 6 passed, 1 failed and 1 error, 2 were not run.
        Say(QStringLiteral("%1 steps: %2 passed, %3 failed, %4 errors, %5 not run (%6 s)")
                .arg(total)
                .arg(passed_)
                .arg(failed_)
                .arg(errors_)
                .arg(total - passed_ - failed_ - errors_)
                .arg(QString::number(seconds, 'f', 1)));
        if (!junit_)
            return {};
        // After a failed write the report is not finished, so a file that lacks cases never gets
        // the target's name.
        if (!writeFailed_.isEmpty())
            return writeFailed_;
        return junit_->Finish(seconds);
    }

private:
    void Write(const JUnitCase &c)
    {
        // The first failure stops further writing and is kept for Finish. The run itself goes on,
        // since the steps and their counts do not depend on the report.
        if (junit_ && writeFailed_.isEmpty() && !junit_->Add(c))
            writeFailed_ = junit_->Error();
    }

    const sequence::Sequence &sequence_;
    codepage::TextEncoding encoding_;
    std::unique_ptr<JUnitReport> junit_;
    QElapsedTimer clock_;
    std::size_t next_ = 0;
    std::size_t passed_ = 0, failed_ = 0, errors_ = 0;
    QString writeFailed_;
};

} // namespace

int Run(const RunOptions &o, int &argc, char **argv)
{
    // Core only: nothing here may need a display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorbel"));

    sequence::ReadResult read = sequence::ReadSequenceFile(QFile::encodeName(o.file).toStdString());
    if (!read.sequence) {
        PrintLine(QString::fromLocal8Bit(read.error.Text()));
        return ExitUsage;
    }
    const auto sequence = std::make_shared<const sequence::Sequence>(std::move(*read.sequence));
    const codepage::TextEncoding encoding = NameEncoding(*sequence);
    // Lines of the definition file it could not use: warned, not fatal.
    for (const std::string &warning : sequence::DefinitionWarnings(*sequence))
        PrintLine(QString::fromLocal8Bit(warning));

    // Files are checked before the device sees anything.
    Report report(o, *sequence, encoding);
    if (const QString why = report.Open(); !why.isEmpty()) {
        Say(QStringLiteral("%1: cannot be written: %2").arg(o.junit, why));
        return ExitUsage;
    }
    if (!o.log.isEmpty())
        if (const QString why = platform::AppendableFileProblem(o.log); !why.isEmpty()) {
            Say(QStringLiteral("%1: cannot be logged to: %2").arg(o.log, why));
            return ExitUsage;
        }
    // Without steps the port is never opened, but a report with no cases is still written, so that
    // a CI job finds the file it asked for.
    if (sequence->steps.empty()) {
        if (const QString why = report.Finish(); !why.isEmpty())
            Say(QStringLiteral("%1: not written: %2").arg(o.junit, why));
        return ExitNoSteps;
    }

    engine::Console console;
    // The window's stored port, or the defaults when it never ran; what
    // this run names is not stored, and nothing is asked.
    const QString key = QString::fromLatin1(SettingsKey);
    const bool stored = platform::SettingsKeyExists(key);
    try {
        if (stored)
            console.Port().LoadSettings(key);
    } catch (const serial::EComPort &e) {
        Say(QString::fromLocal8Bit(e.what()));
        return ExitInternal;
    }
    // Set after LoadSettings, so that the options win over the stored values. An empty port or a
    // rate of 0 means not given and leaves what was loaded.
    if (!o.port.isEmpty())
        console.Port().Port = o.port;
    if (o.baud > 0)
        serial::SetBaudRate(console.Port(), o.baud);
    // Never the built-in default port that nobody chose: a device there
    // might be anything.
    if ((!stored && o.port.isEmpty()) || console.Port().Port.isEmpty()) {
        Say(QStringLiteral("no serial port: name one with --port PATH, or choose one in the window's Setup > COM"));
        return ExitInternal;
    }
    try {
        console.OpenPort();
    } catch (const serial::EComPort &e) {
        Say(QString::fromLocal8Bit(e.what())); // names the port
        return ExitInternal;
    }
    // Only a warning: the port stays open and the run goes on.
    if (const QString refusal = console.Port().Rs485Refusal(); !refusal.isEmpty())
        Say(refusal);

    std::vector<receive::OperationCodeName> codes;
    std::vector<std::string> names;
    names.reserve(sequence->definitions.Operationcodes.size());
    // All the names are made before codes is filled, so names neither grows nor moves its strings
    // while the entries are built from them.
    for (const auto &op : sequence->definitions.Operationcodes)
        names.push_back(codepage::ShownText(op.Name, encoding));
    for (std::size_t i = 0; i < names.size(); ++i)
        codes.push_back({sequence->definitions.Operationcodes[i].Code, names[i]});
    console.SetOperationCodes(codes);
    console.SetChecksum(sequence->definitions.Checksum.value_or(protocol::kDefaultChecksum));
    console.SetFields(fields::ShownTexts(sequence->definitions.Fields, FieldTextEncoding(sequence->definitions.Fields)));
    // A long run keeps only the rows of the step under way.
    console.SetDeleteAutomatically(true);

    // Set by faults that do not stop the steps but must not end in a passing exit code.
    bool faulted = false;
    // Only prints the reason; the exit code for a failed port comes from the runner's outcome.
    QObject::connect(&console, &engine::Console::PortFailed, &app,
                     [](const serial::EComPort &e, engine::PortFailure) { Say(QString::fromLocal8Bit(e.what())); });
    QObject::connect(&console, &engine::Console::CaptureLogFailed, &app, [&](const QString &why) {
        Say(QStringLiteral("%1: logging stopped: %2").arg(o.log, why));
        faulted = true;
    });
    if (!o.log.isEmpty())
        if (const QString why = console.StartCaptureLog(o.log); !why.isEmpty()) {
            Say(QStringLiteral("%1: cannot be logged to: %2").arg(o.log, why));
            console.EndLineWork();
            return ExitUsage;
        }

    engine::SequenceRunner runner(console);
    std::optional<engine::RunOutcome> outcome;
    QObject::connect(&runner, &engine::SequenceRunner::Progress, &app, &PrintLine);
    QObject::connect(&runner, &engine::SequenceRunner::StepFinished, &app,
                     [&](const engine::StepResult &r) { report.Add(r); });
    QObject::connect(&runner, &engine::SequenceRunner::Finished, &app, [&](engine::RunOutcome out) {
        outcome = out;
        // Queued, because a quit called before exec() has no effect: should Finished come while
        // Start is still running, the request waits until the loop takes it up.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // The first signal ends the run after the step under way; a second one
    // does not wait for it.
    int endSignals = 0;
    platform::HandleEndSignals(&app, [&](int) {
        if (++endSignals == 1) {
            Say(QStringLiteral("interrupted: stopping after the step under way"));
            runner.Stop();
        } else {
            // Leaves the loop without waiting for the step; a runner still at work is stopped
            // after exec(), and if no outcome has come by then the exit code is ExitInterrupted.
            QCoreApplication::quit();
        }
    });
    runner.Start(sequence);
    app.exec();
    if (runner.Running())
        runner.Stop();
    // The log gets the last answers before it closes.
    console.EndLineWork();

    int code = outcome ? ExitCodeOf(*outcome) : ExitInterrupted;
    if (const QString why = report.Finish(); !why.isEmpty()) {
        Say(QStringLiteral("%1: not written: %2").arg(o.junit, why));
        faulted = true;
    }
    // An interruption keeps its code, since the run was cut short from outside. Otherwise a fault
    // outranks the verdict: when all steps passed but the log stopped, 0 becomes 3.
    if (faulted && code != ExitInterrupted)
        code = ExitInternal;
    return code;
}

} // namespace headless
