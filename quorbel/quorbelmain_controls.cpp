// The main window's controls and menu as designed, their sizes for the
// desktop's font, and the window's place on the screen.
#include "quorbel/quorbelmain.h"
#include "quorbel/quorbelmain_parts.h"

#include "platform/comled.h"
#include "quorbel/pictures.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/ui_scale.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// A one-line hint of the definition file (a command's comment, its
// parameters' description): drawn as a plain label while it fits; cut, it
// ends in an ellipsis at a whole character and shows whole on hover.
class THintLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool Cut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!Cut()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                              isEnabled(), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()),
                              foregroundRole());
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
            const auto *help = static_cast<QHelpEvent *>(event);
            if (Cut())
                QToolTip::showText(help->globalPos(), text(), this, rect());
            else
                QToolTip::hideText();
            event->setAccepted(Cut());
            return true;
        }
        return QLabel::event(event);
    }
};

// A group box holding one control, the control at its bottom edge so the
// edits of the frame line up on one line.
QGroupBox *FieldGroup(const char *name, const QString &caption, QWidget *field)
{
    auto *group = Named(new QGroupBox(caption), name);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addStretch(1);
    layout->addWidget(field);
    return group;
}

} // namespace

// The table's cells and header in one font, the desktop's, whatever the
// window's own; its rows grow with that font and never go below the
// designed height.
void UseDesktopFontInTable(QTableView *table)
{
    const QFont font = QApplication::font();
    table->setFont(font);
    table->horizontalHeader()->setFont(font);
    const int rowHeight = std::max(receive::RowHeight, QFontMetrics(font).height() + 4);
    table->verticalHeader()->setMinimumSectionSize(rowHeight);
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
}

// ---------------------------------------------------------------------------
// TBitBtn

TBitBtn::TBitBtn(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
}

QSize TBitBtn::sizeHint() const
{
    const double scale = TQuorbelForm::UiScale();
    return {int(144 * scale + 0.5), int(49 * scale + 0.5)};
}

QSize TBitBtn::minimumSizeHint() const
{
    return {144, 49};
}

void TBitBtn::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString caption = opt.text;
    const QIcon picture = opt.icon;
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, opt); // bevel, focus and default frame

    QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    if (isDown())
        r.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                    style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    const QFontMetrics fm(font());
    const QSize pictureSize = picture.isNull() ? QSize() : iconSize();
    const int gap = picture.isNull() ? 0 : 3;
    const int top = r.top() + (r.height() - fm.height() - gap - pictureSize.height()) / 2;
    style()->drawItemText(&p, QRect(r.left(), top, r.width(), fm.height()), Qt::AlignCenter | Qt::TextShowMnemonic,
                          palette(), isEnabled(), caption, QPalette::ButtonText);
    if (!picture.isNull()) {
        const QPixmap pm = picture.pixmap(pictureSize, devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        style()->drawItemPixmap(&p, QRect(r.left(), top + fm.height() + gap, r.width(), pictureSize.height()),
                                Qt::AlignCenter, pm);
    }
}

