#include "quorbel/rxframes_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

void RXFramesView::ExpectAppendedRows()
{
    if (appendedAfter_ < 0 && model())
        appendedAfter_ = model()->rowCount(rootIndex());
}

void RXFramesView::setSelectionModel(QItemSelectionModel *selectionModel)
{
    QTableView::setSelectionModel(selectionModel);
    QHeaderView *columns = horizontalHeader();
    if (!selectionModel || !model() || columns->highlightSections())
        return;
    QItemSelectionModel *old = columns->selectionModel();
    if (old && old != selectionModel && old->parent() == columns && old->model() == model())
        return;
    columns->setSelectionModel(new QItemSelectionModel(model(), columns));
    if (old && old != selectionModel && old->parent() == columns)
        old->deleteLater();
}

void RXFramesView::ScrollToNewest()
{
    // Lays out what is pending (the range), then moves to its end.
    scrollToBottom();
}

void RXFramesView::doItemsLayout()
{
    const int before = appendedAfter_;
    appendedAfter_ = -1;
    // Anything but plain appending (a reset, columns, a first layout) is
    // laid out and painted whole, and so is a view scrolled by pixels,
    // whose top row may be cut.
    if (before < 0 || verticalScrollMode() != ScrollPerItem || !isVisible()) {
        QTableView::doItemsLayout();
        return;
    }
    updateGeometries();
    // The rows that came where the table ended, if that is in view; rows
    // all have the header's default height.
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const int top = verticalScrollBar()->value();
    const int y = (before - top) * rowHeight;
    QWidget *area = viewport();
    if (y < area->height())
        area->update(0, std::max(0, y), area->width(), area->height() - std::max(0, y));
}
