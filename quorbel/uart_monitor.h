#pragma once
#include <QWidget>

// Packet log of the serial line.
class TUARTMonitorForm : public QWidget {
    Q_OBJECT
public:
    explicit TUARTMonitorForm(QWidget *parent = nullptr);
};

extern TUARTMonitorForm *UARTMonitorForm;
