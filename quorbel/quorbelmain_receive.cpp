// The main window's receive side: the port's bytes go straight into the
// stream, whole frames become rows of RXFrameStringGrid.
#include "quorbel/quorbelmain.h"

#include "serial/clock.h"
#include "platform/comport.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/uart_monitor.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QItemSelectionModel>
#include <QProgressDialog>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char kShowTimeColumnsName[] = "View/ShowTimeColumns";

// A CSV file to write; a name typed without an extension gets ".csv".
// Empty when cancelled.
QString AskCsvFile(QWidget *parent, const QString &caption, bool confirmOverwrite)
{
    QFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

transmit::AnswerKind AnswerKindOf(const receive::ReceivedFrame &frame)
{
    switch (frame.kind) {
    case receive::FrameKind::Complete:
        return frame.crcOk ? transmit::AnswerKind::CrcOk : transmit::AnswerKind::CrcFail;
    case receive::FrameKind::Timeout:
        return transmit::AnswerKind::Timeout;
    case receive::FrameKind::Short:
        return transmit::AnswerKind::TooShort;
    case receive::FrameKind::ShortTimeout:
        break;
    }
    return transmit::AnswerKind::TooShortTimeout;
}

} // namespace

void TQuorbelForm::SetUpReceivedFramesTable()
{
    RXFrames = new RXFramesModel(this);
    QAbstractItemModel *placeholder = RXFrameStringGrid->model();
    RXFrameStringGrid->setModel(RXFrames);
    if (placeholder && placeholder != RXFrames)
        placeholder->deleteLater();
    RXFrameStringGrid->setItemDelegate(new RXFramesDelegate(RXFrameStringGrid));
    // The scroll bar moves with every showing of rows: painted on its own
    // background, the frame, group box and window beneath it are not
    // painted again each time.
    RXFrameStringGrid->verticalScrollBar()->setAutoFillBackground(true);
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
    // Shift+click and Ctrl+click extend the selection instead.
    connect(RXFrameStringGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
            return;
        if (index.isValid() && (index.flags() & Qt::ItemIsEditable))
            RXFrameStringGrid->edit(index);
    });
    // The header's own minimum (about 26 px) would overrule the width
    // rule's floor of 20.
    RXFrameStringGrid->horizontalHeader()->setMinimumSectionSize(1);
    connect(RXFrameStringGrid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (const int need = NumberColumnNeed(column); width < need)
                    RXFrameStringGrid->setColumnWidth(column, need);
            });
    RXFrameStringGrid->setToolTip({});
    RXFrameStringGrid->installEventFilter(this);
    for (int c = 0; c < receive::ColumnCount; ++c)
        RXFrameStringGrid->setColumnWidth(c, ColumnWidth(c));
    FrameCount = 0;
    // The time columns as the user left them last time.
    SetTimeColumnsShown(platform::LoadSettingsFlag(QString::fromLatin1(SettingsKey),
                                                   QString::fromLatin1(kShowTimeColumnsName), false),
                        false);

    // The view learns of new rows in batches: every insertion costs it a
    // layout pass and a repaint, however few rows came.
    PublishTimer = new QTimer(this);
    PublishTimer->setSingleShot(true);
    connect(PublishTimer, &QTimer::timeout, this, &TQuorbelForm::PublishReceivedRows);

    if (!NewRowsButton) {
        // Over the rows but not among them: the rows' scrolls move the
        // rows area's children with its pixels.
        NewRowsButton = new QToolButton(RXFrameStringGrid);
        NewRowsButton->setObjectName(QStringLiteral("NewRowsButton"));
        NewRowsButton->setToolTip(QStringLiteral("Go to the newest row and follow new rows again (End)"));
        NewRowsButton->setCursor(Qt::PointingHandCursor);
        NewRowsButton->hide();
        connect(NewRowsButton, &QToolButton::clicked, this, &TQuorbelForm::FollowNewestRow);
        RXFrameStringGrid->viewport()->installEventFilter(this);
        // Nothing hidden below any more (scrolled back down by hand, or a
        // window grown until the last row shows): following again.
        const auto allShown = [this] {
            if (NewRowsButton->isVisible() && FollowingNewestRow()) {
                UnseenRows = 0;
                NewRowsButton->hide();
            }
        };
        connect(RXFrameStringGrid->verticalScrollBar(), &QScrollBar::valueChanged, this, allShown);
        connect(RXFrameStringGrid->verticalScrollBar(), &QScrollBar::rangeChanged, this, allShown);
    }
}

