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
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace {

const char kShowFieldsName[] = "View/ShowFields";

QString ParametersText(const QLineEdit *edit)
{
    return edit->text().normalized(QString::NormalizationForm_C);
}

} // namespace

void TQuorbelForm::CreateFieldEditor()
{
    FieldEditor = new TFieldEditor;
    FieldEditor->setObjectName(QStringLiteral("FieldEditor"));
    FieldEditor->hide();
    // Below the row of boxes, inside "TX frame"; hidden it takes no room.
    if (auto *tx = qobject_cast<QVBoxLayout *>(GroupBox2->layout()))
        tx->addWidget(FieldEditor);

    ShowFields1 = UART1->addAction(QStringLiteral("&Fields"));
    ShowFields1->setObjectName(QStringLiteral("ShowFields1"));
    ShowFields1->setCheckable(true);
    ShowFields1->setStatusTip(QStringLiteral("Type the command's parameters by field"));
    ShowFields1->setChecked(platform::LoadSettingsFlag(QString::fromLatin1(SettingsKey),
                                                       QString::fromLatin1(kShowFieldsName), false));
    // Only a file that describes a command's fields offers it.
    ShowFields1->setVisible(false);
    connect(ShowFields1, &QAction::triggered, this, [this] { ShowFields1Click(); });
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
    // A refused value went with its input: the Parameters text, which the
    // refusal left as it was, decides Send and the status again.
    if (FieldValueRefused && (rebuilt || !set)) {
        FieldValueRefused = false;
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
        e = transmit::ParametersFromFields(*set, texts);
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
