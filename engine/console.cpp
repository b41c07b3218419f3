// The engine's port, sending, repetition, figures, returning-port watch and
// capture log. The receive side is console_receive.cpp.
#include "engine/console.h"

#include "platform/repeat_clock.h"
#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_values.h"
#include "quorbel/transmit/send_logic.h"
#include "serial/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

namespace engine {

struct Console::ClockFrame {
    std::mutex mutex;
    std::array<std::uint8_t, protocol::TxFrameSize> frame{};
    int length = 0;
    bool proceed = false;
    // Sends the clock may still make (a counted repetition).
    std::uint64_t sendsLeft = UINT64_MAX;
};

namespace {

transmit::RepeatState StateOf(bool repeating)
{
    return repeating ? transmit::RepeatState::Repeating : transmit::RepeatState::Single;
}

} // namespace

Console::Console(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("Console"));
    port_ = new platform::ComPort(this);
    port_->setObjectName(QStringLiteral("ComPort"));
    // The designed port: the first serial port, 9600 8N1, RTS and DTR low,
    // no handshake.
    port_->Port = QStringLiteral("/dev/ttyS0");
    port_->BaudRate = serial::TBaudRate::br9600;
    port_->DataBits = serial::TDataBits::dbEight;
    port_->StopBits = serial::TStopBits::sbOneStopBit;
    port_->Parity = serial::TParityBits::prNone;
    port_->FlowControl = serial::TComFlowControl{};
    port_->Timeouts.ReadInterval = 50;
    port_->Timeouts.ReadTotalMultiplier = 100;
    port_->Timeouts.ReadTotalConstant = 1000;

    // The address and length of an empty command frame.
    TxFrame[protocol::AddressOffset] = 0xFF;
    TxFrame[protocol::LengthOffset] = protocol::MinCommandLength;

    // Armed for the instant a silence comes due (ArmSilenceTimers).
    UARTTimeout = new QTimer(this);
    UARTTimeout->setObjectName(QStringLiteral("UARTTimeout"));
    UARTTimeout->setInterval(2000);
    UARTTimeout->setSingleShot(true);
    UARTTimeout->setTimerType(Qt::PreciseTimer);
    TimeForDataTimer = new QTimer(this);
    TimeForDataTimer->setObjectName(QStringLiteral("TimeForDataTimer"));
    TimeForDataTimer->setInterval(500);
    TimeForDataTimer->setSingleShot(true);
    TimeForDataTimer->setTimerType(Qt::PreciseTimer);
    // A silence timer came due: the port's events so far, then the silence.
    connect(UARTTimeout, &QTimer::timeout, this, &Console::TakePortEvents);
    connect(TimeForDataTimer, &QTimer::timeout, this, &Console::TakePortEvents);
    connect(port_, &platform::ComPort::EventsWaiting, this, &Console::TakePortEvents);

    // Slow enough to cost nothing while a port stays away or refuses.
    portReturnTimer_ = new QTimer(this);
    portReturnTimer_->setObjectName(QStringLiteral("PortReturnTimer"));
    portReturnTimer_->setInterval(500);
    connect(portReturnTimer_, &QTimer::timeout, this, &Console::PortReturnTimerTimer);

    repeatStatsTimer_ = new QTimer(this);
    repeatStatsTimer_->setInterval(RepeatStatsRefreshMs);
    connect(repeatStatsTimer_, &QTimer::timeout, this, &Console::RepeatStatsTimerTimer);

    connect(port_, &platform::ComPort::PortFailed, this, &Console::OnPortFailed);
    connect(port_, &platform::ComPort::ConnectionChanged, this, [this](bool open) {
        if (open) {
            StopWatchingPort();
            closedByUser_ = false;
        }
        emit PortStateChanged(open);
        emit LinesChanged(); // the levels start anew with each opening
    });
    connect(port_, &platform::ComPort::InputLinesChanged, this, &Console::LinesChanged);
    connect(port_, &platform::ComPort::LineCommandDone, this, [this](const QString &failure) {
        if (!failure.isEmpty())
            emit StatusText(QStringLiteral("Error: ") + failure);
    });

    stream_.ResetStreamBuffer(false);
}

Console::~Console()
{
    // No repeat tick may reach an engine that is gone.
    StopRepeatClock();
}

// ---------------------------------------------------------------------------
// The port

void Console::OpenPort()
{
    port_->Open();
}

void Console::ClosePort()
{
    port_->Close();
    TakePortEvents(); // what the port did before its close
}

