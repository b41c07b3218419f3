/*
 * Builds a grid of inputs, one entry per field, and converts both ways between what those inputs
 * show and the fields' texts as bytes. SetFields must come first: it rebuilds the entries, and
 * Texts, ShowTexts, MarkField and Input then count fields by the same index into them. Names,
 * units and labels are decoded with one encoding, typed text values with a separate code page.
 * Edited hangs on signals that Qt raises for user actions, which lets ShowTexts fill the inputs
 * silently. Grid and note share one widget inside a scroll area, so a change of their height has
 * to be passed on by hand.
 */
#include "quorbel/field_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fields side by side before the next row begins: wide enough for a few
// short numbers, narrow enough for the designed window width.
constexpr int FieldsPerRow = 3;

QByteArray BytesOf(const std::string &s)
{
    // The explicit length keeps zero bytes inside s, and the result is a copy that does not depend
    // on s.
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Scrolls the inputs when the window has less room than they need; asks
// for all they need otherwise.
class FieldScroll : public QScrollArea {
public:
    QSize sizeHint() const override
    {
        // The frame lies on both sides, so its width counts twice in each direction.
        const int f = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(f, f) : QSize(f, f);
    }
    QSize minimumSizeHint() const override
    {
        // One row of inputs stays in sight.
        const QSize all = sizeHint();
        // With inputs 120 high and a rowHeight of 24 the minimum is 24; with no inputs the smaller
        // total wins, so no empty row is reserved.
        return QSize(QScrollArea::minimumSizeHint().width(), std::min(all.height(), rowHeight));
    }
    // Set by SetFields to the tallest name or input; until then 0, which asks for no minimum
    // height.
    int rowHeight = 0;
};

} // namespace

