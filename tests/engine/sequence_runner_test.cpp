// The sequence runner on the engine, against a pseudo-terminal device that
// answers each command (five bytes) as each case asks: every step kind's
// pass and fail, a repetition of an exact count, a port that is not open,
// and a stop in the middle. Qt Core only.
#include "engine/sequence_runner.h"
#include "quorbel/protocol/catalogue.h"
#include "answering_device.h"
#include "files.h"
#include "pty_device.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

using testsupport::Bytes;
using testsupport::FromHex;
using namespace std::chrono_literals;
using Kind = sequence::Step::Kind;
using engine::StepVerdict;

// Q_DECLARE_METATYPE specialises a template in the global namespace, so both lines have to stay
// outside any namespace, ahead of the anonymous one below.
Q_DECLARE_METATYPE(engine::StepResult)
Q_DECLARE_METATYPE(engine::RunOutcome)

namespace {

// How the device answers frame n (from 1): as it is (01 06 00 10 D6 25),
// corrupted, cut short, or not at all.
enum class Answer { Good, Corrupt, Cut, None };

// Without an expectation the answers list stays empty and the step is judged on the number of
// answers alone. One given expectation is added once, whatever the count.
sequence::Step SendStep(std::optional<sequence::AnswerExpectation> each = std::nullopt, int count = 1)
{
    sequence::Step s;
    s.kind = Kind::Send;
    s.name = "send PING";
    s.frame.code = 0x01;
    s.frame.address = 0xFF;
    s.expect.count = count;
    if (each)
        s.expect.answers.push_back(*each);
    // This bounds how long a missing answer can hold up a case, so the cases that expect silence
    // or a second answer stay short.
    s.timeoutMs = 300;
    return s;
}

// A criterion left out stays empty in the result, so a case names just what it wants judged:
// Expecting(A::CrcOk, 0x11) sets status and operation but no time limit.
sequence::AnswerExpectation Expecting(std::optional<sequence::AnswerKind> status, std::optional<std::uint8_t> op = {},
                                      std::optional<double> withinMs = {})
{
    sequence::AnswerExpectation e;
    e.status = status;
    e.operation = op;
    e.withinMs = withinMs;
    return e;
}

// Builds on SendStep so that the frame is the same one; what changes is the expectation, now
// silence for the given time.
sequence::Step NoAnswerStep(double ms)
{
    sequence::Step s = SendStep();
    s.expect.kind = sequence::Expect::Kind::NoAnswer;
    s.expect.noAnswerMs = ms;
    return s;
}

sequence::Step WaitStep(double ms)
{
    sequence::Step s;
    s.kind = Kind::Wait;
    s.name = "wait";
    s.waitMs = ms;
    return s;
}

// One row of the table that steps() works through. The verdicts line up with the steps by index,
// so a step that is not run would need its entry too.
struct Case {
    const char *name;
    std::vector<sequence::Step> steps;
    std::vector<Answer> answers; // per frame; beyond: Good
    std::vector<StepVerdict> verdicts;
    engine::RunOutcome outcome;
    const char *failureText = ""; // a part of the first failed step's message
};

} // namespace

class SequenceRunnerTest : public QObject {
    Q_OBJECT

    struct Run {
        std::vector<engine::StepResult> results;
        // Stays empty until Finished arrives, which is how a run that never ended is told from one
        // that ended badly.
        std::optional<engine::RunOutcome> outcome;
        QStringList progress;
    };

    // Runs the steps to their end on a runner of its own and returns what its signals reported.
    // The event loop turns while it waits, so the caller's device and console must outlive the
    // call. When the time runs out the outcome is left empty; callers then either check for it or
    // substitute a value that differs from the one they expect, so the test fails instead of
    // passing by chance.
    static Run RunOn(engine::Console &console, std::vector<sequence::Step> steps, int timeoutMs = 30000)
    {
        auto seq = std::make_shared<sequence::Sequence>();
        seq->steps = std::move(seq->steps);
        seq->steps = steps;
        // Gives operation 0x10, the one in the device's good answer, a name, so that a failure
        // message can read "received operation 0x10 (OP_TEMP)".
        seq->definitions.Operationcodes.push_back({"OP_TEMP", 0x10});
        engine::SequenceRunner runner(console);
        Run run;
        // The connections are made before Start, so a signal emitted from within Start itself is
        // recorded as well.
        QObject::connect(&runner, &engine::SequenceRunner::StepFinished, [&run](const engine::StepResult &r) {
            run.results.push_back(r);
        });
        QObject::connect(&runner, &engine::SequenceRunner::Progress, [&run](const QString &l) { run.progress << l; });
        QObject::connect(&runner, &engine::SequenceRunner::Finished, [&run](engine::RunOutcome o) { run.outcome = o; });
        runner.Start(seq);
        if (!QTest::qWaitFor([&run] { return run.outcome.has_value(); }, timeoutMs))
            qWarning("the run did not end");
        return run;
    }