void Console::UserClosePort()
{
    // The user's close: no send after it, and no reopening behind the
    // user's back.
    closedByUser_ = true;
    StopRepetition();
    EndRepetitionAfterFailure(); // one that was stopping by itself
    StopWatchingPort();
    ClosePort();
}

void Console::UserOpenPort()
{
    closedByUser_ = false;
    OpenPort();
}

namespace {

QString LineRefusal(platform::ComPort::LineResult r, const char *line, const QString &path)
{
    switch (r) {
    case platform::ComPort::LineResult::Accepted: return {};
    case platform::ComPort::LineResult::Closed:
        return QStringLiteral("Error: the port %1 is not open").arg(path);
    case platform::ComPort::LineResult::Busy:
        return QStringLiteral("Error: %1 cannot be set while a frame is being sent").arg(QLatin1String(line));
    case platform::ComPort::LineResult::DriverOwned:
        return QStringLiteral("Error: %1 is keyed by the driver on %2").arg(QLatin1String(line), path);
    }
    return {};
}

} // namespace

QString Console::SetDTR(bool on)
{
    const QString why = LineRefusal(port_->SetUserDTR(on), "DTR", serial::DevicePath(port_->Port));
    if (why.isEmpty())
        emit LinesChanged();
    return why;
}

bool Console::RtsSettable() const
{
    return port_->Connected() && !port_->RtsDriverOwned() && !repeating_ && !port_->Sending();
}

QString Console::SetRTS(bool on)
{
    // A repetition keys RTS for each of its frames, whatever its clock's
    // next tick finds: the user's level waits for its end.
    if (repeating_ && port_->Connected())
        return QStringLiteral("Error: RTS cannot be set while frames are repeated");
    const QString why = LineRefusal(port_->SetUserRTS(on), "RTS", serial::DevicePath(port_->Port));
    if (why.isEmpty())
        emit LinesChanged();
    return why;
}

QString Console::SendBreak(int ms)
{
    if (ms < 1 || ms > wire::IoThread::MaxBreakMs)
        return QStringLiteral("Error: a break lasts 1 to %1 ms").arg(wire::IoThread::MaxBreakMs);
    const QString why = LineRefusal(port_->SendBreak(ms), "break", serial::DevicePath(port_->Port));
    if (why.isEmpty())
        emit StatusText(QStringLiteral("Break of %1 ms sent").arg(ms));
    return why;
}

void Console::OnPortFailed(const QString &text)
{
    EndRepetitionAfterFailure();
    emit PortFailed(serial::EComPort(text, -1), PortFailure::Vanished);
}

void Console::WatchForReturningPort()
{
    // A port the user closed stays closed.
    if (port_->Connected() || closedByUser_)
        return;
    returningPort_ = port_->Port;
    portReturnTimer_->start();
}

void Console::StopWatchingPort()
{
    portReturnTimer_->stop();
    returningPort_.clear();
}

bool Console::WatchingForPort() const
{
    return portReturnTimer_->isActive();
}

void Console::PortReturnTimerTimer()
{
    // Only the port that was lost, and only while it is still the one chosen.
    if (port_->Connected() || port_->Port != returningPort_ || closedByUser_) {
        StopWatchingPort();
        return;
    }
    if (portChangesHeld_ && portChangesHeld_())
        return;
    const QString path = serial::DevicePath(returningPort_);
    if (!QFileInfo::exists(path))
        return;
    try {
        port_->Open(); // the watch ends with the opening (ConnectionChanged)
    } catch (const serial::EComPort &) {
        return; // busy, refused or no serial device yet: quietly, at the same pace
    }
    emit PortReopened(path);
    emit StatusText(QStringLiteral("Port %1 reopened").arg(path));
}

// ---------------------------------------------------------------------------
// Sending

void Console::TxFrameEdited()
{
    PublishClockFrame();
}

void Console::SetAutoRepeat(bool on)
{
    const bool changed = autoRepeat_ != on;
    autoRepeat_ = on;
    if (changed)
        emit AutoRepeatChanged(on);
    // Its repetition ends with it.
    if (!on) {
        runFrame_.clear();
        runSendsLeft_.reset();
    }
    const transmit::AutoRepeatStep s = transmit::AutoRepeatCheckBoxClick(on);
    if (s.stopTimer)
        StopRepeatClock();
    if (s.toSingle)
        SetRepeating(false);
}

