// The main window's field editor: the selected command's parameters typed
// by field. It writes the Parameters text, so the Parameters box's own
// handler builds, measures and seals the frame exactly as for typed hex;
// hand edits of that box come back into the inputs.

#include "quorbel/quorbelmain.h"

#include "platform/settings_store.h"
#include "quorbel/field_editor.h"
#include "quorbel/transmit/field_editor_logic.h"
#include "quorbel/transmit/tx_editor.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

const char kShowFieldsName[] = "View/ShowFields";

QString ParametersText(const QLineEdit *edit)
{
    return edit->text().normalized(QString::NormalizationForm_C);
}

// Runs a function once the window has been shown (and placed) anew.
class AfterShow : public QObject {
public:
    AfterShow(QWidget *window, std::function<void()> then) : QObject(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, then_);
        return false;
    }

private:
    std::function<void()> then_;
};

} // namespace

void TQuorbelForm::CreateFieldEditor()
{
    FieldEditor = new TFieldEditor;
    FieldEditor->setObjectName(QStringLiteral("FieldEditor"));
    FieldEditor->hide();
    // Just below "TX frame", which keeps its designed look; hidden it takes
    // no room, and short of room it scrolls before the boxes above it or
    // the table's last rows are squeezed.
    if (auto *main = qobject_cast<QVBoxLayout *>(centralWidget()->layout()))
        main->insertWidget(main->indexOf(GroupBox2) + 1, FieldEditor);

    ShowFields1 = UART1->addAction(QStringLiteral("&Fields"));
    ShowFields1->setObjectName(QStringLiteral("ShowFields1"));
    ShowFields1->setCheckable(true);
    ShowFields1->setStatusTip(QStringLiteral("Type the command's parameters by field"));
    ShowFields1->setChecked(platform::LoadSettingsFlag(QString::fromLatin1(SettingsKey),
                                                       QString::fromLatin1(kShowFieldsName), false));
    // Only a file that describes a command's fields offers it.
    ShowFields1->setVisible(false);
    connect(ShowFields1, &QAction::triggered, this, [this] { ShowFields1Click(); });
    TableMinimumHeight = RXFrameStringGrid->minimumHeight();
    // Shown at start-up (remembered on), it needs its room once the window
    // has its designed place.
    new AfterShow(this, [this] { MakeRoomForFields(); });
    connect(FieldEditor, &TFieldEditor::Edited, this, [this] { FieldEditorEdited(); });
    connect(FieldEditor, &TFieldEditor::EnterPressed, this, [this] { CMDParametersEditKeyPress('\r'); });
}

void TQuorbelForm::ShowFields1Click()
{
    platform::StoreSettingsFlag(QString::fromLatin1(SettingsKey), QString::fromLatin1(kShowFieldsName),
                                ShowFields1->isChecked());
    ShowCommandFields();
}

void TQuorbelForm::FieldsLoaded(const fields::FieldTable &table)
{
    // The inputs point into the table they were built from; the selection
    // of the load's first command brings them back.
    FieldEditor->SetFields(nullptr, DefinitionTexts, TextCodePage);
    FieldEditor->hide();
    MakeRoomForFields();
    CommandFields = table;
    ShowFields1->setVisible(!CommandFields.commands.empty());
}

void TQuorbelForm::ShowCommandFields()
{
    const fields::FieldSet *set = nullptr;
    if (ShowFields1->isChecked() && DefinitionsLoaded && !CommandList.empty() && CMDParametersEdit->isEnabled())
        set = CommandFields.Command(TxFrame[protocol::CodeOffset]);
    const bool rebuilt = set != FieldEditor->Fields();
    if (rebuilt) {
        FieldEditor->SetFields(set, DefinitionTexts, TextCodePage);
        if (set) {
            QList<QWidget *> chain = FieldEditor->FocusChain();
            // Tab: Parameters, the fields, then "Send frame" as before.
            QWidget *previous = CMDParametersEdit;
            for (QWidget *w : chain) {
                setTabOrder(previous, w);
                previous = w;
            }
            setTabOrder(previous, SendFrameBitBtn);
        }
    }
    FieldEditor->setVisible(set != nullptr);
    if (set)
        FillFieldsFromParameters(rebuilt);
    MakeRoomForFields();
    // A refused value goes with the command it was typed for: the
    // Parameters text, which the refusal left as it was, decides Send and
    // the status again.
    if (FieldValueRefused) {
        FieldValueRefused = false;
        FieldEditor->MarkField(-1);
        CMDParametersEditChange();
    }
}