    // Turns a list of answers into the device's callback. The list is captured by value because
    // the callback outlives this call.
    static testsupport::AnsweringDevice::OnFrame Answering(std::vector<Answer> answers)
    {
        return [answers](int frame, Bytes &answer) {
            // Frames count from 1 and the list from 0. With {Good, Corrupt}, frame 2 reads entry 1
            // and is corrupted, while frame 3 is past the end and is answered well.
            const Answer a = std::size_t(frame - 1) < answers.size() ? answers[std::size_t(frame - 1)] : Answer::Good;
            // Good changes nothing. Corrupt flips the last byte, 25 to DA, and keeps the length,
            // so the answer arrives whole but fails its check. Cut leaves 01 06 00, and None
            // empties the answer.
            if (a == Answer::Corrupt)
                answer.back() ^= 0xFF;
            else if (a == Answer::Cut)
                answer.resize(3);
            else if (a == Answer::None)
                answer.clear();
        };
    }

private slots:
    // Each row carries just an index, which steps() looks up in the same list, so the order of
    // that list must not change between the two calls.
    void steps_data()
    {
        QTest::addColumn<int>("index");
        const std::vector<Case> &cases = Cases();
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    // Plays one case on a fresh terminal, device and console, so rows or a late answer of one case
    // cannot reach the next.
    void steps()
    {
        QFETCH(int, index);
        const Case &c = Cases()[std::size_t(index)];
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 1ms, false, Answering(c.answers));
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        const Run run = RunOn(console, c.steps);
        // QVERIFY leaves the function on failure, which protects the dereference in the next line.
        QVERIFY(run.outcome);
        QCOMPARE(int(*run.outcome), int(c.outcome));
        // Has to come before the loop, which indexes the results by the number of expected
        // verdicts.
        QCOMPARE(run.results.size(), c.verdicts.size());
        QString failure;
        for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
            QCOMPARE(run.results[i].index, i);
            // The message is printed first because the comparison below ends the test when it
            // fails, and the reason would be lost with it.
            if (run.results[i].verdict != c.verdicts[i])
                qWarning() << "step" << i << run.results[i].message;
            QCOMPARE(int(run.results[i].verdict), int(c.verdicts[i]));
            // Keeps the message of the first failed step; later failures do not replace it.
            if (failure.isEmpty() && run.results[i].verdict == StepVerdict::Failed)
                failure = run.results[i].message;
        }
        QVERIFY2(failure.contains(QLatin1String(c.failureText)), qPrintable(failure));
        // One progress line per step and one for the run.
        QCOMPARE(run.progress.size(), qsizetype(c.verdicts.size() + 1));
        // A failed step must not close the port, so this holds for passing and failing cases
        // alike.
        QVERIFY(console.Port().Connected());
    }

    // Every send and answer of a run is the console's own: rows, log and
    // the record of sends, as a press of Send makes them.
    void sendsGoThroughTheConsole()
    {
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 1ms);
        QTemporaryDir dir;
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        const QString log = dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(console.StartCaptureLog(log).isEmpty());
        const Run run = RunOn(console, {SendStep(Expecting(sequence::AnswerKind::CrcOk)), SendStep()});
        // A run that did not end counts as PortError here, so it cannot be taken for a pass.
        QCOMPARE(int(run.outcome.value_or(engine::RunOutcome::PortError)), int(engine::RunOutcome::Passed));
        QCOMPARE(console.Rows().Size(), std::size_t(2));
        QCOMPARE(console.Sends().size(), std::size_t(2));
        // The answer to the first send fills row 0, so the second send's rows begin at 1.
        QCOMPARE(console.Sends()[1].firstRow, std::size_t(1));
        QVERIFY(run.results[0].responseMs.has_value());
        console.EndLineWork();
        const QStringList lines = testsupport::ReadLines(log);
        QCOMPARE(lines.size(), 5); // the header, two sends, two answers
        QVERIFY(lines[1].startsWith(QLatin1String("TX,")));
        // FF and 01 are the address and code set by SendStep, and the 5 before them is the length
        // of the frame in bytes.
        QVERIFY(lines[1].endsWith(QLatin1String(",5,FF 05 01 20 B7")));
        // The first answer is logged straight after the first send, ahead of the second one: a
        // step waits for its answer before the next step sends.
        QVERIFY(lines[2].startsWith(QLatin1String("RX,")));
    }

    // A repetition makes exactly its count of sends, whatever its period,
    // and gives "Auto repeat" back as it was.
    void repetitionOfACount()
    {
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 200us, true);
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        // Set up before the run so that it sees both changes of the setting.
        QSignalSpy autoRepeat(&console, &engine::Console::AutoRepeatChanged);
        // A repetition uses the same frame fields as a single send, so the step is made by
        // SendStep and then turned into a Repeat.
        sequence::Step repeat = SendStep();
        repeat.kind = Kind::Repeat;
        repeat.periodMs = 2;
        repeat.count = 50;
        repeat.limits.unanswered = 50; // a loaded machine may miss answers; the count is what is judged
        repeat.limits.crcFail = 50;
        repeat.limits.timeout = 50;
        repeat.limits.tooShort = 50;
        // The wait keeps the run going for 300 ms after the repetition, which gives a surplus send
        // time to show itself.
        const Run run = RunOn(console, {repeat, WaitStep(300)});
        QCOMPARE(int(run.outcome.value_or(engine::RunOutcome::PortError)), int(engine::RunOutcome::Passed));
        QVERIFY(run.results[0].figures.has_value());
        QCOMPARE(run.results[0].figures->sent, std::uint64_t(50));
        // The count is checked twice: first until the device has seen 50 frames, then again after
        // 100 ms, since a single check would pass at the 50th frame even if a 51st were on its
        // way.
        QTRY_COMPARE_WITH_TIMEOUT(device.Frames(), 50, 5000);
        QTest::qWait(100);
        QCOMPARE(device.Frames(), 50);
        QVERIFY(!console.Repeating());
        QVERIFY(!console.AutoRepeat());
        QCOMPARE(autoRepeat.size(), 2); // on for the run, off after it
    }

    // One corrupted answer among five must fail the step. The other limits are raised to 5, the
    // number of sends, so missing or late answers on a slow machine cannot be the cause; the CRC
    // FAIL limit keeps its default, which the message reports as 0.
    void repetitionLimits()
    {
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 200us, true, Answering({Answer::Good, Answer::Corrupt}));
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        sequence::Step repeat = SendStep();
        repeat.kind = Kind::Repeat;
        repeat.periodMs = 20;
        repeat.count = 5;
        repeat.limits.unanswered = 5;
        repeat.limits.timeout = 5;
        repeat.limits.tooShort = 5;
        const Run run = RunOn(console, {repeat});
        QCOMPARE(int(run.outcome.value_or(engine::RunOutcome::PortError)), int(engine::RunOutcome::Failed));
        QVERIFY2(run.results[0].message.contains(QLatin1String("at most 0 CRC FAIL")), qPrintable(run.results[0].message));
        // The figures line as the window shows it, its "±" whole.
        QVERIFY2(run.results[0].message.contains(QStringLiteral(" ms \u00B1")),
                 qPrintable(run.results[0].message));
    }

    // Without an open port the first send is a port error: the run ends
    // there, the rest is not run.
    void portNotOpen()
    {
        // OpenPort is not called here, so the console has a port name but no connection.
        engine::Console console;
        console.Port().Port = QStringLiteral("/nonexistent/port");
        const Run run = RunOn(console, {WaitStep(1), SendStep(), SendStep()});
        QCOMPARE(int(run.outcome.value_or(engine::RunOutcome::Passed)), int(engine::RunOutcome::PortError));
        // Steps after the error are still reported, as NotRun, so there are three results although
        // the run ended at the second step.
        QCOMPARE(run.results.size(), std::size_t(3));
        QCOMPARE(int(run.results[0].verdict), int(StepVerdict::Passed));
        QCOMPARE(int(run.results[1].verdict), int(StepVerdict::Error));
        QVERIFY(run.results[1].message.contains(QLatin1String("not open")));
        QCOMPARE(int(run.results[2].verdict), int(StepVerdict::NotRun));
    }

    // Stop in the middle: the step under way and the rest are not run, the
    // port stays open and the rows stay.
    void stopInTheMiddle()
    {
        // The runner is built here and not through RunOn, because the test needs to reach it while
        // it runs in order to stop it.
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 1ms);
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        auto seq = std::make_shared<sequence::Sequence>();
        // The 60 s wait is longer than the 20 s allowed below, so the run can end in time just by
        // being stopped.
        seq->steps = {SendStep(), WaitStep(60000), SendStep()};
        engine::SequenceRunner runner(console);
        std::vector<engine::StepResult> results;
        std::optional<engine::RunOutcome> outcome;
        connect(&runner, &engine::SequenceRunner::StepFinished, this,
                [&results](const engine::StepResult &r) { results.push_back(r); });
        // Index 1 is the wait. The stop is delayed by 50 ms so that it comes from the event loop
        // with the wait under way, not from inside the runner's own signal.
        connect(&runner, &engine::SequenceRunner::StepStarted, this, [&runner](std::size_t i) {
            if (i == 1)
                QTimer::singleShot(50, &runner, &engine::SequenceRunner::Stop);
        });
        connect(&runner, &engine::SequenceRunner::Finished, this, [&outcome](engine::RunOutcome o) { outcome = o; });
        runner.Start(seq);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QCOMPARE(int(*outcome), int(engine::RunOutcome::Interrupted));
        QCOMPARE(results.size(), std::size_t(3));
        QCOMPARE(int(results[0].verdict), int(StepVerdict::Passed));
        QCOMPARE(int(results[1].verdict), int(StepVerdict::NotRun));
        QCOMPARE(int(results[2].verdict), int(StepVerdict::NotRun));
        QVERIFY(console.Port().Connected());
        // The row comes from the answer to the first send; the third step never sent anything.
        QCOMPARE(console.Rows().Size(), std::size_t(1));
        QVERIFY(!runner.Running());
    }

    // A definition file loaded while a run cuts answers with its sequence's
    // checksum takes effect when the run ends, not before, and is not lost.
    void checksumChosenDuringARunFollowsIt()
    {
        testsupport::PtyDevice pty;
        testsupport::AnsweringDevice device(pty, 1ms);
        engine::Console console;
        console.Port().Port = QString::fromStdString(pty.SlavePath());
        console.OpenPort();
        // The lookup result is dereferenced directly, so both names must be in the catalogue.
        const protocol::Checksum &modbus = protocol::FindCatalogued("CRC-16/MODBUS")->checksum;
        const protocol::Checksum &crc8 = protocol::FindCatalogued("CRC-8/SMBUS")->checksum;
        auto seq = std::make_shared<sequence::Sequence>();
        seq->definitions.Checksum = modbus;
        // A long wait holds the run open without traffic until Stop is called.
        seq->steps = {WaitStep(60000)};
        engine::SequenceRunner runner(console);
        std::optional<engine::RunOutcome> outcome;
        connect(&runner, &engine::SequenceRunner::Finished, this, [&outcome](engine::RunOutcome o) { outcome = o; });
        // With no run under way, the choice reaches the console at once.
        runner.UseChecksum(crc8);
        QCOMPARE(console.Envelope().checksum.name, crc8.name);
        runner.Start(seq);
        // No event loop has turned since Start, so the sequence's checksum must be in place by the
        // time Start returns.
        QCOMPARE(console.Envelope().checksum.name, modbus.name);
        // Chosen during the run, so it is held back: the console keeps the sequence's checksum in
        // the next check and takes this one once the run has finished.
        runner.UseChecksum(protocol::kDefaultChecksum);
        QCOMPARE(console.Envelope().checksum.name, modbus.name);
        runner.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QCOMPARE(console.Envelope().checksum.name, protocol::kDefaultChecksum.name);
    }

