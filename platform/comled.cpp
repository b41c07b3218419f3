#include "platform/comled.h"

#include "platform/comport.h"

#include <QPainter>

namespace platform {

TComLed::TComLed(QWidget *parent) : QWidget(parent)
{
    setFixedSize(16, 16);
    // It paints every pixel itself, so a flash repaints the lamp alone and
    // not the group behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    off_.setSingleShot(true);
    off_.setInterval(60); // long enough to see one short frame
    connect(&off_, &QTimer::timeout, this, [this] {
        lit_ = false;
        update();
    });
}

void TComLed::Bind(ComPort *port, TLedSignal signal)
{
    disconnect(connection_);
    disconnect(closing_);
    signal_ = signal;
    closed_ = false;
    if (port) {
        connection_ = connect(port, signal == lsTx ? &ComPort::TxActivity : &ComPort::RxActivity, this,
                              &TComLed::flash);
        // Activity of a port that has closed since is not shown.
        closing_ = connect(port, &ComPort::ConnectionChanged, this, [this](bool connected) {
            closed_ = !connected;
            if (connected)
                return;
            off_.stop();
            lit_ = false;
            update();
        });
    }
    setToolTip(signal == lsTx ? QStringLiteral("Transmit") : QStringLiteral("Receive"));
    update();
}

void TComLed::flash()
{
    // Activity still on its way from a port that has closed since.
    if (closed_)
        return;
    off_.start();
    // A flood flashes thousands of times a second; only a change is painted.
    if (lit_)
        return;
    lit_ = true;
    update();
}

void TComLed::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor on = signal_ == lsTx ? QColor(235, 30, 30) : QColor(20, 200, 40);
    const QColor off = signal_ == lsTx ? QColor(90, 20, 20) : QColor(20, 80, 30);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(lit_ ? on : off);
    p.drawEllipse(QRectF(1.5, 1.5, width() - 3, height() - 3));
}

} // namespace platform
