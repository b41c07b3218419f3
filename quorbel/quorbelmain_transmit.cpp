// The main window's transmit side: the TX frame editor, the send with RTS
// keyed around the frame, and auto-repeat on the repeat clock. The decisions
// are quorbel/transmit's; this file applies them to the widgets and the port.

#include "quorbel/quorbelmain.h"

#include "platform/clock.h"
#include "platform/comport.h"
#include "platform/repeat_clock.h"
#include "platform/ui.h"
#include "quorbel/repeat_period.h"
#include "quorbel/transmit/send_logic.h"
#include "quorbel/transmit/tx_editor.h"
#include "quorbel/uart_monitor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Texts of a definition file keep its bytes; only what is shown is converted.
QString FileText(const std::string &bytes, codepage::TextEncoding encoding)
{
    return QString::fromStdString(codepage::ShownText(bytes, encoding));
}

// The editor reads single-byte texts.
QByteArray EditBytes(const QLineEdit *edit)
{
    return edit->text().toLatin1();
}

transmit::RepeatState StateOf(const QPushButton *sendButton)
{
    return sendButton->isDefault() ? transmit::RepeatState::Repeating : transmit::RepeatState::Single;
}

bool IsEnterKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Hands the Enter key reaching a widget to a handler that may take it.
class EnterKeyFilter : public QObject {
public:
    EnterKeyFilter(QObject *parent, std::function<bool()> onEnter) : QObject(parent), onEnter_(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return IsEnterKey(event) && onEnter_();
    }

private:
    std::function<bool()> onEnter_;
};

// A write returns once the kernel took the bytes, not once they left; the
// purge before the next frame would cut a frame still queued. Waits until
// the queue is empty, at most for the port's write time-out of what it holds.
void WaitForTransmitQueue(const platform::ComPort &port)
{
    int queued = port.OutputCount();
    if (queued <= 0)
        return;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(qint64(port.Timeouts.WriteTotalMultiplier) * queued + port.Timeouts.WriteTotalConstant);
    while (queued > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        queued = port.OutputCount();
    }
}

} // namespace

struct TQuorbelForm::ClockSendOutcome {
    platform::ComPort::ThreadSendResult result;
    std::array<std::uint8_t, frame::TxFrameSize> frame;
    int length;
    std::int64_t wallUs;
};

struct TQuorbelForm::ClockSendState {
    std::mutex mutex;
    std::array<std::uint8_t, frame::TxFrameSize> frame{};
    int length = 0;
    bool proceed = false;
    // A send of this run failed: no further sends while that is reported.
    std::atomic<bool> stopped{false};
    // Sends made and not yet followed up on the UI thread.
    std::mutex doneMutex;
    std::vector<ClockSendOutcome> done;
};

void TQuorbelForm::ConnectTransmitHandlers()
{
    connect(CMDTAdrEdit, &QLineEdit::textChanged, this, [this] { CMDTAdrEditChange(); });
    connect(CMDComboBox, &QComboBox::currentIndexChanged, this, [this] { CMDComboBoxChange(); });
    connect(CMDComboBox, &QComboBox::editTextChanged, this, [this] { CMDComboBoxChange(); });
    connect(CMDParametersEdit, &QLineEdit::textChanged, this, [this] { CMDParametersEditChange(); });
    connect(AutoCRCCheckBox, &QCheckBox::toggled, this, [this] { AutoCRCCheckBoxClick(); });
    connect(CMDCRC_H_Edit, &QLineEdit::textChanged, this, [this] { CMDCRC_H_EditChange(); });
    connect(CMDCRC_L_Edit, &QLineEdit::textChanged, this, [this] { CMDCRC_L_EditChange(); });
    connect(SendFrameBitBtn, &QPushButton::clicked, this, [this] { SendFrameBitBtnClick(); });
    // Every change, the program's own unchecking included, as designed.
    connect(AutoRepeatCheckBox, &QCheckBox::toggled, this, [this] { AutoRepeatCheckBoxClick(); });
    connect(ComPort, &platform::ComPort::TxEmpty, this, [this] { ComPortDoTxEmpty(); });
    RepeatStatsTimer = new QTimer(this);
    RepeatStatsTimer->setInterval(RepeatStatsRefreshMs);
    connect(RepeatStatsTimer, &QTimer::timeout, this, [this] { RepeatStatsTimerTimer(); });

    // Both edits report Enter once, whether it came to them directly or
    // through the combo box that holds the edit.
    connect(CMDParametersEdit, &QLineEdit::returnPressed, this, [this] { CMDParametersEditKeyPress('\r'); });
    if (QLineEdit *edit = CMDComboBox->lineEdit())
        connect(edit, &QLineEdit::returnPressed, this, [this] { CMDComboBoxKeyPress('\r'); });
    // A port that failed by itself has shown its box already.
    connect(ComPort, &platform::ComPort::PortFailed, this, [this] { ++PortFailures; });
    // A main window has no default button of its own: while repeating, an
    // Enter that no control took presses "Send frame", as a dialog's
    // default button would. (The edits above have pressed it already and
    // so find the state Single here.)
    installEventFilter(new EnterKeyFilter(this, [this] {
        if (!AutoRepeatRunning() || !SendFrameBitBtn->isEnabled())
            return false;
        SendFrameBitBtn->click();
        return true;
    }));
}