void TQuorbelForm::FillFieldsFromParameters(bool rebuilt)
{
    const fields::FieldSet *set = FieldEditor->Fields();
    if (!set)
        return;
    const std::u32string text = ParametersText(CMDParametersEdit).toStdU32String();
    const transmit::FieldDecoding d = transmit::FieldsFromParametersText(*set, text, TextCodePage);
    if (d.fits) {
        FieldEditor->ShowTexts(d.texts);
        FieldEditor->ShowMismatch({});
        return;
    }
    if (rebuilt)
        FieldEditor->ShowTexts(transmit::StartingFieldTexts(*set));
    FieldEditor->ShowMismatch(QStringLiteral("The parameters do not fit these fields (%1); a value typed here "
                                             "replaces them.")
                                  .arg(QString::fromStdString(d.problem)));
}

void TQuorbelForm::ParametersChangedForFields()
{
    if (WritingParametersFromFields || !FieldEditor->Fields())
        return;
    // The Parameters handler has set Send and the status from the text.
    FieldValueRefused = false;
    FieldEditor->MarkField(-1);
    FillFieldsFromParameters(false);
    MakeRoomForFields(); // for the note, when it came
}

void TQuorbelForm::FieldEditorEdited()
{
    const fields::FieldSet *set = FieldEditor->Fields();
    if (!set || !DefinitionsLoaded)
        return;
    std::vector<std::string> texts;
    int bad = -1;
    transmit::FieldEncoding e;
    if (!FieldEditor->Texts(texts, bad)) {
        e.status = transmit::StatusNotInCodePage;
        e.field = bad;
    } else {
        e = transmit::ParametersFromFields(*set, texts,
                                           static_cast<std::size_t>(FileEnvelope.MaxCommandParameters()));
    }
    if (!e.ok) {
        // As the Parameters box's own errors: Send disabled, the frame and
        // the Parameters text as they were.
        FieldValueRefused = true;
        FieldEditor->MarkField(e.field);
        SetSendEnabled(false);
        SetStatusText(QString::fromStdString(e.status));
        return;
    }
    FieldEditor->MarkField(-1);
    FieldEditor->ShowMismatch({});
    FieldValueRefused = false;
    const QString parameters = QString::fromLatin1(e.parameters);
    WritingParametersFromFields = true;
    if (CMDParametersEdit->text() != parameters)
        CMDParametersEdit->setText(parameters);
    else
        CMDParametersEditChange(); // an unchanged text raises no change, but a refusal must end
    WritingParametersFromFields = false;
}

void TQuorbelForm::MakeRoomForFields()
{
    if (!isVisible())
        return; // placed when shown
    if (!FieldEditor->isVisible()) {
        RXFrameStringGrid->setMinimumHeight(TableMinimumHeight);
        // The room it was given goes back, unless the user has sized the
        // window since.
        if (FieldsGrewBy > 0 && height() == FieldsGrownHeight)
            resize(width(), std::max(minimumHeight(), height() - FieldsGrewBy));
        FieldsGrewBy = 0;
        return;
    }
    // The window's size is its own (set at start-up), so its layout cannot
    // grow it. The editor asks for its whole height on top of the designed
    // layout, so the table keeps its rows, and the rest for no less than
    // it needs.
    QLayout *main = centralWidget()->layout();
    main->activate();
    const int wanted = FieldEditor->sizeHint().height() + main->spacing();
    const int lacking = std::max(wanted - FieldsGrewBy,
                                 centralWidget()->minimumSizeHint().height() - centralWidget()->height());
    const QScreen *screen = this->screen();
    if (lacking > 0) {
        const int frame = frameGeometry().height() - height();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const int most = screen ? area.height() - frame : height() + lacking;
        const int grown = std::min(height() + lacking, std::max(most, height()));
        if (grown > height()) {
            FieldsGrewBy += grown - height();
            resize(width(), grown);
            FieldsGrownHeight = grown;
            // All of it on the screen.
            if (screen && frameGeometry().bottom() > area.bottom())
                move(x(), std::max(area.top(), area.bottom() + 1 - frameGeometry().height()));
        }
    }
    // A screen too small for it all (a scaled desktop): the table, which
    // scrolls, gives up rows down to one before the designed boxes above
    // are squeezed.
    main->activate();
    const int short_ = centralWidget()->minimumSizeHint().height() - centralWidget()->height();
    if (short_ > 0) {
        const QTableView *t = RXFrameStringGrid;
        const int oneRow = t->horizontalHeader()->sizeHint().height() + t->verticalHeader()->defaultSectionSize() +
                           2 * t->frameWidth();
        RXFrameStringGrid->setMinimumHeight(std::max(std::min(oneRow, TableMinimumHeight),
                                                     RXFrameStringGrid->minimumHeight() - short_));
    }
}