void TQuorbelForm::CreateControls()
{
    setObjectName(QStringLiteral("QuorbelForm"));
    setWindowTitle(QStringLiteral("Quorbel"));
    setWindowIcon(pictures::WindowIcon());
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                   QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    // The designed 11 pixels at a desktop's usual font, and as much larger
    // as the desktop's font is larger: one rule for every control.
    const double scale = UiScale();
    const auto px = [scale](int designed) { return int(designed * scale + 0.5); };
    f.setPixelSize(px(11));
    setFont(f);

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *main = new QVBoxLayout(central);
    main->setContentsMargins(6, 0, 6, 4);
    main->setSpacing(4);

    Panel1 = Named(new QFrame, "Panel1");
    Panel1->setFrameShape(QFrame::HLine);
    Panel1->setFrameShadow(QFrame::Sunken);
    main->addWidget(Panel1);

    // --- Banner, lamps and the Send button ---
    Image1 = Named(new TImage, "Image1");
    Image1->setFixedSize(pictures::BannerSize);

    GroupBox14 = Named(new QGroupBox(QStringLiteral("UART")), "GroupBox14");
    ComLed1 = Named(new platform::TComLed, "ComLed1");
    RxComLed = Named(new platform::TComLed, "RxComLed");
    Label1 = Named(new QLabel(QStringLiteral("TX")), "Label1");
    Label2 = Named(new QLabel(QStringLiteral("RX")), "Label2");
    auto *lamps = new QGridLayout(GroupBox14);
    lamps->setContentsMargins(8, 2, 8, 4);
    lamps->setHorizontalSpacing(5);
    lamps->setVerticalSpacing(2);
    lamps->addWidget(ComLed1, 0, 0);
    lamps->addWidget(Label1, 0, 1);
    lamps->addWidget(RxComLed, 1, 0);
    lamps->addWidget(Label2, 1, 1);

    auto *send = new TBitBtn(QStringLiteral("Send frame"));
    SendFrameBitBtn = Named(send, "SendFrameBitBtn");
    SendFrameBitBtn->setIcon(pictures::SendPicture());
    SendFrameBitBtn->setIconSize(pictures::SendPictureSize);
    SendFrameBitBtn->setFixedSize(px(144), px(49));
    SendFrameBitBtn->setToolTip(QStringLiteral("Send frame button (Ctrl+Return; Esc stops a repetition)"));
    SendFrameBitBtn->setAutoDefault(false);
    SendFrameBitBtn->setEnabled(false);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(Image1, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(GroupBox14);
    top->addWidget(SendFrameBitBtn, 0, Qt::AlignVCenter);
    main->addLayout(top);

    // --- TX frame ---
    GroupBox2 = Named(new QGroupBox(QStringLiteral("TX frame")), "GroupBox2");
    GroupBox2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    opisRozkazuLabel = Named(new THintLabel(QStringLiteral("Command description")), "opisRozkazuLabel");
    opisRozkazuLabel->setTextFormat(Qt::PlainText);
    opisRozkazuLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    CMDTAdrEdit = Named(new QLineEdit(QStringLiteral("ff")), "CMDTAdrEdit");
    CMDTAdrEdit->setMaxLength(2);
    CMDTAdrEdit->setToolTip(QStringLiteral("Target address"));
    CMDTAdrEdit->setFixedWidth(px(34));
    CMDTAdrEdit->setEnabled(false);
    GroupBox3 = FieldGroup("GroupBox3", QStringLiteral("TAddr"), CMDTAdrEdit);

    CMDLengthEdit = Named(new QLineEdit(QStringLiteral("05")), "CMDLengthEdit");
    CMDLengthEdit->setReadOnly(true);
    CMDLengthEdit->setToolTip(QStringLiteral("Total frame length"));
    CMDLengthEdit->setFixedWidth(px(34));
    CMDLengthEdit->setEnabled(false);
    GroupBox4 = FieldGroup("GroupBox4", QStringLiteral("Length"), CMDLengthEdit);

    CMDComboBox = Named(new QComboBox, "CMDComboBox");
    CMDComboBox->setEditable(true);
    CMDComboBox->setInsertPolicy(QComboBox::NoInsert);
    CMDComboBox->addItem(QString());
    CMDComboBox->setToolTip(QStringLiteral("Select command"));
    CMDComboBox->setMinimumWidth(px(190));
    CMDComboBox->setMaxVisibleItems(20);
    CMDComboBox->setEnabled(false);
    GroupBox13 = FieldGroup("GroupBox13", QStringLiteral("Command"), CMDComboBox);

    GroupBox5 = Named(new QGroupBox(QStringLiteral("Parameters")), "GroupBox5");
    opisParametrowLabel = Named(new THintLabel(QStringLiteral("Description")), "opisParametrowLabel");
    opisParametrowLabel->setTextFormat(Qt::PlainText);
    opisParametrowLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    CMDParametersEdit = Named(new QLineEdit, "CMDParametersEdit");
    CMDParametersEdit->setToolTip(QStringLiteral("Parameters field"));
    CMDParametersEdit->setEnabled(false);
    auto *params = new QVBoxLayout(GroupBox5);
    params->setContentsMargins(6, 4, 6, 6);
    params->setSpacing(3);
    params->addWidget(opisParametrowLabel);
    params->addStretch(1);
    params->addWidget(CMDParametersEdit);

    GroupBox6 = Named(new QGroupBox(QStringLiteral("CRC")), "GroupBox6");
    AutoCRCCheckBox = Named(new QCheckBox(QStringLiteral("Auto")), "AutoCRCCheckBox");
    AutoCRCCheckBox->setChecked(true);
    AutoCRCCheckBox->setToolTip(QStringLiteral("Select auto/manual edit CRC"));
    AutoCRCCheckBox->setEnabled(false);
    CMDCRC_H_Edit = Named(new QLineEdit, "CMDCRC_H_Edit");
    CMDCRC_L_Edit = Named(new QLineEdit, "CMDCRC_L_Edit");
    CMDCRC_H_Edit->setToolTip(QStringLiteral("CRCH"));
    CMDCRC_L_Edit->setToolTip(QStringLiteral("CRCL"));
    for (QLineEdit *e : {CMDCRC_H_Edit, CMDCRC_L_Edit}) {
        e->setMaxLength(2);
        e->setReadOnly(true);
        e->setFixedWidth(px(30));
        e->setEnabled(false);
    }
    CrcBoxWidth = px(30);
    auto *crc = new QGridLayout(GroupBox6);
    crc->setContentsMargins(6, 4, 6, 6);
    crc->setSpacing(3);
    crc->addWidget(AutoCRCCheckBox, 0, 0, 1, 2);
    crc->setRowStretch(1, 1);
    crc->addWidget(CMDCRC_H_Edit, 2, 0);
    crc->addWidget(CMDCRC_L_Edit, 2, 1);

    AutoRepeatCheckBox = Named(new QCheckBox(QStringLiteral("Auto repeat")), "AutoRepeatCheckBox");
    AutoRepeatCheckBox->setToolTip(QStringLiteral("Send continuously with specified delay"));

    auto *fields = new QHBoxLayout;
    fields->setSpacing(5);
    fields->addWidget(GroupBox3);
    fields->addWidget(GroupBox4);
    fields->addWidget(GroupBox13);
    fields->addWidget(GroupBox5, 1);
    fields->addWidget(GroupBox6);
    fields->addSpacing(4);
    fields->addWidget(AutoRepeatCheckBox, 0, Qt::AlignBottom);
    auto *tx = new QVBoxLayout(GroupBox2);
    tx->setContentsMargins(8, 4, 8, 8);
    tx->setSpacing(4);
    tx->addWidget(opisRozkazuLabel);
    tx->addLayout(fields);
    main->addWidget(GroupBox2);

    // --- RX frame ---
    GroupBox1 = Named(new QGroupBox(QStringLiteral("RX frame")), "GroupBox1");
    HexCheckBox = Named(new QCheckBox(QStringLiteral("ASCII")), "HexCheckBox");
    HexCheckBox->setToolTip(QStringLiteral("Select ASCII/HEX format"));
    DelBeforeSendCheckBox = Named(new QCheckBox(QStringLiteral("Delete automatically")), "DelBeforeSendCheckBox");
    DelBeforeSendCheckBox->setToolTip(QStringLiteral("Delete all RX frames before TX frame"));

    RXFrameStringGrid = Named(new RXFramesView, "RXFrameStringGrid");
    RXFrameStringGrid->verticalHeader()->hide();
    RXFrameStringGrid->verticalHeader()->setDefaultSectionSize(18);
    RXFrameStringGrid->verticalHeader()->setMinimumSectionSize(18);
    RXFrameStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    RXFrameStringGrid->horizontalHeader()->setHighlightSections(false);
    RXFrameStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    RXFrameStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    RXFrameStringGrid->setMinimumHeight(60);
    {
        // Placeholder until the receive work brings the real model.
        auto *placeholder = new QStandardItemModel(1, 8, RXFrameStringGrid);
        placeholder->setObjectName(QStringLiteral("RXFramesPlaceholderModel"));
        placeholder->setHorizontalHeaderLabels({QStringLiteral("Nr"), QStringLiteral("SAddr"),
                                                QStringLiteral("Length"), QStringLiteral("Answer"),
                                                QStringLiteral("Parameters"), QStringLiteral("Operation code"),
                                                QStringLiteral("CRC"), QStringLiteral("Status")});
        RXFrameStringGrid->setModel(placeholder);
        const int widths[] = {40, 50, 50, 50, 120, 110, 50, 80};
        for (int c = 0; c < 8; ++c)
            RXFrameStringGrid->setColumnWidth(c, widths[c]);
    }
    RXFramesPopupMenu = Named(new QMenu(RXFrameStringGrid), "RXFramesPopupMenu");
    RXFramesDeleteall = Named(RXFramesPopupMenu->addAction(QStringLiteral("Delete all")), "RXFramesDeleteall");
    RXFramesCopy = Named(RXFramesPopupMenu->addAction(QStringLiteral("Copy")), "RXFramesCopy");
    RXFramesCopy->setShortcut(QKeySequence::Copy);
    // Ctrl+C in the table (an open cell editor keeps its own).
    RXFramesCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    RXFrameStringGrid->addAction(RXFramesCopy);
    RXFramesSaveCsv = Named(RXFramesPopupMenu->addAction(QStringLiteral("Save rows as CSV...")), "RXFramesSaveCsv");
    RXFramesPopupMenu->addSeparator();
    RXFramesShowTimes = Named(RXFramesPopupMenu->addAction(QStringLiteral("Show time columns")), "RXFramesShowTimes");
    RXFramesShowTimes->setCheckable(true);
    RXFramesLogToFile = Named(RXFramesPopupMenu->addAction(QStringLiteral("Log to file...")), "RXFramesLogToFile");
    RXFramesLogToFile->setCheckable(true);
    RXFramesPopupMenu->addSeparator();
    RXFramesSaveSequence =
        Named(RXFramesPopupMenu->addAction(QStringLiteral("Save as sequence...")), "RXFramesSaveSequence");
    RXFrameStringGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RXFrameStringGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        RXFramesPopupMenu->popup(RXFrameStringGrid->viewport()->mapToGlobal(at));
    });

    auto *rxTop = new QHBoxLayout;
    rxTop->setSpacing(14);
    rxTop->addWidget(HexCheckBox);
    rxTop->addWidget(DelBeforeSendCheckBox);
    rxTop->addStretch(1);
    auto *rx = new QVBoxLayout(GroupBox1);
    rx->setContentsMargins(8, 4, 8, 8);
    rx->setSpacing(4);
    rx->addLayout(rxTop);
    rx->addWidget(RXFrameStringGrid, 1);
    main->addWidget(GroupBox1, 1);

    auto *bar = new TStatusBar;
    setStatusBar(bar);
    StatusBar = Named(bar, "StatusBar");
    StatusBar->setSizeGripEnabled(true);
    PortStateLabel = Named(new TStatusField, "PortStateLabel");
    PortStateLabel->setContentsMargins(6, 0, 6, 0);
    StatusBar->AddField(PortStateLabel);
    // The figures, in less room than they need, keep whole groups from the
    // first: a figure is never cut.
    RepeatStatsLabel = Named(new TStatusField(&TQuorbelForm::FitWholeFigures), "RepeatStatsLabel");
    RepeatStatsLabel->setContentsMargins(6, 0, 6, 0);
    StatusBar->AddField(RepeatStatsLabel, 0);
    RepeatStatsLabel->hide(); // the console looks as designed until a repetition runs
    LogStateLabel = Named(new TStatusField, "LogStateLabel");
    LogStateLabel->setContentsMargins(6, 0, 6, 0);
    StatusBar->AddField(LogStateLabel, 0);
    LogStateLabel->hide();
    // The message is the console's one way to report: the figures make room
    // for it first, the port's field last.
    StatusBar->SetYieldOrder({RepeatStatsLabel, LogStateLabel, PortStateLabel});

    // --- Components without a window ---
    OpenFileDialog = nullptr; // made for each opening (Open1Click)

    connect(Engine, &engine::Console::PortFailed, this, &TQuorbelForm::ShowPortFailure);
    connect(Engine, &engine::Console::PortStateChanged, this, [this](bool open) {
        if (open)
            PortUnavailable = false;
        UpdatePortStateLabel();
        if (open)
            ExplainAdapterLatency();
    });
    connect(Engine, &engine::Console::PortReopened, this, [this] { SetSendEnabled(true); });
    connect(Engine, &engine::Console::StatusText, this, [this](const QString &text) {
        // Up to twice per receive event: repainting an unchanged status
        // line thousands of times a second is what a flood must not cost.
        if (text != StatusText())
            SetStatusText(text);
    });
    // A dialog or box waits for the user: the port does not change beneath it.
    Engine->SetPortChangesHeld([] { return QApplication::activeModalWidget() != nullptr; });

    ComLed1->Bind(ComPort, platform::lsTx);
    ComLed1->setToolTip(QStringLiteral("TX state"));
    RxComLed->Bind(ComPort, platform::lsRx);
    RxComLed->setToolTip(QStringLiteral("RX state"));

    FitToScreen();
}

