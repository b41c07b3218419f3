#include "quorbel/rxframes_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

// A scroll bar that paints again only when what it shows changed: among
// many rows a few more move its handle by less than a pixel, and every
// showing of rows changed its range and value. Judged once the changes of
// a turn of the event loop are done (the range grows before the value
// follows it to the end).
class RowsScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (checkPosted_)
            return;
        checkPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                checkPosted_ = false;
                if (Shown() != painted_)
                    update();
            },
            Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent *event) override
    {
        painted_ = Shown();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect handle;
        bool atMinimum = false, atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look Shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }
    Look painted_;
    bool checkPosted_ = false;
};

} // namespace

RXFramesView::RXFramesView(QWidget *parent) : QTableView(parent)
{
    auto *bar = new RowsScrollBar(Qt::Vertical);
    setVerticalScrollBar(bar);
    // The view follows its own scroll bar through these; a replaced bar
    // brings only the scroll area's.
    connect(bar, &QScrollBar::actionTriggered, this, &RXFramesView::verticalScrollbarAction);
    connect(bar, &QScrollBar::valueChanged, this, &RXFramesView::verticalScrollbarValueChanged);
}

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

void RXFramesView::verticalScrollbarValueChanged(int value)
{
    if (viewport()->underMouse()) {
        QTableView::verticalScrollbarValueChanged(value);
        return;
    }
    if (value == verticalScrollBar()->maximum() && model() && model()->canFetchMore(rootIndex()))
        model()->fetchMore(rootIndex());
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
    // all have the header's default height and none is hidden.
    const int y = before * verticalHeader()->defaultSectionSize() - verticalHeader()->offset();
    QWidget *area = viewport();
    if (y < area->height())
        area->update(0, std::max(0, y), area->width(), area->height() - std::max(0, y));
}

void RXFramesView::updateGeometries()
{
    QHeaderView *rows = verticalHeader();
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int before = rows->offset();
    const int scrolled = scrolledPixels_;
    QTableView::updateGeometries();
    // What a scroll inside (a range that shrank below the value) moved is
    // moved already.
    const int unmoved = rows->offset() - before - (scrolledPixels_ - scrolled);
    if (unmoved != 0 && isVisible())
        viewport()->scroll(0, -unmoved);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void RXFramesView::scrollContentsBy(int dx, int dy)
{
    const int before = verticalHeader()->offset();
    QTableView::scrollContentsBy(dx, dy);
    scrolledPixels_ += verticalHeader()->offset() - before;
}
