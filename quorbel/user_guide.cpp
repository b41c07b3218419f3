/*
 * Shows a Markdown guide in a window with links and pictures adapted to it. Load reads the file
 * into the browser, names the headings as link targets, then colours the links and fits the
 * pictures; each of these steps edits the formats of the loaded document and leaves its text
 * alone. The event filter repeats the fitting when the browser is resized and the colouring when
 * its palette changes. A clicked link is resolved against GuidePath_, which Load sets, so Load has
 * to come before any link can be followed.
 */
#include "quorbel/user_guide.h"

#include "platform/contrast.h"
#include "platform/ui.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

TUserGuideForm *UserGuideForm = nullptr;

namespace {

// Room left for the frame the window manager adds, while it is not known
// yet (before the first showing).
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

// A picture's own size in the guide's pixels; empty when it did not load.
QSizeF NaturalSize(const QVariant &resource)
{
    // The document may hand back a picture as a pixmap, an image or undecoded bytes. Sizes are
    // device independent: a picture 1600 pixels wide with a pixel ratio of 2 counts as 800.
    if (resource.userType() == QMetaType::QPixmap) {
        const QPixmap pixmap = resource.value<QPixmap>();
        return pixmap.isNull() ? QSizeF() : pixmap.deviceIndependentSize();
    }
    if (resource.userType() == QMetaType::QImage) {
        const QImage image = resource.value<QImage>();
        return image.isNull() ? QSizeF() : image.deviceIndependentSize();
    }
    if (resource.userType() == QMetaType::QByteArray) {
        const QImage image = QImage::fromData(resource.toByteArray());
        return image.isNull() ? QSizeF() : image.deviceIndependentSize();
    }
    // Any other type, an invalid variant included, gives an empty size, and FitPictures then
    // leaves that picture alone.
    return {};
}

} // namespace

TUserGuideForm::TUserGuideForm(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("UserGuideForm"));
    setWindowTitle(QStringLiteral("User guide"));
    setModal(false);
    setSizeGripEnabled(true);

    GuideBrowser = new QTextBrowser(this);
    GuideBrowser->setObjectName(QStringLiteral("GuideBrowser"));
    // Links are ours to follow: "#..." within the guide, the rest outside.
    GuideBrowser->setOpenLinks(false);
    GuideBrowser->setOpenExternalLinks(false);
    // Load, ColourLinks and FitPictures edit the document from code; with undo on, those edits
    // would pile up in its history.
    GuideBrowser->document()->setUndoRedoEnabled(false);
    connect(GuideBrowser, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { platform::RunGuarded([&] { GuideBrowserAnchorClicked(url); }, this); });
    GuideBrowser->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(GuideBrowser);
}

TUserGuideForm::~TUserGuideForm()
{
    // The global is reset only when it points at this object, so destroying another instance
    // leaves it alone.
    if (UserGuideForm == this)
        UserGuideForm = nullptr;
}

QString TUserGuideForm::ReadProblem(const QString &path)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!info.exists())
        return QStringLiteral("The user guide %1 is missing.").arg(shown);
    if (!info.isFile())
        return QStringLiteral("The user guide %1 is not a file.").arg(shown);
    QFile file(path);
    // Opening the file is the real test of whether it can be read. The QFile closes it again on
    // return, so the answer holds for this moment only.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The user guide %1 cannot be read: %2.").arg(shown, file.errorString());
    return {};
}

// "Set-up & Run 2!" becomes "set-up--run-2": the sign and the exclamation mark are dropped, but
// both blanks around the sign stay as hyphens. A heading of nothing but punctuation gives an empty
// name.
QString TUserGuideForm::HeadingAnchor(const QString &heading)
{
    QString anchor;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            anchor += c;
        else if (c == QLatin1Char(' '))
            anchor += QLatin1Char('-');
    }
    return anchor;
}

