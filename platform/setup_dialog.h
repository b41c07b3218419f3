#pragma once
// The port's "Setup" dialog: six lists, OK applies all six at once.

#include <QDialog>

#include <functional>

class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QSpinBox;

namespace platform {

class ComPort;

class TComSetupFrm : public QDialog {
    Q_OBJECT
public:
    explicit TComSetupFrm(const ComPort &port, QWidget *parent = nullptr);
    // Copies the six choices into the port's settings (not to the device).
    void ApplyTo(ComPort &port) const;

    QComboBox *PortComboBox;
    QComboBox *BaudRateComboBox;
    QComboBox *DataBitsComboBox;
    QComboBox *StopBitsComboBox;
    QComboBox *ParityComboBox;
    QComboBox *FlowControlComboBox;

    // The adapter's latency timer, where sysfs has one for the chosen port.
    QLabel *LatencyLabel;
    // RS-485: offered only for a port whose driver has an RS-485 mode (as
    // found when it was last open), or when it is chosen already.
    QGroupBox *Rs485GroupBox;
    QComboBox *Rs485ComboBox; // "RTS keyed by the console", "RS-485 in the driver"
    QComboBox *Rs485PolarityComboBox; // "High", "Low": RTS while sending
    QSpinBox *Rs485DelayBeforeSpinBox;
    QSpinBox *Rs485DelayAfterSpinBox;

    // The device path the port box names now.
    QString ChosenPath() const;

private:
    void showPortFacts();
    QFormLayout *form_;
    bool rs485Chosen_;
    bool rs485Available_;
    QString rs485Port_;
};

// Modal; OK applies the choices, also to an open port (a new port name closes
// it and opens the new one, which may throw EComPort); Cancel applies nothing.
void ShowSetupDialog(ComPort &port, QWidget *parent = nullptr);

// Seam: while set, the hook gets the filled dialog instead of the user and
// returns true for OK.
using SetupDialogHook = std::function<bool(TComSetupFrm &)>;
void SetSetupDialogHook(SetupDialogHook hook);

} // namespace platform
