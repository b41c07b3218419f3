#pragma once
// The "Fields" box below the TX frame's boxes: one labelled input per field
// of the selected command. It only shows and collects texts; the main window
// turns them into the Parameters text (quorbel/transmit/field_editor_logic)
// and back.

#include "quorbel/codepage/codepage.h"
#include "quorbel/definitions/fields.h"
#include "quorbel/transmit/field_editor_logic.h"

#include <QGroupBox>
#include <QList>

#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

class TFieldEditor : public QGroupBox {
    Q_OBJECT
public:
    explicit TFieldEditor(QWidget *parent = nullptr);

    // Builds the inputs for the fields of set (none: no inputs). Names,
    // units and labels are the file's bytes, shown in encoding; the texts
    // of ascii fields are typed in page.
    void SetFields(const fields::FieldSet *set, codepage::TextEncoding encoding, codepage::CodePage page);
    const fields::FieldSet *Fields() const { return set_; }

    // The typed texts, one per field, as the field's bytes. False, with bad
    // the field, when a text holds a character the code page has not.
    bool Texts(std::vector<std::string> &texts, int &bad) const;
    // Shows texts as Texts gives them; raises no Edited.
    void ShowTexts(const std::vector<std::string> &texts);
    // Why the inputs do not show the Parameters box's bytes; empty: they do.
    void ShowMismatch(const QString &why);
    QString MismatchText() const;
    // The field whose value was refused, its name shown so; -1: none.
    void MarkField(int index);
    int MarkedField() const { return marked_; }

    // The input of field index (an edit, a combo box, or the box that holds
    // the check boxes), for the window's tab order and for tests.
    QWidget *Input(int index) const;
    // What Tab walks through, in order.
    QList<QWidget *> FocusChain() const;

signals:
    // The user changed a value (never the program).
    void Edited();
    // Enter in an edit.
    void EnterPressed();

private:
    struct Entry {
        transmit::FieldInput input;
        QLabel *name = nullptr;
        QWidget *widget = nullptr;
        QList<QWidget *> focus;
        // Flags: set bits without a check box, kept as the bytes showed them.
        std::vector<std::string> otherFlags;
    };
    void Clear();
    QString Shown(const std::string &bytes) const;

    const fields::FieldSet *set_ = nullptr;
    codepage::TextEncoding encoding_;
    codepage::CodePage page_ = codepage::DefaultCodePage;
    std::vector<Entry> entries_;
    QScrollArea *scroll_;
    QWidget *inputs_;
    QGridLayout *grid_;
    QLabel *note_;
    int marked_ = -1;
};
