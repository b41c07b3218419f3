/*
 * Shows the traffic of a serial line in a window: byte and packet counters below a table of the
 * packets. Sent and received chunks meet in LogPacket, which passes them to the form's PacketLog
 * and, while the window is visible, updates the labels and calls Sync on the model. The model
 * holds no text of its own; it reads cells from the log when a view asks and keeps just the row
 * count the views were told. The log must change first and Sync follow, or the two disagree.
 * Painting goes from the table through CellDelegate back to the form.
 */
#include "quorbel/uart_monitor.h"

#include "quorbel/ui_scale.h"

#include <QEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

TUARTMonitorForm *UARTMonitorForm = nullptr;

namespace {

constexpr int TypeColumn = 1;
constexpr int DataColumn = 3;
constexpr int RowHeight = 18;
// Starting widths before scaling. The last one holds until the grid's first resize, when
// FormResize gives the data column the remaining width.
constexpr int InitialWidths[transmit::PacketLog::Columns] = {70, 50, 50, 200};
const QColor TypeColour(0, 0, 255);

// Hands every cell to the form's drawing handler.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(const TUARTMonitorForm *form, QObject *parent) : QStyledItemDelegate(parent), form_(form) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        form_->UARTDataStringGridDrawCell(painter, option, index);
    }

private:
    const TUARTMonitorForm *form_;
};

} // namespace

// The log is kept by reference, so it must stay alive for as long as the model is asked for cells.
// Its row 0 is the header, hence one model row fewer than log rows.
TUARTPacketModel::TUARTPacketModel(const transmit::PacketLog &log, QObject *parent)
    : QAbstractTableModel(parent), log_(log), shownRows_(log.RowCount() - 1)
{
}

int TUARTPacketModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children. The count is the one last announced,
    // not the log's present one: the log may already have grown, and views must not meet new rows
    // before Sync announces them.
    return parent.isValid() ? 0 : shownRows_;
}

int TUARTPacketModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : transmit::PacketLog::Columns;
}

QVariant TUARTPacketModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= shownRows_ || index.column() >= transmit::PacketLog::Columns)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Model row 0 is log row 1, because the log's own row 0 holds the headers.
        return QString::fromLatin1(log_.CellText(index.row() + 1, index.column()));
    case Qt::TextAlignmentRole:
        // UARTDataStringGridDrawCell chooses alignment and colour itself and does not ask for
        // these two roles, so a change of look has to be made there as well.
        return QVariant::fromValue(index.column() == DataColumn ? Qt::AlignLeft | Qt::AlignVCenter
                                                                : Qt::AlignCenter);
    case Qt::ForegroundRole:
        if (index.column() == TypeColumn)
            return TypeColour;
        return {};
    default:
        return {};
    }
}

QVariant TUARTPacketModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < transmit::PacketLog::Columns ? QString::fromLatin1(transmit::PacketLog::HeaderText(section))
                                                      : QVariant();
    return section < shownRows_ ? QVariant(section + 1) : QVariant();
}

Qt::ItemFlags TUARTPacketModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Column 0 is the fixed column: shown, never selected.
    return index.column() == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Call this after the log has changed. With 1 row shown and a log of 4 rows, target is 3 and rows
// 1 to 2 are inserted; with 5 shown and a log of 2, target is 1 and rows 1 to 4 are removed. The
// count changes between the begin and end calls, as Qt requires, so that views can adjust their
// selection and scrolling.
void TUARTPacketModel::Sync(int writtenRow, bool cleared)
{
    // The old count tells rewritten rows from new ones. With 2 rows before, writtenRow 2 is model
    // row 1 and is announced as changed; writtenRow 3 is model row 2, which the insertion has
    // already announced.
    const int before = shownRows_;
    const int target = log_.RowCount() - 1;
    if (target < shownRows_) {
        beginRemoveRows(QModelIndex(), target, shownRows_ - 1);
        shownRows_ = target;
        endRemoveRows();
    } else if (target > shownRows_) {
        beginInsertRows(QModelIndex(), shownRows_, target - 1);
        shownRows_ = target;
        endInsertRows();
    }
    const int last = transmit::PacketLog::Columns - 1;
    // After a clear just the first model row is announced as changed; rows beyond the log's new
    // end have gone through the removal above.
    if (cleared)
        emit dataChanged(index(0, 0), index(0, last));
    else if (writtenRow >= 1 && writtenRow - 1 < before)
        emit dataChanged(index(writtenRow - 1, 0), index(writtenRow - 1, last));
}