void Console::DropAutoRepeat()
{
    const bool was = autoRepeat_;
    SetAutoRepeat(false);
    if (was)
        emit AutoRepeatDropped();
}

void Console::SetRepeating(bool repeating)
{
    if (repeating_ == repeating)
        return;
    repeating_ = repeating;
    if (!repeating) {
        runFrame_.clear();
        runSendsLeft_.reset();
    }
    emit RepeatStateChanged(repeating);
}

bool Console::Send(wire::SendTag tag)
{
    const transmit::SendPlan plan = transmit::PlanSend(TxFrame, DefinitionsLoaded, deleteAutomatically_, autoRepeat_);
    return SendPlanned(plan, TxFrame, tag);
}

bool Console::SendFrame(std::span<const std::uint8_t> frame, wire::SendTag tag)
{
    transmit::SendPlan plan = transmit::PlanSend(TxFrame, true, deleteAutomatically_, autoRepeat_);
    plan.length = static_cast<int>(std::min<std::size_t>(frame.size(), protocol::TxFrameSize));
    return SendPlanned(plan, frame.data(), tag);
}

bool Console::SendPlanned(const transmit::SendPlan &plan, const std::uint8_t *bytes, wire::SendTag tag)
{
    emit StatusText(QString());
    if (plan.clearTable)
        ClearRows();
    if (!plan.proceed) {
        emit StatusText(QString::fromLatin1(plan.status));
        if (plan.uncheckAutoRepeat)
            DropAutoRepeat(); // stops a repetition
        return false;
    }
    if (!port_->Connected()) {
        ReportSendFailure(serial::EComPort(QStringLiteral("Unable to write to com port %1: the port is not open")
                                                 .arg(serial::DevicePath(port_->Port)),
                                             EBADF),
                          PortFailure::NotOpen);
        return false;
    }
    switch (port_->Send(bytes, plan.length, tag)) {
    case platform::ComPort::SendResult::Accepted:
        if (tag == wire::SendTag::Single)
            emit SendBusy(true);
        return true;
    case platform::ComPort::SendResult::Busy:
        // The last send has not ended (a slow line, a device that does not
        // read): the user's press waits for it, as one press; a tick's send
        // is not made, nor a caller's frame (it is not TxFrame).
        if (tag == wire::SendTag::Tick || bytes != TxFrame)
            return false;
        sendQueued_ = true;
        emit SendBusy(true);
        return true;
    case platform::ComPort::SendResult::Closed:
        break;
    }
    // The port's thread has ended on a failure of the device, which its
    // events report in a moment, after what came before it.
    return false;
}

void Console::ReportSendFailure(const serial::EComPort &error, PortFailure what)
{
    const transmit::SendFailureStep step = transmit::SendFailed(StateOf(repeating_));
    if (step.lowerRts) {
        try {
            port_->SetRTS(port_->RtsLevel());
        } catch (const std::exception &) {
            // The line went with the port.
        }
    }
    if (what != PortFailure::WriteTimedOut)
        port_->Close();
    // Before the report: a box it shows must find no repetition running.
    if (step.uncheckAutoRepeat)
        EndRepetitionAfterFailure();
    if (step.showErrorBox)
        emit PortFailed(error, what);
}

void Console::LinkSendBegan(const wire::Event &event, std::span<const std::uint8_t> frame)
{
    // The stream starts over where the frame went out: what came before it
    // has been applied already, in its place.
    emit StatusText(QString());
    ResetStreamBuffer(false);
    // A send outside a repetition ends the last run's wait for its answer,
    // where it went out: what came before it was applied before it.
    if (event.tag == wire::SendTag::Single)
        EndRepeatStats();
    if (event.tag == wire::SendTag::Tick)
        stream_.SetRepeatAnswerPending(true);
    answeredSend_.beganUs = event.monoUs;
    answeredSend_.beganWallUs = event.wallUs;
    answeredSend_.leftUs = event.monoUs - 1; // not left yet
    answeredSend_.awaitingAnswer = false;
    answeredSend_.length = static_cast<int>(std::min<std::size_t>(frame.size(), sizeof answeredSend_.bytes));
    std::copy_n(frame.begin(), answeredSend_.length, answeredSend_.bytes);
    answeredSend_.firstRow = rows_.Size();
    answeredSend_.recorded = false;
    lineTimeUs_ = std::max(lineTimeUs_, event.monoUs);
    if (listener_)
        listener_->SendBegan(frame, event.monoUs);
}

