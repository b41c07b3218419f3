#pragma once
// The console's pictures: SVG resources drawn for the screen they land on,
// so that they stay sharp at any device pixel ratio.

#include <QIcon>
#include <QLabel>

class QSvgRenderer;

namespace pictures {

QIcon WindowIcon();
// The picture of the "Send frame" button, 44 x 18.
QIcon SendPicture();
inline constexpr QSize SendPictureSize{44, 18};
inline constexpr QSize BannerSize{409, 41};

} // namespace pictures

// The banner picture: a label that draws its SVG at paint time, at whatever
// resolution the screen has.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer *Renderer;
};
