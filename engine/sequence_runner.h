#pragma once
// Runs a test sequence on a console engine, step by step: each send goes
// through the engine's one send procedure (so the rows, the capture log, the
// monitor and the figures see it as a press of Send would), each answer is
// judged on the port's stamps. Faces (the Sequence window, the headless
// runner, tests) start and stop it and show what it reports.

#include "engine/console.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/sequence.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace engine {

enum class StepVerdict { NotRun, Running, Passed, Failed, Error };

struct StepResult {
    std::size_t index = 0;
    StepVerdict verdict = StepVerdict::NotRun;
    // Failed: what was expected against what came; Error: the fault.
    QString message;
    QString expected;
    QString received;
    double seconds = 0; // from the step's start to its verdict
    // The first answer's response time (ms), when one came.
    std::optional<double> responseMs;
    int answers = 0; // rows that answered the step's send
    // Repeat steps: the run's figures.
    std::optional<transmit::RepeatFigures> figures;
};

enum class RunOutcome {
    Passed,      // every step passed
    Failed,      // a step failed
    Interrupted, // Stop before the end
    PortError,   // the port failed (or was not open); later steps not run
    NoSteps,     // nothing to run
};

class SequenceRunner : public QObject {
    Q_OBJECT
public:
    explicit SequenceRunner(Console &console, QObject *parent = nullptr);
    ~SequenceRunner() override;

    // Starts the sequence from its first step (after the current event
    // turn). TxFrame is never touched; "Auto repeat" and the port's hand-over,
    // which the run changes, are given back when it ends.
    void Start(std::shared_ptr<const sequence::Sequence> sequence);
    // Ends the run at once: the step under way and the rest are not run
    // (a repetition under way is stopped); the port stays open, the rows stay.
    void Stop();
    bool Running() const { return running_; }
    // The checksum of the faces' own definition file: on the console now,
    // or, while a run cuts answers with its sequence's, once the run ends.
    void UseChecksum(const protocol::Checksum &checksum);
    const sequence::Sequence *Sequence() const { return sequence_.get(); }

    // The extra wait, beyond a step's own, for the line's events to reach
    // this thread before the step is judged on what came: a loaded machine
    // may deliver them late, never by this much.
    static constexpr int EventGraceMs = 5000;

signals:
    void StepStarted(std::size_t index);
    void StepFinished(const engine::StepResult &result);
    // One line of progress ("step 3/10 read temperature: passed (2.1 ms)").
    void Progress(const QString &line);
    void Finished(engine::RunOutcome outcome);

private:
    class Listener;
    void NextStep();
    void BeginStep();
    void BeginSend(const sequence::Step &step);
    void BeginRepeat(const sequence::Step &step);
    void Check();
    void CheckSoon();
    void JudgeSend();
    void JudgeRepeat();
    void FinishStep(StepVerdict verdict, const QString &message = {}, const QString &expected = {},
                    const QString &received = {});
    void PortFailed(const serial::EComPort &error, PortFailure what);
    void EndRun(RunOutcome outcome);
    std::int64_t LineTimeUs() const;

    Console &console_;
    std::unique_ptr<Listener> listener_;
    std::shared_ptr<const sequence::Sequence> sequence_;
    bool running_ = false;
    protocol::Checksum savedChecksum_ = protocol::kDefaultChecksum;
    bool stopAsked_ = false;
    bool anyFailed_ = false;
    std::size_t current_ = 0;
    StepResult result_;
    QElapsedTimer stepClock_;
    QTimer *checkTimer_ = nullptr;
    sequence::Captures captures_;
    // The last answer's parameter bytes, for a Capture step.
    std::optional<std::vector<std::uint8_t>> lastAnswer_;

    // The step's send: its bytes, and when its write began and its last
    // byte left (monotonic µs; none: not yet).
    sequence::BuiltFrame frame_;
    bool sendAsked_ = false;
    std::optional<std::int64_t> sentBeganUs_;
    std::optional<std::int64_t> sentLeftUs_;
    bool sendFailed_ = false;
    std::vector<sequence::SeenAnswer> answers_;
    std::vector<std::int64_t> answerFirstByteUs_;
    bool checkPosted_ = false;
    bool repeatStarted_ = false;
    std::int64_t waitUntilUs_ = 0;   // Wait steps, monotonic µs
    std::int64_t giveUpUs_ = 0;      // this machine's clock: judge on what came

    // Given back at the end.
    bool savedAutoRepeat_ = false;
};

} // namespace engine