void Console::LinkSendDone(const wire::Event &event)
{
    // A frame not seen to leave gives no moment to time its answer from:
    // older than its write, as the answer timer reads it.
    answeredSend_.leftUs = event.left ? event.monoUs : answeredSend_.beganUs - 1;
    lineTimeUs_ = std::max(lineTimeUs_, event.monoUs);
    if (listener_)
        listener_->SendEnded(event.failure.empty() && event.error != ECANCELED && event.written >= answeredSend_.length,
                             answeredSend_.beganUs, answeredSend_.leftUs);
    // A counted repetition ends with its last send, as a press would end it.
    const bool runDone = event.tag != wire::SendTag::Single && runSendsLeft_ && --*runSendsLeft_ == 0;
    if (runDone)
        QTimer::singleShot(0, this, [this] {
            if (repeating_ && runFrame_.size() && runSendsLeft_ == 0u)
                StopRepetition();
        });
    if (event.tag == wire::SendTag::Single && !sendQueued_)
        emit SendBusy(false);
    // A press made while this send was under way goes now, with the frame
    // as it is now, as if the press had waited.
    if (sendQueued_ && (!event.failure.empty() || event.written < answeredSend_.length)) {
        sendQueued_ = false; // reported below; the press is not made twice
        emit SendBusy(false);
    }
    if (sendQueued_) {
        sendQueued_ = false;
        QTimer::singleShot(0, this, [this] {
            if (!Send(repeating_ ? wire::SendTag::FirstOfRun : wire::SendTag::Single))
                emit SendBusy(false);
        });
    }
    if (!event.failure.empty()) {
        // A port operation failed under the send: the device may come back
        // like one that vanished by itself.
        const bool wasOpen = port_->Connected();
        ReportSendFailure(serial::EComPort(QString::fromLocal8Bit(event.failure.c_str()), event.error),
                          PortFailure::SendFailed);
        if (wasOpen)
            WatchForReturningPort();
        return;
    }
    if (event.error == ECANCELED)
        return; // the port was closed under it, on purpose
    if (event.written < answeredSend_.length) {
        // Held by flow control or a stalled device: the port stays open.
        ReportSendFailure(serial::EComPort(QStringLiteral("Write to com port %1 timed out: %2 of %3 bytes written")
                                                 .arg(serial::DevicePath(port_->Port))
                                                 .arg(event.written)
                                                 .arg(answeredSend_.length),
                                             ETIMEDOUT),
                          PortFailure::WriteTimedOut);
        return;
    }
    emit PacketSent(answeredSend_.bytes, answeredSend_.length);
    RecordSend(event.tag);
    if (event.tag != wire::SendTag::Single)
        figures_.OnSend(answeredSend_.beganUs);
    answeredSend_.awaitingAnswer = true;
    if (log_.IsOpen()) {
        receive::AppendLogSent(log_.Pending(), answeredSend_.beganWallUs, answeredSend_.bytes, answeredSend_.length);
        if (logValues_)
            receive::AddCsvField(log_.Pending(), {});
        WriteCaptureLog();
    }
}

void Console::RecordSend(wire::SendTag tag)
{
    const std::span<const std::uint8_t> bytes(answeredSend_.bytes, std::size_t(answeredSend_.length));
    // A repetition's ticks of one frame are one record.
    if (tag == wire::SendTag::Tick && !sends_.empty() && sends_.back().periodMs > 0 &&
        std::ranges::equal(sends_.back().bytes, bytes)) {
        ++sends_.back().count;
    } else {
        if (sends_.size() >= MaxSentRecords)
            sends_.pop_front();
        sends_.push_back({{bytes.begin(), bytes.end()}, answeredSend_.firstRow, 1,
                          tag == wire::SendTag::Single ? 0 : std::max(runPeriodMs_, 1)});
    }
    answeredSend_.recorded = true;
}

bool Console::SendRunFrame(wire::SendTag tag)
{
    if (!runFrame_.empty())
        return SendFrame(runFrame_, tag);
    return Send(tag);
}

bool Console::StartCountedRepetition(std::span<const std::uint8_t> frame, int periodMs, std::uint64_t sends)
{
    if (repeating_)
        StopRepetition();
    if (frame.empty() || sends == 0)
        return false;
    SetAutoRepeat(true);
    runFrame_.assign(frame.begin(), frame.end());
    runSendsLeft_ = sends;
    PressSend(periodMs);
    return repeating_;
}

void Console::StopRepetition()
{
    if (repeating_)
        PressSend(runPeriodMs_);
}

