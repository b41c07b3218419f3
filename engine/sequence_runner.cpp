// Running a test sequence on the engine. A step's answers are the rows that
// follow its frame's SendBegan up to its verdict; times are the port's
// stamps, so a thread that gets to them late judges them as they happened.
#include "engine/sequence_runner.h"

#include "serial/clock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace engine {

// Turns the console's callbacks into state of the step under way. The callbacks only record stamps
// and answers and at most post a check through CheckSoon, so no verdict is reached, and no next
// step begun, from inside the console's own handling of the line.
class SequenceRunner::Listener : public LineListener {
public:
    explicit Listener(SequenceRunner &runner) : runner_(runner) {}

    void SendBegan(std::span<const std::uint8_t>, std::int64_t beganUs) override
    {
        SequenceRunner &r = runner_;
        // Only the first send to begin after BeginSend has set sendAsked_ belongs to the step. A
        // Repeat step never sets it, so sentBeganUs_ stays empty there and its rows are not
        // collected as answers.
        if (!r.running_ || !r.sendAsked_ || r.sentBeganUs_)
            return;
        r.sentBeganUs_ = beganUs;
    }
    void SendEnded(bool sentWhole, std::int64_t beganUs, std::int64_t leftUs) override
    {
        SequenceRunner &r = runner_;
        // The begin stamp identifies the send: the end of another send carries a different one and
        // is passed over.
        if (!r.running_ || !r.sentBeganUs_ || *r.sentBeganUs_ != beganUs || r.sentLeftUs_)
            return;
        r.sentLeftUs_ = leftUs;
        r.sendFailed_ = !sentWhole;
        r.CheckSoon();
    }
    void RowAdded(const receive::ReceivedFrame &frame, std::uint32_t) override
    {
        SequenceRunner &r = runner_;
        // A row that comes before the step's send has begun, or after its verdict, is nobody's
        // answer.
        if (!r.running_ || !r.sentBeganUs_ || r.result_.verdict != StepVerdict::Running)
            return;
        const sequence::Step &step = r.sequence_->steps[r.current_];
        if (step.kind != sequence::Step::Kind::Send)
            return;
        // Counted ahead of the cap below: with an expected count of 3, 19 answers are kept and the
        // twentieth still raises this number.
        ++r.result_.answers;
        // A device that floods the line is judged on the first rows; the
        // rest are counted (the verdict comes before the next batch).
        if (r.answers_.size() >= std::size_t(std::max(step.expect.count, 1)) + 16)
            return;
        sequence::SeenAnswer a;
        a.kind = frame.kind == receive::FrameKind::Complete ? (frame.crcOk ? sequence::AnswerKind::CrcOk
                                                                            : sequence::AnswerKind::CrcFail)
                 : frame.kind == receive::FrameKind::Timeout ? sequence::AnswerKind::Timeout
                 : frame.kind == receive::FrameKind::Short   ? sequence::AnswerKind::TooShort
                                                             : sequence::AnswerKind::TooShortTimeout;
        // The clamp keeps the copy within protocol::TxFrameSize bytes, and a negative count copies
        // none. The length stays as the frame reports it, so it may differ from what is stored.
        a.stored = std::clamp(receive::RowByteCount(frame), 0, protocol::TxFrameSize);
        std::copy_n(frame.bytes, a.stored, a.bytes);
        a.length = frame.length;
        a.checksum = frame.checksum;
        r.answers_.push_back(a);
        // Runs parallel to answers_: JudgeSend pairs the two by index, so both must grow and be
        // cleared together.
        r.answerFirstByteUs_.push_back(frame.time.monoUs);
        r.CheckSoon();
    }

private:
    SequenceRunner &runner_;
};