void TQuorbelForm::FitToScreen()
{
    // Outer size 800 x 416, never smaller than 800 x 400, centred; grown
    // with the font, but with its frame never beyond the screen's
    // available area, even where that is smaller than the designed size
    // (a scaled desktop): a window off the screen cannot be used at all.
    const double scale = UiScale();
    const auto px = [scale](int designed) { return int(designed * scale + 0.5); };
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // The frame's size is known once the window system has a window; until
    // then none is the best guess.
    const QRect inner = geometry(), outer = frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QSize designed(800, 416), designedMinimum(800, 400);
    QSize room(px(designed.width()), px(designed.height()));
    QRect area(QPoint(), room.grownBy(frame));
    if (screen) {
        area = screen->availableGeometry();
        room = room.boundedTo(area.size().shrunkBy(frame));
    }
    setMinimumSize(QSize(px(designedMinimum.width()), px(designedMinimum.height())).boundedTo(room));
    resize(room);
    // Centred as the window has always been, and all of it on the screen.
    const QSize framed = room.grownBy(frame);
    const QPoint centred = area.center() - QPoint(framed.width() / 2, framed.height() / 2);
    move(std::clamp(centred.x(), area.left(), std::max(area.left(), area.right() + 1 - framed.width())),
         std::clamp(centred.y(), area.top(), std::max(area.top(), area.bottom() + 1 - framed.height()))); // the frame's position
    PlacedGeometry = geometry();
}