void Console::PressSend(int periodMs)
{
    runPeriodMs_ = periodMs;
    StopRepeatClock();
    const transmit::SendButtonStep s = transmit::SendFrameBitBtnClick(StateOf(repeating_), autoRepeat_);
    SetRepeating(s.next == transmit::RepeatState::Repeating);
    if (s.startTimer) {
        StartRepeatStats(periodMs);
        figuresOfOwnRun_ = true;
        // The run's first frame goes as its ticks' do: a port thread at
        // normal priority, preempted between the write and the moment the
        // frame is seen to leave, would time that answer short.
        port_->SetRealTime(true);
    }
    if (s.sendOnce)
        SendRunFrame(s.startTimer ? wire::SendTag::FirstOfRun : wire::SendTag::Single);
    // A refused or failed first send has dropped back to Single.
    if (s.startTimer && transmit::RepetitionRuns(StateOf(repeating_), autoRepeat_))
        RepeatTimerId = StartRepeatClock(periodMs);
    else if (s.startTimer)
        port_->SetRealTime(false);
}

void Console::RepeatTick()
{
    // A tick handed over just before a stop finds the state Single.
    if (!transmit::RepetitionRuns(StateOf(repeating_), autoRepeat_))
        return;
    SendRunFrame(wire::SendTag::Tick);
}

void Console::RearmRepeat(int periodMs)
{
    StopRepeatClock();
    runPeriodMs_ = periodMs;
    if (transmit::RepetitionRuns(StateOf(repeating_), autoRepeat_)) {
        RepeatTimerId = StartRepeatClock(periodMs);
        repeatStatsStoppedUs_.reset(); // a new period, the same run
    }
}

void Console::StopRepeatClock()
{
    // The run's last answer may still be on its way: it counts if it comes
    // within the grace after this instant, on the line's time.
    if (clockSend_ && figures_.Started() && !figures_.Ended() && !repeatStatsStoppedUs_)
        repeatStatsStoppedUs_ = serial::MonotonicUs();
    if (RepeatTimerId != 0)
        platform::RepeatClockStop(RepeatTimerId);
    clockSend_.reset();
    port_->SetRealTime(false);
}

void Console::EndRepetitionAfterFailure()
{
    if (!repeating_)
        return;
    DropAutoRepeat();
    // Should "Auto repeat" have been off already, the state still ends here.
    StopRepeatClock();
    SetRepeating(false);
}

void Console::PublishClockFrame()
{
    if (!clockSend_)
        return;
    std::lock_guard lock(clockSend_->mutex);
    if (!runFrame_.empty()) {
        // A counted repetition's own frame; the clock makes all its sends
        // but the first.
        std::copy(runFrame_.begin(), runFrame_.end(), clockSend_->frame.begin());
        clockSend_->length = static_cast<int>(runFrame_.size());
        clockSend_->proceed = true;
        return;
    }
    const transmit::SendPlan plan = transmit::PlanSend(TxFrame, DefinitionsLoaded, false, true);
    std::copy(std::begin(TxFrame), std::end(TxFrame), clockSend_->frame.begin());
    clockSend_->length = plan.length;
    clockSend_->proceed = plan.proceed;
}

unsigned Console::StartRepeatClock(int periodMs)
{
    clockSend_ = std::make_shared<ClockFrame>();
    PublishClockFrame();
    // The first send of the run was made by the press.
    if (runSendsLeft_)
        clockSend_->sendsLeft = *runSendsLeft_ > 0 ? *runSendsLeft_ - 1 : 0;
    // Runs on the clock thread: the port's thread sends. Anything it
    // cannot send (no definitions, a closed port) goes to this thread's
    // send, which reports it. A send still under way (a device that does
    // not read) takes the tick with it, counted as merged.
    auto onThread = [state = clockSend_, port = port_]() -> platform::ThreadTick {
        std::array<std::uint8_t, protocol::TxFrameSize> bytes;
        int length;
        {
            std::lock_guard lock(state->mutex);
            // A counted repetition's ticks beyond its count send nothing
            // while its end is on the way.
            if (state->sendsLeft == 0)
                return platform::ThreadTick::Done;
            if (!state->proceed)
                return platform::ThreadTick::HandOver;
            bytes = state->frame;
            length = state->length;
        }
        switch (port->Send(bytes.data(), length, wire::SendTag::Tick)) {
        case platform::ComPort::SendResult::Accepted:
            if (state->sendsLeft != UINT64_MAX) {
                std::lock_guard lock(state->mutex);
                --state->sendsLeft;
            }
            return platform::ThreadTick::Done;
        case platform::ComPort::SendResult::Busy:
            return platform::ThreadTick::Dropped;
        case platform::ComPort::SendResult::Closed:
            break;
        }
        return platform::ThreadTick::HandOver;
    };
    const unsigned id = platform::RepeatClockStart(periodMs, this, [this] { RepeatTick(); }, onThread);
    if (id == 0) {
        clockSend_.reset();
        port_->SetRealTime(false);
    } else {
        port_->SetRealTime(true);
        repeatClockGrantText_ = platform::RealTimeGrantText(platform::RepeatClockGrant(id)) +
                                QStringLiteral("; its sends: ") + platform::RealTimeGrantText(port_->RealTimeGrantNow());
    }
    return id;
}