// ---------------------------------------------------------------------------
// Frame editor

void TQuorbelForm::UpdateTxCrc()
{
    const transmit::CrcOutcome r = transmit::UpdateTxCrc(TxFrame, AutoCRCCheckBox->isChecked(),
                                                         EditBytes(CMDCRC_H_Edit).toStdString(),
                                                         EditBytes(CMDCRC_L_Edit).toStdString());
    PublishClockFrame();
    if (!r.rewriteEdits)
        return;
    // Each text change runs UpdateTxCrc again; the second run finds the
    // same texts, and an unchanged text raises no change.
    CMDCRC_H_Edit->setText(QString::fromLatin1(r.highText));
    CMDCRC_L_Edit->setText(QString::fromLatin1(r.lowText));
}

void TQuorbelForm::CMDTAdrEditChange()
{
    transmit::SetTargetAddress(TxFrame, EditBytes(CMDTAdrEdit).toStdString());
    UpdateTxCrc();
}

void TQuorbelForm::SelectCommand(int index)
{
    const transmit::SelectOutcome o = transmit::SelectCommand(index, DefinitionsLoaded, CommandList.size());
    if (o.status)
        SetStatusText(QString::fromLatin1(o.status));
    if (o.kind != transmit::SelectOutcome::Selected)
        return;
    const definitions::Command &c = CommandList[o.entry];
    opisRozkazuLabel->setText(FileText(c.Comment.value_or(std::string()), DefinitionTexts));
    opisParametrowLabel->setText(FileText(c.ParamDescription.value_or(std::string()), DefinitionTexts));
    transmit::SetCommandCode(TxFrame, c.Code);
    UpdateTxCrc();
}

int TQuorbelForm::ShownCommandIndex() const
{
    // Typing and inline completion change only the edit: the box shows an
    // item before it has made that item current, and the frame must follow
    // what is shown. An item chosen from the list keeps its own index, as
    // two items may read the same.
    const QString shown = CMDComboBox->currentText();
    const int current = CMDComboBox->currentIndex();
    if (current >= 0 && CMDComboBox->itemText(current).compare(shown, Qt::CaseInsensitive) == 0)
        return current;
    return CMDComboBox->findText(shown, Qt::MatchFixedString);
}

void TQuorbelForm::CMDComboBoxChange()
{
    SelectCommand(ShownCommandIndex());
}

void TQuorbelForm::CMDParametersEditChange()
{
    // `$` tokens go out in the code page; a letter typed with a combining
    // accent counts as the one letter it makes.
    const std::u32string text = CMDParametersEdit->text().normalized(QString::NormalizationForm_C).toStdU32String();
    const transmit::ParametersOutcome o = transmit::ApplyParameters(TxFrame, text, TextCodePage, DefinitionsLoaded);
    // A port that failed to open keeps Send disabled until one opens.
    SendFrameBitBtn->setEnabled(o.sendEnabled && !PortUnavailable);
    SetStatusText(QString::fromLatin1(o.status));
    if (!o.frameChanged)
        return;
    CMDLengthEdit->setText(QString::fromLatin1(o.lengthText));
    UpdateTxCrc();
}