TUARTMonitorForm::TUARTMonitorForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("UART monitor"));
    // The designed pixel sizes at the usual desktop font, grown with a
    // larger one as the main window's are, and never less than a text needs.
    const double scale = DesktopFontScale();
    // Adding 0.5 before the cut to int rounds to the nearest pixel: 350 at a scale of 1.25 is
    // 437.5 and becomes 438.
    const auto px = [scale](int designed) { return int(designed * scale + 0.5); };
    const QFontMetrics metrics = fontMetrics();
    const int rowHeight = std::max(RowHeight, metrics.height() + 4);

    Model = new TUARTPacketModel(Log, this);
    UARTDataStringGrid = new QTableView(this);
    UARTDataStringGrid->setModel(Model);
    // A view does not take ownership of its delegate, so the table is made its parent and deletes
    // it.
    UARTDataStringGrid->setItemDelegate(new CellDelegate(this, UARTDataStringGrid));
    UARTDataStringGrid->setMinimumSize(px(350), px(100));
    UARTDataStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UARTDataStringGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    UARTDataStringGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    UARTDataStringGrid->setShowGrid(true);
    UARTDataStringGrid->setWordWrap(false);
    QHeaderView *rows = UARTDataStringGrid->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(rowHeight);
    QHeaderView *columns = UARTDataStringGrid->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    // Without this the style's own minimum could widen a column beyond the size asked for below.
    columns->setMinimumSectionSize(1);
    columns->setFixedHeight(rowHeight);
    for (int c = 0; c < transmit::PacketLog::Columns; ++c) {
        // Beyond the usual font no header is cut; at it the designed widths hold.
        const int header = scale > 1.0
                               ? metrics.horizontalAdvance(QString::fromLatin1(transmit::PacketLog::HeaderText(c))) + 10
                               : 0;
        columns->resizeSection(c, std::max(px(InitialWidths[c]), header));
    }
    // The grid's own resizes are watched rather than the window's, since the data column is fitted
    // to the grid's width.
    UARTDataStringGrid->installEventFilter(this);

    auto *panel = new QWidget(this); // 43 high, or what its contents need
    DeleteAllBitBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogAbortButton),
                                      QStringLiteral("Delete all"), panel);
    TXBytesLabel = new QLabel(QStringLiteral("0"), panel);
    RXBytesLabel = new QLabel(QStringLiteral("0"), panel);
    PacketsLabel = new QLabel(QStringLiteral("0"), panel);
    auto *counters = new QGridLayout;
    counters->setVerticalSpacing(0);
    counters->addWidget(new QLabel(QStringLiteral("TX bytes :"), panel), 0, 0);
    counters->addWidget(TXBytesLabel, 0, 1);
    counters->addWidget(new QLabel(QStringLiteral("RX bytes :"), panel), 1, 0);
    counters->addWidget(RXBytesLabel, 1, 1);
    counters->addWidget(new QLabel(QStringLiteral("Packets :"), panel), 0, 2);
    counters->addWidget(PacketsLabel, 0, 3);
    counters->setColumnMinimumWidth(1, px(90));
    counters->setColumnMinimumWidth(3, px(60));
    auto *panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(6, 2, 6, 2);
    panelLayout->addWidget(DeleteAllBitBtn);
    panelLayout->addSpacing(16);
    panelLayout->addLayout(counters);
    panelLayout->addStretch();
    panel->setFixedHeight(std::max(px(43), panelLayout->totalSizeHint().height()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(UARTDataStringGrid);
    layout->addWidget(panel);

    connect(DeleteAllBitBtn, &QPushButton::clicked, this, &TUARTMonitorForm::DeleteAllBitBtnClick);
    // At a scale of 1.5 the window would be 965 by 390. A screen with 800 free pixels cuts the
    // width to 800, but the layout's minimum is applied last and wins over the screen.
    QSize size(px(643), px(260));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
}

void TUARTMonitorForm::LogTxPacket(const std::uint8_t *bytes, int count)
{
    LogPacket(transmit::PacketType::TX, bytes, count);
}

void TUARTMonitorForm::LogRxPacket(const std::uint8_t *bytes, int count)
{
    LogPacket(transmit::PacketType::RX, bytes, count);
}

void TUARTMonitorForm::LogPacket(transmit::PacketType type, const std::uint8_t *bytes, int count)
{
    // Rows are written only while the window is shown; the counters always
    // run, and a hidden window's labels are brought up to date when it is
    // shown (FormShow): a text made for every packet nobody sees was what a
    // hidden monitor cost a fast line.
    const bool visible = isVisible();
    const auto step = Log.Log(type, bytes, count, visible);
    if (!visible) {
        // Even unseen, a packet can make the log clear its rows. The model has to follow at once,
        // or it would go on offering rows the log no longer has.
        if (step.cleared)
            Model->Sync(0, true);
        return;
    }
    // The log decides when the byte label is due. One packet counts in one direction, so the other
    // label is left alone.
    if (step.refreshBytesLabel) {
        if (type == transmit::PacketType::TX)
            TXBytesLabel->setText(QString::number(Log.TXBytesCount()));
        else
            RXBytesLabel->setText(QString::number(Log.RXBytesCount()));
    }
    PacketsLabel->setText(QString::number(Log.PacketsCount()));
    Model->Sync(step.writtenRow, step.cleared);
}

// Empties the rows and sets the packet label to 0, but leaves both byte labels as they are;
// DeleteAllBitBtnClick resets those too.
void TUARTMonitorForm::ClearPacketRows()
{
    Log.ClearPacketRows();
    PacketsLabel->setText(QStringLiteral("0"));
    Model->Sync(0, true);
}

void TUARTMonitorForm::DeleteAllBitBtnClick()
{
    Log.DeleteAll();
    RXBytesLabel->setText(QStringLiteral("0"));
    TXBytesLabel->setText(QStringLiteral("0"));
    PacketsLabel->setText(QStringLiteral("0"));
    Model->Sync(0, true);
}

void TUARTMonitorForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. They are passed over, so the window is not moved then.
    if (!event->spontaneous()) {
        FormShow();
        KeepWithinScreen();
    }
}

