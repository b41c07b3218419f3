#include "tagview/UnitQuorbel.h"

#include "platform/contrast.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

TForm1 *Form1 = nullptr;

const char *const TForm1::kLinkAddress = "https://quorbel.example.org";

QString TForm1::ProgramName()
{
    // Only the last extension goes: "tag.view.bin" is "tag.view".
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString name = program.completeBaseName();
    return name.isEmpty() ? program.fileName() : name;
}

namespace {

QLabel *makeValueField(QWidget *parent, int x, int y)
{
    auto *field = new QLabel(QStringLiteral("?"), parent);
    field->setGeometry(x, y, 185, 25);
    field->setFixedSize(185, 25);
    field->setAlignment(Qt::AlignCenter);
    // Arial or a font with its widths: five values of 255 need all 185 pixels.
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(19);
    font.setBold(true);
    field->setFont(font);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(0, 255, 0));
    field->setPalette(pal);
    field->setAutoFillBackground(true);
    return field;
}

// A wider substitute font would cut the first and last digits off the
// centred text; such a text gets a smaller size instead.
void showValue(QLabel *field, const char *text)
{
    const QString value = QString::fromLatin1(text);
    QFont font = field->font();
    font.setPixelSize(19);
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(value) > field->width())
        font.setPixelSize(font.pixelSize() - 1);
    field->setFont(font);
    field->setText(value);
}

// The link's designed colours are made for a light window; on a dark one
// they become readable tints of the same hues.
void setTextColour(QLabel *label, const QColor &designed)
{
    const QPalette window = label->parentWidget()->palette();
    const QColor background = window.color(QPalette::Window);
    const bool dark = platform::IsDarkPalette(background, window.color(QPalette::WindowText));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, platform::DesignedTextColour(designed, dark, background));
    label->setPalette(pal);
}

} // namespace

// The icon sits in a static library: nothing else would pull it in.
static void LoadTagviewPictures()
{
    Q_INIT_RESOURCE(tagview_pictures);
}

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("RFID"));
    LoadTagviewPictures();
    setWindowIcon(QIcon(QStringLiteral(":/tagview/icon.svg")));
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);
    resize(266, 216);

    GroupBox1 = new QGroupBox(QStringLiteral("Port COM"), this);
    GroupBox1->setGeometry(8, 4, 250, 54);
    Button1 = new QPushButton(QStringLiteral("Configuration"), GroupBox1);
    Button1->setGeometry(12, 20, 105, 25);
    Button_ouvrir = new QPushButton(QStringLiteral("Ouvrir"), GroupBox1);
    Button_ouvrir->setGeometry(133, 20, 105, 25);

    GroupBox2 = new QGroupBox(QStringLiteral("Tame"), this);
    GroupBox2->setGeometry(8, 64, 250, 120);
    Label1 = new QLabel(QStringLiteral("DEC :"), GroupBox2);
    Label1->setGeometry(10, 26, 44, 25);
    Label_TrameDec = makeValueField(GroupBox2, 56, 26);
    Label2 = new QLabel(QStringLiteral("HEX :"), GroupBox2);
    Label2->setGeometry(10, 74, 44, 25);
    Label_TrameHex = makeValueField(GroupBox2, 56, 74);

    LabelLien = new QLabel(QString::fromLatin1(kLinkAddress), this);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    LabelLien->setFont(linkFont);
    setTextColour(LabelLien, QColor(0, 0, 255));
    LabelLien->setCursor(Qt::PointingHandCursor);
    LabelLien->adjustSize();
    LabelLien->move(258 - LabelLien->width(), 192);
    LabelLien->installEventFilter(this);

    // Designed "COM4" (/dev/ttyS3 here), 9600 8N1, DTR and RTS raised while
    // open, no flow control. Nothing is stored: every start uses these.
    ComPort = new platform::ComPort(this);
    ComPort->Port = QStringLiteral("COM4");
    ComPort->BaudRate = serial::TBaudRate::br9600;
    ComPort->DataBits = serial::TDataBits::dbEight;
    ComPort->Parity = serial::TParityBits::prNone;
    ComPort->StopBits = serial::TStopBits::sbOneStopBit;
    ComPort->FlowControl = serial::TComFlowControl{};
    ComPort->FlowControl.ControlDTR = serial::TDTRFlowControl::dtrEnable;
    ComPort->FlowControl.ControlRTS = serial::TRTSFlowControl::rtsEnable;

    connect(Button_ouvrir, &QPushButton::clicked, this, &TForm1::Button_ouvrirClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ComPort, &platform::ComPort::EventsWaiting, this, &TForm1::ComPortRxChar);
    connect(ComPort, &platform::ComPort::PortFailed, this, &TForm1::ComPortFailed);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::ShowError(const char *text)
{
    platform::MessageDlg(QString::fromLocal8Bit(text), platform::TMsgDlgType::mtError, platform::mbOK, this,
                         ProgramName());
}

// Every handler runs inside this: a failure is shown and the program goes
// on; no exception reaches Qt's event loop.
template <typename F>
void TForm1::Guarded(F &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unexpected failure");
    }
}

void TForm1::Button_ouvrirClick()
{
    // The port's state decides, not the caption; the caption follows only a
    // port operation that succeeded.
    Guarded([this] {
        if (!ComPort->Connected()) {
            ComPort->Open();
            Button_ouvrir->setText(QStringLiteral("Fermer"));
        } else {
            ComPort->Close();
            Button_ouvrir->setText(QStringLiteral("Ouvrir"));
        }
    });
}

void TForm1::Button1Click()
{
    Guarded([this] { platform::ShowSetupDialog(*ComPort, this); });
}

void TForm1::ComPortRxChar()
{
    Guarded([this] {
        ComPort->TakeEvents(RxEvents);
        for (const wire::Event &e : RxEvents.Events) {
            if (e.kind != wire::EventKind::Received)
                continue;
            const auto bytes = RxEvents.BytesOf(e);
            Trame.Feed(bytes.data(), bytes.size());
        }
        if (Trame.Finish()) {
            showValue(Label_TrameDec, Trame.DecText());
            showValue(Label_TrameHex, Trame.HexText());
        }
    });
}

void TForm1::ComPortFailed(const QString &text)
{
    // The device went away and the port is closed already; the button offers
    // to open it again.
    Button_ouvrir->setText(QStringLiteral("Ouvrir"));
    ShowError(text.toLocal8Bit().constData());
}

void TForm1::LabelLienClick()
{
    platform::OpenUrl(QString::fromLatin1(kLinkAddress));
}

void TForm1::LabelLienMouseEnter()
{
    LinkHovered = true;
    setTextColour(LabelLien, QColor(255, 0, 0));
}

void TForm1::LabelLienMouseLeave()
{
    LinkHovered = false;
    setTextColour(LabelLien, QColor(0, 0, 255));
}

void TForm1::changeEvent(QEvent *event)
{
    // A new desktop palette may turn a light window dark or back.
    if (event->type() == QEvent::PaletteChange && LabelLien)
        setTextColour(LabelLien, LinkHovered ? QColor(255, 0, 0) : QColor(0, 0, 255));
    QWidget::changeEvent(event);
}

void TForm1::FormClose()
{
    if (ComPort->Connected())
        ComPort->Close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    Guarded([this] { FormClose(); });
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == LabelLien) {
        switch (event->type()) {
        case QEvent::Enter:
            LabelLienMouseEnter();
            break;
        case QEvent::Leave:
            LabelLienMouseLeave();
            break;
        case QEvent::MouseButtonRelease: {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton && LabelLien->rect().contains(me->position().toPoint()))
                LabelLienClick();
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
