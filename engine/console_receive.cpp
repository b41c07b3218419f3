// The engine's receive side: the port's events applied in the order they
// happened, the stream's silences on their stamps, rows and their answers,
// and the end of the work on the line.
#include "engine/console.h"

#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_values.h"
#include "serial/clock.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <utility>

namespace engine {

namespace {

transmit::AnswerKind AnswerKindOf(const receive::ReceivedFrame &frame)
{
    switch (frame.kind) {
    case receive::FrameKind::Complete:
        return frame.crcOk ? transmit::AnswerKind::CrcOk : transmit::AnswerKind::CrcFail;
    case receive::FrameKind::Timeout:
        return transmit::AnswerKind::Timeout;
    case receive::FrameKind::Short:
        return transmit::AnswerKind::TooShort;
    case receive::FrameKind::ShortTimeout:
        break;
    }
    return transmit::AnswerKind::TooShortTimeout;
}

} // namespace

void Console::TakePortEvents()
{
    // A failure met while applying events closes the port from inside this;
    // what the port did up to its close is applied by the outer call.
    if (applyingLinkEvents_)
        return;
    applyingLinkEvents_ = true;
    try {
        linkContinuePosted_ = false;
        for (;;) {
            // A batch cut short for the event loop's sake is finished first.
            if (linkBatchPos_ >= linkBatch_.Events.size()) {
                linkBatchPos_ = 0;
                port_->TakeEvents(linkBatch_);
            }
            ApplyLinkBatch();
            // A closed port announces nothing more: what it did before its
            // close is taken here.
            if (port_->Connected() || linkContinuePosted_ || linkBatch_.Events.empty())
                break;
        }
    } catch (const std::exception &e) {
        // Never across the event loop: reported, and the console goes on.
        // Still marked as applying: a box that runs an event loop of its
        // own must not apply the rest beneath this one.
        emit PortFailed(serial::EComPort(QString::fromLocal8Bit(e.what()), -1), PortFailure::Unexpected);
    }
    applyingLinkEvents_ = false;
}

void Console::ApplyLinkEvents(const wire::EventBatch &batch)
{
    for (const wire::Event &e : batch.Events)
        ApplyLinkEvent(e, batch);
    ExpireSilences(batch.SilentUntilUs);
    lineTimeUs_ = std::max(lineTimeUs_, batch.SilentUntilUs);
    ArmSilenceTimers();
    emit EventsApplied();
}

void Console::ApplyLinkBatch()
{
    std::size_t bytes = 0;
    for (; linkBatchPos_ < linkBatch_.Events.size(); ++linkBatchPos_) {
        if (bytes >= std::size_t(MaxBytesPerReceiveEvent)) {
            // A device that never pauses does not hold the thread: the rest
            // follows after what else waits in the event loop.
            if (!linkContinuePosted_) {
                linkContinuePosted_ = true;
                QMetaObject::invokeMethod(this, &Console::TakePortEvents, Qt::QueuedConnection);
            }
            return;
        }
        const wire::Event &e = linkBatch_.Events[linkBatchPos_];
        ApplyLinkEvent(e, linkBatch_);
        bytes += e.size;
    }
    ExpireSilences(linkBatch_.SilentUntilUs);
    lineTimeUs_ = std::max(lineTimeUs_, linkBatch_.SilentUntilUs);
    ArmSilenceTimers();
    emit EventsApplied();
}

void Console::ApplyLinkEvent(const wire::Event &e, const wire::EventBatch &batch)
{
    switch (e.kind) {
    case wire::EventKind::Received: {
        // A silence between the last bytes and these ends what was
        // unfinished before these are parsed.
        ExpireSilences(e.monoUs);
        linkNowUs_ = e.monoUs;
        lineTimeUs_ = std::max(lineTimeUs_, e.monoUs);
        const auto data = batch.BytesOf(e);
        emit PacketReceived(data.data(), static_cast<int>(data.size()));
        // A row's time is its first byte's, however late this thread gets
        // to it.
        stream_.Receive(data.data(), static_cast<int>(data.size()), receive::ChunkTime{e.wallUs, e.monoUs});
        break;
    }
    case wire::EventKind::SendBegan:
        ExpireSilences(e.monoUs);
        linkNowUs_ = e.monoUs;
        LinkSendBegan(e, batch.BytesOf(e));
        break;
    case wire::EventKind::SendDone:
        LinkSendDone(e);
        break;
    case wire::EventKind::Failed:
        // Reported by the port once these events are applied.
        ExpireSilences(e.monoUs);
        break;
    }
}

void Console::ExpireSilences(std::int64_t upToUs)
{
    constexpr std::int64_t kTimeForDataUs = std::int64_t(receive::StreamAssembler::TimeForDataInterval) * 1000;
    for (;;) {
        const bool uart = uartTimeoutDueUs_ && *uartTimeoutDueUs_ <= upToUs &&
                          (!timeForDataDueUs_ || *uartTimeoutDueUs_ <= *timeForDataDueUs_);
        const bool data = !uart && timeForDataDueUs_ && *timeForDataDueUs_ <= upToUs;
        // The run's grace may end before what is applied now (here, at
        // the end of every batch too).
        if (!uart && !data) {
            EndRepeatStatsBy(upToUs);
            return;
        }
        EndRepeatStatsBy(uart ? *uartTimeoutDueUs_ : *timeForDataDueUs_);
        if (uart) {
            linkNowUs_ = *uartTimeoutDueUs_;
            stream_.UARTTimeoutTimer(); // stops itself
            uartTimeoutDueUs_.reset();
            continue;
        }
        const std::int64_t due = *timeForDataDueUs_;
        linkNowUs_ = due;
        stream_.TimeForDataTimerTimer();
        // Still running: it expires every interval, each expiry alike, so
        // those up to upToUs are one.
        if (timeForDataDueUs_ == due)
            timeForDataDueUs_ = due + kTimeForDataUs * (1 + (upToUs - due) / kTimeForDataUs);
    }
}

void Console::ArmSilenceTimers()
{
    const std::int64_t now = serial::MonotonicUs();
    for (auto [timer, due] : {std::pair{UARTTimeout, uartTimeoutDueUs_}, std::pair{TimeForDataTimer, timeForDataDueUs_}}) {
        if (!due) {
            timer->stop();
            continue;
        }
        // Rounded up: it fires once the instant has passed. One that fires
        // sooner is left running: early, it finds nothing due and is set
        // again, which a steady stream would otherwise pay for every piece.
        const int ms = static_cast<int>(std::clamp<std::int64_t>((*due - now + 999) / 1000, 0, INT_MAX));
        if (!timer->isActive() || timer->remainingTime() > ms)
            timer->start(ms);
    }
}

void Console::ResetStreamBuffer(bool purgePort)
{
    stream_.ResetStreamBuffer(purgePort);
}

void Console::ClearRows()
{
    ClearRowsKeeping(false);
}

void Console::ClearRowsKeeping(bool keepAnswered)
{
    emit RowsClearing();
    ++clears_;
    rows_.Clear();
    std::optional<SentRecord> kept;
    if (keepAnswered && answeredSend_.recorded && !sends_.empty()) {
        kept = std::move(sends_.back());
        kept->count = 1;
    }
    sends_.clear();
    if (kept) {
        kept->firstRow = 0;
        sends_.push_back(std::move(*kept));
    }
    answeredSend_.firstRow = 0;
    emit RowsCleared();
}

bool Console::RowUnfinished() const
{
    return uartTimeoutDueUs_ && !stream_.FrameCompleted() && stream_.WritePos() > stream_.ReadPos();
}

// --- ReceiveSink: how the stream reaches the rows ----------------------------

void Console::AddReceivedRow(const receive::ReceivedFrame &frame)
{
    const std::uint32_t response = answers_.Take(answeredSend_.beganUs, answeredSend_.leftUs, frame.time.monoUs);
    if (response != receive::kNoResponse)
        answeredSend_.awaitingAnswer = false;
    rows_.Append(frame, ascii_, response);
    figures_.OnRow(AnswerKindOf(frame), response);
    if (listener_)
        listener_->RowAdded(frame, response);
    // Kept until the batch ends, then written at once.
    if (log_.IsOpen()) {
        receive::AppendLogReceived(log_.Pending(), frame, response);
        if (logValues_) {
            std::string values;
            receive::AppendRowValues(receive::FactsOf(frame, false, response), rows_.Fields(), values);
            receive::AddCsvField(log_.Pending(), values);
        }
    }
}

void Console::ReceivedRowsDone()
{
    WriteCaptureLog();
    emit RowsAdded();
}

void Console::SetStatus(std::string_view text)
{
    emit StatusText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void Console::RestartTimer(receive::RxTimer timer, int intervalMs)
{
    // From the instant of what the stream is told, not from now.
    (timer == receive::RxTimer::UARTTimeout ? uartTimeoutDueUs_ : timeForDataDueUs_) =
        linkNowUs_ + std::int64_t(intervalMs) * 1000;
}

void Console::StopTimer(receive::RxTimer timer)
{
    (timer == receive::RxTimer::UARTTimeout ? uartTimeoutDueUs_ : timeForDataDueUs_).reset();
}

void Console::PurgePort()
{
    // Nothing to drop: the port's events come in the order they happened,
    // so whatever follows a silence or a send is after it, and a send
    // deals with the input before it itself.
}

// --- The end -------------------------------------------------------------------

void Console::EndLineWork()
{
    StopRepeatClock();
    sendQueued_ = false; // a press waiting for the last send is not made
    // A handler below this one (a box up in the middle of a batch) holds
    // the port's events: it applies them, and nothing can be here.
    if (!applyingLinkEvents_) {
        constexpr std::int64_t kSilenceUs = std::int64_t(receive::StreamAssembler::UARTTimeoutInterval) * 1000;
        const std::int64_t giveUpUs = serial::MonotonicUs() + std::int64_t(EndGraceMs) * 1000;
        // Events are taken as they come, announced or not.
        for (;;) {
            // Asked before the take: a send that ends after it is taken
            // with the next one.
            const bool sending = port_->Sending();
            TakePortEvents();
            // A closed port brings nothing more: what it did is applied now.
            if (!port_->Connected())
                break;
            // On the line's time: nothing happened up to SilentUntilUs.
            const bool answerDue =
                answeredSend_.awaitingAnswer && linkBatch_.SilentUntilUs < answeredSend_.leftUs + kSilenceUs;
            // Bytes that a silence would make a row of.
            const bool rowUnfinished = RowUnfinished();
            if ((!sending && !answerDue && !rowUnfinished) || serial::MonotonicUs() >= giveUpUs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The line falls silent here: what is unfinished ends as at the
        // silence after its last bytes, as it does when the port closes for
        // any other reason.
        if (uartTimeoutDueUs_)
            ExpireSilences(*uartTimeoutDueUs_);
        uartTimeoutDueUs_.reset();
        timeForDataDueUs_.reset();
        ArmSilenceTimers();
    }
    StopWatchingPort();
    WriteCaptureLog();
    StopCaptureLog();
    port_->Close();
}

} // namespace engine