namespace {

const char *VerdictText(StepVerdict v)
{
    switch (v) {
    case StepVerdict::Passed:
        return "passed";
    case StepVerdict::Failed:
        return "FAILED";
    case StepVerdict::Error:
        return "ERROR";
    case StepVerdict::Running:
        return "running";
    case StepVerdict::NotRun:
        break;
    }
    return "not run";
}

// Takes each byte as one Latin-1 character, so UTF-8 text must not pass through here; JudgeRepeat
// converts its own strings for that reason.
QString Text(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

SequenceRunner::SequenceRunner(Console &console, QObject *parent)
    : QObject(parent), console_(console), listener_(std::make_unique<Listener>(*this))
{
    // One single-shot timer serves all kinds of step. Check or the judging method it calls sets it
    // again while the step is undecided, and FinishStep stops it.
    checkTimer_ = new QTimer(this);
    checkTimer_->setSingleShot(true);
    checkTimer_->setTimerType(Qt::PreciseTimer);
    connect(checkTimer_, &QTimer::timeout, this, &SequenceRunner::Check);
    connect(&console_, &Console::PortFailed, this, &SequenceRunner::PortFailed);
    connect(&console_, &Console::FiguresChanged, this, [this] {
        if (running_ && repeatStarted_)
            CheckSoon();
    });
}

// The console holds a bare pointer to the listener, which dies with this object, so it is detached
// first. The console must therefore outlive the runner.
SequenceRunner::~SequenceRunner()
{
    console_.SetLineListener(nullptr);
}

// Borrows the console for the run: auto repeat and checksum are saved here before anything is
// changed, and EndRun puts them back. A call during a run, or with no sequence, does nothing.
void SequenceRunner::Start(std::shared_ptr<const sequence::Sequence> sequence)
{
    if (running_ || !sequence)
        return;
    sequence_ = std::move(sequence);
    running_ = true;
    stopAsked_ = false;
    anyFailed_ = false;
    current_ = 0;
    captures_.clear();
    lastAnswer_.reset();
    savedAutoRepeat_ = console_.AutoRepeat();
    // The sequence's frames are sealed, and their answers cut, with its
    // definition file's checksum; the console's own comes back at the end.
    savedChecksum_ = console_.Envelope().checksum;
    console_.SetChecksum(sequence_->definitions.Checksum.value_or(protocol::kDefaultChecksum));
    console_.SetLineListener(listener_.get());
    // Each step waits for its answer before the next send: the answer is
    // wanted the moment it is read, not at the next screen refresh.
    console_.Port().SetPromptHandOver(true);
    // The first step begins from the event loop, so the caller has returned from Start before
    // StepStarted or Finished is emitted. Stop may have been called in between, hence the second
    // look at running_.
    QTimer::singleShot(0, this, [this] {
        if (!running_)
            return;
        if (sequence_->steps.empty())
            return EndRun(RunOutcome::NoSteps);
        BeginStep();
    });
}

void SequenceRunner::Stop()
{
    if (!running_)
        return;
    stopAsked_ = true;
    // What runs now ends at once: its verdict would come from a run cut
    // short.
    if (console_.Repeating())
        console_.StopRepetition();
    EndRun(RunOutcome::Interrupted);
}

// During a run the console must keep the sequence's checksum, so the new one only replaces the
// saved value and takes effect when EndRun restores it.
void SequenceRunner::UseChecksum(const protocol::Checksum &checksum)
{
    if (running_)
        savedChecksum_ = checksum;
    else
        console_.SetChecksum(checksum);
}

void SequenceRunner::EndRun(RunOutcome outcome)
{
    if (!running_)
        return;
    // Cleared before anything else: stopping the repetition or emitting signals can lead back into
    // this class, and the running_ checks then turn such calls away.
    running_ = false;
    checkTimer_->stop();
    if (console_.Repeating())
        console_.StopRepetition();
    console_.SetAutoRepeat(savedAutoRepeat_);
    console_.SetChecksum(savedChecksum_);
    console_.SetLineListener(nullptr);
    console_.Port().SetPromptHandOver(false);
    const std::size_t total = sequence_->steps.size();
    // Each step without a verdict is still reported once. With five steps and an error at index 2,
    // indexes 3 and 4 are reported as not run; a stop while index 2 is running reports 2, 3 and 4.
    // After the last step current_ equals total and nothing is reported.
    for (std::size_t i = current_; i < total; ++i) {
        // The step under way and the rest were not judged.
        if (i == current_ && result_.verdict != StepVerdict::Running && result_.index == i)
            continue;
        StepResult skipped;
        skipped.index = i;
        skipped.verdict = StepVerdict::NotRun;
        emit StepFinished(skipped);
    }
    const char *how = outcome == RunOutcome::Passed        ? "passed"
                      : outcome == RunOutcome::Failed      ? "failed"
                      : outcome == RunOutcome::Interrupted ? "interrupted"
                      : outcome == RunOutcome::PortError   ? "ended by a port error"
                                                           : "has no steps";
    emit Progress(QStringLiteral("sequence %1").arg(QLatin1String(how)));
    // Emitted last, when the console has its own settings back and the listener is detached, so a
    // handler finds the runner idle.
    emit Finished(outcome);
}

void SequenceRunner::NextStep()
{
    if (!running_)
        return;
    ++current_;
    // A failed step does not end the run; anyFailed_ carries it to the outcome decided here.
    if (current_ >= sequence_->steps.size())
        return EndRun(anyFailed_ ? RunOutcome::Failed : RunOutcome::Passed);
    BeginStep();
}

// Clears what the previous step left before StepStarted is emitted, then starts the step by its
// kind. A Capture step finishes within this call; the others finish later through Check unless
// they cannot start.
void SequenceRunner::BeginStep()
{
    const sequence::Step &step = sequence_->steps[current_];
    result_ = {};
    result_.index = current_;
    result_.verdict = StepVerdict::Running;
    sendAsked_ = false;
    sentBeganUs_.reset();
    sentLeftUs_.reset();
    sendFailed_ = false;
    repeatStarted_ = false;
    answers_.clear();
    answerFirstByteUs_.clear();
    stepClock_.start();
    emit StepStarted(current_);
    switch (step.kind) {
    case sequence::Step::Kind::Wait:
        // The deadline is kept in microseconds and the timer rounded up: 2.5 ms gives 2500 us and
        // a 3 ms timer. Check compares with the deadline and waits again if the timer fires early.
        waitUntilUs_ = serial::MonotonicUs() + std::llround(step.waitMs * 1000);
        checkTimer_->start(int(std::ceil(step.waitMs)));
        return;
    case sequence::Step::Kind::Capture:
        // lastAnswer_ is the first answer of the latest judged send that got any; a send without
        // answers leaves it as it was.
        if (!lastAnswer_)
            return FinishStep(StepVerdict::Failed, QStringLiteral("no answer to capture"),
                              QStringLiteral("an answer before this step"), QStringLiteral("none"));
        captures_[step.captureName] = *lastAnswer_;
        return FinishStep(StepVerdict::Passed);
    case sequence::Step::Kind::Send:
        return BeginSend(step);
    case sequence::Step::Kind::Repeat:
        return BeginRepeat(step);
    }
}

void SequenceRunner::BeginSend(const sequence::Step &step)
{
    frame_ = sequence::BuildFrame(step.frame, captures_, console_.Envelope());
    if (!frame_.error.empty())
        return FinishStep(StepVerdict::Failed, Text("the frame cannot be made: " + frame_.error));
    // Set before SendFrame, so that a send reported from inside that call is already recognised by
    // the listener.
    sendAsked_ = true;
    const double waitMs = step.expect.kind == sequence::Expect::Kind::NoAnswer ? step.expect.noAnswerMs : step.timeoutMs;
    // The outer limit, counted from now, for a frame whose end is never reported or a line whose
    // events lag. The wait proper is counted in JudgeSend from the moment the frame left.
    giveUpUs_ = serial::MonotonicUs() + std::llround(waitMs * 1000) + std::int64_t(EventGraceMs) * 1000;
    const std::size_t index = current_;
    if (!console_.SendFrame(std::span(frame_.bytes, std::size_t(frame_.length)))) {
        // A failure of the port has ended the run from inside.
        if (!running_ || current_ != index || result_.verdict != StepVerdict::Running)
            return;
        // The last send still under way (a slow line): tried again.
        if (console_.Port().Connected() && console_.Port().Sending()) {
            // Lowered while waiting, so that another send is not taken for this one. Each retry
            // sets giveUpUs_ afresh, so time spent waiting for the line is not taken from the
            // step's timeout.
            sendAsked_ = false;
            QTimer::singleShot(1, this, [this, index] {
                // The step may have ended during the millisecond, so the retry goes ahead only if
                // the same step is still undecided.
                if (running_ && current_ == index && result_.verdict == StepVerdict::Running)
                    BeginSend(sequence_->steps[index]);
            });
            return;
        }
        return FinishStep(StepVerdict::Error, QStringLiteral("the port did not take the frame"));
    }
    checkTimer_->start(int(std::ceil(waitMs)) + 1);
}

void SequenceRunner::BeginRepeat(const sequence::Step &step)
{
    frame_ = sequence::BuildFrame(step.frame, captures_, console_.Envelope());
    if (!frame_.error.empty())
        return FinishStep(StepVerdict::Failed, Text("the frame cannot be made: " + frame_.error));
    const std::size_t index = current_;
    // Set before the start, so that figures changing during that call already bring a check.
    repeatStarted_ = true;
    // The run lasts count periods; its end waits for the engine's grace.
    giveUpUs_ = serial::MonotonicUs() + std::int64_t(step.periodMs) * 1000 * std::int64_t(step.count) +
                std::int64_t(Console::RepeatStatsGraceMs + EventGraceMs) * 1000;
    if (!console_.StartCountedRepetition(std::span(frame_.bytes, std::size_t(frame_.length)), step.periodMs,
                                         step.count)) {
        if (!running_ || current_ != index || result_.verdict != StepVerdict::Running)
            return;
        return FinishStep(StepVerdict::Error, QStringLiteral("the repetition did not start"));
    }
    // Polls beside the FiguresChanged signal, so the give-up time is noticed even if the figures
    // stop changing.
    checkTimer_->start(Console::RepeatStatsRefreshMs);
}

// Many rows in one batch lead to a single check, as checkPosted_ lets only one wait in the event
// loop.
void SequenceRunner::CheckSoon()
{
    if (checkPosted_)
        return;
    checkPosted_ = true;
    // After the batch being applied: every row of it counts.
    QMetaObject::invokeMethod(this, [this] {
        // Lowered before Check, so that an event arriving while it runs can post another.
        checkPosted_ = false;
        Check();
    }, Qt::QueuedConnection);
}

std::int64_t SequenceRunner::LineTimeUs() const
{
    return console_.LineTimeUs();
}

// Reached from the timer and from posted calls alike. One that arrives after the verdict finds it
// no longer Running and does nothing.
void SequenceRunner::Check()
{
    if (!running_ || result_.verdict != StepVerdict::Running)
        return;
    const sequence::Step &step = sequence_->steps[current_];
    switch (step.kind) {
    case sequence::Step::Kind::Wait:
        if (serial::MonotonicUs() >= waitUntilUs_)
            return FinishStep(StepVerdict::Passed);
        // Rounded up, so 1500 us left gives 2 ms and a remainder below a millisecond does not
        // become a zero timer.
        checkTimer_->start(int((waitUntilUs_ - serial::MonotonicUs() + 999) / 1000));
        return;
    case sequence::Step::Kind::Capture:
        return;
    case sequence::Step::Kind::Send:
        return JudgeSend();
    case sequence::Step::Kind::Repeat:
        return JudgeRepeat();
    }
}

// Decides a Send step in one of three ways: what it waits for has come, the line's time has passed
// the due time with no row unfinished, or the outer limit is reached. Until then it sets the timer
// and returns.
void SequenceRunner::JudgeSend()
{
    const sequence::Step &step = sequence_->steps[current_];
    const bool noAnswer = step.expect.kind == sequence::Expect::Kind::NoAnswer;
    if (sentLeftUs_ && sendFailed_)
        return FinishStep(StepVerdict::Error, QStringLiteral("the frame did not go out whole"));
    const std::int64_t nowUs = serial::MonotonicUs();
    bool decided = false;
    std::int64_t dueUs = 0;
    if (sentLeftUs_) {
        const double waitMs = noAnswer ? step.expect.noAnswerMs : step.timeoutMs;
        // A frame that left at 1,000,000 us with a 50 ms timeout is due at 1,050,000 us, however
        // long it took to go out.
        dueUs = *sentLeftUs_ + std::llround(waitMs * 1000);
        // An expected count of 0 never ends the wait early; the answers are then judged when the
        // time is over.
        const std::size_t wanted = std::size_t(std::max(step.expect.count, 0));
        if (!noAnswer && wanted > 0 && answers_.size() >= wanted)
            decided = true; // what it waits for came
        if (noAnswer && !answerFirstByteUs_.empty() && answerFirstByteUs_.front() <= dueUs)
            decided = true; // an answer came too soon
        if (!decided && nowUs >= dueUs) {
            // Judged on the line's time: the events up to now are applied
            // first, and a row still coming gets its silence.
            console_.TakePortEvents();
            // Taking the events can report a port failure, which finishes the step and ends the
            // run from inside that call.
            if (!running_ || result_.verdict != StepVerdict::Running)
                return;
            decided = console_.LineTimeUs() >= dueUs && !console_.RowUnfinished();
        }
    }
    if (!decided && nowUs < giveUpUs_) {
        // Until the wait is over, then in short steps while the line's
        // events catch up.
        const std::int64_t untilUs = sentLeftUs_ && dueUs > nowUs ? dueUs - nowUs : 5000;
        checkTimer_->start(int(std::min<std::int64_t>((untilUs + 999) / 1000, INT32_MAX)));
        return;
    }
    // Past this point sentBeganUs_ is set too, since the listener accepts an end only for a begin
    // it has recorded; the loop below relies on that.
    if (!sentLeftUs_)
        return FinishStep(StepVerdict::Error, QStringLiteral("the frame was not seen to go out"));
    for (std::size_t i = 0; i < answers_.size(); ++i) {
        if (*sentLeftUs_ >= *sentBeganUs_)
            answers_[i].afterMs = double(answerFirstByteUs_[i] - *sentLeftUs_) / 1000.0;
    }
    // Kept before the verdict, so a later Capture step can use the answer even if this step fails.
    if (!answers_.empty()) {
        lastAnswer_ = answers_.front().Parameters();
        result_.responseMs = answers_.front().afterMs;
    }
    const sequence::Verdict v =
        sequence::JudgeAnswers(step.expect, answers_, captures_, sequence_->definitions);
    // Stored after judging: an expectation that refers to a capture of the same name is compared
    // with the earlier value, not with this very answer.
    if (!step.captureName.empty() && !answers_.empty())
        captures_[step.captureName] = answers_.front().Parameters();
    if (v.passed)
        return FinishStep(StepVerdict::Passed, {}, {}, Text(v.received));
    FinishStep(StepVerdict::Failed, Text("expected " + v.expected + ", received " + v.received), Text(v.expected),
               Text(v.received));
}

void SequenceRunner::JudgeRepeat()
{
    const sequence::Step &step = sequence_->steps[current_];
    // A reference, so the figures read below include what EndRepeatStats settles.
    const transmit::RepeatStats &stats = console_.Figures();
    if (!stats.Ended()) {
        if (serial::MonotonicUs() < giveUpUs_) {
            checkTimer_->start(Console::RepeatStatsRefreshMs);
            return;
        }
        // A run that would not end by itself.
        if (console_.Repeating())
            console_.StopRepetition();
        console_.EndRepeatStats();
    }
    // From here a change of the figures no longer posts a check.
    repeatStarted_ = false;
    if (!savedAutoRepeat_)
        console_.SetAutoRepeat(false);
    const transmit::RepeatFigures f = stats.Figures();
    result_.figures = f;
    // The 64-bit count is capped so that it fits the int.
    result_.answers = int(std::min<std::uint64_t>(f.Answered(), INT32_MAX));
    // Without timed answers there is no mean, and the response time stays empty. A mean of 1500 us
    // is reported as 1.5 ms.
    if (f.timed > 0)
        result_.responseMs = f.responseMeanUs / 1000.0;
    // Figures only, in the figures line's own UTF-8 ("±").
    const sequence::Verdict v = sequence::JudgeRepeat(step.limits, f, step.count);
    const QString expected = QString::fromStdString(v.expected), received = QString::fromStdString(v.received);
    if (v.passed)
        return FinishStep(StepVerdict::Passed, {}, {}, received);
    FinishStep(StepVerdict::Failed, QStringLiteral("expected %1, received %2").arg(expected, received), expected,
               received);
}

// The single way to a verdict: the first one stands and later calls are ignored. The result is
// complete before the signals go out. An Error ends the run at once, while Passed and Failed both
// go on to the next step.
void SequenceRunner::FinishStep(StepVerdict verdict, const QString &message, const QString &expected,
                                const QString &received)
{
    if (result_.verdict != StepVerdict::Running)
        return;
    checkTimer_->stop();
    result_.verdict = verdict;
    result_.message = message;
    result_.expected = expected;
    result_.received = received;
    result_.seconds = double(stepClock_.nsecsElapsed()) / 1e9;
    if (verdict != StepVerdict::Passed)
        anyFailed_ = true;
    const sequence::Step &step = sequence_->steps[current_];
    QString line = QStringLiteral("step %1/%2 %3: %4")
                       .arg(current_ + 1)
                       .arg(sequence_->steps.size())
                       .arg(Text(step.name), QLatin1String(VerdictText(verdict)));
    if (result_.responseMs)
        line += QStringLiteral(" (%1 ms)").arg(*result_.responseMs, 0, 'f', 3);
    if (!message.isEmpty())
        line += QStringLiteral(": ") + message;
    emit Progress(line);
    emit StepFinished(result_);
    if (verdict == StepVerdict::Error)
        return EndRun(RunOutcome::PortError);
    // Through the event loop, so a run of steps that finish at once does not nest calls. If a
    // handler stopped the run meanwhile, NextStep returns at its first check.
    QTimer::singleShot(0, this, &SequenceRunner::NextStep);
}

void SequenceRunner::PortFailed(const serial::EComPort &error, PortFailure)
{
    if (!running_)
        return;
    // A step under way takes the failure as its own error, and FinishStep then ends the run.
    // Between two steps the finished one keeps its verdict and only the run ends.
    if (result_.verdict == StepVerdict::Running)
        FinishStep(StepVerdict::Error, QString::fromLocal8Bit(error.what()));
    else
        EndRun(RunOutcome::PortError);
}

} // namespace engine
