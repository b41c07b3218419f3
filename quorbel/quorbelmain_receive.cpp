// The main window's receive side: the engine's rows shown in
// RXFrameStringGrid, and the dialogs of copying, export and the capture log.
#include "quorbel/quorbelmain.h"

#include "serial/clock.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/find_bar.h"
#include "quorbel/receive/row_values.h"
#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/uart_monitor.h"

#include <QAction>
#include <QBoxLayout>
#include <QGroupBox>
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
#include <climits>
#include <cstdint>
#include <deque>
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

// The status a row shows, as a sequence names it.
transmit::AnswerKind AnswerKindOf(const receive::RowFacts &row)
{
    switch (row.kind) {
    case receive::FrameKind::Complete:
        return row.crcOk ? transmit::AnswerKind::CrcOk : transmit::AnswerKind::CrcFail;
    case receive::FrameKind::Timeout: return transmit::AnswerKind::Timeout;
    case receive::FrameKind::Short: return transmit::AnswerKind::TooShort;
    case receive::FrameKind::ShortTimeout: break;
    }
    return transmit::AnswerKind::TooShortTimeout;
}

const char kNothingToSaveText[] = "Nothing to save: no frame was sent since the table was last emptied";
const char kNothingSelectedText[] = "Nothing to save: no frame sent was answered by the selected rows";

} // namespace

void TQuorbelForm::SetUpReceivedFramesTable()
{
    RXFrames = new RXFramesModel(Engine->Rows(), this);
    QAbstractItemModel *placeholder = RXFrameStringGrid->model();
    RXFrameStringGrid->setModel(RXFrames);
    if (placeholder && placeholder != RXFrames)
        placeholder->deleteLater();
    auto *delegate = new RXFramesDelegate(RXFrameStringGrid);
    RXFrameStringGrid->setItemDelegate(delegate);
    // Hidden until Ctrl+F: the designed window does not change.
    RXFramesFindBar = new FindBar(RXFrameStringGrid, RXFrames, delegate, this, GroupBox1);
    RXFramesFindBar->setObjectName(QStringLiteral("RXFramesFindBar"));
    if (auto *rx = qobject_cast<QBoxLayout *>(GroupBox1->layout()))
        rx->addWidget(RXFramesFindBar);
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
    SetUpValuesColumn(); // quorbelmain_values.cpp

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
    connect(Engine, &engine::Console::RowsClearing, this, &TQuorbelForm::RowsClearing);
    connect(Engine, &engine::Console::RowsCleared, this, &TQuorbelForm::RowsCleared);
    connect(Engine, &engine::Console::RowsAdded, this, &TQuorbelForm::RowsAdded);
    connect(Engine, &engine::Console::EventsApplied, this, &TQuorbelForm::PublishRowsWhenDue);
    connect(Engine, &engine::Console::PacketReceived, this, [](const std::uint8_t *bytes, int count) {
        if (UARTMonitorForm)
            UARTMonitorForm->LogRxPacket(bytes, count);
    });
    connect(Engine, &engine::Console::CaptureLogChanged, this, &TQuorbelForm::ShowCaptureLogState);
    connect(Engine, &engine::Console::CaptureLogFailed, this, &TQuorbelForm::CaptureLogFailed);
    connect(HexCheckBox, &QCheckBox::toggled, Engine, &engine::Console::SetAscii);
    Engine->SetAscii(HexCheckBox->isChecked());
    connect(RXFramesDeleteall, &QAction::triggered, this, &TQuorbelForm::RXFramesDeleteallClick);
    connect(RXFramesCopy, &QAction::triggered, this, &TQuorbelForm::RXFramesCopyClick);
    connect(RXFramesSaveCsv, &QAction::triggered, this, &TQuorbelForm::RXFramesSaveCsvClick);
    connect(RXFramesShowTimes, &QAction::triggered, this, &TQuorbelForm::RXFramesShowTimesClick);
    ConnectValuesHandlers(); // quorbelmain_values.cpp
    connect(RXFramesLogToFile, &QAction::triggered, this, &TQuorbelForm::RXFramesLogToFileClick);
    connect(RXFramesSaveSequence, &QAction::triggered, this, &TQuorbelForm::RXFramesSaveSequenceClick);
}