// ---------------------------------------------------------------------------
// Figures of a repetition

void Console::StartRepeatStats(int periodMs)
{
    figures_.Start(periodMs);
    repeatStatsStoppedUs_.reset();
    figuresOfOwnRun_ = false;
    ShowFigures();
    repeatStatsTimer_->start();
}

void Console::EndRepeatStats()
{
    if (!figures_.Started() || figures_.Ended())
        return;
    figures_.End();
    repeatStatsTimer_->stop();
    ShowFigures();
}

void Console::RepeatStatsTimerTimer()
{
    // After the stop, an answer on its way still counts for the last send:
    // the run ends once the port's events up to the grace are applied. A
    // replayed run has no stop here: not repeating is all it ever is.
    if (!repeating_ && figuresOfOwnRun_) {
        if (!repeatStatsStoppedUs_)
            repeatStatsStoppedUs_ = serial::MonotonicUs();
        TakePortEvents();
        // A closed port brings nothing more.
        if (!port_->Connected())
            EndRepeatStatsBy(serial::MonotonicUs());
        if (figures_.Ended())
            return;
    }
    if (figures_.Changed())
        ShowFigures();
}

void Console::EndRepeatStatsBy(std::int64_t upToUs)
{
    if (repeatStatsStoppedUs_ && upToUs >= *repeatStatsStoppedUs_ + std::int64_t(RepeatStatsGraceMs) * 1000)
        EndRepeatStats();
}

void Console::ShowFigures()
{
    figures_.MarkShown();
    emit FiguresChanged();
}

// ---------------------------------------------------------------------------
// The capture log

QString Console::StartCaptureLog(const QString &path)
{
    StopCaptureLog();
    std::string header;
    receive::AppendLogHeader(header);
    std::string valuesHeader = header;
    receive::AddCsvField(valuesHeader, "Values");
    // A log goes on as it began: an existing one of ours keeps its columns.
    if (QFile existing(path); existing.exists() && existing.size() > 0) {
        logValues_ = existing.open(QIODevice::ReadOnly) &&
                     existing.read(qint64(valuesHeader.size())) == QByteArray::fromStdString(valuesHeader);
    } else {
        logValues_ = !rows_.Fields().answers.empty();
    }
    if (logValues_)
        header = valuesHeader;
    const std::string why = log_.Open(QFile::encodeName(path).toStdString(), header);
    if (!why.empty())
        return QString::fromLocal8Bit(why.c_str());
    logPath_ = path;
    if (!logWatch_) {
        logWatch_ = new QTimer(this);
        logWatch_->setInterval(1000);
        connect(logWatch_, &QTimer::timeout, this, [this] {
            if (const std::string why = log_.CheckPath(); !why.empty())
                LogFailed(why);
        });
    }
    logWatch_->start();
    emit CaptureLogChanged(true);
    return {};
}

void Console::StopCaptureLog()
{
    const bool was = log_.IsOpen();
    log_.Close();
    if (logWatch_)
        logWatch_->stop();
    if (was)
        emit CaptureLogChanged(false);
}

void Console::WriteCaptureLog()
{
    if (!log_.IsOpen() || log_.Pending().empty())
        return;
    if (const std::string why = log_.Write(); !why.empty())
        LogFailed(why);
}

void Console::LogFailed(const std::string &reason)
{
    // A failed write or check has closed the file already.
    log_.Close();
    if (logWatch_)
        logWatch_->stop();
    emit CaptureLogChanged(false);
    emit CaptureLogFailed(QString::fromLocal8Bit(reason.c_str()));
}

} // namespace engine