void TUserGuideForm::Load(const QString &path)
{
    // Made absolute so that resolving links later does not depend on the current directory.
    GuidePath_ = QFileInfo(path).absoluteFilePath();
    // The source's folder is where the guide's relative picture paths
    // (screenshots/...) are looked up.
    GuideBrowser->setSource(QUrl::fromLocalFile(GuidePath_), QTextDocument::MarkdownResource);

    // Headings carry the names the guide's "#..." links use; a repeated
    // heading gets "-1", "-2", ... as with the usual renderers.
    QTextDocument *document = GuideBrowser->document();
    QString title;
    QHash<QString, int> seen;
    QTextCursor cursor(document);
    // One edit block around all headings lets the document lay itself out once at the end instead
    // of after each change.
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || block.text().trimmed().isEmpty())
            continue;
        if (title.isEmpty())
            title = block.text().trimmed();
        QString anchor = HeadingAnchor(block.text());
        // A name not seen before starts at 0. Three headings "Setup" give 0, 1 and 2, and so the
        // names "setup", "setup-1" and "setup-2".
        const int repeats = seen[anchor]++;
        if (repeats > 0)
            anchor += QStringLiteral("-%1").arg(repeats);
        cursor.setPosition(block.position());
        // A block's length includes its closing separator, which is left out. A five letter
        // heading at position 10 has length 6 and is selected from 10 to 15.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat named;
        named.setAnchor(true);
        named.setAnchorNames({anchor});
        // Merging adds the name and keeps the heading's font. No link address is set, which is how
        // ColourLinks tells these anchors from real links.
        cursor.mergeCharFormat(named);
    }
    cursor.endEditBlock();
    setWindowTitle(title.isEmpty() ? QStringLiteral("User guide") : title);
    ColourLinks();
    // The new document's pictures have not been fitted yet. Without this reset, FitPictures would
    // return at once when the width is the same as before.
    FittedWidth_ = -1;
    FitPictures();
}

void TUserGuideForm::ColourLinks()
{
    // The Markdown reader writes links in the palette's link colour as it
    // stood then; dark palettes often keep the default blue, which cannot be
    // read on their background.
    QTextDocument *document = GuideBrowser->document();
    const QPalette palette = GuideBrowser->palette();
    QTextCharFormat link;
    link.setForeground(platform::ReadableTint(palette.color(QPalette::Link), palette.color(QPalette::Base)));
    // The places are collected first and formatted afterwards, because changing formats can split
    // or join the fragments being walked. The positions stay valid, since no characters are added
    // or removed.
    std::vector<std::pair<int, int>> links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor() && !it.fragment().charFormat().anchorHref().isEmpty())
                links.emplace_back(it.fragment().position(), it.fragment().length());
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const auto &[position, length] : links) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(link);
    }
    cursor.endEditBlock();
}

// With 900 pixels inside the frame, a scroll bar of 16 and a margin of 4, room is 900 - 16 - 8 =
// 876. A picture of 1752 by 1000 is then shown at half size, 876 by 500, and one 400 wide keeps
// its size.
void TUserGuideForm::FitPictures()
{
    QTextDocument *document = GuideBrowser->document();
    // Taken as if the vertical scroll bar were shown, whether or not it is:
    // fitting must not change the width it fits to.
    const int room = GuideBrowser->contentsRect().width() -
                     GuideBrowser->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, GuideBrowser) -
                     2 * int(document->documentMargin());
    // Nothing is done while there is no room, or when the width has not changed, as when only the
    // height was dragged.
    if (room <= 0 || room == FittedWidth_)
        return;
    FittedWidth_ = room;
    struct Picture {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                pictures.push_back({fragment.position(), fragment.length(), fragment.charFormat().toImageFormat()});
        }
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (Picture &picture : pictures) {
        // Loads it (once) when it has not been drawn yet.
        const QSizeF natural =
            NaturalSize(document->resource(QTextDocument::ImageResource, QUrl(picture.format.name())));
        if (natural.isEmpty())
            continue;
        // The scale is taken from the picture's own size, not the one shown now, so it grows back
        // when the window widens, but never beyond 1.
        const double scale = std::min(1.0, room / natural.width());
        const QSizeF shown = natural * scale;
        if (picture.format.width() == shown.width() && picture.format.height() == shown.height())
            continue;
        picture.format.setWidth(shown.width());
        picture.format.setHeight(shown.height());
        cursor.setPosition(picture.position);
        cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
        // This replaces the whole format, which is why the collected one, with its picture name,
        // is altered rather than a fresh one built.
        cursor.setCharFormat(picture.format);
    }
    cursor.endEditBlock();
}