void TQuorbelForm::UpdateOperationCodeNames()
{
    std::vector<receive::OperationCodeName> list;
    list.reserve(OperationcodeList.size());
    for (const auto &op : OperationcodeList)
        list.push_back({op.Code, op.Name});
    // Named as the table shows them; the engine copies the names.
    const std::vector<std::string> shown = RXFrames->ShownNames(list);
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].Name = shown[i];
    Engine->SetOperationCodes(list);
}

void TQuorbelForm::RowsClearing()
{
    ManyRowsCleared = RXFrames->rowCount() > 100000;
    RXFrames->RowsClearing();
}

void TQuorbelForm::RowsCleared()
{
    RXFrames->RowsCleared();
    FrameCount = 0;
    if (ManyRowsCleared)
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
    // The time and values columns shown take part as the others do.
    std::array<int, receive::ColumnCountWithValues> widths{};
    const int columns = std::min<int>(RXFrameStringGrid->model()->columnCount(), receive::ColumnCountWithValues);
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
    const int rx = RXFrames->RxColumnAt(column);
    receive::CellBuffer buf;
    const std::string_view pattern = receive::NumberPattern(rx, RXFrames->ShownNumbers(), buf);
    if (pattern.empty())
        return 0;
    const QFontMetrics metrics(RXFrameStringGrid->font());
    // A text that goes on behind its number keeps room for the ellipsis.
    int text = RXFramesDelegate::PatternWidth(pattern, metrics);
    if (receive::CutOf(rx) != receive::CellCut::Widen)
        text += metrics.horizontalAdvance(QStringLiteral("\u2026"));
    const int grid = RXFrameStringGrid->showGrid() ? 1 : 0;
    return RXFramesDelegate::TextInset(rx) + text + grid;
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
    for (int c = 0; c < receive::ColumnCountWithValues; ++c) {
        receive::CellBuffer buf;
        const std::string_view pattern =
            c < RXFrames->columnCount() ? receive::NumberPattern(RXFrames->RxColumnAt(c), numbers, buf) : std::string_view();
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

// --- How the engine's rows reach the view --------------------------------------

void TQuorbelForm::RowsAdded()
{
    // The rows are in the engine already; the view follows within one
    // interval (PublishRowsWhenDue shows them sooner at the end of a
    // hand-over).
    if (!PublishTimer->isActive()) {
        // Nothing shown yet: at once.
        const std::int64_t left =
            LastPublishUs ? std::int64_t(PublishIntervalMs()) * 1000 - (serial::MonotonicUs() - *LastPublishUs) : 0;
        PublishTimer->start(static_cast<int>(std::clamp<std::int64_t>((left + 999) / 1000, 0, 1000)));
    }
}

void TQuorbelForm::PublishReceivedRows()
{
    // Judged before the rows are added, which move the bottom away.
    const bool following = FollowingNewestRow() || !NewRowsButton;
    const int before = FrameCount;
    LastPublishUs = serial::MonotonicUs();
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
    if (!LastPublishUs || serial::MonotonicUs() - *LastPublishUs >= std::int64_t(PublishIntervalMs()) * 1000) {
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

bool TQuorbelForm::SaveFailed(const QString &what, const QString &path, const QString &why, bool tableUnchanged)
{
    platform::MessageDlg(QStringLiteral("The %1 could not be saved to %2: %3.\n\nNothing was written%4")
                             .arg(what, QDir::toNativeSeparators(path), why,
                                  tableUnchanged ? QStringLiteral("; the table is unchanged.") : QStringLiteral(".")),
                         platform::TMsgDlgType::mtError, platform::mbOK, this);
    return false;
}

bool TQuorbelForm::SaveRowsAsCsv(const QString &path)
{
    const auto fail = [&](const QString &why) { return SaveFailed(QStringLiteral("rows"), path, why, true); };
    // Written under a temporary name in the same folder and renamed once
    // complete: a failure or a cancel leaves no partial file behind.
    platform::ReplaceFile file(path);
    if (const QString why = file.Open(); !why.isEmpty())
        return fail(why);

    // The rows there are now; more may come while the progress box lets
    // the window run, and they wait for the next export.
    const std::size_t rows = RXFrames->FrameCount();
    const std::uint64_t clears = Engine->ClearCount();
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
    RXFrames->AppendExportHeader(chunk);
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
        if (Engine->ClearCount() != clears) {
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

std::vector<sequence::RecordedSend> TQuorbelForm::RecordedSends() const
{
    const std::deque<engine::SentRecord> &sends = Engine->Sends();
    const receive::RowStore &rows = Engine->Rows();
    // Rows selected beyond the one current row pick the sends they answer.
    struct Range {
        std::size_t top, bottom; // inclusive
    };
    std::vector<Range> selected;
    std::size_t selectedRows = 0;
    for (const QItemSelectionRange &range : RXFrameStringGrid->selectionModel()->selection()) {
        if (range.top() < 0 || std::size_t(range.top()) >= rows.Size())
            continue;
        const std::size_t bottom = std::min<std::size_t>(std::size_t(range.bottom()), rows.Size() - 1);
        selected.push_back({std::size_t(range.top()), bottom});
        selectedRows += bottom - std::size_t(range.top()) + 1;
    }
    const bool pick = selectedRows > 1;

    std::vector<sequence::RecordedSend> out;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const engine::SentRecord &send = sends[i];
        // Its rows: up to the next send's first.
        const std::size_t first = std::min(send.firstRow, rows.Size());
        const std::size_t end =
            std::clamp<std::size_t>(i + 1 < sends.size() ? sends[i + 1].firstRow : rows.Size(), first, rows.Size());
        // A send is picked by a selected row of its own; one without rows
        // when the selection spans its place between the rows around it.
        if (pick && std::none_of(selected.begin(), selected.end(),
                                 [&](const Range &r) { return r.top < end && r.bottom >= first; }))
            continue;
        sequence::RecordedSend recorded;
        recorded.bytes = send.bytes;
        recorded.count = send.count;
        recorded.periodMs = send.periodMs;
        recorded.answers.reserve(end - first);
        for (std::size_t row = first; row < end; ++row) {
            const receive::RowFacts facts = rows.Facts(row);
            sequence::RecordedAnswer answer;
            answer.kind = AnswerKindOf(facts);
            answer.bytes.assign(facts.bytes, facts.bytes + std::max(0, facts.stored));
            answer.length = facts.kind == receive::FrameKind::ShortTimeout ? 0 : facts.length;
            answer.responseUs = facts.responseUs;
            recorded.answers.push_back(std::move(answer));
        }
        out.push_back(std::move(recorded));
    }
    return out;
}

void TQuorbelForm::RXFramesSaveSequenceClick()
{
    // Nothing to save is said before a file is asked for.
    if (RecordedSends().empty()) {
        SetStatusText(QString::fromLatin1(Engine->Sends().empty() ? kNothingToSaveText : kNothingSelectedText));
        return;
    }
    platform::FileDialogRequest request;
    request.caption = QStringLiteral("Save as sequence");
    request.filters = {QStringLiteral("Sequence (*.yaml *.yml)"), QStringLiteral("All files (*)")};
    request.folder = SequenceFolder;
    request.save = true;
    request.defaultSuffix = QStringLiteral("yaml");
    const QString path = platform::AskFileName(request, this);
    if (path.isEmpty())
        return;
    SequenceFolder = QFileInfo(path).absolutePath();
    SaveSendsAsSequence(path);
}

bool TQuorbelForm::SaveSendsAsSequence(const QString &path)
{
    const std::vector<sequence::RecordedSend> sends = RecordedSends();
    if (sends.empty()) {
        SetStatusText(QString::fromLatin1(Engine->Sends().empty() ? kNothingToSaveText : kNothingSelectedText));
        return false;
    }
    // A sequence names its definition file (sends of a sequence's run may
    // have gone without one loaded here).
    if (DefinitionFilePath.isEmpty()) {
        SetStatusText(QStringLiteral("Error: can't open config file"));
        return false;
    }
    // Named from the sequence's folder, as the reader looks for it.
    const QString definitions = QDir(QFileInfo(path).absolutePath())
                                    .relativeFilePath(QFileInfo(DefinitionFilePath).absoluteFilePath());
    definitions::Definitions lists;
    lists.Commands = CommandList;
    lists.Operationcodes = OperationcodeList;
    lists.Checksum = FileEnvelope.checksum; // that of the file the sequence names
    const std::string text = sequence::WriteSequence(sends, QFile::encodeName(definitions).toStdString(), lists);

    const auto fail = [&](const QString &why) { return SaveFailed(QStringLiteral("sequence"), path, why, false); };
    // As the rows' export: under a temporary name that takes the name only
    // once complete; a FIFO, a device or a folder is refused.
    platform::ReplaceFile file(path);
    if (const QString why = file.Open(); !why.isEmpty())
        return fail(why);
    if (!file.Write(text.data(), qint64(text.size())))
        return fail(file.Error());
    if (const QString why = file.Commit(); !why.isEmpty())
        return fail(why);
    SetStatusText((sends.size() == 1 ? QStringLiteral("1 send saved as a sequence to %2")
                                     : QStringLiteral("%1 sends saved as a sequence to %2").arg(sends.size()))
                      .arg(QDir::toNativeSeparators(path)));
    return true;
}

bool TQuorbelForm::StartCaptureLog(const QString &path)
{
    const QString why = Engine->StartCaptureLog(path);
    if (!why.isEmpty()) {
        RXFramesLogToFile->setChecked(false);
        platform::MessageDlg(QStringLiteral("Cannot log to %1: %2.").arg(QDir::toNativeSeparators(path), why),
                             platform::TMsgDlgType::mtError, platform::mbOK, this);
        return false;
    }
    return true;
}

void TQuorbelForm::StopCaptureLog()
{
    Engine->StopCaptureLog();
    // Also when it was not on: the item was checked by the click.
    ShowCaptureLogState(false);
}

void TQuorbelForm::ShowCaptureLogState(bool on)
{
    RXFramesLogToFile->setChecked(on);
    if (!on) {
        LogStateLabel->hide();
        return;
    }
    const QString path = Engine->CaptureLogPath();
    LogStateLabel->setText(QStringLiteral("Logging to %1").arg(QFileInfo(path).fileName()));
    LogStateLabel->setToolTip(QStringLiteral("Every frame sent and every row received is appended to %1")
                                  .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    LogStateLabel->show();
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
    // With or without its Values column.
    std::string values = header;
    receive::AddCsvField(values, receive::ColumnOf(receive::ColValues).header);
    const QByteArray start = file.read(qint64(values.size()));
    if (start == QByteArray::fromStdString(values) || start.startsWith(QByteArray::fromStdString(header)))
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
        SetStatusText(QStringLiteral("Logging to %1 stopped").arg(QDir::toNativeSeparators(Engine->CaptureLogPath())));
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

void TQuorbelForm::CaptureLogFailed(const QString &reason)
{
    // Not from inside the receive event: the box runs an event loop of its
    // own, which would read the port again in the middle of this one.
    const QString text = QStringLiteral("Logging to %1 has stopped: %2.\n\nThe console goes on without the log.")
                             .arg(QDir::toNativeSeparators(Engine->CaptureLogPath()), reason);
    QTimer::singleShot(0, this, [this, text] {
        platform::MessageDlg(text, platform::TMsgDlgType::mtError, platform::mbOK, this);
    });
}