void TQuorbelForm::AutoCRCCheckBoxClick()
{
    const bool automatic = AutoCRCCheckBox->isChecked();
    CMDCRC_H_Edit->setReadOnly(automatic);
    CMDCRC_L_Edit->setReadOnly(automatic);
    // Unchecked: the frame keeps the CRC last computed until the user types.
    if (automatic)
        UpdateTxCrc();
}

void TQuorbelForm::CMDCRC_H_EditChange()
{
    UpdateTxCrc();
}

void TQuorbelForm::CMDCRC_L_EditChange()
{
    UpdateTxCrc();
}

void TQuorbelForm::CMDParametersEditKeyPress(char key)
{
    switch (transmit::EnterKey(key, SendFrameBitBtn->isEnabled(), StateOf(SendFrameBitBtn))) {
    case transmit::EnterAction::None:
        break;
    case transmit::EnterAction::SendOnce:
        SendTxFrame();
        break;
    case transmit::EnterAction::PressSendButton:
        SendFrameBitBtn->click();
        break;
    }
}

void TQuorbelForm::CMDComboBoxKeyPress(char key)
{
    CMDParametersEditKeyPress(key);
}

// ---------------------------------------------------------------------------
// Sending

bool TQuorbelForm::AutoRepeatRunning() const
{
    return StateOf(SendFrameBitBtn) == transmit::RepeatState::Repeating;
}

bool TQuorbelForm::SendTxFrame()
{
    // A send outside a repetition ends the last run's wait for its answer.
    if (!AutoRepeatRunning())
        EndRepeatStats();
    SetStatusText(QString());
    const transmit::SendPlan plan = transmit::PlanSend(TxFrame, DefinitionsLoaded, DelBeforeSendCheckBox->isChecked(),
                                                       AutoRepeatCheckBox->isChecked());
    if (plan.clearTable)
        ClearRXFrames();
    if (!plan.proceed) {
        SetStatusText(QString::fromLatin1(plan.status));
        if (plan.uncheckAutoRepeat)
            AutoRepeatCheckBox->setChecked(false); // stops a repetition
        return false;
    }
    const unsigned failuresBefore = PortFailures;
    const bool portWasOpen = ComPort->Connected();
    int written = 0;
    try {
        WaitForTransmitQueue(*ComPort);
        ResetStreamBuffer(true);
        if (PortFailures != failuresBefore)
            return false; // the purge met a vanished device, which has been reported
        ComPort->SetRTS(true);
        written = ComPort->Write(TxFrame, plan.length);
    } catch (const std::exception &e) {
        // Reported already when the port noticed the failure by itself
        // (it is closed then and the repetition ended).
        if (PortFailures == failuresBefore) {
            ReportSendFailure(e, true);
            // The device failed under the send: it may come back like one
            // that vanished by itself.
            if (portWasOpen)
                WatchForReturningPort();
        }
        return false;
    }
    if (written < plan.length) {
        // Held by flow control or a stalled device: the port stays open.
        ReportSendFailure(platform::EComPort(QStringLiteral("Write to com port %1 timed out: %2 of %3 bytes written")
                                                 .arg(platform::DevicePath(ComPort->Port))
                                                 .arg(written)
                                                 .arg(plan.length),
                                             ETIMEDOUT),
                          false);
        return false;
    }
    if (UARTMonitorForm)
        UARTMonitorForm->LogTxPacket(TxFrame, plan.length);
    AnsweredSend = ComPort->LastSend();
    if (AnsweredSend && AutoRepeatRunning())
        RepeatStatsRun.OnSend(AnsweredSend->writeUs.load(std::memory_order_acquire));
    LogSentFrame(TxFrame, plan.length);
    return true;
}

