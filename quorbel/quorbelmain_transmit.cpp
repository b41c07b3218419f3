// The main window's transmit side: the TX frame editor, the "Send frame"
// button and "Auto repeat". The decisions are quorbel/transmit's, the sends
// and the repetition the engine's; this file applies them to the widgets.

#include "quorbel/quorbelmain.h"

#include "engine/sequence_runner.h"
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

#include <functional>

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
    connect(DelBeforeSendCheckBox, &QCheckBox::toggled, Engine, &engine::Console::SetDeleteAutomatically);
    Engine->SetDeleteAutomatically(DelBeforeSendCheckBox->isChecked());
    connect(Engine, &engine::Console::RepeatStateChanged, this, &TQuorbelForm::ShowRepeatState);
    // The engine turned "Auto repeat" off (a refused or failed send): the
    // box follows, and its own handler finds the engine stopped already.
    connect(Engine, &engine::Console::AutoRepeatDropped, this, [this] { AutoRepeatCheckBox->setChecked(false); });
    // The engine set "Auto repeat" itself (a sequence's repetition, and
    // its end): the box shows it without asking the engine again.
    connect(Engine, &engine::Console::AutoRepeatChanged, this, [this](bool on) {
        const QSignalBlocker quiet(AutoRepeatCheckBox);
        AutoRepeatCheckBox->setChecked(on);
    });
    // No send of the user's goes into a running sequence.
    connect(Runner, &engine::SequenceRunner::StepStarted, this, [this] { ShowSequenceRunning(); });
    connect(Runner, &engine::SequenceRunner::Finished, this, [this] { ShowSequenceRunning(); });
    connect(Engine, &engine::Console::SendBusy, this, &TQuorbelForm::ShowSendBusy);
    connect(Engine, &engine::Console::FiguresChanged, this, &TQuorbelForm::ShowRepeatStats);
    connect(Engine, &engine::Console::PacketSent, this, [](const std::uint8_t *bytes, int count) {
        if (UARTMonitorForm)
            UARTMonitorForm->LogTxPacket(bytes, count);
    });

    // Both edits report Enter once, whether it came to them directly or
    // through the combo box that holds the edit.
    connect(CMDParametersEdit, &QLineEdit::returnPressed, this, [this] { CMDParametersEditKeyPress('\r'); });
    if (QLineEdit *edit = CMDComboBox->lineEdit())
        connect(edit, &QLineEdit::returnPressed, this, [this] { CMDComboBoxKeyPress('\r'); });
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
                                                         EditBytes(CMDCRC_L_Edit).toStdString(), FileEnvelope);
    Engine->TxFrameEdited();
    if (!r.rewriteEdits)
        return;
    // Each text change runs UpdateTxCrc again; the second run finds the
    // same texts, and an unchanged text raises no change.
    CMDCRC_H_Edit->setText(QString::fromLatin1(r.highText));
    CMDCRC_L_Edit->setText(QString::fromLatin1(r.lowText));
}

void TQuorbelForm::ShowCrcBoxes()
{
    const int width = FileEnvelope.checksum.width;
    const transmit::CrcBoxes boxes = transmit::CrcBoxesFor(width);
    const int wider = CMDCRC_H_Edit->fontMetrics().horizontalAdvance(QStringLiteral("00"));
    const auto show = [&](QLineEdit *e, int bytes, const QString &tip) {
        const QSignalBlocker quiet(e); // the frame is sealed again after
        const int digits = std::max(2, boxes.Digits(bytes));
        e->setMaxLength(digits);
        e->setFixedWidth(CrcBoxWidth + (digits - 2) / 2 * wider);
        e->setToolTip(tip);
        if (bytes == 0) {
            e->clear();
            e->setEnabled(false);
        }
    };
    if (width == 2) {
        show(CMDCRC_H_Edit, 1, QStringLiteral("CRCH"));
        show(CMDCRC_L_Edit, 1, QStringLiteral("CRCL"));
    } else if (width == 1) {
        show(CMDCRC_H_Edit, 1, QStringLiteral("CRC"));
        show(CMDCRC_L_Edit, 0, QString());
    } else {
        show(CMDCRC_H_Edit, boxes.firstBytes, QStringLiteral("CRC, first bytes"));
        show(CMDCRC_L_Edit, boxes.secondBytes, QStringLiteral("CRC, last bytes"));
    }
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
    ShowCommandFields();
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
    const transmit::ParametersOutcome o =
        transmit::ApplyParameters(TxFrame, text, TextCodePage, DefinitionsLoaded, FileEnvelope);
    // A port that failed to open keeps Send disabled until one opens.
    SetSendEnabled(o.sendEnabled && !PortUnavailable);
    SetStatusText(QString::fromLatin1(o.status));
    ParametersChangedForFields();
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
    const auto state = AutoRepeatRunning() ? transmit::RepeatState::Repeating : transmit::RepeatState::Single;
    switch (transmit::EnterKey(key, SendFrameBitBtn->isEnabled(), state)) {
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

void TQuorbelForm::SendFrameBitBtnClick()
{
    Engine->PressSend(RepeatPeriod);
}

void TQuorbelForm::AutoRepeatCheckBoxClick()
{
    Engine->SetAutoRepeat(AutoRepeatCheckBox->isChecked());
}

void TQuorbelForm::RearmRepeatTimer()
{
    Engine->RearmRepeat(RepeatPeriod);
}

void TQuorbelForm::ShowRepeatState(bool repeating)
{
    const auto state = repeating ? transmit::RepeatState::Repeating : transmit::RepeatState::Single;
    SendFrameBitBtn->setDefault(repeating);
    SendFrameBitBtn->setText(QString::fromLatin1(transmit::SendButtonCaption(state)));
}

void TQuorbelForm::ShowSendBusy(bool busy)
{
    if (busy)
        SendFrameBitBtn->setCursor(Qt::BusyCursor);
    else
        SendFrameBitBtn->unsetCursor();
}

void TQuorbelForm::ShowRepeatStats()
{
    // Hidden until the first run starts; stays after a run ends.
    RepeatStatsLabel->show();
    const transmit::RepeatStats &figures = Engine->Figures();
    RepeatStatsLabel->setText(QString::fromStdString(figures.Text()));
    QString details = QString::fromStdString(figures.Details());
    if (const QString grant = Engine->RepeatClockGrantText(); !grant.isEmpty())
        details += QStringLiteral("\nRepeat clock: ") + grant;
    RepeatStatsLabel->setToolTip(details);
}
