#include "platform/setup_dialog.h"

#include "platform/comport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

namespace platform {

namespace {

SetupDialogHook &hook()
{
    static SetupDialogHook h;
    return h;
}

QComboBox *makeList(const QStringList &items, const QString &current, bool editable)
{
    auto *box = new QComboBox;
    box->setEditable(editable);
    box->addItems(items);
    const int i = box->findText(current, Qt::MatchFixedString);
    if (i >= 0)
        box->setCurrentIndex(i);
    else if (editable)
        box->setEditText(current);
    return box;
}

} // namespace

TComSetupFrm::TComSetupFrm(const ComPort &port, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    // The port list shows the system's ports with their descriptions; the
    // data is the name stored. Pseudo-terminals are not listed, so a typed
    // path is taken as it stands.
    PortComboBox = new QComboBox;
    PortComboBox->setEditable(true);
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    bool found = false;
    const QString currentPath = DevicePath(port.Port);
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        QString label = info.systemLocation();
        if (!info.description().isEmpty())
            label += QStringLiteral("  (") + info.description() + QLatin1Char(')');
        PortComboBox->addItem(label, info.systemLocation());
        if (info.systemLocation() == currentPath) {
            PortComboBox->setCurrentIndex(PortComboBox->count() - 1);
            found = true;
        }
    }
    if (!found) {
        PortComboBox->insertItem(0, port.Port, port.Port);
        PortComboBox->setCurrentIndex(0);
    }

    QStringList bauds;
    for (TBaudRate r : kAllBaudRates)
        if (r != TBaudRate::brCustom)
            bauds << BaudRateText(r);
    const QString baudNow = port.BaudRate == TBaudRate::brCustom ? QString::number(port.CustomBaudRate)
                                                                 : BaudRateText(port.BaudRate);
    BaudRateComboBox = makeList(bauds, baudNow, true);
    DataBitsComboBox = makeList({"5", "6", "7", "8"}, DataBitsText(port.DataBits), false);
    StopBitsComboBox = makeList({"1", "1.5", "2"}, StopBitsText(port.StopBits), false);
    ParityComboBox = makeList({"None", "Odd", "Even", "Mark", "Space"}, ParityText(port.Parity), false);
    FlowControlComboBox = makeList({"Hardware", "Software", "None", "Custom"}, FlowControlText(port.FlowControl), false);

    auto *group = new QGroupBox(QStringLiteral(" Settings "));
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("Port"), PortComboBox);
    form->addRow(QStringLiteral("Baud rate"), BaudRateComboBox);
    form->addRow(QStringLiteral("Data bits"), DataBitsComboBox);
    form->addRow(QStringLiteral("Stop bits"), StopBitsComboBox);
    form->addRow(QStringLiteral("Parity"), ParityComboBox);
    form->addRow(QStringLiteral("Flow control"), FlowControlComboBox);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void TComSetupFrm::ApplyTo(ComPort &port) const
{
    const QString typed = PortComboBox->currentText().trimmed();
    const int i = PortComboBox->currentIndex();
    if (i >= 0 && PortComboBox->itemText(i) == typed)
        port.Port = PortComboBox->itemData(i).toString();
    else if (!typed.isEmpty())
        port.Port = typed;

    bool ok = false;
    const int rate = BaudRateComboBox->currentText().trimmed().toInt(&ok);
    if (ok && rate > 0) {
        port.BaudRate = TBaudRate::brCustom;
        for (TBaudRate r : kAllBaudRates)
            if (r != TBaudRate::brCustom && BaudRateValue(r) == rate)
                port.BaudRate = r;
        if (port.BaudRate == TBaudRate::brCustom)
            port.CustomBaudRate = rate;
    }
    port.DataBits = static_cast<TDataBits>(DataBitsComboBox->currentIndex());
    port.StopBits = static_cast<TStopBits>(StopBitsComboBox->currentIndex());
    port.Parity = static_cast<TParityBits>(ParityComboBox->currentIndex());
    ApplyFlowControlText(port.FlowControl, FlowControlComboBox->currentText());
}

void SetSetupDialogHook(SetupDialogHook h)
{
    hook() = std::move(h);
}

void ShowSetupDialog(ComPort &port, QWidget *parent)
{
    TComSetupFrm dialog(port, parent);
    const bool ok = hook() ? hook()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok)
        return;
    const QString oldPort = DevicePath(port.Port);
    const bool wasOpen = port.Connected();
    dialog.ApplyTo(port);
    if (!wasOpen)
        return;
    if (DevicePath(port.Port) != oldPort) {
        port.Close();
        port.Open();
    } else {
        port.ApplySettings();
    }
}

} // namespace platform