private:
    // The list is built on the first call and kept, so steps_data() and steps() share one list and
    // the references into it stay valid.
    static const std::vector<Case> &Cases()
    {
        using A = sequence::AnswerKind;
        static const std::vector<Case> cases = [] {
            std::vector<Case> v;
            v.push_back({"answer as expected", {SendStep(Expecting(A::CrcOk, 0x10, 2000))}, {},
                         {StepVerdict::Passed}, engine::RunOutcome::Passed});
            // A failed expectation does not end the run: the second send still goes out and
            // passes, yet the outcome as a whole is Failed.
            v.push_back({"wrong operation code", {SendStep(Expecting(A::CrcOk, 0x11)), SendStep()}, {},
                         {StepVerdict::Failed, StepVerdict::Passed}, engine::RunOutcome::Failed,
                         "expected operation 0x11, received operation 0x10 (OP_TEMP)"});
            // The same corrupted answer is used in this case and the next; the expected status
            // alone decides between pass and fail.
            v.push_back({"corrupted answer expected", {SendStep(Expecting(A::CrcFail))}, {Answer::Corrupt},
                         {StepVerdict::Passed}, engine::RunOutcome::Passed});
            v.push_back({"corrupted answer not expected", {SendStep(Expecting(A::CrcOk))}, {Answer::Corrupt},
                         {StepVerdict::Failed}, engine::RunOutcome::Failed, "expected status CRC OK, received status CRC FAIL"});
            v.push_back({"cut answer is a Timeout row", {SendStep(Expecting(A::Timeout))}, {Answer::Cut},
                         {StepVerdict::Passed}, engine::RunOutcome::Passed});
            // Just the first frame goes unanswered. The second send checks that a step which ended
            // in silence leaves the next one unharmed.
            v.push_back({"no answer expected, none came", {NoAnswerStep(150), SendStep()}, {Answer::None},
                         {StepVerdict::Passed, StepVerdict::Passed}, engine::RunOutcome::Passed});
            // The device answers well inside the 2000 ms window, so the step fails on the answer
            // and not on the time running out.
            v.push_back({"no answer expected, one came", {NoAnswerStep(2000)}, {},
                         {StepVerdict::Failed}, engine::RunOutcome::Failed, "expected no answer within 2000.000 ms"});
            v.push_back({"an answer expected, none came", {SendStep(), SendStep()}, {Answer::None},
                         {StepVerdict::Failed, StepVerdict::Passed}, engine::RunOutcome::Failed,
                         "expected 1 answer, received no answer"});
            // The device gives one answer per frame, so the second never comes and the step has to
            // run into its timeout.
            v.push_back({"two answers expected, one came", {SendStep(std::nullopt, 2)}, {},
                         {StepVerdict::Failed}, engine::RunOutcome::Failed, "expected 2 answers"});
            // Shared by two cases: after a send there is an answer to capture, while after a wait
            // there is none and the step fails.
            sequence::Step capture;
            capture.kind = Kind::Capture;
            capture.name = "capture";
            capture.captureName = "x";
            v.push_back({"capture after an answer", {SendStep(), capture}, {},
                         {StepVerdict::Passed, StepVerdict::Passed}, engine::RunOutcome::Passed});
            v.push_back({"capture without an answer", {WaitStep(1), capture}, {},
                         {StepVerdict::Passed, StepVerdict::Failed}, engine::RunOutcome::Failed, "no answer to capture"});
            // The raw text spells out the whole frame, the same five bytes that SendStep's fields
            // produce in the log test, so the device answers it as usual.
            sequence::Step raw = SendStep(Expecting(A::CrcOk));
            raw.frame.isRaw = true;
            raw.frame.raw = "FF 05 01 20 B7";
            v.push_back({"raw frame", {raw}, {}, {StepVerdict::Passed}, engine::RunOutcome::Passed});
            return v;
        }();
        return cases;
    }
};

// Creates a QCoreApplication, whose event loop the timers and waits above need, without requiring
// Qt Gui or a display.
QTEST_GUILESS_MAIN(SequenceRunnerTest)
#include "sequence_runner_test.moc"
