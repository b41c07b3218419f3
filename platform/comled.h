#pragma once
// Lamp lit by a port's transmit or receive activity; off while the port is
// closed.

#include <QTimer>
#include <QWidget>

namespace platform {

class ComPort;

enum TLedSignal { lsTx, lsRx };

class TComLed : public QWidget {
    Q_OBJECT
public:
    explicit TComLed(QWidget *parent = nullptr);
    void Bind(ComPort *port, TLedSignal signal);
    bool Lit() const { return lit_; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void flash();
    TLedSignal signal_ = lsTx;
    bool lit_ = false;
    QTimer off_;
    QMetaObject::Connection connection_;
    QMetaObject::Connection closing_;
    ComPort *port_ = nullptr;
};

} // namespace platform
