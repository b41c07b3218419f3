#pragma once
// Lamp lit by a port's transmit or receive activity; off once the port
// closes.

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
    bool closed_ = false; // the port closed and has not opened since
};

} // namespace platform
