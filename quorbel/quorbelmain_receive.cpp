// The main window's receive side: the port's bytes go straight into the
// stream, whole frames become rows of RXFrameStringGrid.
#include "quorbel/quorbelmain.h"

#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/uart_monitor.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

void TQuorbelForm::SetUpReceivedFramesTable()
{
    RXFrames = new RXFramesModel(this);
    QAbstractItemModel *placeholder = RXFrameStringGrid->model();
    RXFrameStringGrid->setModel(RXFrames);
    if (placeholder && placeholder != RXFrames)
        placeholder->deleteLater();
    RXFrameStringGrid->setItemDelegate(new RXFramesDelegate(RXFrameStringGrid));
    // Fixed rows: a header that measures rows gets slower with every row.
    QHeaderView *rows = RXFrameStringGrid->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(receive::RowHeight);
    RXFrameStringGrid->setWordWrap(false);
    // Ranges of cells may be selected and any cell edited (only what is
    // shown changes); Tab moves between cells.
    RXFrameStringGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    RXFrameStringGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    RXFrameStringGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                       QAbstractItemView::AnyKeyPressed);
    RXFrameStringGrid->setTabKeyNavigation(true);
    // The cell editor is always at hand: one click on a cell edits it. Not
    // an edit trigger on the current cell, which the newest frame moves.
    connect(RXFrameStringGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && (index.flags() & Qt::ItemIsEditable))
            RXFrameStringGrid->edit(index);
    });
    // The header's own minimum (about 26 px) would overrule the width
    // rule's floor of 20.
    RXFrameStringGrid->horizontalHeader()->setMinimumSectionSize(1);
    RXFrameStringGrid->setToolTip({});
    RXFrameStringGrid->installEventFilter(this);
    for (int c = 0; c < receive::ColumnCount; ++c)
        RXFrameStringGrid->setColumnWidth(c, receive::kColumns[c].startWidth);
    FrameCount = 0;

    // The view learns of new rows in batches: every insertion costs it a
    // layout pass and a repaint, however few rows came.
    PublishTimer = new QTimer(this);
    PublishTimer->setSingleShot(true);
    connect(PublishTimer, &QTimer::timeout, this, &TQuorbelForm::PublishReceivedRows);
}

void TQuorbelForm::ConnectReceiveHandlers()
{
    connect(ComPort, &platform::ComPort::RxChar, this, &TQuorbelForm::ComPortRxChar);
    connect(ComPort, &platform::ComPort::SendMarked, this, [this] { ComPortRxChar(0); });
    connect(UARTTimeout, &QTimer::timeout, this, &TQuorbelForm::UARTTimeoutTimer);
    connect(TimeForDataTimer, &QTimer::timeout, this, &TQuorbelForm::TimeForDataTimerTimer);
    connect(RXFramesDeleteall, &QAction::triggered, this, &TQuorbelForm::RXFramesDeleteallClick);
}

void TQuorbelForm::UpdateOperationCodeNames()
{
    std::vector<receive::OperationCodeName> list;
    list.reserve(OperationcodeList.size());
    for (const auto &op : OperationcodeList)
        list.push_back({op.Code, op.Name});
    RXFrames->SetOperationCodes(list);
}

int TQuorbelForm::ReadPortIntoStream(int count)
{
    // The event names what was queued when it was raised (0: ask the port);
    // what comes meanwhile is read too, in as many stores as needed. A
    // bound keeps a device that never pauses from holding the window: what
    // is left is announced again at once. A send made on the clock thread
    // left a mark in the input: the stream starts over exactly there.
    int total = 0;
    int queued = count > 0 ? count : ComPort->InputCount();
    while (ComPort->Connected() && total < MaxBytesPerReceiveEvent) {
        if (const std::uint64_t mark = ComPort->TakeSendMark()) {
            ApplySendMark(mark);
            queued = ComPort->InputCount();
            continue;
        }
        if (queued <= 0)
            break;
        SyncRepeatAnswerPending();
        const auto area = Stream.StoreArea(queued);
        const int got = ComPort->Read(area.data(), static_cast<int>(area.size()));
        if (got <= 0) {
            Stream.Stored(0);
            if (!ComPort->SendMarkWaiting())
                break;
            continue;
        }
        if (UARTMonitorForm)
            UARTMonitorForm->LogRxPacket(area.data(), got);
        Stream.Stored(got);
        RepeatAnswerPending = Stream.RepeatAnswerPending();
        total += got;
        queued = ComPort->InputCount();
    }
    return total;
}

bool TQuorbelForm::ReadBytesLeftWaiting()
{
    // A stalled event loop runs an expiry that came due during the stall
    // before the bytes that came meanwhile: the line was not silent, and
    // those bytes are taken first (which starts the timers over).
    return ComPort->Connected() && ComPort->InputCount() > 0 && ReadPortIntoStream(0) > 0;
}

void TQuorbelForm::ComPortRxChar(int count)
{
    platform::RunGuarded([&] { ReadPortIntoStream(count); }, this);
}

