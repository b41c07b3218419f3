// The main window's transmit side: the TX frame editor, the send with RTS
// keyed around the frame, and auto-repeat on the repeat clock. The decisions
// are quorbel/transmit's; this file applies them to the widgets and the port.

#include "quorbel/quorbelmain.h"

#include "serial/clock.h"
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
#include <functional>
#include <mutex>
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

} // namespace

struct TQuorbelForm::ClockFrame {
    std::mutex mutex;
    std::array<std::uint8_t, frame::TxFrameSize> frame{};
    int length = 0;
    bool proceed = false;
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

bool TQuorbelForm::SendTxFrame(wire::SendTag tag)
{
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
    if (!ComPort->Connected()) {
        ReportSendFailure(platform::EComPort(QStringLiteral("Unable to write to com port %1: the port is not open")
                                                 .arg(platform::DevicePath(ComPort->Port)),
                                             EBADF),
                          true);
        return false;
    }
    switch (ComPort->Send(TxFrame, plan.length, tag)) {
    case platform::ComPort::SendResult::Accepted:
        if (tag == wire::SendTag::Single)
            ShowSendBusy(true);
        return true;
    case platform::ComPort::SendResult::Busy:
        // The last send has not ended (a slow line, a device that does not
        // read): the user's press waits for it, as one press; a tick's send
        // is not made.
        if (tag == wire::SendTag::Tick)
            return false;
        SendQueued = true;
        ShowSendBusy(true);
        return true;
    case platform::ComPort::SendResult::Closed:
        break;
    }
    // The port's thread has ended on a failure of the device, which its
    // events report in a moment, after what came before it.
    return false;
}

void TQuorbelForm::ShowSendBusy(bool busy)
{
    if (busy)
        SendFrameBitBtn->setCursor(Qt::BusyCursor);
    else
        SendFrameBitBtn->unsetCursor();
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

void TQuorbelForm::LinkSendBegan(const wire::Event &event, std::span<const std::uint8_t> frame)
{
    // The stream starts over where the frame went out: what came before it
    // has been applied already, in its place.
    SetStatusText(QString());
    ResetStreamBuffer(false);
    // A send outside a repetition ends the last run's wait for its answer,
    // where it went out: what came before it was applied before it.
    if (event.tag == wire::SendTag::Single)
        EndRepeatStats();
    if (event.tag == wire::SendTag::Tick)
        Stream.SetRepeatAnswerPending(true);
    AnsweredSend.beganUs = event.monoUs;
    AnsweredSend.beganWallUs = event.wallUs;
    AnsweredSend.leftUs = event.monoUs - 1; // not left yet
    AnsweredSend.awaitingAnswer = false;
    AnsweredSend.length = static_cast<int>(std::min<std::size_t>(frame.size(), sizeof AnsweredSend.bytes));
    std::copy_n(frame.begin(), AnsweredSend.length, AnsweredSend.bytes);
}

void TQuorbelForm::LinkSendDone(const wire::Event &event)
{
    // A frame not seen to leave gives no moment to time its answer from:
    // older than its write, as the answer timer reads it.
    AnsweredSend.leftUs = event.left ? event.monoUs : AnsweredSend.beganUs - 1;
    if (event.tag == wire::SendTag::Single && !SendQueued)
        ShowSendBusy(false);
    // A press made while this send was under way goes now, with the frame
    // as it is now, as if the press had waited.
    if (SendQueued && (!event.failure.empty() || event.written < AnsweredSend.length)) {
        SendQueued = false; // reported below; the press is not made twice
        ShowSendBusy(false);
    }
    if (SendQueued) {
        SendQueued = false;
        QTimer::singleShot(0, this, [this] {
            if (!SendTxFrame(AutoRepeatRunning() ? wire::SendTag::FirstOfRun : wire::SendTag::Single))
                ShowSendBusy(false);
        });
    }
    if (!event.failure.empty()) {
        // A port operation failed under the send: the device may come back
        // like one that vanished by itself.
        const bool wasOpen = ComPort->Connected();
        ReportSendFailure(platform::EComPort(QString::fromLocal8Bit(event.failure.c_str()), event.error), true);
        if (wasOpen)
            WatchForReturningPort();
        return;
    }
    if (event.error == ECANCELED)
        return; // the port was closed under it, on purpose
    if (event.written < AnsweredSend.length) {
        // Held by flow control or a stalled device: the port stays open.
        ReportSendFailure(platform::EComPort(QStringLiteral("Write to com port %1 timed out: %2 of %3 bytes written")
                                                 .arg(platform::DevicePath(ComPort->Port))
                                                 .arg(event.written)
                                                 .arg(AnsweredSend.length),
                                             ETIMEDOUT),
                          false);
        return;
    }
    if (UARTMonitorForm)
        UARTMonitorForm->LogTxPacket(AnsweredSend.bytes, AnsweredSend.length);
    if (event.tag != wire::SendTag::Single)
        RepeatStatsRun.OnSend(AnsweredSend.beganUs);
    AnsweredSend.awaitingAnswer = true;
    LogSentFrame(AnsweredSend.bytes, AnsweredSend.length, AnsweredSend.beganWallUs);
}

void TQuorbelForm::SendFrameBitBtnClick()
{
    StopRepeatClock();
    const transmit::SendButtonStep s =
        transmit::SendFrameBitBtnClick(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked());
    SendFrameBitBtn->setDefault(s.next == transmit::RepeatState::Repeating);
    SendFrameBitBtn->setText(QString::fromLatin1(s.caption));
    if (s.startTimer) {
        StartRepeatStats();
        // The run's first frame goes as its ticks' do: a port thread at
        // normal priority, preempted between the write and the moment the
        // frame is seen to leave, would time that answer short.
        ComPort->SetRealTime(true);
    }
    if (s.sendOnce)
        SendTxFrame(s.startTimer ? wire::SendTag::FirstOfRun : wire::SendTag::Single);
    // A refused or failed first send has dropped back to Single.
    if (s.startTimer && transmit::RepetitionRuns(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked()))
        RepeatTimerId = StartRepeatClock();
    else if (s.startTimer)
        ComPort->SetRealTime(false);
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
    SendTxFrame(wire::SendTag::Tick);
}

void TQuorbelForm::RearmRepeatTimer()
{
    StopRepeatClock();
    if (transmit::RepetitionRuns(StateOf(SendFrameBitBtn), AutoRepeatCheckBox->isChecked())) {
        RepeatTimerId = StartRepeatClock();
        RepeatStatsStoppedUs.reset(); // a new period, the same run
    }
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
    ClockSend = std::make_shared<ClockFrame>();
    PublishClockFrame();
    // Runs on the clock thread: the port's thread sends. Anything it
    // cannot send (no definitions, a closed port) goes to the UI thread's
    // send, which reports it. A send still under way (a device that does
    // not read) takes the tick with it, counted as merged.
    auto onThread = [state = ClockSend, port = ComPort]() -> platform::ThreadTick {
        std::array<std::uint8_t, frame::TxFrameSize> bytes;
        int length;
        {
            std::lock_guard lock(state->mutex);
            if (!state->proceed)
                return platform::ThreadTick::HandOver;
            bytes = state->frame;
            length = state->length;
        }
        switch (port->Send(bytes.data(), length, wire::SendTag::Tick)) {
        case platform::ComPort::SendResult::Accepted:
            return platform::ThreadTick::Done;
        case platform::ComPort::SendResult::Busy:
            return platform::ThreadTick::Dropped;
        case platform::ComPort::SendResult::Closed:
            break;
        }
        return platform::ThreadTick::HandOver;
    };
    const unsigned id = platform::RepeatClockStart(RepeatPeriod, this, [this] { RepeatTick(); }, onThread);
    if (id == 0) {
        ClockSend.reset();
        ComPort->SetRealTime(false);
    } else {
        ComPort->SetRealTime(true);
        RepeatClockGrantText = platform::RealTimeGrantText(platform::RepeatClockGrant(id)) +
                               QStringLiteral("; its sends: ") +
                               platform::RealTimeGrantText(ComPort->RealTimeGrantNow());
    }
    return id;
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
    RepeatStatsStoppedUs.reset();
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
    // After the stop, an answer on its way still counts for the last send:
    // the run ends once the port's events up to the grace are applied.
    if (!AutoRepeatRunning()) {
        if (!RepeatStatsStoppedUs)
            RepeatStatsStoppedUs = platform::MonotonicUs();
        ComPortEventsWaiting();
        // A closed port brings nothing more.
        if (!ComPort->Connected())
            EndRepeatStatsBy(platform::MonotonicUs());
        if (RepeatStatsRun.Ended())
            return;
    }
    if (RepeatStatsRun.Changed())
        ShowRepeatStats();
}

void TQuorbelForm::EndRepeatStatsBy(std::int64_t upToUs)
{
    if (RepeatStatsStoppedUs && upToUs >= *RepeatStatsStoppedUs + std::int64_t(RepeatStatsGraceMs) * 1000)
        EndRepeatStats();
}

void TQuorbelForm::ShowRepeatStats()
{
    RepeatStatsRun.MarkShown();
    RepeatStatsLabel->setText(QString::fromStdString(RepeatStatsRun.Text()));
    QString details = QString::fromStdString(RepeatStatsRun.Details());
    if (!RepeatClockGrantText.isEmpty())
        details += QStringLiteral("\nRepeat clock: ") + RepeatClockGrantText;
    RepeatStatsLabel->setToolTip(details);
}
