/*
 * Shows the steps of one sequence file in a table, starts and stops a run of it, and turns the
 * runner's signals into verdicts, a progress bar and an outcome line. OpenSequence reads a file
 * into sequence_, fills the table model from it and leaves it for RunBitBtnClick to hand to the
 * runner. From then on control comes back through StepStarted, StepFinished and Finished, which
 * update the model and the labels. The model holds its own copies of the texts, and a delegate
 * fits its verdict colours to the palette. Buttons and bar are set in ShowRunState, which has to
 * be called after each change of sequence_, done_ or the runner's state.
 */
#include "quorbel/sequence_window.h"

#include "platform/contrast.h"
#include "platform/ui.h"
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/sequence.h"
#include "quorbel/ui_scale.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

TSequenceForm *SequenceForm = nullptr;

namespace {

// Sequence files are UTF-8 text.
QString Text(const std::string &bytes)
{
    // The length is passed along, so a zero byte does not end the text early. Bytes that are not
    // valid UTF-8 come out as replacement characters.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString KindText(const sequence::Step &step)
{
    // Only Send and Repeat look at the frame; the other kinds send nothing. There is no default,
    // so a compiler can warn when a kind is added, and the return below serves a value outside the
    // enum.
    switch (step.kind) {
    case sequence::Step::Kind::Send: return step.frame.isRaw ? QStringLiteral("send-raw") : QStringLiteral("send");
    case sequence::Step::Kind::Repeat:
        return step.frame.isRaw ? QStringLiteral("repeat send-raw") : QStringLiteral("repeat");
    case sequence::Step::Kind::Wait: return QStringLiteral("wait");
    case sequence::Step::Kind::Capture: return QStringLiteral("capture");
    }
    return {};
}

QString VerdictText(engine::StepVerdict verdict)
{
    switch (verdict) {
    case engine::StepVerdict::NotRun: return QStringLiteral("not run");
    case engine::StepVerdict::Running: return QStringLiteral("running");
    case engine::StepVerdict::Passed: return QStringLiteral("passed");
    case engine::StepVerdict::Failed: return QStringLiteral("failed");
    case engine::StepVerdict::Error: return QStringLiteral("error");
    }
    return {};
}

// Three decimals keep whole microseconds: 12345 us, divided by 1000 by the caller, shows as
// "12.345 ms".
QString Ms(double ms)
{
    return QString::number(ms, 'f', 3) + QStringLiteral(" ms");
}

// What a finished step shows: what was expected against what came for a
// failure, the fault for an error, what came for a pass.
QString DetailsOf(const engine::StepResult &r)
{
    QStringList parts;
    if (r.verdict == engine::StepVerdict::Passed) {
        // A pass without received text leaves the list empty here, which is what lets the summary
        // further down be made.
        if (!r.received.isEmpty())
            parts << r.received;
    } else if (!r.expected.isEmpty() || !r.received.isEmpty()) {
        // The runner's message says the same in one line.
        parts << QStringLiteral("expected: ") + r.expected << QStringLiteral("received: ") + r.received;
    } else if (!r.message.isEmpty()) {
        // Reached only when neither expected nor received has text, so an error's message is not
        // lost.
        parts << r.message;
    }
    if (r.verdict == engine::StepVerdict::Passed && parts.isEmpty()) {
        // Figures take precedence over the plain answer count. With 100 sends, 98 answers, a p99
        // of 4200 us and a maximum of 5100 us the cell reads "100 sent, 98 answered; p99 4.200 ms,
        // max 5.100 ms".
        if (r.figures) {
            const transmit::RepeatFigures &f = *r.figures;
            parts << QStringLiteral("%1 sent, %2 answered").arg(f.sent).arg(f.Answered());
            if (f.timed)
                parts << QStringLiteral("p99 %1, max %2").arg(Ms(f.responseP99Us / 1000.0), Ms(f.responseMaxUs / 1000.0));
        } else if (r.answers > 0) {
            parts << (r.answers == 1 ? QStringLiteral("1 answer") : QStringLiteral("%1 answers").arg(r.answers));
            // Added to the last part instead of as a new one, so no "; " comes between: "2 answers
            // after 12.500 ms".
            if (r.responseMs)
                parts.last() += QStringLiteral(" after ") + Ms(*r.responseMs);
        }
    }
    return parts.join(QStringLiteral("; "));
}

// The verdicts' designed colours as they read on the palette the view
// paints with: as designed on a light one, a readable tint on a dark one,
// the selection's own text colour on the selection.
class StepDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class goes first: it puts the model's foreground into the palette's Text entry
        // itself and would overwrite the colour chosen below.
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant designed = index.data(Qt::ForegroundRole);
        // Rows without a verdict colour keep what the base class set up.
        if (!designed.isValid())
            return;
        QPalette &pal = option->palette;
        // Which group is painted depends on the window's state, and each may have its own
        // background, so the colour is worked out for each one. HighlightedText is not touched,
        // which is why a selected row keeps the selection's text colour.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor base = pal.color(group, QPalette::Base);
            const bool dark = platform::IsDarkPalette(base, pal.color(group, QPalette::Text));
            pal.setColor(group, QPalette::Text,
                         platform::DesignedTextColour(designed.value<QColor>(), dark, base));
        }
    }
};

} // namespace