void TUserGuideForm::GuideBrowserAnchorClicked(const QUrl &url)
{
    // A bare "#setup" resolves to the guide's own address with that fragment. A relative file name
    // resolves to the guide's folder.
    const QUrl target = QUrl::fromLocalFile(GuidePath_).resolved(url);
    if (target.isLocalFile() && QFileInfo(target.toLocalFile()) == QFileInfo(GuidePath_)) {
        // Links may carry letters percent-encoded while the heading names hold them plain, so the
        // fragment is decoded before the lookup. A link to the guide without a fragment does
        // nothing.
        if (target.hasFragment())
            GuideBrowser->scrollToAnchor(target.fragment(QUrl::FullyDecoded));
        return;
    }
    const QString shown = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile()) : target.toString();
    if (!platform::OpenUrl(target.toString()))
        platform::MessageDlg(QStringLiteral("No program to open %1 was found.").arg(shown),
                             platform::TMsgDlgType::mtInformation, platform::mbOK, this);
}

void TUserGuideForm::PlaceOver(const QWidget *owner)
{
    QScreen *screen = owner ? owner->screen() : this->screen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // About 90 characters a line (the guide's 800 px pictures whole at the
    // usual font) and 40 lines, as far as the screen has room.
    const QFontMetrics metrics(GuideBrowser->font());
    const QSize wanted(std::max(90 * metrics.averageCharWidth(), 860), 40 * metrics.lineSpacing());
    const QSize frame = frameGeometry().size() - geometry().size();
    // Before the first showing the frame measures nothing, so the estimate stands in for it.
    const QSize decorations = isVisible() && !frame.isEmpty() ? frame : QSize(kFrameWidth, kFrameHeight);
    const QSize room = avail.size() - decorations;
    // On a free area of 1366 by 728 with the estimated frame, room is 1350 by 688 and nine tenths
    // of it 1215 by 619. A wanted 860 by 640 becomes 860 by 619.
    const QSize size(std::min(wanted.width(), room.width() * 9 / 10),
                     std::min(wanted.height(), room.height() * 9 / 10));
    resize(size.expandedTo(QSize(1, 1)));

    QRect placed(QPoint(), size + decorations);
    placed.moveCenter(owner ? owner->frameGeometry().center() : avail.center());
    // The rectangle includes the frame. At 876 wide on a 1366 wide area its left edge may be at
    // most 490, so 700 becomes 490. The inner max keeps the upper limit from falling below the
    // lower one, which std::clamp does not allow.
    placed.moveLeft(
        std::clamp(placed.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - placed.width())));
    placed.moveTop(
        std::clamp(placed.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - placed.height())));
    move(placed.topLeft());
}

bool TUserGuideForm::eventFilter(QObject *watched, QEvent *event)
{
    // This may run before a guide is loaded; the width it then remembers is dropped again by Load.
    if (watched == GuideBrowser && event->type() == QEvent::Resize)
        FitPictures();
    // The desktop changed its palette (a dark theme chosen).
    if (watched == GuideBrowser && event->type() == QEvent::PaletteChange && !GuidePath_.isEmpty())
        ColourLinks();
    return QDialog::eventFilter(watched, event);
}