bool TQuorbelForm::FollowingNewestRow() const
{
    const QScrollBar *bar = RXFrameStringGrid->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void TQuorbelForm::FollowNewestRow()
{
    UnseenRows = 0;
    NewRowsButton->hide();
    const int newest = FrameCount - 1;
    if (newest < 0) {
        RXFrameStringGrid->scrollToBottom();
        return;
    }
    const QModelIndex current = RXFrameStringGrid->currentIndex();
    const QModelIndex row = RXFrames->index(newest, current.isValid() ? current.column() : 0);
    RXFrameStringGrid->setCurrentIndex(row);
    RXFrameStringGrid->scrollTo(row);
}

void TQuorbelForm::PlaceNewRowsButton()
{
    if (!NewRowsButton)
        return;
    NewRowsButton->adjustSize();
    const QRect area = RXFrameStringGrid->viewport()->geometry();
    const QSize size = NewRowsButton->sizeHint();
    NewRowsButton->move(area.right() - size.width() - 8, area.bottom() - size.height() - 6);
}

void TQuorbelForm::ConnectReceiveHandlers()
{
    connect(ComPort, &platform::ComPort::EventsWaiting, this, &TQuorbelForm::ComPortEventsWaiting);
    connect(UARTTimeout, &QTimer::timeout, this, &TQuorbelForm::UARTTimeoutTimer);
    connect(TimeForDataTimer, &QTimer::timeout, this, &TQuorbelForm::TimeForDataTimerTimer);
    connect(RXFramesDeleteall, &QAction::triggered, this, &TQuorbelForm::RXFramesDeleteallClick);
    connect(RXFramesCopy, &QAction::triggered, this, &TQuorbelForm::RXFramesCopyClick);
    connect(RXFramesSaveCsv, &QAction::triggered, this, &TQuorbelForm::RXFramesSaveCsvClick);
    connect(RXFramesShowTimes, &QAction::triggered, this, &TQuorbelForm::RXFramesShowTimesClick);
    connect(RXFramesLogToFile, &QAction::triggered, this, &TQuorbelForm::RXFramesLogToFileClick);
}

void TQuorbelForm::UpdateOperationCodeNames()
{
    std::vector<receive::OperationCodeName> list;
    list.reserve(OperationcodeList.size());
    for (const auto &op : OperationcodeList)
        list.push_back({op.Code, op.Name});
    RXFrames->SetOperationCodes(list);
}

void TQuorbelForm::ComPortEventsWaiting()
{
    // A failure met while applying events closes the port from inside this;
    // what the port did up to its close is applied by the outer call.
    if (ApplyingLinkEvents)
        return;
    ApplyingLinkEvents = true;
    platform::RunGuarded(
        [&] {
            LinkContinuePosted = false;
            for (;;) {
                // A batch cut short for the window's sake is finished first.
                if (LinkBatchPos >= LinkBatch.Events.size()) {
                    LinkBatchPos = 0;
                    ComPort->TakeEvents(LinkBatch);
                }
                ApplyLinkBatch();
                // A closed port announces nothing more: what it did before
                // its close is taken here.
                if (ComPort->Connected() || LinkContinuePosted || LinkBatch.Events.empty())
                    break;
            }
        },
        this);
    ApplyingLinkEvents = false;
}

void TQuorbelForm::ApplyLinkEvents(const wire::EventBatch &batch)
{
    for (const wire::Event &e : batch.Events)
        ApplyLinkEvent(e, batch);
    ExpireSilences(batch.SilentUntilUs);
    ArmSilenceTimers();
    PublishRowsWhenDue();
}

void TQuorbelForm::ApplyLinkBatch()
{
    std::size_t bytes = 0;
    for (; LinkBatchPos < LinkBatch.Events.size(); ++LinkBatchPos) {
        if (bytes >= std::size_t(MaxBytesPerReceiveEvent)) {
            // A device that never pauses does not hold the window: the rest
            // follows after what else waits in the event loop.
            if (!LinkContinuePosted) {
                LinkContinuePosted = true;
                QMetaObject::invokeMethod(this, &TQuorbelForm::ComPortEventsWaiting, Qt::QueuedConnection);
            }
            return;
        }
        const wire::Event &e = LinkBatch.Events[LinkBatchPos];
        ApplyLinkEvent(e, LinkBatch);
        bytes += e.size;
    }
    ExpireSilences(LinkBatch.SilentUntilUs);
    ArmSilenceTimers();
    PublishRowsWhenDue();
}

void TQuorbelForm::ApplyLinkEvent(const wire::Event &e, const wire::EventBatch &batch)
{
    switch (e.kind) {
    case wire::EventKind::Received: {
        // A silence between the last bytes and these ends what was
        // unfinished before these are parsed.
        ExpireSilences(e.monoUs);
        LinkNowUs = e.monoUs;
        const auto data = batch.BytesOf(e);
        if (UARTMonitorForm)
            UARTMonitorForm->LogRxPacket(data.data(), static_cast<int>(data.size()));
        // A row's time is its first byte's, however late the window gets
        // to it.
        Stream.Receive(data.data(), static_cast<int>(data.size()), receive::ChunkTime{e.wallUs, e.monoUs});
        break;
    }
    case wire::EventKind::SendBegan:
        ExpireSilences(e.monoUs);
        LinkNowUs = e.monoUs;
        LinkSendBegan(e, batch.BytesOf(e));
        break;
    case wire::EventKind::SendDone:
        LinkSendDone(e);
        break;
    case wire::EventKind::Failed:
        // Reported by the port once these events are applied.
        ExpireSilences(e.monoUs);
        break;
    }
}

void TQuorbelForm::ExpireSilences(std::int64_t upToUs)
{
    constexpr std::int64_t kTimeForDataUs = std::int64_t(receive::StreamAssembler::TimeForDataInterval) * 1000;
    for (;;) {
        const bool uart = UARTTimeoutDueUs && *UARTTimeoutDueUs <= upToUs &&
                          (!TimeForDataDueUs || *UARTTimeoutDueUs <= *TimeForDataDueUs);
        const bool data = !uart && TimeForDataDueUs && *TimeForDataDueUs <= upToUs;
        // The run's grace may end before what is applied now (here, at
        // the end of every batch too).
        if (!uart && !data) {
            EndRepeatStatsBy(upToUs);
            return;
        }
        EndRepeatStatsBy(uart ? *UARTTimeoutDueUs : *TimeForDataDueUs);
        if (uart) {
            LinkNowUs = *UARTTimeoutDueUs;
            Stream.UARTTimeoutTimer(); // stops itself
            UARTTimeoutDueUs.reset();
            continue;
        }
        const std::int64_t due = *TimeForDataDueUs;
        LinkNowUs = due;
        Stream.TimeForDataTimerTimer();
        // Still running: it expires every interval, each expiry alike, so
        // those up to upToUs are one.
        if (TimeForDataDueUs == due)
            TimeForDataDueUs = due + kTimeForDataUs * (1 + (upToUs - due) / kTimeForDataUs);
    }
}

void TQuorbelForm::ArmSilenceTimers()
{
    const std::int64_t now = platform::MonotonicUs();
    for (auto [timer, due] : {std::pair{UARTTimeout, UARTTimeoutDueUs}, std::pair{TimeForDataTimer, TimeForDataDueUs}}) {
        if (!due) {
            timer->stop();
            continue;
        }
        // Rounded up: it fires once the instant has passed. One that fires
        // sooner is left running: early, it finds nothing due and is set
        // again, which a steady stream would otherwise pay for every piece.
        const int ms = static_cast<int>(std::clamp<std::int64_t>((*due - now + 999) / 1000, 0, INT_MAX));
        if (!timer->isActive() || timer->remainingTime() > ms)
            timer->start(ms);
    }
}

void TQuorbelForm::UARTTimeoutTimer()
{
    ComPortEventsWaiting();
}

void TQuorbelForm::TimeForDataTimerTimer()
{
    ComPortEventsWaiting();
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
    NarrowWidenedColumns();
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
    std::array<int, receive::ColumnCountWithTimes> widths{};
    const int columns = std::min<int>(RXFrameStringGrid->model()->columnCount(), receive::ColumnCountWithTimes);
    for (int c = 0; c < columns; ++c)
        widths[c] = RXFrameStringGrid->columnWidth(c);
    // The rest of the table; with a large font never less than its header
    // needs: a window too narrow then scrolls rather than cutting it.
    const int header =
        UiScale() > 1.0 ? HeaderWidth(receive::ColParameters, RXFrameStringGrid->horizontalHeader()->fontMetrics()) : 0;
    RXFrameStringGrid->setColumnWidth(
        receive::ColParameters,
        std::max(header, receive::ParametersColumnWidth(RXFrameStringGrid->width(),
                                                        std::span<const int>(widths.data(), std::size_t(columns)))));
}

int TQuorbelForm::NumberColumnFit(int column) const
{
    if (!RXFrames || column < 0 || column >= RXFrames->columnCount())
        return 0;
    receive::CellBuffer buf;
    const std::string_view pattern = receive::NumberPattern(column, RXFrames->ShownNumbers(), buf);
    if (pattern.empty())
        return 0;
    const QFontMetrics metrics(RXFrameStringGrid->font());
    // A text that goes on behind its number keeps room for the ellipsis.
    int text = RXFramesDelegate::PatternWidth(pattern, metrics);
    if (receive::CutOf(column) != receive::CellCut::Widen)
        text += metrics.horizontalAdvance(QStringLiteral("\u2026"));
    const int grid = RXFrameStringGrid->showGrid() ? 1 : 0;
    return RXFramesDelegate::TextInset(column) + text + grid;
}

int TQuorbelForm::NumberColumnNeed(int column) const
{
    const int fits = NumberColumnFit(column);
    if (fits == 0)
        return 0;
    // A number that fits keeps its column as it is; one that would be cut
    // gets a margin on either side.
    const int width = RXFrameStringGrid->columnWidth(column);
    return width >= fits ? width : fits + 8;
}

void TQuorbelForm::WidenNumberColumns()
{
    if (!RXFrames)
        return;
    bool widened = false;
    for (int c = 0; c < RXFrames->columnCount(); ++c) {
        const int width = RXFrameStringGrid->columnWidth(c);
        const int need = NumberColumnNeed(c);
        if (need <= width)
            continue;
        WidenedColumn &column = WidenedColumns[std::size_t(c)];
        if (column.given != width)
            column.before = width;
        column.given = need;
        RXFrameStringGrid->setColumnWidth(c, need);
        widened = true;
    }
    if (widened)
        FormResize();
}

void TQuorbelForm::WidenForNewNumbers()
{
    // Most rows spell their numbers as the ones before: only a new spelling
    // (a digit more) is measured.
    const receive::ShownNumbers numbers = RXFrames->ShownNumbers();
    bool same = true;
    for (int c = 0; c < receive::ColumnCountWithTimes; ++c) {
        receive::CellBuffer buf;
        const std::string_view pattern =
            c < RXFrames->columnCount() ? receive::NumberPattern(c, numbers, buf) : std::string_view();
        if (WidenedPatterns[std::size_t(c)] != pattern) {
            WidenedPatterns[std::size_t(c)] = std::string(pattern);
            same = false;
        }
    }
    if (!same)
        WidenNumberColumns();
}

void TQuorbelForm::NarrowWidenedColumns()
{
    if (!RXFrames)
        return;
    bool narrowed = false;
    for (int c = 0; c < RXFrames->columnCount(); ++c) {
        WidenedColumn &column = WidenedColumns[std::size_t(c)];
        if (column.given == 0)
            continue;
        if (RXFrameStringGrid->columnWidth(c) != column.given) {
            column = {}; // dragged since: the user's width
            continue;
        }
        if (NumberColumnFit(c) > column.before)
            continue;
        RXFrameStringGrid->setColumnWidth(c, column.before);
        column = {};
        narrowed = true;
    }
    if (!narrowed)
        return;
    WidenedPatterns = {}; // the next rows are measured again
    FormResize();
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
    // The rows area is placed within the table after the table's resize.
    if (RXFrameStringGrid && watched == RXFrameStringGrid->viewport() && event->type() == QEvent::Resize)
        PlaceNewRowsButton();
    // End takes a reader of older rows back to the newest.
    if (watched == RXFrameStringGrid && event->type() == QEvent::KeyPress && NewRowsButton &&
        NewRowsButton->isVisible() && static_cast<QKeyEvent *>(event)->key() == Qt::Key_End) {
        FollowNewestRow();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- ReceiveSink: how the stream reaches the window ------------------------

void TQuorbelForm::AddReceivedRow(const receive::ReceivedFrame &frame)
{
    const std::uint32_t response = Answers.Take(AnsweredSend.beganUs, AnsweredSend.leftUs, frame.time.monoUs);
    if (response != receive::kNoResponse)
        AnsweredSend.awaitingAnswer = false;
    RXFrames->Append(frame, HexCheckBox->isChecked(), response);
    RepeatStatsRun.OnRow(AnswerKindOf(frame), response);
    // Kept until the batch ends, then written at once.
    if (CaptureLogFile.IsOpen())
        receive::AppendLogReceived(CaptureLogFile.Pending(), frame, response);
}

void TQuorbelForm::ReceivedRowsDone()
{
    WriteCaptureLog();
    // The rows are in the store already; the view follows within one
    // interval (PublishRowsWhenDue shows them sooner at the end of a
    // hand-over).
    if (!PublishTimer->isActive()) {
        // Nothing shown yet: at once.
        const std::int64_t left =
            LastPublishUs ? std::int64_t(PublishIntervalMs()) * 1000 - (platform::MonotonicUs() - *LastPublishUs) : 0;
        PublishTimer->start(static_cast<int>(std::clamp<std::int64_t>((left + 999) / 1000, 0, 1000)));
    }
}

void TQuorbelForm::PublishReceivedRows()
{
    // Judged before the rows are added, which move the bottom away.
    const bool following = FollowingNewestRow() || !NewRowsButton;
    const int before = FrameCount;
    LastPublishUs = platform::MonotonicUs();
    RXFrameStringGrid->ExpectAppendedRows();
    const int newest = RXFrames->Publish();
    FrameCount = static_cast<int>(std::min<std::size_t>(RXFrames->FrameCount(), INT_MAX));
    if (newest < 0)
        return;
    WidenForNewNumbers();
    if (!following) {
        // The user reads older rows: the view stays, the button counts.
        UnseenRows += std::max(0, FrameCount - before);
        NewRowsButton->setText(UnseenRows == 1 ? QStringLiteral("\u2193 1 new row")
                                               : QStringLiteral("\u2193 %1 new rows").arg(UnseenRows));
        PlaceNewRowsButton();
        NewRowsButton->show();
        return;
    }
    // The current column stays as it was.
    const QModelIndex current = RXFrameStringGrid->currentIndex();
    const QModelIndex row = RXFrames->index(newest, current.isValid() ? current.column() : 0);
    RXFrameStringGrid->setCurrentIndex(row);
    // To the end of the range, without asking the row header where the row is.
    RXFrameStringGrid->scrollToBottom();
}

void TQuorbelForm::PublishRowsWhenDue()
{
    // Rows taken in one hand-over are shown together, in the same wake-up
    // when the last showing is an interval ago.
    if (!PublishTimer->isActive())
        return;
    if (!LastPublishUs || platform::MonotonicUs() - *LastPublishUs >= std::int64_t(PublishIntervalMs()) * 1000) {
        PublishTimer->stop();
        PublishReceivedRows();
    }
}

int TQuorbelForm::PublishIntervalMs() const
{
    // At most every second screen refresh: each showing is a layout pass
    // and a paint. After each insertion the view walks every row's position
    // once, so the interval grows with the row count: that walk then takes
    // the same small share of the time at a thousand rows or ten million.
    return static_cast<int>(std::clamp<std::size_t>(RXFrames->FrameCount() / 50000, 33, 1000));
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
    // From the instant of what the stream is told, not from now.
    (timer == receive::RxTimer::UARTTimeout ? UARTTimeoutDueUs : TimeForDataDueUs) =
        LinkNowUs + std::int64_t(intervalMs) * 1000;
}

void TQuorbelForm::StopTimer(receive::RxTimer timer)
{
    (timer == receive::RxTimer::UARTTimeout ? UARTTimeoutDueUs : TimeForDataDueUs).reset();
}

void TQuorbelForm::PurgePort()
{
    // Nothing to drop: the port's events come in the order they happened,
    // so whatever follows a silence or a send is after it, and a send
    // deals with the input before it itself.
}

bool TQuorbelForm::DeleteAutomatically() const
{
    return DelBeforeSendCheckBox->isChecked();
}

bool TQuorbelForm::AutoRepeat() const
{
    return AutoRepeatCheckBox->isChecked();
}

// --- Times, copy, export and the capture log ------------------------------

void TQuorbelForm::SetTimeColumnsShown(bool shown, bool store)
{
    RXFramesShowTimes->setChecked(shown);
    if (RXFrames->TimeColumnsShown() != shown) {
        RXFrames->SetTimeColumnsShown(shown);
        if (shown)
            for (int c = receive::ColumnCount; c < receive::ColumnCountWithTimes; ++c)
                RXFrameStringGrid->setColumnWidth(c, ColumnWidth(c));
        FormResize();
        NarrowWidenedColumns();
        WidenNumberColumns();
    }
    if (store)
        platform::StoreSettingsFlag(QString::fromLatin1(SettingsKey), QString::fromLatin1(kShowTimeColumnsName), shown);
}

void TQuorbelForm::RXFramesShowTimesClick()
{
    const bool shown = RXFramesShowTimes->isChecked();
    platform::RunGuarded([&] { SetTimeColumnsShown(shown, true); }, this);
}

QString TQuorbelForm::SelectedCellsText() const
{
    // Per row, the columns selected in it (at most ten: a bit each).
    std::vector<std::pair<int, std::uint16_t>> rows;
    const QItemSelection selection = RXFrameStringGrid->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        std::uint16_t mask = 0;
        for (int c = range.left(); c <= range.right() && c < 16; ++c)
            mask = std::uint16_t(mask | (1u << c));
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.emplace_back(r, mask);
    }
    if (rows.empty()) {
        const QModelIndex current = RXFrameStringGrid->currentIndex();
        if (!current.isValid())
            return {};
        rows.emplace_back(current.row(), std::uint16_t(1u << current.column()));
    }
    std::sort(rows.begin(), rows.end());
    QString text;
    const int columns = RXFrames->columnCount();
    for (std::size_t i = 0; i < rows.size();) {
        const int r = rows[i].first;
        std::uint16_t mask = 0;
        for (; i < rows.size() && rows[i].first == r; ++i)
            mask = std::uint16_t(mask | rows[i].second);
        bool first = true;
        for (int c = 0; c < columns; ++c) {
            if (!(mask & (1u << c)) || RXFrameStringGrid->isColumnHidden(c))
                continue;
            if (!first)
                text += QLatin1Char('\t');
            text += RXFrames->CellText(r, c);
            first = false;
        }
        text += QLatin1Char('\n');
    }
    return text;
}

void TQuorbelForm::RXFramesCopyClick()
{
    QGuiApplication::clipboard()->setText(SelectedCellsText());
}

void TQuorbelForm::RXFramesSaveCsvClick()
{
    const QString path = AskCsvFile(this, QStringLiteral("Save rows as CSV"), true);
    if (!path.isEmpty())
        SaveRowsAsCsv(path);
}

bool TQuorbelForm::SaveRowsAsCsv(const QString &path)
{
    const auto fail = [&](const QString &why) {
        platform::MessageDlg(QStringLiteral("The rows could not be saved to %1: %2.\n\nNothing was written; the "
                                            "table is unchanged.")
                                 .arg(QDir::toNativeSeparators(path), why),
                             platform::TMsgDlgType::mtError, platform::mbOK, this);
        return false;
    };
    // Written under a temporary name in the same folder and renamed once
    // complete: a failure or a cancel leaves no partial file behind.
    platform::ReplaceFile file(path);
    if (const QString why = file.Open(); !why.isEmpty())
        return fail(why);

    // The rows there are now; more may come while the progress box lets
    // the window run, and they wait for the next export.
    const std::size_t rows = RXFrames->FrameCount();
    const std::uint64_t clears = RXFrames->ClearCount();
    QProgressDialog progress(QStringLiteral("Saving %1 rows to %2...").arg(rows).arg(QDir::toNativeSeparators(path)),
                             QStringLiteral("Cancel"), 0, 1000, this);
    progress.setWindowTitle(QStringLiteral("Save rows as CSV"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    constexpr std::size_t kChunkBytes = 1 << 20;
    std::string chunk;
    chunk.reserve(kChunkBytes + 4096);
    receive::AppendExportHeader(chunk);
    const auto writeChunk = [&] {
        if (!file.Write(chunk.data(), qint64(chunk.size())))
            return false;
        chunk.clear();
        return true;
    };
    for (std::size_t row = 0; row < rows; ++row) {
        RXFrames->AppendExportRow(chunk, row);
        if (chunk.size() < kChunkBytes)
            continue;
        if (!writeChunk())
            return fail(file.Error());
        // Once shown, the modal box runs the window's events in setValue;
        // until then the port and the timers still get their turn (user
        // input waits for the box).
        progress.setValue(int(row * 1000 / rows));
        if (!progress.isVisible())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (progress.wasCanceled()) {
            file.Cancel();
            return false;
        }
        if (RXFrames->ClearCount() != clears) {
            file.Cancel();
            return fail(QStringLiteral("the table was emptied while its rows were being saved"));
        }
    }
    if (!chunk.empty() && !writeChunk())
        return fail(file.Error());
    if (const QString why = file.Commit(); !why.isEmpty())
        return fail(why);
    return true;
}

bool TQuorbelForm::StartCaptureLog(const QString &path)
{
    StopCaptureLog();
    std::string header;
    receive::AppendLogHeader(header);
    const std::string why = CaptureLogFile.Open(QFile::encodeName(path).toStdString(), header);
    if (!why.empty()) {
        RXFramesLogToFile->setChecked(false);
        platform::MessageDlg(QStringLiteral("Cannot log to %1: %2.")
                                 .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(why.c_str())),
                             platform::TMsgDlgType::mtError, platform::mbOK, this);
        return false;
    }
    CaptureLogPath = path;
    RXFramesLogToFile->setChecked(true);
    LogStateLabel->setText(QStringLiteral("Logging to %1").arg(QFileInfo(path).fileName()));
    LogStateLabel->setToolTip(QStringLiteral("Every frame sent and every row received is appended to %1")
                                  .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    LogStateLabel->show();
    if (!CaptureLogWatch) {
        CaptureLogWatch = new QTimer(this);
        CaptureLogWatch->setInterval(1000);
        connect(CaptureLogWatch, &QTimer::timeout, this, [this] {
            if (const std::string why = CaptureLogFile.CheckPath(); !why.empty())
                CaptureLogFailed(why);
        });
    }
    CaptureLogWatch->start();
    return true;
}

void TQuorbelForm::StopCaptureLog()
{
    CaptureLogFile.Close();
    if (CaptureLogWatch)
        CaptureLogWatch->stop();
    RXFramesLogToFile->setChecked(false);
    LogStateLabel->hide();
}

bool TQuorbelForm::AppendToForeignFileAllowed(const QString &path)
{
    // A file that is there and does not start as our logs do is someone
    // else's: lines of ours in it would be a surprise.
    QFile file(path);
    if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return true;
    std::string header;
    receive::AppendLogHeader(header);
    if (file.read(qint64(header.size())) == QByteArray::fromStdString(header))
        return true;
    return platform::MessageDlg(QStringLiteral("%1 is not a capture log of this console.\n\nAppend the log to it "
                                               "anyway?")
                                    .arg(QDir::toNativeSeparators(path)),
                                platform::TMsgDlgType::mtConfirmation, platform::mbYes | platform::mbNo,
                                this) == platform::mrYes;
}

void TQuorbelForm::RXFramesLogToFileClick()
{
    if (!RXFramesLogToFile->isChecked()) {
        StopCaptureLog();
        SetStatusText(QStringLiteral("Logging to %1 stopped").arg(QDir::toNativeSeparators(CaptureLogPath)));
        return;
    }
    // A log of ours is appended to without a question; another file asks.
    const QString path = AskCsvFile(this, QStringLiteral("Log to file"), false);
    if (path.isEmpty())
        RXFramesLogToFile->setChecked(false);
    else
        ChooseCaptureLog(path);
}

bool TQuorbelForm::ChooseCaptureLog(const QString &path)
{
    if (!AppendToForeignFileAllowed(path)) {
        RXFramesLogToFile->setChecked(false);
        return false;
    }
    return StartCaptureLog(path);
}

void TQuorbelForm::LogSentFrame(const std::uint8_t *bytes, int length, std::int64_t wallUs)
{
    if (!CaptureLogFile.IsOpen())
        return;
    receive::AppendLogSent(CaptureLogFile.Pending(), wallUs, bytes, length);
    WriteCaptureLog();
}

void TQuorbelForm::WriteCaptureLog()
{
    if (!CaptureLogFile.IsOpen() || CaptureLogFile.Pending().empty())
        return;
    if (const std::string why = CaptureLogFile.Write(); !why.empty())
        CaptureLogFailed(why);
}

void TQuorbelForm::EndLineWork()
{
    StopRepeatClock();
    SendQueued = false; // a press waiting for the last send is not made
    // A handler below this one (its box up in the middle of a batch) holds
    // the port's events: it applies them, and nothing can be here.
    if (!ApplyingLinkEvents) {
        constexpr std::int64_t kSilenceUs = std::int64_t(receive::StreamAssembler::UARTTimeoutInterval) * 1000;
        const std::int64_t giveUpUs = platform::MonotonicUs() + std::int64_t(EndGraceMs) * 1000;
        // Events are taken as they come, announced or not.
        for (;;) {
            // Asked before the take: a send that ends after it is taken
            // with the next one.
            const bool sending = ComPort->Sending();
            ComPortEventsWaiting();
            // A closed port brings nothing more: what it did is applied now.
            if (!ComPort->Connected())
                break;
            // On the line's time: nothing happened up to SilentUntilUs.
            const bool answerDue =
                AnsweredSend.awaitingAnswer && LinkBatch.SilentUntilUs < AnsweredSend.leftUs + kSilenceUs;
            // Bytes that a silence would make a row of.
            const bool rowUnfinished =
                UARTTimeoutDueUs && !Stream.FrameCompleted() && Stream.WritePos() > Stream.ReadPos();
            if ((!sending && !answerDue && !rowUnfinished) || platform::MonotonicUs() >= giveUpUs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The line falls silent for the console here: what is unfinished
        // ends as at the silence after its last bytes, as it does when the
        // port closes for any other reason.
        if (UARTTimeoutDueUs)
            ExpireSilences(*UARTTimeoutDueUs);
        UARTTimeoutDueUs.reset();
        TimeForDataDueUs.reset();
        ArmSilenceTimers();
    }
    StopWatchingPort();
    WriteCaptureLog();
    StopCaptureLog();
    ComPort->Close();
}

void TQuorbelForm::CaptureLogFailed(const std::string &reason)
{
    StopCaptureLog();
    // Not from inside the receive event: the box runs an event loop of its
    // own, which would read the port again in the middle of this one.
    const QString text = QStringLiteral("Logging to %1 has stopped: %2.\n\nThe console goes on without the log.")
                             .arg(QDir::toNativeSeparators(CaptureLogPath), QString::fromLocal8Bit(reason.c_str()));
    QTimer::singleShot(0, this, [this, text] {
        platform::MessageDlg(text, platform::TMsgDlgType::mtError, platform::mbOK, this);
    });
}