void TQuorbelForm::ReportSendFailure(const std::exception &error, bool closePort)
{
    const transmit::SendFailureStep step = transmit::SendFailed(StateOf(SendFrameBitBtn));
    if (step.lowerRts) {
        try {
            ComPort->SetRTS(false);
        } catch (const std::exception &) {
            // The line went with the port.
        }
    }
    // A device that failed under a send would otherwise be reported again
    // by the port's own failure detection (PortFailed).
    // With the port closed Send cannot work until Setup > COM opens one,
    // as after a failed opening.
    if (closePort) {
        ComPort->Close();
        SendFrameBitBtn->setEnabled(false);
        PortUnavailable = true;
    }
    // Before the box: its event loop must find no repetition running.
    if (step.uncheckAutoRepeat)
        EndRepetitionAfterFailure();
    if (step.showErrorBox)
        platform::ShowException(error, this);
}

void TQuorbelForm::ComPortDoTxEmpty()
{
    try {
        ComPort->SetRTS(false);
    } catch (const std::exception &e) {
        ReportSendFailure(e, true);
        WatchForReturningPort(); // only an open port's line can fail
    }
}

void TQuorbelForm::SendFrameBitBtnClick()
{
    StopRepeatClock();
    const transmit::SendButtonStep s =
        transmit::SendFrameBitBtnClick(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked());
    SendFrameBitBtn->setDefault(s.next == transmit::RepeatState::Repeating);
    SendFrameBitBtn->setText(QString::fromLatin1(s.caption));
    if (s.startTimer)
        StartRepeatStats();
    if (s.sendOnce)
        SendTxFrame();
    // A refused or failed first send has dropped back to Single.
    if (s.startTimer && transmit::RepetitionRuns(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked()))
        RepeatTimerId = StartRepeatClock();
}

void TQuorbelForm::AutoRepeatCheckBoxClick()
{
    const transmit::AutoRepeatStep s = transmit::AutoRepeatCheckBoxClick(AutoRepeatCheckBox->isChecked());
    if (s.stopTimer)
        StopRepeatClock();
    if (s.toSingle) {
        SendFrameBitBtn->setDefault(false);
        SendFrameBitBtn->setText(QString::fromLatin1(transmit::CaptionSend));
    }
}

void TQuorbelForm::RepeatTick()
{
    // A tick handed over just before a stop finds the state Single.
    if (!transmit::RepetitionRuns(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked()))
        return;
    if (SendTxFrame())
        RepeatAnswerPending = true;
}

void TQuorbelForm::RearmRepeatTimer()
{
    StopRepeatClock();
    if (transmit::RepetitionRuns(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked()))
        RepeatTimerId = StartRepeatClock();
}

void TQuorbelForm::PublishClockFrame()
{
    if (!ClockSend)
        return;
    const transmit::SendPlan plan = transmit::PlanSend(TxFrame, DefinitionsLoaded, false, true);
    std::lock_guard lock(ClockSend->mutex);
    std::copy(std::begin(TxFrame), std::end(TxFrame), ClockSend->frame.begin());
    ClockSend->length = plan.length;
    ClockSend->proceed = plan.proceed;
}

unsigned TQuorbelForm::StartRepeatClock()
{
    ClockSend = std::make_shared<ClockSendState>();
    PublishClockFrame();
    // Runs on the clock thread. Anything it cannot send (no definitions, a
    // closed port) goes to the UI thread's send, which reports it.
    auto onThread = [this, state = ClockSend, port = ComPort]() -> bool {
        if (state->stopped)
            return true;
        ClockSendOutcome out;
        {
            std::lock_guard lock(state->mutex);
            if (!state->proceed)
                return false;
            out.frame = state->frame;
            out.length = state->length;
        }
        out.wallUs = platform::WallClockUs();
        out.result = port->SendFromThread(out.frame.data(), out.length);
        if (!out.result.attempted)
            return false;
        if (!out.result.failure.isEmpty() || out.result.written < out.length)
            state->stopped = true;
        bool first;
        {
            std::lock_guard lock(state->doneMutex);
            first = state->done.empty();
            state->done.push_back(std::move(out));
        }
        // One hand-over for however many sends a stalled UI thread missed;
        // dropped by Qt should the window be gone by then.
        if (first)
            QMetaObject::invokeMethod(this, [this, state] { FollowUpClockSends(*state); }, Qt::QueuedConnection);
        return true;
    };
    const unsigned id = platform::RepeatClockStart(RepeatPeriod, this, [this] { RepeatTick(); }, onThread);
    if (id == 0)
        ClockSend.reset();
    return id;
}