void TQuorbelForm::UARTTimeoutTimer()
{
    platform::RunGuarded(
        [&] {
            if (!ReadBytesLeftWaiting())
                Stream.UARTTimeoutTimer();
        },
        this);
}

void TQuorbelForm::TimeForDataTimerTimer()
{
    platform::RunGuarded(
        [&] {
            if (!ReadBytesLeftWaiting())
                Stream.TimeForDataTimerTimer();
        },
        this);
}

void TQuorbelForm::ResetStreamBuffer(bool purgePort)
{
    Stream.ResetStreamBuffer(purgePort);
}

void TQuorbelForm::ClearRXFrames()
{
    const bool many = RXFrames->rowCount() > 100000;
    RXFrames->Clear();
    FrameCount = 0;
    if (many)
        RenewRowHeader();
}

void TQuorbelForm::RenewRowHeader()
{
    // The row header keeps a record per row it ever had, emptied but never
    // given back: after millions of rows a fresh one returns that memory.
    QHeaderView *old = RXFrameStringGrid->verticalHeader();
    auto *fresh = new QHeaderView(Qt::Vertical, RXFrameStringGrid);
    fresh->setSectionResizeMode(QHeaderView::Fixed);
    fresh->setMinimumSectionSize(old->minimumSectionSize());
    fresh->setDefaultSectionSize(old->defaultSectionSize());
    const bool hidden = old->isHidden();
    RXFrameStringGrid->setVerticalHeader(fresh); // deletes the old one
    fresh->setHidden(hidden);
}

void TQuorbelForm::RXFramesDeleteallClick()
{
    ClearRXFrames();
}

void TQuorbelForm::FormResize()
{
    std::array<int, receive::ColumnCount> widths{};
    for (int c = 0; c < receive::ColumnCount; ++c)
        widths[c] = RXFrameStringGrid->columnWidth(c);
    RXFrameStringGrid->setColumnWidth(receive::ColParameters,
                                      receive::ParametersColumnWidth(RXFrameStringGrid->width(), widths));
}

void TQuorbelForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TQuorbelForm::eventFilter(QObject *watched, QEvent *event)
{
    // The table follows the window through the layouts, which place it only
    // after the window's own resize event: the rule needs its new width.
    if (watched == RXFrameStringGrid && event->type() == QEvent::Resize)
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

void TQuorbelForm::SyncRepeatAnswerPending()
{
    // The flag is the window's (the repeat tick sets it); the stream consumes it.
    Stream.SetRepeatAnswerPending(RepeatAnswerPending);
}

// --- ReceiveSink: how the stream reaches the window ------------------------

void TQuorbelForm::AddReceivedRow(const receive::ReceivedFrame &frame)
{
    RXFrames->Append(frame, HexCheckBox->isChecked());
}

void TQuorbelForm::ReceivedRowsDone()
{
    // The rows are in the store already; the view follows within one
    // interval, at most every second screen refresh: each showing is a
    // layout pass and a repaint, the bulk of what a slow device costs. After
    // each insertion the view walks every row's position once, so the
    // interval grows with the row count: that walk then takes the same small
    // share of the time at a thousand rows or ten million.
    if (!PublishTimer->isActive())
        PublishTimer->start(static_cast<int>(std::clamp<std::size_t>(RXFrames->FrameCount() / 50000, 33, 1000)));
}

void TQuorbelForm::PublishReceivedRows()
{
    const int newest = RXFrames->Publish();
    FrameCount = static_cast<int>(std::min<std::size_t>(RXFrames->FrameCount(), INT_MAX));
    if (newest < 0)
        return;
    // The current column stays as it was.
    const QModelIndex current = RXFrameStringGrid->currentIndex();
    const QModelIndex row = RXFrames->index(newest, current.isValid() ? current.column() : 0);
    RXFrameStringGrid->setCurrentIndex(row);
    RXFrameStringGrid->scrollTo(row);
}

void TQuorbelForm::SetStatus(std::string_view text)
{
    // Called up to twice per receive event: repainting an unchanged status
    // line thousands of times a second is what a flood must not cost.
    const QString status = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    if (status != StatusText())
        SetStatusText(status);
}

void TQuorbelForm::RestartTimer(receive::RxTimer timer, int intervalMs)
{
    QTimer *t = timer == receive::RxTimer::UARTTimeout ? UARTTimeout : TimeForDataTimer;
    t->setInterval(intervalMs);
    t->start(); // start() on a running timer starts it over
}

void TQuorbelForm::StopTimer(receive::RxTimer timer)
{
    (timer == receive::RxTimer::UARTTimeout ? UARTTimeout : TimeForDataTimer)->stop();
}

void TQuorbelForm::PurgePort()
{
    ComPort->ClearBuffer(true, true);
}

bool TQuorbelForm::DeleteAutomatically() const
{
    return DelBeforeSendCheckBox->isChecked();
}

bool TQuorbelForm::AutoRepeat() const
{
    return AutoRepeatCheckBox->isChecked();
}
