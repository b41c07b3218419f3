/*
 * Searches the table's rows in small steps, selects the matches one at a time and tells the
 * delegate which cells to mark. Restart turns the controls into a query; SearchStep then takes a
 * limited number of rows per timer tick, so the window stays usable on a long table, and rows that
 * arrive later continue the same search. The finder's matches are row numbers in ascending order,
 * which the binary searches here need, and current_ is an index into them, not a row. It must
 * therefore be dropped whenever the matches are. While the bar is hidden, no search is started and
 * no cell is marked.
 */
#include "quorbel/find_bar.h"

#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/rxframes_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

FindBar::FindBar(RXFramesView *table, RXFramesModel *rows, RXFramesDelegate *delegate, QWidget *window,
                 QWidget *parent)
    : QWidget(parent), table_(table), rows_(rows), stepTimer_(new QTimer(this))
{
    FindEdit = new QLineEdit;
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setPlaceholderText(QStringLiteral("Find in the table"));
    FindEdit->setClearButtonEnabled(true);
    FindEdit->setToolTip(QStringLiteral("Text in the cells as shown, any case; with \"Hex bytes\" bytes anywhere in "
                                        "the frames, as \"41 42\" or \"4142\". Enter: next, Shift+Enter: previous"));
    FindColumnComboBox = new QComboBox;
    FindColumnComboBox->setObjectName(QStringLiteral("FindColumnComboBox"));
    FindColumnComboBox->setToolTip(QStringLiteral("The column to look in"));
    FindHexCheckBox = new QCheckBox(QStringLiteral("Hex bytes"));
    FindHexCheckBox->setObjectName(QStringLiteral("FindHexCheckBox"));
    FindHexCheckBox->setToolTip(QStringLiteral("Look for bytes anywhere in the frames' bytes"));
    const auto button = [](const QString &name, const QString &text, const QString &tip) {
        auto *b = new QToolButton;
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    FindPreviousButton =
        button(QStringLiteral("FindPreviousButton"), QStringLiteral("Previous"), QStringLiteral("Previous match (Shift+F3)"));
    FindNextButton = button(QStringLiteral("FindNextButton"), QStringLiteral("Next"), QStringLiteral("Next match (F3)"));
    FindCountLabel = new QLabel;
    FindCountLabel->setObjectName(QStringLiteral("FindCountLabel"));
    // Room for most counts, so that the bar does not shift as they grow.
    FindCountLabel->setMinimumWidth(FindCountLabel->fontMetrics().horizontalAdvance(QStringLiteral("88888 of 88888 matches")));
    FindCloseButton = button(QStringLiteral("FindCloseButton"), QStringLiteral("\u2715"), QStringLiteral("Close (Escape)"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The edit alone has a stretch factor, so it takes the spare width.
    layout->addWidget(FindEdit, 1);
    layout->addWidget(FindColumnComboBox);
    layout->addWidget(FindHexCheckBox);
    layout->addWidget(FindPreviousButton);
    layout->addWidget(FindNextButton);
    layout->addWidget(FindCountLabel);
    layout->addWidget(FindCloseButton);
    // Not among the designed window's controls until asked for.
    hide();

    FillColumns();
    // The delegate asks back through this while it paints, so the bar has to live as long as the
    // delegate may paint.
    delegate->SetMarks([this](int row, int column) { return Marked(row, column); });

    // One shot with no delay: a step runs once the waiting events are handled, and SearchStep
    // starts the timer again only if rows are left. An active timer thus means an unfinished
    // search.
    stepTimer_->setSingleShot(true);
    stepTimer_->setInterval(0);
    connect(stepTimer_, &QTimer::timeout, this, &FindBar::SearchStep);

    connect(FindEdit, &QLineEdit::textChanged, this, &FindBar::Restart);
    connect(FindHexCheckBox, &QCheckBox::toggled, this, [this](bool hex) {
        // Hex bytes are looked for in the whole frame, so the column has no say; Restart leaves it
        // out of the query as well.
        FindColumnComboBox->setEnabled(!hex);
        Restart();
    });
    connect(FindColumnComboBox, &QComboBox::currentIndexChanged, this, &FindBar::Restart);
    connect(FindNextButton, &QToolButton::clicked, this, &FindBar::FindNextClick);
    connect(FindPreviousButton, &QToolButton::clicked, this, &FindBar::FindPreviousClick);
    connect(FindCloseButton, &QToolButton::clicked, this, &FindBar::Close);

    connect(rows_, &QAbstractItemModel::rowsInserted, this, &FindBar::RowsShown);
    // The first row fills the one empty row rather than being inserted.
    connect(rows_, &QAbstractItemModel::dataChanged, this, &FindBar::RowsShown);
    // Stopped before the rows go: a pending step belongs to the old rows, and RowsCleared would
    // otherwise still report a running search.
    connect(rows_, &QAbstractItemModel::modelAboutToBeReset, stepTimer_, &QTimer::stop);
    connect(rows_, &QAbstractItemModel::modelReset, this, &FindBar::RowsCleared);
    // The time columns come and go: the list of columns, and what the CRC
    // cells of CRC FAIL rows read.
    for (auto signal : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        connect(rows_, signal, this, [this] {
            // The list comes first, since Restart reads the chosen column from it. FillColumns
            // blocks the combo box's signal, so Restart has to be called here.
            FillColumns();
            Restart();
        });

    // Another file's fields: the Values cells read anew.
    connect(rows_, &RXFramesModel::ValuesChanged, this, [this] {
        // The query takes in these cells only while their column is shown; otherwise the matches
        // found so far can stay.
        if (rows_->ValuesColumnShown())
            Restart();
    });

    // The shortcuts belong to the window, so they work wherever the focus is in it, also with the
    // bar hidden.
    auto *find = new QShortcut(QKeySequence::Find, window);
    connect(find, &QShortcut::activated, this, &FindBar::Open);
    auto *next = new QShortcut(QKeySequence(Qt::Key_F3), window);
    connect(next, &QShortcut::activated, this, [this] {
        // Open runs the first search step before it returns, so matches among the first rows are
        // already there for the click.
        if (!isVisible())
            Open();
        FindNextClick();
    });
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), window);
    connect(previous, &QShortcut::activated, this, [this] {
        if (!isVisible())
            Open();
        FindPreviousClick();
    });
}

void FindBar::FillColumns()
{
    // The first call finds an empty list with index -1 and begins with all columns.
    const int chosen = FindColumnComboBox->currentIndex() >= 0 ? FindColumnComboBox->currentData().toInt()
                                                               : receive::kAllColumns;
    // Clearing and refilling change the current index, and each change would start a search on a
    // half-filled list.
    const QSignalBlocker quiet(FindColumnComboBox);
    FindColumnComboBox->clear();
    FindColumnComboBox->addItem(QStringLiteral("All columns"), receive::kAllColumns);
    // The data is the model's own column number, not the position in the table, so a choice
    // survives when columns before it come or go.
    for (int c = 0; c < rows_->columnCount(); ++c)
        FindColumnComboBox->addItem(rows_->headerData(c, Qt::Horizontal).toString(), rows_->RxColumnAt(c));
    // A time column taken away leaves every column.
    const int at = FindColumnComboBox->findData(chosen);
    FindColumnComboBox->setCurrentIndex(at >= 0 ? at : 0);
}

void FindBar::Open()
{
    // Must come before Restart, which does nothing while the bar is hidden.
    show();
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
    // Close dropped the query but left the text in the edit, so that text is searched anew.
    Restart();
}

void FindBar::Close()
{
    // A step left pending would go on after the bar is gone.
    stepTimer_->stop();
    finder_.SetQuery({});
    current_.reset();
    hide();
    // Paints the table without marks, since Marked answers false for a hidden bar.
    table_->viewport()->update();
    // The keyboard goes on from the last match selected.
    table_->setFocus(Qt::OtherFocusReason);
}

bool FindBar::Searching() const
{
    return stepTimer_->isActive();
}

void FindBar::Restart()
{
    if (!isVisible())
        return;
    // A pending step belongs to the old query; if the new one is not active, a running timer would
    // also make Searching wrong.
    stepTimer_->stop();
    receive::FindQuery query;
    query.mode = FindHexCheckBox->isChecked() ? receive::FindMode::HexBytes : receive::FindMode::Text;
    query.text = FindEdit->text().toUtf8().toStdString();
    query.column = query.mode == receive::FindMode::Text ? FindColumnComboBox->currentData().toInt()
                                                         : receive::kAllColumns;
    query.timeColumns = rows_->TimeColumnsShown();
    query.values = rows_->ValuesColumnShown();
    // An empty message means the query was accepted; ShowCount puts any other in place of the
    // count.
    error_ = QString::fromStdString(finder_.SetQuery(query));
    current_.reset();
    // The first match found is to be selected, even if it turns up some steps later.
    selectFirst_ = true;
    table_->viewport()->update(); // the old marks go
    // The first step runs at once, so a short table is answered without waiting for the timer.
    if (finder_.Active())
        SearchStep();
    ShowCount();
}

void FindBar::SearchStep()
{
    // Both values are taken before the search, to tell afterwards which matches are new.
    const std::size_t before = finder_.Matches().size();
    const std::size_t firstNew = finder_.Searched();
    finder_.Search(rows_->Store(), rows_->ShownRows(), kRowsPerStep);
    // The row count is read afresh in each step, so rows that arrive meanwhile are included. With
    // steps of 1000, 2500 rows would take three. The timer must be started before ShowCount, which
    // asks Searching.
    if (finder_.Searched() < rows_->ShownRows())
        stepTimer_->start();
    if (finder_.Matches().size() > before) {
        // Only the first match moves the selection; later steps leave the table where the user has
        // it.
        if (selectFirst_ && !current_) {
            selectFirst_ = false;
            Select(0);
        } else if (VisibleMatchSince(firstNew)) {
            table_->viewport()->update();
        }
    }
    ShowCount();
}

bool FindBar::VisibleMatchSince(std::size_t firstNew) const
{
    // Rows shown for the first time are painted with their marks anyway.
    const int top = table_->rowAt(0);
    // Below 0 when the rows end above the lower edge of the view; the last row then stands in for
    // it.
    int bottom = table_->rowAt(table_->viewport()->height() - 1);
    // Nothing at the top edge means there are no rows to repaint.
    if (top < 0)
        return false;
    if (bottom < 0)
        bottom = rows_->rowCount() - 1;
    const auto &matches = finder_.Matches();
    // Finds the first match that is both new and not above the view. With matches 3, 40 and 90,
    // firstNew 50 and rows 30 to 60 in view, it finds 90, which is below the view, so no repaint
    // is needed.
    const auto it = std::lower_bound(matches.begin(), matches.end(), std::max<std::size_t>(firstNew, std::size_t(top)));
    return it != matches.end() && *it <= std::size_t(bottom);
}

void FindBar::RowsShown()
{
    // A search under way reaches the new rows by itself. The last test drops data changes that
    // brought no new row.
    if (!isVisible() || !finder_.Active() || Searching() || finder_.Searched() >= rows_->ShownRows())
        return;
    SearchStep();
}

void FindBar::RowsCleared()
{
    if (!isVisible())
        return;
    // Unlike Close, this sets no new query, so frames that come in later are searched for the same
    // text.
    finder_.Reset();
    current_.reset();
    // Frames arriving after a clear are counted and marked, but do not pull the selection to the
    // first match.
    selectFirst_ = false;
    ShowCount();
}

// An error goes before everything else, then a blank for no query, then the count. current_ counts
// from 0: with 2 and 12 matches the label reads "3 of 12 matches".
void FindBar::ShowCount()
{
    if (!error_.isEmpty()) {
        // Said where the text is wrong; the search waits for a good one.
        FindCountLabel->setText(error_.left(1).toUpper() + error_.mid(1));
        return;
    }
    if (!finder_.Active()) {
        FindCountLabel->clear();
        return;
    }
    const std::size_t n = finder_.Matches().size();
    QString text;
    if (n == 0)
        text = QStringLiteral("No matches");
    else if (current_)
        text = QStringLiteral("%1 of %2 %3").arg(*current_ + 1).arg(n).arg(n == 1 ? "match" : "matches");
    else
        text = QStringLiteral("%1 %2").arg(n).arg(n == 1 ? "match" : "matches");
    // The count can still grow, so it is not given as final.
    if (Searching())
        text += QStringLiteral(", searching\u2026");
    FindCountLabel->setText(text);
}

// Here match is an index into the matches, and current_ is set before the count is shown, as
// ShowCount reads it.
void FindBar::Select(std::size_t match)
{
    const auto &matches = finder_.Matches();
    if (match >= matches.size())
        return;
    current_ = match;
    const std::size_t row = matches[match];
    const int chosen = finder_.Query().column;
    int column = chosen;
    if (finder_.Query().mode == receive::FindMode::HexBytes || column == receive::kAllColumns) {
        // The first cell that holds the text, else the column the table was in.
        column = -1;
        // Goes through the columns in table order and stops as soon as column is no longer
        // negative.
        for (int c = 0; c < rows_->columnCount() && column < 0; ++c)
            if (finder_.CellMatches(rows_->Store(), row, rows_->RxColumnAt(c)))
                column = rows_->RxColumnAt(c);
        // Without a current cell the table's column is -1, which max turns into the first one.
        if (column < 0)
            column = rows_->RxColumnAt(std::max(0, table_->currentIndex().column()));
    }
    // Here column is still the model's number; SectionOf gives its place in the table, and a
    // negative answer falls back to the first column.
    const QModelIndex index = rows_->index(int(row), std::max(0, rows_->SectionOf(column)));
    QItemSelectionModel *selection = table_->selectionModel();
    // A match not tied to one column selects the whole row. Otherwise NoUpdate adds no flag, and
    // just the cell is selected.
    const bool wholeRow = chosen == receive::kAllColumns || finder_.Query().mode == receive::FindMode::HexBytes;
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                          (wholeRow ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
    table_->scrollTo(index);
    ShowCount();
}

void FindBar::FindNextClick()
{
    const auto &matches = finder_.Matches();
    if (matches.empty())
        return;
    const QModelIndex at = table_->currentIndex();
    std::size_t next = 0;
    // The user may have moved in the table since the last match. current_ counts only while the
    // table still stands on its row; otherwise the search goes on from the table's row.
    if (current_ && at.isValid() && std::size_t(at.row()) == matches[*current_]) {
        // The remainder wraps round: after the last of 12 matches, (11 + 1) % 12 gives the first.
        next = (*current_ + 1) % matches.size();
    } else if (at.isValid()) {
        // From where the user is in the table.
        const auto it = std::upper_bound(matches.begin(), matches.end(), std::size_t(at.row()));
        // upper_bound passes over a match in the row itself. With matches 3, 8 and 20, row 8 leads
        // to 20, and row 20 wraps round to 3.
        next = it == matches.end() ? 0 : std::size_t(it - matches.begin());
    }
    selectFirst_ = false;
    Select(next);
}

void FindBar::FindPreviousClick()
{
    const auto &matches = finder_.Matches();
    if (matches.empty())
        return;
    const QModelIndex at = table_->currentIndex();
    // With no current cell, going back starts at the last match.
    std::size_t previous = matches.size() - 1;
    if (current_ && at.isValid() && std::size_t(at.row()) == matches[*current_]) {
        // The index is unsigned: 0 - 1 would become a huge number, so the first match wraps to the
        // last by its own case.
        previous = *current_ == 0 ? matches.size() - 1 : *current_ - 1;
    } else if (at.isValid()) {
        const auto it = std::lower_bound(matches.begin(), matches.end(), std::size_t(at.row()));
        // it is the first match not above the row, so the one before it is above. With matches 3,
        // 8 and 20, row 10 gives 8; row 3 has none above it and wraps to 20.
        previous = it == matches.begin() ? matches.size() - 1 : std::size_t(it - matches.begin()) - 1;
    }
    selectFirst_ = false;
    Select(previous);
}

// Called by the delegate for cells it paints, so the test of the row comes before the comparison
// of the cell's text.
bool FindBar::Marked(int row, int section) const
{
    const int column = rows_->RxColumnAt(section);
    if (row < 0 || !finder_.Active() || !isVisible() || !finder_.IsMatch(std::size_t(row)))
        return false;
    // The bytes may lie anywhere in the frame, so every cell of the row is marked.
    if (finder_.Query().mode == receive::FindMode::HexBytes)
        return true;
    // The row matched through this one column, so its cell needs no second look.
    if (finder_.Query().column != receive::kAllColumns)
        return column == finder_.Query().column;
    // With all columns, IsMatch speaks for the row as a whole; each cell must still be asked
    // whether it holds the text.
    return finder_.CellMatches(rows_->Store(), std::size_t(row), column);
}

bool FindBar::event(QEvent *event)
{
    // Escape closes the bar rather than reaching the window's own use of it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt send Escape as a plain key press instead of firing a
        // shortcut, and keyPressEvent then closes the bar. With a modifier held, the key is left
        // to the shortcuts.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Gets the keys that the focused control inside the bar leaves unhandled.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        Close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Tested as a single bit, because Enter on the number pad carries a modifier of its own.
        if (event->modifiers() & Qt::ShiftModifier)
            FindPreviousClick();
        else
            FindNextClick();
        return;
    default:
        // The base class ignores the key, so it travels on to the parent.
        QWidget::keyPressEvent(event);
    }
}
