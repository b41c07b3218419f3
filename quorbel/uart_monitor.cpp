#include "quorbel/uart_monitor.h"

TUARTMonitorForm *UARTMonitorForm = nullptr;

TUARTMonitorForm::TUARTMonitorForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("UART monitor"));
}