void TQuorbelForm::ApplySendMark(std::shared_ptr<const platform::ComPort::SendStamp> stamp)
{
    // The clock's send counts where the reader meets it, in order with the
    // rows that came before and after it.
    if (stamp)
        RepeatStatsRun.OnSend(stamp->writeUs.load(std::memory_order_acquire));
    AnsweredSend = std::move(stamp);
    // As a send on this thread: the status cleared, the stream emptied (the
    // port's input was taken at the send), an answer awaited.
    SetStatusText(QString());
    ResetStreamBuffer(false);
    RepeatAnswerPending = true;
}

void TQuorbelForm::FollowUpClockSends(ClockSendState &state)
{
    std::vector<ClockSendOutcome> done;
    {
        std::lock_guard lock(state.doneMutex);
        done.swap(state.done);
    }
    for (const ClockSendOutcome &out : done)
        ClockSendFinished(out);
}

void TQuorbelForm::ClockSendFinished(const ClockSendOutcome &out)
{
    const auto &r = out.result;
    if (!r.failure.isEmpty()) {
        // A port that noticed the failure by itself has reported it and is
        // closed; otherwise it closes here, as after a failed write.
        if (ComPort->Connected())
            ReportSendFailure(platform::EComPort(r.failure, r.error), true);
        else
            EndRepetitionAfterFailure();
        return;
    }
    if (r.written < out.length) {
        ReportSendFailure(platform::EComPort(QStringLiteral("Write to com port %1 timed out: %2 of %3 bytes written")
                                                 .arg(platform::DevicePath(ComPort->Port))
                                                 .arg(r.written)
                                                 .arg(out.length),
                                             ETIMEDOUT),
                          false);
        return;
    }
    if (UARTMonitorForm)
        UARTMonitorForm->LogTxPacket(out.frame.data(), out.length);
    LogSentFrame(out.frame.data(), out.length, out.wallUs);
}

void TQuorbelForm::EndRepetitionAfterFailure()
{
    if (!AutoRepeatRunning())
        return;
    // Unchecking stops the clock and returns to Single (AutoRepeatCheckBoxClick).
    AutoRepeatCheckBox->setChecked(false);
    // Should the box have been unchecked already, the state still ends here.
    StopRepeatClock();
    SendFrameBitBtn->setDefault(false);
    SendFrameBitBtn->setText(QString::fromLatin1(transmit::CaptionSend));
}

// ---------------------------------------------------------------------------
// Repeat statistics

void TQuorbelForm::StartRepeatStats()
{
    RepeatStatsRun.Start(RepeatPeriod);
    RepeatStatsStoppedUs = 0;
    RepeatStatsLabel->show();
    ShowRepeatStats();
    RepeatStatsTimer->start();
}

void TQuorbelForm::EndRepeatStats()
{
    if (!RepeatStatsRun.Started() || RepeatStatsRun.Ended())
        return;
    RepeatStatsRun.End();
    RepeatStatsTimer->stop();
    ShowRepeatStats();
}

void TQuorbelForm::RepeatStatsTimerTimer()
{
    // After the stop, an answer on its way still counts for the last send.
    if (!AutoRepeatRunning()) {
        const std::int64_t now = platform::MonotonicUs();
        if (RepeatStatsStoppedUs == 0)
            RepeatStatsStoppedUs = now;
        else if (now - RepeatStatsStoppedUs >= std::int64_t(RepeatStatsGraceMs) * 1000) {
            EndRepeatStats();
            return;
        }
    }
    if (RepeatStatsRun.Changed())
        ShowRepeatStats();
}

void TQuorbelForm::ShowRepeatStats()
{
    RepeatStatsRun.MarkShown();
    RepeatStatsLabel->setText(QString::fromStdString(RepeatStatsRun.Text()));
    RepeatStatsLabel->setToolTip(QString::fromStdString(RepeatStatsRun.Details()));
}
