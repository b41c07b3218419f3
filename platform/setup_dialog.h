#pragma once
// The port's "Setup" dialog: six lists, OK applies all six at once.

#include <QDialog>

#include <functional>

class QComboBox;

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
};

// Modal; OK applies the choices, also to an open port (a new port name closes
// it and opens the new one, which may throw EComPort); Cancel applies nothing.
void ShowSetupDialog(ComPort &port, QWidget *parent = nullptr);

// Seam: while set, the hook gets the filled dialog instead of the user and
// returns true for OK.
using SetupDialogHook = std::function<bool(TComSetupFrm &)>;
void SetSetupDialogHook(SetupDialogHook hook);

} // namespace platform
