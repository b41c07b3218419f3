/*
 * Builds a modal form from a port's current settings and, once it is accepted, writes the choices
 * back and brings an open port in line with them. The constructor only reads the port. It copies
 * what it needs into widgets and a few members, so nothing changes until ApplyTo runs.
 * ShowSetupDialog drives the sequence: build, ask the user or the installed hook, apply, then
 * reopen or reconfigure. While the form is up, a change in the port box makes showPortFacts decide
 * again which optional rows are shown, and ApplyTo later relies on that decision for the RS-485
 * choices.
 */
#include "platform/setup_dialog.h"

#include "platform/comport.h"
#include "serial/adapter_info.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace platform {

using namespace serial;

namespace {

// The function-local static is built on first use and starts empty, which ShowSetupDialog takes as
// "ask the user".
SetupDialogHook &hook()
{
    static SetupDialogHook h;
    return h;
}

// Selects current by a whole-text match that ignores case. Without a match, a fixed list stays on
// its first item, which addItems selected, while an editable one shows current as typed text and
// its index still points at that first item.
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

// Fills the widgets first and connects the signals afterwards, so the filling triggers no slot;
// the states those slots maintain are therefore set once by hand.
TComSetupFrm::TComSetupFrm(const ComPort &port, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    // The port list shows the system's ports with their descriptions; the
    // data is the name stored. Pseudo-terminals are not listed, so a typed
    // path is taken as it stands.
    PortComboBox = new QComboBox;
    PortComboBox->setEditable(true);
    // With the default policy, Enter would add the typed text as an item without data, and
    // ChosenPath would then find that item and return the path of an empty name.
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
    // Then the names udev keeps for an adapter whatever number it gets: a
    // stored one is opened through its link and found again after a replug.
    for (const StableName &name : ListStableNames()) {
        const AdapterInfo &a = name.Adapter;
        QStringList facts;
        if (!a.Description().isEmpty())
            facts << a.Description();
        if (!a.Serial.isEmpty())
            facts << QStringLiteral("serial %1").arg(a.Serial);
        facts << QStringLiteral("now %1").arg(a.KernelName);
        PortComboBox->addItem(name.Path + QStringLiteral("  (") + facts.join(QStringLiteral(", ")) + QLatin1Char(')'),
                              name.Path);
        // A match among the system's ports wins; a link is selected only when the stored path is
        // the link itself.
        if (!found && name.Path == currentPath) {
            PortComboBox->setCurrentIndex(PortComboBox->count() - 1);
            found = true;
        }
    }
    // A port that is unplugged or not listed still gets an item, with the stored text as both
    // label and data, so OK without a change writes back the same text.
    if (!found) {
        PortComboBox->insertItem(0, port.Port, port.Port);
        PortComboBox->setCurrentIndex(0);
    }

    QStringList bauds;
    for (TBaudRate r : kAllBaudRates)
        if (r != TBaudRate::brCustom)
            bauds << BaudRateText(r);
    // A custom rate is shown as its number, since the list has no "Custom" item; ApplyTo turns the
    // number back into brCustom.
    const QString baudNow = port.BaudRate == TBaudRate::brCustom ? QString::number(port.CustomBaudRate)
                                                                 : BaudRateText(port.BaudRate);
    BaudRateComboBox = makeList(bauds, baudNow, true);
    // The order of the items in the next three lists is part of the contract: ApplyTo casts the
    // index straight to the enum, so "5" at index 0 becomes the TDataBits of value 0. Reordering
    // or inserting items would store wrong settings. Flow control goes back by its text instead.
    DataBitsComboBox = makeList({"5", "6", "7", "8"}, DataBitsText(port.DataBits), false);
    StopBitsComboBox = makeList({"1", "1.5", "2"}, StopBitsText(port.StopBits), false);
    ParityComboBox = makeList({"None", "Odd", "Even", "Mark", "Space"}, ParityText(port.Parity), false);
    FlowControlComboBox = makeList({"Hardware", "Software", "None", "Custom"}, FlowControlText(port.FlowControl), false);

    auto *group = new QGroupBox(QStringLiteral(" Settings "));
    auto *form = form_ = new QFormLayout(group);
    form->addRow(QStringLiteral("Port"), PortComboBox);
    form->addRow(QStringLiteral("Baud rate"), BaudRateComboBox);
    form->addRow(QStringLiteral("Data bits"), DataBitsComboBox);
    form->addRow(QStringLiteral("Stop bits"), StopBitsComboBox);
    form->addRow(QStringLiteral("Parity"), ParityComboBox);
    form->addRow(QStringLiteral("Flow control"), FlowControlComboBox);
    LatencyLabel = new QLabel;
    LatencyLabel->setObjectName(QStringLiteral("LatencyLabel"));
    form->addRow(QStringLiteral("Adapter latency"), LatencyLabel);

    // Taken once from the port as it was when the dialog opened; later changes in the RS-485 box
    // do not alter them.
    rs485Chosen_ = port.Rs485.InDriver;
    rs485Available_ = port.Rs485Available();
    rs485Port_ = port.Rs485ProbedPort();
    Rs485GroupBox = new QGroupBox(QStringLiteral(" RS-485 "));
    auto *rs485 = new QFormLayout(Rs485GroupBox);
    Rs485ComboBox = new QComboBox;
    Rs485ComboBox->addItems({QStringLiteral("RTS keyed by the console"), QStringLiteral("RS-485 in the driver")});
    Rs485ComboBox->setCurrentIndex(port.Rs485.InDriver ? 1 : 0);
    Rs485PolarityComboBox = makeList({"High", "Low"}, port.Rs485.RtsHighOnSend ? "High" : "Low", false);
    const auto delayBox = [](int ms) {
        auto *box = new QSpinBox;
        box->setRange(0, TRs485::MaxDelayMs);
        box->setSuffix(QStringLiteral(" ms"));
        box->setValue(std::clamp(ms, 0, TRs485::MaxDelayMs));
        return box;
    };
    Rs485DelayBeforeSpinBox = delayBox(port.Rs485.DelayBeforeMs);
    Rs485DelayAfterSpinBox = delayBox(port.Rs485.DelayAfterMs);
    rs485->addRow(QStringLiteral("Direction"), Rs485ComboBox);
    rs485->addRow(QStringLiteral("RTS while sending"), Rs485PolarityComboBox);
    rs485->addRow(QStringLiteral("Delay before send"), Rs485DelayBeforeSpinBox);
    rs485->addRow(QStringLiteral("Delay after send"), Rs485DelayAfterSpinBox);
    // Index 1 is the driver mode, here and in ApplyTo. The polarity and the delays can be edited
    // only in that mode.
    const auto enableDriverRows = [this] {
        const bool driver = Rs485ComboBox->currentIndex() == 1;
        for (QWidget *w : {static_cast<QWidget *>(Rs485PolarityComboBox), static_cast<QWidget *>(Rs485DelayBeforeSpinBox),
                           static_cast<QWidget *>(Rs485DelayAfterSpinBox)})
            w->setEnabled(driver);
    };
    enableDriverRows();
    connect(Rs485ComboBox, &QComboBox::currentIndexChanged, this, enableDriverRows);
    connect(PortComboBox, &QComboBox::currentTextChanged, this, [this] { showPortFacts(); });

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(Rs485GroupBox);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    // Must follow the layout calls: they give the group box its parent, and showing it without one
    // would open it as a window of its own.
    showPortFacts();
}

// An editable box keeps its index while the user types, so the index counts only if its label
// still equals the text. "/dev/ttyUSB0  (description)" then yields the item's data,
// "/dev/ttyUSB0"; a typed "/dev/pts/3" differs from the label and is taken itself.
QString TComSetupFrm::ChosenPath() const
{
    const QString typed = PortComboBox->currentText().trimmed();
    const int i = PortComboBox->currentIndex();
    if (i >= 0 && PortComboBox->itemText(i) == typed)
        return DevicePath(PortComboBox->itemData(i).toString());
    return DevicePath(typed);
}

// What the chosen port's adapter is known to have. Rows without anything
// to show stay hidden, so a plain port's dialog is the designed one.
void TComSetupFrm::showPortFacts()
{
    const QString path = ChosenPath();
    const AdapterInfo adapter = LookUpAdapter(path);
    // A negative latency means that none is known. 16 reads "16 ms: answers arrive up to 16 ms
    // late", as arg fills both %1 marks; 0 and 1 show the bare number.
    if (adapter.LatencyMs >= 0)
        LatencyLabel->setText(adapter.LatencyMs > 1
                                  ? QStringLiteral("%1 ms: answers arrive up to %1 ms late").arg(adapter.LatencyMs)
                                  : QStringLiteral("%1 ms").arg(adapter.LatencyMs));
    form_->setRowVisible(LatencyLabel, adapter.LatencyMs >= 0);
    // A mode chosen at opening keeps the group visible for whatever port is picked, so it can be
    // switched off.
    Rs485GroupBox->setVisible(rs485Chosen_ || (rs485Available_ && path == rs485Port_));
}

void TComSetupFrm::ApplyTo(ComPort &port) const
{
    // isHidden tells whether the group itself was hidden. isVisible would also be false whenever
    // the dialog is not on screen, as after exec returns or under a hook, and the choices would be
    // lost. A hidden group leaves the port's RS-485 settings as they were.
    if (!Rs485GroupBox->isHidden()) {
        port.Rs485.InDriver = Rs485ComboBox->currentIndex() == 1;
        port.Rs485.RtsHighOnSend = Rs485PolarityComboBox->currentIndex() == 0;
        port.Rs485.DelayBeforeMs = Rs485DelayBeforeSpinBox->value();
        port.Rs485.DelayAfterMs = Rs485DelayAfterSpinBox->value();
    }
    // Same test as in ChosenPath, but the name is stored without going through DevicePath. An
    // empty box keeps the old port.
    const QString typed = PortComboBox->currentText().trimmed();
    const int i = PortComboBox->currentIndex();
    if (i >= 0 && PortComboBox->itemText(i) == typed)
        port.Port = PortComboBox->itemData(i).toString();
    else if (!typed.isEmpty())
        port.Port = typed;

    bool ok = false;
    const int rate = BaudRateComboBox->currentText().trimmed().toInt(&ok);
    // Text that is no number, or a rate such as "0", keeps the old rate. Otherwise brCustom stands
    // unless a listed rate has the same value, and CustomBaudRate changes only for a custom one.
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

// An empty function brings the real dialog back.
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
    // Both are read before ApplyTo, which overwrites port.Port.
    const QString oldPort = DevicePath(port.Port);
    const bool wasOpen = port.Connected();
    dialog.ApplyTo(port);
    if (!wasOpen)
        return;
    // Comparing through DevicePath means that another spelling of the same path does not reopen
    // the port; the open device just gets the new settings.
    if (DevicePath(port.Port) != oldPort) {
        port.Close();
        port.Open();
    } else {
        port.ApplySettings();
    }
}

} // namespace platform
