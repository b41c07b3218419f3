/*
 * Builds and runs the About box, with a title, the version, a homepage link and a Close button.
 * The constructor lays everything out once and fixes the size; closing only hides the box, and
 * each showing centres it over its parent's window. The link is a plain label whose mouse events
 * pass through eventFilter, which opens the homepage.
 */
#include "quorbel/about.h"

#include "platform/ui.h"
#include "quorbel/ui_scale.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// The constructor does not store itself here, so the pointer stays null until it is set from
// outside.
TAboutForm *AboutForm = nullptr;

namespace {

QFont ArialFont(int pixelSize, bool bold)
{
    QFont f;
    // The families are tried in order, so a desktop without Arial gets the next one it has.
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("Sans Serif")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFrame *Strip(QWidget *parent, const QColor &colour)
{
    auto *strip = new QFrame(parent);
    // A plain QFrame does not paint its Window colour unless this is on. Labels placed on the
    // strip inherit its palette, and so its text colour.
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, colour == Qt::white ? QColor(Qt::black) : QColor(Qt::white));
    strip->setPalette(pal);
    return strip;
}

} // namespace

TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("About Quorbel"));
    setModal(false);
    // The designed pixel sizes at the usual desktop font, grown with a
    // larger one as the main window's are.
    const double scale = DesktopFontScale();
    // Adding 0.5 rounds to the nearest pixel: at a scale of 1.1, 24 gives 26.4 and becomes 26,
    // while 16 gives 17.6 and becomes 18.
    const auto px = [scale](int designed) { return int(designed * scale + 0.5); };

    Panel1 = Strip(this, QColor(0, 0, 140));
    Label2 = new QLabel(QStringLiteral("Quorbel"), Panel1);
    Label2->setFont(ArialFont(px(24), true));
    VersionLabel = new QLabel(QStringLiteral("Version"), Panel1);
    VersionLabel->setFont(ArialFont(px(16), false));
    auto *top = new QVBoxLayout(Panel1);
    top->setContentsMargins(16, 14, 16, 14);
    top->setSpacing(2);
    top->addWidget(Label2, 0, Qt::AlignHCenter);
    top->addWidget(VersionLabel, 0, Qt::AlignHCenter);

    Panel2 = Strip(this, Qt::white);
    Label1 = new QLabel(QStringLiteral("Visit our homepage :"), Panel2);
    // Only the text shown loses its scheme; the tooltip and the click use the whole address.
    WWWlinkLabel = new QLabel(QString::fromLatin1(HomepageUrl).remove(QStringLiteral("https://")), Panel2);
    QFont linkFont = WWWlinkLabel->font();
    linkFont.setUnderline(true);
    WWWlinkLabel->setFont(linkFont);
    QPalette linkPal = WWWlinkLabel->palette();
    linkPal.setColor(QPalette::WindowText, Qt::blue);
    WWWlinkLabel->setPalette(linkPal);
    WWWlinkLabel->setCursor(Qt::PointingHandCursor);
    WWWlinkLabel->setToolTip(QString::fromLatin1(HomepageUrl));
    // QLabel has no clicked signal, so without the filter the label would only look like a link.
    WWWlinkLabel->installEventFilter(this);
    auto *middle = new QVBoxLayout(Panel2);
    middle->setContentsMargins(16, 12, 16, 12);
    middle->setSpacing(4);
    middle->addWidget(Label1, 0, Qt::AlignHCenter);
    middle->addWidget(WWWlinkLabel, 0, Qt::AlignHCenter);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    AboutOKBitBtn = new QPushButton(QStringLiteral("Close"), this);
    AboutOKBitBtn->setDefault(true);
    connect(AboutOKBitBtn, &QPushButton::clicked, this, [this] { AboutOKBitBtnClick(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);
    layout->addWidget(Bevel1);
    layout->addSpacing(10);
    layout->addWidget(AboutOKBitBtn, 0, Qt::AlignHCenter);

    // Set before the size is taken, so that totalSizeHint measures the real version text and not
    // the word put there at first.
    VersionLabel->setText(QString::fromLatin1(VersionText));
    // 240 x 240, smallest and largest size alike, and never less than its
    // texts need.
    setFixedSize(QSize(px(240), px(240)).expandedTo(layout->totalSizeHint()));
}

void TAboutForm::WWWlinkLabelClick()
{
    platform::OpenUrl(QString::fromLatin1(HomepageUrl));
}

void TAboutForm::AboutOKBitBtnClick()
{
    close(); // hides; the box keeps its contents for the next showing
}

bool TAboutForm::eventFilter(QObject *watched, QEvent *event)
{
    // The release counts, not the press, so moving off the label before letting go opens nothing.
    // The type is tested before the casts, because only a mouse event may be read as a
    // QMouseEvent. Returning true ends the handling of that click.
    if (watched == WWWlinkLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        WWWlinkLabel->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        WWWlinkLabelClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutForm::showEvent(QShowEvent *event)
{
    // Centred over the main window at every showing.
    if (QWidget *owner = parentWidget()) {
        const QRect ownerFrame = owner->window()->frameGeometry();
        // The corner lies half the box's size from the centre: a 240 x 240 box over a centre at
        // 500, 400 goes to 380, 280. Without a parent the box is not moved.
        move(ownerFrame.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(event);
}
