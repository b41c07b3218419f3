#include "quorbel/pictures.h"

#include <QPainter>
#include <QSvgRenderer>

// The resources sit in a static library: nothing else would pull them in.
// (Outside any namespace, as the resource macro needs.)
static void LoadPictures()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(quorbel_pictures);
        return true;
    }();
    (void)loaded;
}

namespace pictures {

QIcon WindowIcon()
{
    LoadPictures();
    return QIcon(QStringLiteral(":/quorbel/icon.svg"));
}

QIcon SendPicture()
{
    LoadPictures();
    return QIcon(QStringLiteral(":/quorbel/send.svg"));
}

} // namespace pictures

TImage::TImage(QWidget *parent) : QLabel(parent)
{
    LoadPictures();
    Renderer = new QSvgRenderer(QStringLiteral(":/quorbel/banner.svg"), this);
}

TImage::~TImage() = default;

QSize TImage::sizeHint() const
{
    return pictures::BannerSize;
}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Renderer->render(&p, QRectF(rect()));
}