// Runs the delegate's own option set-up for one cell without painting, so the answer follows the
// same path as the drawing. It is the colour of an unselected cell in the active group.
QColor TSequenceForm::ShownTextColour(int row, int column) const
{
    QStyleOptionViewItem option;
    option.initFrom(StepsGrid);
    option.palette = StepsGrid->palette();
    const QModelIndex index = Steps->index(row, column);
    // initStyleOption is protected; this local subclass exists only to make it callable here.
    struct Open : StepDelegate {
        using StepDelegate::StepDelegate;
        void Init(QStyleOptionViewItem *o, const QModelIndex &i) const { initStyleOption(o, i); }
    } delegate;
    delegate.Init(&option, index);
    return option.palette.color(QPalette::Active, QPalette::Text);
}

// ---------------------------------------------------------------------------
// The steps

TSequenceStepModel::TSequenceStepModel(QObject *parent) : QAbstractTableModel(parent) {}

// Copies what the table shows, so the model keeps no pointer to the sequence afterwards. Null
// empties the table.
void TSequenceStepModel::SetSequence(const sequence::Sequence *sequence)
{
    // Every change to rows_ must lie between begin and end of the reset, since the number of rows
    // changes and indexes held by the view become invalid.
    beginResetModel();
    rows_.clear();
    if (sequence) {
        rows_.reserve(sequence->steps.size());
        for (const sequence::Step &step : sequence->steps) {
            Row row;
            row.name = Text(step.name);
            row.kind = KindText(step);
            row.tip = Text(step.description);
            rows_.push_back(std::move(row));
        }
    }
    endResetModel();
}

// Announced as changed data and not as a reset: the rows stay the same, so the view keeps its
// selection and scroll position when a sequence is run again.
void TSequenceStepModel::ResetVerdicts()
{
    for (Row &row : rows_) {
        row.verdict = engine::StepVerdict::NotRun;
        row.details.clear();
    }
    // Without rows there is no bottom right cell to name; the last row would be -1.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

void TSequenceStepModel::SetRunning(std::size_t i)
{
    // An index beyond the table is ignored, here and in SetResult.
    if (i >= rows_.size())
        return;
    rows_[i].verdict = engine::StepVerdict::Running;
    // Details from an earlier result must not stand beside a step that is running.
    rows_[i].details.clear();
    Changed(i);
}

void TSequenceStepModel::SetResult(const engine::StepResult &result)
{
    if (result.index >= rows_.size())
        return;
    Row &row = rows_[result.index];
    row.verdict = result.verdict;
    row.details = DetailsOf(result);
    Changed(result.index);
}

// A run that ends in the middle of a step leaves that row at Running. It goes back to NotRun,
// while rows that already have a result keep it.
void TSequenceStepModel::EndRunning()
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].verdict == engine::StepVerdict::Running) {
            rows_[i].verdict = engine::StepVerdict::NotRun;
            Changed(i);
        }
}