// With a free area of 1024 by 768 at 0,0 and a frame adding 10 by 40, an inner size of 1090 by 360
// shrinks to 1014 by 360. The outer width is then 1024, and a left edge at 50 moves to 0.
void TUARTMonitorForm::KeepWithinScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect inner = geometry();
    QRect outer = frameGeometry();
    if (area.contains(outer))
        return;
    const QSize frame = outer.size() - inner.size();
    resize(size().boundedTo(area.size() - frame).expandedTo(minimumSize()));
    outer.setSize(size() + frame);
    // QRect's right() is the last pixel inside, hence the + 1. The left and top limits are applied
    // last, so a window that is still too large keeps its upper left corner in view.
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
    move(outer.topLeft()); // a window's position is its frame's
}

void TUARTMonitorForm::FormShow()
{
    RXBytesLabel->setText(QString::number(Log.RXBytesCount()));
    TXBytesLabel->setText(QString::number(Log.TXBytesCount()));
    PacketsLabel->setText(QString::number(Log.PacketsCount()));
}

bool TUARTMonitorForm::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed, never swallowed: the grid still gets it and lays itself out.
    if (watched == UARTDataStringGrid && event->type() == QEvent::Resize)
        FormResize();
    return QWidget::eventFilter(watched, event);
}

// Gives the data column what the first three leave. A grid 643 wide with columns of 70, 50 and 50
// gets 643 - 170 - 30 = 443; a very narrow grid gets 20, so the column never vanishes. The first
// three widths are read afresh, so a user's dragging of them counts, while a dragged data column
// is overwritten at the next resize.
void TUARTMonitorForm::FormResize()
{
    QHeaderView *columns = UARTDataStringGrid->horizontalHeader();
    const int fixed = columns->sectionSize(0) + columns->sectionSize(1) + columns->sectionSize(2);
    columns->resizeSection(DataColumn, std::max(UARTDataStringGrid->width() - fixed - 30, 20));
}

void TUARTMonitorForm::UARTDataStringGridDrawCell(QPainter *painter, const QStyleOptionViewItem &option,
                                                  const QModelIndex &index) const
{
    const QPalette &palette = option.palette;
    QColor background = palette.color(QPalette::Base);
    QColor text = palette.color(QPalette::Text);
    // Column 0 is tested before the selection, so it keeps its button look whatever the state
    // says.
    if (index.column() == 0) {
        background = palette.color(QPalette::Button);
        text = palette.color(QPalette::ButtonText);
    } else if (option.state & QStyle::State_Selected) {
        background = palette.color(QPalette::Highlight);
        text = palette.color(QPalette::HighlightedText);
    }
    // This comes after the selection colours on purpose: the type stays in its own colour on a
    // highlighted cell too.
    if (index.column() == TypeColumn)
        text = TypeColour;

    // The view uses one painter for many cells; without save and restore, the font, pen and clip
    // set here would leak into the next one.
    painter->save();
    painter->setFont(option.font);
    painter->fillRect(option.rect, background);
    painter->setPen(text);
    const auto alignment = index.column() == DataColumn ? Qt::AlignLeft : Qt::AlignHCenter;
    PaintCellText(painter, index.data(Qt::DisplayRole).toString(), alignment, option.rect);
    painter->restore();
}

void TUARTMonitorForm::PaintCellText(QPainter *painter, const QString &text, Qt::Alignment alignment,
                                     const QRect &rect) const
{
    // The background is already filled; dy may be negative for a low row.
    const QFontMetrics metrics = painter->fontMetrics();
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // A text 20 wide in a cell 50 wide starts 15 in. One wider than the cell starts at the left
    // edge, so its beginning is what remains visible.
    const int dx = w < rect.width() ? (rect.width() - w) / 2 : 0;
    const int dy = (rect.height() - h) / 2;
    const int x = (alignment & Qt::AlignHCenter) ? rect.left() + dx : rect.left() + 2;
    // Clipping keeps a long or tall text out of the neighbouring cells. A text 22 high in a row of
    // 18 gets dy -2 and loses its upper and lower edges evenly.
    painter->setClipRect(rect, Qt::IntersectClip);
    // drawText with a point takes the baseline, not the top, so the ascent is added.
    painter->drawText(QPoint(x, rect.top() + dy + metrics.ascent()), text);
}