void TQuorbelForm::showEvent(QShowEvent *event)
{
    // The first showing knows the frame: placed anew unless something else
    // has moved or sized the window since.
    if (!event->spontaneous() && !PlacedOnShow) {
        PlacedOnShow = true;
        if (geometry() == PlacedGeometry)
            FitToScreen();
    }
    QMainWindow::showEvent(event);
}

void TQuorbelForm::CreateMenu()
{
    MainMenu1 = Named(menuBar(), "MainMenu1");

    // The designed captions with keyboard accelerators, and the usual
    // shortcuts for opening and quitting.
    File1 = Named(MainMenu1->addMenu(QStringLiteral("&File")), "File1");
    Open1 = Named(File1->addAction(QStringLiteral("&Open")), "Open1");
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    RunSequence1 = Named(File1->addAction(QStringLiteral("&Run sequence...")), "RunSequence1");
    Exit1 = Named(File1->addAction(QStringLiteral("E&xit")), "Exit1");
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    UART1 = Named(MainMenu1->addMenu(QStringLiteral("&Setup")), "UART1");
    Help1 = Named(UART1->addAction(QStringLiteral("&COM")), "Help1");
    Help1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    SetRepeatDelay = Named(UART1->addAction(QStringLiteral("Set &repeat period")), "SetRepeatDelay");

    // Designed hidden and disabled; nothing shows it.
    Tool1 = Named(MainMenu1->addMenu(QStringLiteral("Tool")), "Tool1");
    UARTmonitor = Named(Tool1->addAction(QStringLiteral("UART monitor")), "UARTmonitor");
    Tool1->menuAction()->setVisible(false);
    Tool1->menuAction()->setEnabled(false);
    Tool1->setEnabled(false);

    Help2 = Named(MainMenu1->addMenu(QStringLiteral("&Help")), "Help2");
    UserGuide = Named(Help2->addAction(QStringLiteral("&User guide")), "UserGuide");
    UserGuide->setShortcut(QKeySequence::HelpContents);
    About1 = Named(Help2->addAction(QStringLiteral("&About")), "About1");
    connect(UserGuide, &QAction::triggered, this, [this] { UserGuideClick(); });

    // Sending from anywhere in the window, and Escape to stop a repetition.
    auto *send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    auto *sendPad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    for (QShortcut *s : {send, sendPad})
        connect(s, &QShortcut::activated, this, [this] {
            if (SendFrameBitBtn->isEnabled())
                SendFrameBitBtn->click();
        });
    auto *stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, [this] {
        if (AutoRepeatRunning())
            SendFrameBitBtn->click(); // as pressing "Stop" does
    });

    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(RunSequence1, &QAction::triggered, this, [this] { RunSequence1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(Help1, &QAction::triggered, this, [this] { Help1Click(); });
    connect(SetRepeatDelay, &QAction::triggered, this, [this] { SetRepeatDelayClick(); });
    connect(UARTmonitor, &QAction::triggered, this, [this] { UARTmonitorClick(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

double TQuorbelForm::UiScale()
{
    return DesktopFontScale();
}

int TQuorbelForm::HeaderWidth(int column, const QFontMetrics &metrics)
{
    const std::string_view text = receive::ColumnOf(column).header;
    return metrics.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size()))) + 10; // its margins
}

int TQuorbelForm::ColumnWidth(int column)
{
    // The designed width at the usual font; grown with the font, and never
    // narrower than the header's text with the header's margins.
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int designed = int(receive::ColumnOf(column).startWidth * UiScale() + 0.5);
    const int header = HeaderWidth(column, metrics);
    return std::max(designed, column == receive::ColParameters ? designed : header);
}

QString TQuorbelForm::FitWholeFigures(const QString &text, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // Whole groups from the first on, the most important; a figure is
    // never cut, and what is left out is in the tooltip.
    const QString separator = QStringLiteral(" | ");
    const QString more = QStringLiteral(" \u2026");
    const QStringList groups = text.split(separator);
    QString shown;
    for (const QString &group : groups) {
        const QString next = shown.isEmpty() ? group : shown + separator + group;
        if (metrics.horizontalAdvance(next + more) > width)
            break;
        shown = next;
    }
    if (shown.isEmpty()) // not even the first group: as much of it as fits
        return metrics.elidedText(groups.value(0), Qt::ElideRight, width);
    return shown + more;
}