TFieldEditor::TFieldEditor(QWidget *parent) : QGroupBox(QStringLiteral("Fields"), parent)
{
    setToolTip(QStringLiteral("The command's parameters by field; a value typed here is written to the "
                              "Parameters box"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(6, 2, 6, 4);
    box->setSpacing(3);
    // Maximum makes the size hint the upper limit: the box may shrink, and then scrolls, but does
    // not take spare height from its neighbours.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    inputs_ = new QWidget;
    auto *content = new QVBoxLayout(inputs_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(3);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(4);
    grid_->setVerticalSpacing(3);
    content->addLayout(grid_);
    auto *scroll = new FieldScroll;
    // The member has the base type because FieldScroll is local to this source; SetFields casts it
    // back, so nothing but a FieldScroll may be stored here.
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("FieldEditorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(inputs_);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    box->addWidget(scroll);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("FieldEditorNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    // An explicit hide holds when the parent is shown later, and a hidden label takes no room in
    // the layout.
    note_->hide();
    content->addWidget(note_);
}

// Reads encoding_, so SetFields has to store the new encoding before it makes any label.
QString TFieldEditor::Shown(const std::string &bytes) const
{
    return QString::fromStdString(codepage::ShownText(bytes, encoding_));
}

void TFieldEditor::Clear()
{
    // Entries merely point at the widgets; the loop over the grid is what deletes them, and with a
    // holder go its check boxes.
    entries_.clear();
    // Names, inputs and units: every widget of the grid.
    while (QLayoutItem *item = grid_->takeAt(0)) {
        // A layout item does not own its widget, so both need a delete.
        delete item->widget();
        delete item;
    }
    for (int c = 0; c < grid_->columnCount(); ++c)
        grid_->setColumnStretch(c, 0);
    // The new names start out plain. With an old index left here, MarkField would take the same
    // index for already marked and return early.
    marked_ = -1;
}

void TFieldEditor::SetFields(const fields::FieldSet *set, codepage::TextEncoding encoding, codepage::CodePage page)
{
    Clear();
    // The set is not copied: Fields hands out this same pointer, so the set must live until the
    // next SetFields.
    set_ = set;
    encoding_ = encoding;
    page_ = page;
    // Done before the test for null, so that a command without fields does not keep the previous
    // one's note.
    ShowMismatch({});
    if (!set)
        return;
    const std::vector<transmit::FieldInput> inputs = transmit::FieldInputs(*set);
    entries_.resize(inputs.size());
    int row = 0, column = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Entry &e = entries_[i];
        e.input = inputs[i];
        const transmit::FieldInput &in = e.input;
        const QString name = Shown(in.name);
        e.name = new QLabel(name);
        e.name->setTextFormat(Qt::PlainText);
        QString hint = name;
        switch (in.kind) {
        case transmit::FieldInputKind::Number:
        case transmit::FieldInputKind::Text: {
            auto *edit = new QLineEdit;
            // The range is a hint; Texts passes the typed number on as it stands.
            if (in.kind == transmit::FieldInputKind::Number && !in.range.empty()) {
                edit->setPlaceholderText(QString::fromStdString(in.range));
                hint += QStringLiteral(": from ") + QString::fromStdString(in.range);
            }
            if (in.maxChars > 0) {
                edit->setMaxLength(in.maxChars);
                hint += QStringLiteral(": up to %1 characters").arg(in.maxChars);
            }
            // textEdited fires for typing but not for setText, which keeps ShowTexts from raising
            // Edited.
            connect(edit, &QLineEdit::textEdited, this, &TFieldEditor::Edited);
            connect(edit, &QLineEdit::returnPressed, this, &TFieldEditor::EnterPressed);
            e.widget = edit;
            e.focus << edit;
            break;
        }
        case transmit::FieldInputKind::Choice: {
            auto *combo = new QComboBox;
            // Each item carries the label's own bytes as data, since the shown text is decoded and
            // may differ from them. Texts reads this data and ShowTexts searches it.
            for (const std::string &label : in.labels)
                combo->addItem(Shown(label), BytesOf(label));
            connect(combo, &QComboBox::activated, this, &TFieldEditor::Edited);
            e.widget = combo;
            e.focus << combo;
            break;
        }
        case transmit::FieldInputKind::Flags: {
            auto *holder = new QWidget;
            // Within this case row is the layout and hides the grid's row counter of the same
            // name.
            auto *row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            for (const std::string &label : in.labels) {
                auto *check = new QCheckBox(Shown(label));
                check->setObjectName(Shown(label));
                connect(check, &QCheckBox::clicked, this, &TFieldEditor::Edited);
                row->addWidget(check);
                // Box k belongs to labels[k]; Texts and ShowTexts rely on this order.
                e.focus << check;
            }
            row->addStretch(1);
            e.widget = holder;
            break;
        }
        }
        // A text field "Tag" of at most 4 characters with unit "x" gets the hint "Tag: up to 4
        // characters (x)".
        if (!in.unit.empty())
            hint += QStringLiteral(" (") + Shown(in.unit) + QLatin1Char(')');
        e.widget->setToolTip(hint);
        e.widget->setObjectName(QStringLiteral("FieldInput_") + name);
        // Check boxes take a row of their own: they need the width.
        const bool wide = in.kind == transmit::FieldInputKind::Flags;
        // A row already begun is left as it is; at column 0 the row is still unused, and stepping
        // on would leave a gap.
        if (wide && column > 0) {
            ++row;
            column = 0;
        }
        // Each field takes three grid columns: name, input, unit. With narrow fields throughout,
        // the fifth one has row 1 and column 1, so its name is in grid column 3, its input in 4
        // and its unit in 5.
        grid_->addWidget(e.name, row, column * 3, Qt::AlignRight | Qt::AlignVCenter);
        // The span is 3 * 3 - 1 = 8, all the columns right of the name. There is no unit label
        // then; the unit stands in the tooltip.
        if (wide)
            grid_->addWidget(e.widget, row, 1, 1, FieldsPerRow * 3 - 1);
        else
            grid_->addWidget(e.widget, row, column * 3 + 1);
        if (!wide) {
            // Also empty, it keeps the next field's name off this input.
            auto *unit = new QLabel(Shown(in.unit));
            unit->setTextFormat(Qt::PlainText);
            unit->setContentsMargins(0, 0, 10, 0);
            grid_->addWidget(unit, row, column * 3 + 2);
        }
        if (wide || ++column == FieldsPerRow) {
            ++row;
            column = 0;
        }
    }
    // Grid columns 1, 4 and 7 hold the inputs and share the spare width; names and units keep
    // their own.
    for (int c = 0; c < FieldsPerRow; ++c)
        grid_->setColumnStretch(c * 3 + 1, 1);
    int rowHeight = 0;
    for (const Entry &e : entries_)
        rowHeight = std::max({rowHeight, e.widget->sizeHint().height(), e.name->sizeHint().height()});
    static_cast<FieldScroll *>(scroll_)->rowHeight = rowHeight;
    inputs_->adjustSize();
    scroll_->updateGeometry();
}

// Stops at the first text that cannot be encoded. Then texts holds just the fields before bad, so
// use it only when the result is true.
bool TFieldEditor::Texts(std::vector<std::string> &texts, int &bad) const
{
    texts.clear();
    bad = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        std::string text;
        switch (e.input.kind) {
        case transmit::FieldInputKind::Number:
            text = static_cast<QLineEdit *>(e.widget)->text().toStdString();
            break;
        case transmit::FieldInputKind::Text:
            // UTF-32 gives one unit per character, also for those that take two in a QString.
            if (!transmit::CodePageBytes(static_cast<QLineEdit *>(e.widget)->text().toStdU32String(), page_, text)) {
                bad = int(i);
                return false;
            }
            break;
        case transmit::FieldInputKind::Choice: {
            // With no item selected the data is empty, and so is the text.
            const QByteArray bytes = static_cast<QComboBox *>(e.widget)->currentData().toByteArray();
            text.assign(bytes.constData(), std::size_t(bytes.size()));
            break;
        }
        case transmit::FieldInputKind::Flags: {
            std::vector<std::string> set;
            for (int k = 0; k < e.focus.size(); ++k)
                if (static_cast<QCheckBox *>(e.focus[k])->isChecked())
                    set.push_back(e.input.labels[std::size_t(k)]);
            // Bits without a check box go back in after the ticked ones: A and C ticked with
            // "0x40" kept gives "A|C|0x40". Without this, reading the inputs would lose them.
            set.insert(set.end(), e.otherFlags.begin(), e.otherFlags.end());
            for (const std::string &s : set)
                text += (text.empty() ? "" : "|") + s;
            // No flags has a word of its own, which ShowTexts reads back as nothing ticked.
            if (text.empty())
                text = "none";
            break;
        }
        }
        texts.push_back(std::move(text));
    }
    return true;
}

// Stops at the shorter of the two lists; inputs without a text keep what they show.
void TFieldEditor::ShowTexts(const std::vector<std::string> &texts)
{
    for (std::size_t i = 0; i < entries_.size() && i < texts.size(); ++i) {
        Entry &e = entries_[i];
        const std::string &text = texts[i];
        switch (e.input.kind) {
        case transmit::FieldInputKind::Number: {
            auto *edit = static_cast<QLineEdit *>(e.widget);
            const QString shown = QString::fromStdString(text);
            // setText moves the cursor to the end and drops the undo history, so an unchanged text
            // is left alone while the user types.
            if (edit->text() != shown)
                edit->setText(shown);
            break;
        }
        case transmit::FieldInputKind::Text: {
            auto *edit = static_cast<QLineEdit *>(e.widget);
            // Decoded with page_, the page in which Texts encodes the value, not with encoding_.
            const QString shown = QString::fromStdString(codepage::ShownText(text, {false, page_}));
            if (edit->text() != shown)
                edit->setText(shown);
            break;
        }
        case transmit::FieldInputKind::Choice: {
            auto *combo = static_cast<QComboBox *>(e.widget);
            // A value without a label gets an item of its own, while shown.
            while (combo->count() > int(e.input.labels.size()))
                combo->removeItem(combo->count() - 1);
            // Looked up by bytes. With labels "on" and "off", the text "7" adds a third item; a
            // following "on" first removes it, then selects item 0.
            int at = combo->findData(BytesOf(text));
            if (at < 0) {
                combo->addItem(Shown(text), BytesOf(text));
                at = combo->count() - 1;
            }
            combo->setCurrentIndex(at);
            break;
        }
        case transmit::FieldInputKind::Flags: {
            std::vector<bool> on(e.input.labels.size(), false);
            // Replaced on each call, or bits of an earlier value would come back through Texts.
            e.otherFlags.clear();
            if (text != "none") {
                std::string_view rest = text;
                while (!rest.empty()) {
                    const std::size_t bar = rest.find('|');
                    const std::string_view token = rest.substr(0, bar);
                    // The last token has no bar after it. npos + 1 wraps to 0, so without this
                    // test rest would stay the same and the loop would not end.
                    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
                    bool known = false;
                    for (std::size_t k = 0; k < e.input.labels.size(); ++k)
                        if (e.input.labels[k] == token)
                            on[k] = known = true;
                    // Empty tokens, as in "A||B", are dropped.
                    if (!known && !token.empty())
                        e.otherFlags.emplace_back(token);
                }
            }
            for (int k = 0; k < e.focus.size(); ++k)
                static_cast<QCheckBox *>(e.focus[k])->setChecked(on[std::size_t(k)]);
            break;
        }
        }
    }
}

void TFieldEditor::ShowMismatch(const QString &why)
{
    // isVisibleTo asks whether the note would show if this box did. isVisible would be false for a
    // set note while the window is hidden.
    if (note_->text() == why && note_->isVisibleTo(this) == !why.isEmpty())
        return;
    note_->setText(why);
    note_->setVisible(!why.isEmpty());
    // The inputs' box lies outside the layouts above it: they learn of its
    // new height only so.
    inputs_->adjustSize();
    scroll_->updateGeometry();
}

QString TFieldEditor::MismatchText() const
{
    // Here the note must really be on screen: while the editor itself is hidden the result is
    // empty.
    return note_->isVisible() ? note_->text() : QString();
}

void TFieldEditor::MarkField(int index)
{
    // Works only because Clear resets marked_ whenever the names are replaced.
    if (index == marked_)
        return;
    for (int i = 0; i < int(entries_.size()); ++i) {
        QFont f = entries_[std::size_t(i)].name->font();
        f.setBold(i == index);
        entries_[std::size_t(i)].name->setFont(f);
    }
    marked_ = index;
}

QWidget *TFieldEditor::Input(int index) const
{
    // The -1 that Texts leaves in bad when nothing is wrong may be passed in; it gives null.
    return index >= 0 && index < int(entries_.size()) ? entries_[std::size_t(index)].widget : nullptr;
}

// The pointers hold until the next SetFields, which deletes these widgets.
QList<QWidget *> TFieldEditor::FocusChain() const
{
    QList<QWidget *> chain;
    for (const Entry &e : entries_)
        chain << e.focus;
    return chain;
}