// An index beyond the table reads as NotRun, so callers need no check of their own.
engine::StepVerdict TSequenceStepModel::Verdict(std::size_t i) const
{
    return i < rows_.size() ? rows_[i].verdict : engine::StepVerdict::NotRun;
}

// The whole row is announced, not just the verdict cell, because the verdict also decides the
// colour and the font of the other columns.
void TSequenceStepModel::Changed(std::size_t i)
{
    emit dataChanged(index(int(i), 0), index(int(i), ColumnCount - 1));
}

// Serves both the table's display role and the form's outcome line, which takes the step's name
// from here. A row or column out of range gives an empty text.
QString TSequenceStepModel::CellText(int r, int column) const
{
    if (r < 0 || std::size_t(r) >= rows_.size())
        return {};
    const Row &row = rows_[std::size_t(r)];
    switch (column) {
    // Rows count from 0, the shown numbers from 1.
    case ColNr: return QString::number(r + 1);
    case ColName: return row.name;
    case ColKind: return row.kind;
    case ColVerdict: return VerdictText(row.verdict);
    case ColDetails: {
        // One line in the cell; the whole text in the tooltip.
        QString line = row.details;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return line;
    }
    default: return {};
    }
}

int TSequenceStepModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows: Qt asks with a valid parent for the children of a cell, and the
    // answer has to be 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TSequenceStepModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSequenceStepModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size())
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return CellText(index.row(), index.column());
    case Qt::ToolTipRole:
        // The tooltip gives the details with their line breaks, which CellText takes out for the
        // cell. On the name it gives the step's description.
        if (index.column() == ColDetails && !row.details.isEmpty())
            return row.details;
        if (index.column() == ColName && !row.tip.isEmpty())
            return row.tip;
        return {};
    case Qt::ForegroundRole:
        // The colour applies to every cell of the row. An empty value for the remaining verdicts
        // makes the delegate leave the palette's normal text colour.
        switch (row.verdict) {
        case engine::StepVerdict::Passed: return PassedColour();
        case engine::StepVerdict::Failed:
        case engine::StepVerdict::Error: return FailedColour();
        default: return {};
        }
    case Qt::FontRole:
        // Only the weight is set on this font; family and size are filled in from the view's font
        // when the cell is drawn.
        if (row.verdict == engine::StepVerdict::Running) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColNr)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant TSequenceStepModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    switch (section) {
    case ColNr: return QStringLiteral("Nr");
    case ColName: return QStringLiteral("Name");
    case ColKind: return QStringLiteral("Kind");
    case ColVerdict: return QStringLiteral("Verdict");
    case ColDetails: return QStringLiteral("Details");
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// The window

TSequenceForm::TSequenceForm(engine::SequenceRunner &runner, QWidget *parent)
    : QWidget(parent, Qt::Window), runner_(runner)
{
    // The form keeps a reference to the runner, which therefore has to outlive it. The Qt::Window
    // flag makes it a window of its own even when it has a parent.
    setObjectName(QStringLiteral("SequenceForm"));
    setWindowTitle(QStringLiteral("Sequence"));

    FileLabel = new QLabel(this);
    FileLabel->setObjectName(QStringLiteral("FileLabel"));
    FileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A path may contain characters that look like markup; as plain text they are shown as they
    // are.
    FileLabel->setTextFormat(Qt::PlainText);

    Steps = new TSequenceStepModel(this);
    StepsGrid = new QTableView(this);
    StepsGrid->setObjectName(QStringLiteral("StepsGrid"));
    StepsGrid->setModel(Steps);
    // The view does not take ownership of a delegate, so the grid is made its parent to have it
    // deleted along with the grid.
    StepsGrid->setItemDelegate(new StepDelegate(StepsGrid));
    StepsGrid->verticalHeader()->hide();
    StepsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    StepsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StepsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StepsGrid->setWordWrap(false);
    StepsGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one height taken from the font, with 6 pixels to spare; with wrapping off no
    // row needs more.
    StepsGrid->verticalHeader()->setDefaultSectionSize(StepsGrid->fontMetrics().height() + 6);
    StepsGrid->horizontalHeader()->setHighlightSections(false);
    StepsGrid->horizontalHeader()->setStretchLastSection(true);
    const double scale = DesktopFontScale();
    // Widths of the first four columns at scale 1; at 1.5 they become 60, 255, 105 and 105. The
    // last column stretches over the rest. They can only be set once the model is in place, as the
    // header has no sections before.
    const int widths[] = {40, 170, 70, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        StepsGrid->setColumnWidth(c, int(widths[c] * scale));

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(true);
    OutcomeLabel = new QLabel(this);
    OutcomeLabel->setObjectName(QStringLiteral("OutcomeLabel"));
    OutcomeLabel->setTextFormat(Qt::PlainText);
    // A long name must not widen the window.
    OutcomeLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    RunBitBtn = new QPushButton(QStringLiteral("Run"), this);
    RunBitBtn->setObjectName(QStringLiteral("RunBitBtn"));
    RunBitBtn->setToolTip(QStringLiteral("Run the sequence again from its first step"));
    StopBitBtn = new QPushButton(QStringLiteral("Stop"), this);
    StopBitBtn->setObjectName(QStringLiteral("StopBitBtn"));
    StopBitBtn->setToolTip(QStringLiteral("Stop after the step under way; the port stays open"));
    CloseBitBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBitBtn->setObjectName(QStringLiteral("CloseBitBtn"));

    auto *progress = new QHBoxLayout;
    // Equal stretch shares the row between bar and label, since the label's text has no say in its
    // width.
    progress->addWidget(ProgressBar, 1);
    progress->addWidget(OutcomeLabel, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(RunBitBtn);
    buttons->addWidget(StopBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FileLabel);
    layout->addWidget(StepsGrid, 1);
    layout->addLayout(progress);
    layout->addLayout(buttons);

    connect(RunBitBtn, &QPushButton::clicked, this, [this] { RunBitBtnClick(); });
    connect(StopBitBtn, &QPushButton::clicked, this, [this] { StopBitBtnClick(); });
    connect(CloseBitBtn, &QPushButton::clicked, this, [this] { CloseBitBtnClick(); });
    // These connections last as long as the form, so the slots can also hear of a run whose
    // sequence the form no longer shows. StepStarted and StepFinished check for that.
    connect(&runner_, &engine::SequenceRunner::StepStarted, this, &TSequenceForm::StepStarted);
    connect(&runner_, &engine::SequenceRunner::StepFinished, this, &TSequenceForm::StepFinished);
    connect(&runner_, &engine::SequenceRunner::Finished, this, &TSequenceForm::Finished);
    // The runner's whole line (with what was expected and what came) in
    // the tooltip; the label keeps to its width.
    connect(&runner_, &engine::SequenceRunner::Progress, this,
            [this](const QString &line) { OutcomeLabel->setToolTip(line); });

    resize(int(800 * scale), int(400 * scale));
    // With no sequence yet this leaves Run disabled and the bar at "0 / 0".
    ShowRunState();
}

// Returns false after telling the user when the file cannot be read; the sequence shown before,
// its table and its labels then stay as they were.
bool TSequenceForm::OpenSequence(const QString &path)
{
    // The reader takes the path as bytes, so it is converted with the encoding the platform uses
    // for file names.
    sequence::ReadResult read = sequence::ReadSequenceFile(QFile::encodeName(path).toStdString());
    if (!read.sequence) {
        platform::MessageDlg(QStringLiteral("The sequence could not be read:\n\n%1").arg(Text(read.error.Text())),
                             platform::TMsgDlgType::mtError, platform::mbOK, this);
        return false;
    }
    // Held as shared and const so that form and runner can refer to one object that neither
    // changes. Opening a file, even the same one again, makes a new object, and the step slots
    // compare by address.
    sequence_ = std::make_shared<const sequence::Sequence>(std::move(*read.sequence));
    Steps->SetSequence(sequence_.get());
    FileLabel->setText(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    // Lines of the definition file it could not use: the rest of it is in
    // force and the sequence runs; the file's label says so while it is shown.
    const std::vector<std::string> warnings = sequence::DefinitionWarnings(*sequence_);
    QStringList tips;
    for (const std::string &w : warnings)
        tips << Text(w);
    // Without warnings the joined text is empty, which clears the tooltip of a file opened before.
    FileLabel->setToolTip(tips.join(QLatin1Char('\n')));
    if (!warnings.empty())
        FileLabel->setText(FileLabel->text() +
                           (warnings.size() == 1 ? QStringLiteral(" (1 line of its definition file not used)")
                                                 : QStringLiteral(" (%1 lines of its definition file not used)")
                                                       .arg(warnings.size())));
    setWindowTitle(QStringLiteral("Sequence - %1").arg(QFileInfo(path).fileName()));
    // Reset before ShowRunState, which reads done_ for the bar.
    done_ = 0;
    failedAny_ = false;
    OutcomeLabel->setText(QStringLiteral("%1 steps, not run").arg(sequence_->steps.size()));
    ShowRunState();
    return true;
}

void TSequenceForm::RunBitBtnClick()
{
    if (!sequence_ || runner_.Running())
        return;
    // Table, counters and label are made ready before Start, so that a signal sent from within it
    // meets fresh rows and its text is not overwritten afterwards.
    Steps->ResetVerdicts();
    done_ = 0;
    failedAny_ = false;
    OutcomeLabel->setText(QStringLiteral("Running..."));
    runner_.Start(sequence_);
    // Comes after Start because the buttons follow what Running() answers now.
    ShowRunState();
    emit RunStarted();
}

void TSequenceForm::StopBitBtnClick()
{
    if (!runner_.Running())
        return;
    // The run may end at once, its outcome shown then.
    OutcomeLabel->setText(QStringLiteral("Stopping..."));
    // Done before Stop for the same reason as the text: if the run ends inside that call,
    // ShowRunState sets the buttons last.
    StopBitBtn->setEnabled(false);
    runner_.Stop();
}

void TSequenceForm::CloseBitBtnClick()
{
    close();
}

void TSequenceForm::StepStarted(std::size_t index)
{
    // Step indexes mean something only for the sequence the run was started with; those of another
    // one would mark the wrong rows.
    if (runner_.Sequence() != sequence_.get())
        return;
    Steps->SetRunning(index);
    // The name is put in last: a "%1" within it would otherwise be taken as a placeholder by a
    // following arg().
    OutcomeLabel->setText(QStringLiteral("Step %1 of %2: %3")
                              .arg(index + 1)
                              .arg(sequence_->steps.size())
                              .arg(Steps->CellText(int(index), TSequenceStepModel::ColName)));
    // Keeps the running step in sight in a table longer than the view.
    StepsGrid->scrollTo(Steps->index(int(index), 0));
    ShowRunState();
}

void TSequenceForm::StepFinished(const engine::StepResult &result)
{
    if (runner_.Sequence() != sequence_.get())
        return;
    Steps->SetResult(result);
    // Counts up to the furthest finished step: index 2 gives 3. The maximum keeps the bar from
    // going back.
    done_ = std::max(done_, result.index + 1);
    if (result.verdict == engine::StepVerdict::Failed || result.verdict == engine::StepVerdict::Error)
        failedAny_ = true;
    ShowRunState();
}

void TSequenceForm::Finished(engine::RunOutcome outcome)
{
    // First, so that no row is still shown as running once the outcome is.
    Steps->EndRunning();
    const std::size_t steps = sequence_ ? sequence_->steps.size() : 0;
    switch (outcome) {
    case engine::RunOutcome::Passed: OutcomeLabel->setText(QStringLiteral("Passed: all %1 steps").arg(steps)); break;
    case engine::RunOutcome::Failed:
        // The number comes from the verdicts in the table; the outcome itself carries none.
        OutcomeLabel->setText(QStringLiteral("Failed: %1 of %2 steps").arg(failedSteps()).arg(steps));
        break;
    case engine::RunOutcome::Interrupted:
        // done_ covers finished steps only, so the step that was cut off is not counted: "Stopped
        // after 3 of 8 steps".
        OutcomeLabel->setText(QStringLiteral("Stopped after %1 of %2 steps").arg(done_).arg(steps));
        break;
    case engine::RunOutcome::PortError: OutcomeLabel->setText(QStringLiteral("Port error: the run ended")); break;
    case engine::RunOutcome::NoSteps: OutcomeLabel->setText(QStringLiteral("No steps to run")); break;
    }
    ShowRunState();
}

int TSequenceForm::failedSteps() const
{
    int failed = 0;
    for (int i = 0; i < Steps->rowCount(); ++i) {
        const engine::StepVerdict v = Steps->Verdict(std::size_t(i));
        // The condition adds 1 when true. Errors count as failures here, as they do for the row's
        // colour.
        failed += v == engine::StepVerdict::Failed || v == engine::StepVerdict::Error;
    }
    return failed;
}

// Centres the window on its owner and keeps it within the owner's screen. Without an owner it
// stays where it is.
void TSequenceForm::PlaceOver(const QWidget *owner)
{
    if (!owner)
        return;
    // Reckons with the outer rectangle, frame included, because that is what has to fit the
    // screen.
    QRect placed(QPoint(), frameGeometry().size());
    if (const QScreen *screen = owner->screen()) {
        // No larger than the screen's room, its frame included.
        const QRect avail = screen->availableGeometry();
        // What the frame adds to the content: an outer size of 816 x 439 around 800 x 400 gives 16
        // x 39. resize() sets the content only, so this is taken off the room first and added back
        // for placing.
        const QSize frame = frameGeometry().size() - size();
        // The minimum is applied last and wins, so on a very small screen the window may still be
        // larger than the room.
        resize(size().boundedTo(avail.size() - frame).expandedTo(minimumSizeHint()));
        placed.setSize(size() + frame);
        placed.moveCenter(owner->frameGeometry().center());
        // QRect's right() is left + width - 1, hence the + 1. On a screen from 0 to 1919 a window
        // 816 wide may start at 1104 at most, so a left of 1400 becomes 1104. The inner maximum
        // keeps the upper bound from falling below the lower, which std::clamp requires; a window
        // too wide starts at the left edge.
        placed.moveLeft(
            std::clamp(placed.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - placed.width())));
        // The same for the height: a window too tall starts at the top, so its title bar stays in
        // reach.
        placed.moveTop(
            std::clamp(placed.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - placed.height())));
    } else {
        placed.moveCenter(owner->frameGeometry().center());
    }
    // move() places the outer frame, so the corner of the outer rectangle is the right one to
    // give.
    move(placed.topLeft());
}

// Works everything out afresh from the runner, sequence_ and done_, so it may be called at any
// time and any number of times.
void TSequenceForm::ShowRunState()
{
    const bool running = runner_.Running();
    const int steps = sequence_ ? int(sequence_->steps.size()) : 0;
    // A maximum of 0 would show a busy bar.
    ProgressBar->setRange(0, std::max(1, steps));
    // Capped at the number of steps, so the value stays within the bar's range.
    ProgressBar->setValue(std::min<int>(int(done_), steps));
    ProgressBar->setFormat(QStringLiteral("%1 / %2").arg(done_).arg(steps));
    RunBitBtn->setEnabled(sequence_ && !running);
    StopBitBtn->setEnabled(running);
}
