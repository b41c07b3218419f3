// The main window's serial port: its settings, opening, Setup > COM, the
// port field of the status bar and what a failed or vanished port shows.
#include "quorbel/quorbelmain.h"
#include "quorbel/quorbelmain_parts.h"

#include "platform/comport.h"
#include "platform/contrast.h"
#include "platform/repeat_clock.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "serial/adapter_info.h"

#include <algorithm>
#include <cerrno>

#include <QFileInfo>

#include <iostream>

// ---------------------------------------------------------------------------
// Serial port

void TQuorbelForm::LoadSerialSettings()
{
    const QString key = QString::fromLatin1(SettingsKey);
    if (platform::SettingsKeyExists(key)) {
        ComPort->LoadSettings(key);
    } else if (CommandLinePort.Port.isEmpty()) {
        // First run: ask, then store whatever closed the dialog.
        platform::CreateSettingsKey(key);
        platform::ShowSetupDialog(*ComPort, this);
        ComPort->StoreSettings(key);
    }
    // A port named for this run needs no first-run question, and what it
    // names is not stored.
    if (!CommandLinePort.Port.isEmpty())
        ComPort->Port = CommandLinePort.Port;
    if (CommandLinePort.BaudRate > 0)
        serial::SetBaudRate(*ComPort, CommandLinePort.BaudRate);
    if (CommandLinePort.DataBits)
        ComPort->DataBits = *CommandLinePort.DataBits;
    if (CommandLinePort.StopBits)
        ComPort->StopBits = *CommandLinePort.StopBits;
    if (CommandLinePort.Parity)
        ComPort->Parity = *CommandLinePort.Parity;
    if (CommandLinePort.FlowControl)
        serial::ApplyFlowControlText(ComPort->FlowControl, *CommandLinePort.FlowControl);
}

QString TQuorbelForm::OpenFailureText(const serial::EComPort &e, const QString &portPath)
{
    // A refused permission, a missing device, a name that leads to no
    // terminal (a link loop, a folder, a FIFO, /dev/zero) or settings the
    // driver refuses are not a busy port: the hint would send the user
    // looking for the wrong cause. Busy and unknown failures keep it.
    const int code = e.ErrorCode();
    static constexpr int notBusyCodes[] = {EACCES, EPERM,  ENOENT,       ENODEV, ENXIO, ELOOP,
                                           ENOTTY, EISDIR, ENAMETOOLONG, ENOTDIR, EINVAL};
    const bool notBusy = std::find(std::begin(notBusyCodes), std::end(notBusyCodes), code) != std::end(notBusyCodes);
    QString text = QString::fromLocal8Bit(e.what()) + (notBusy ? QString() : QString::fromLatin1(BusyPortHint));
    if (code == EBUSY && !portPath.isEmpty())
        if (const QString why = serial::ModemManagerHint(serial::DevicePath(portPath)); !why.isEmpty())
            text += QStringLiteral("\n\n") + why;
    return text;
}

void TQuorbelForm::ExplainAdapterLatency()
{
    const QString path = serial::DevicePath(ComPort->Port);
    const serial::AdapterInfo adapter = serial::LookUpAdapter(path);
    if (adapter.LatencyMs <= 1 || LatencyExplained.contains(path))
        return;
    LatencyExplained << path;
    const QString rule = serial::LatencyRuleText(adapter);
    const QString text =
        QStringLiteral("The adapter of %1 holds received bytes for its latency timer, %2 ms, before passing them "
                       "on: every answer arrives up to %2 ms late, and the Response column includes it.\n\n")
            .arg(path)
            .arg(adapter.LatencyMs) +
        (rule.isEmpty() ? QStringLiteral("Until it is plugged in again, this sets 1 ms:\n"
                                         "echo 1 | sudo tee /sys/bus/usb-serial/devices/%1/latency_timer")
                              .arg(adapter.KernelName)
                        : QStringLiteral("A udev rule sets 1 ms whenever this adapter (%1:%2) is plugged in; the rule "
                                         "and the commands that put it in place are under Show Details.")
                              .arg(adapter.VendorId, adapter.ProductId));
    const QString details =
        rule.isEmpty() ? QString() : rule + QStringLiteral("\n\n") + serial::LatencyRuleCommands(adapter);
    platform::ShowNotice(text, details, this);
}

void TQuorbelForm::LoadTextCodePage()
{
    TextCodePage = codepage::DefaultCodePage;
    const QString key = QString::fromLatin1(SettingsKey);
    const QString name = platform::LoadTextCodePageName(key);
    if (name.isNull())
        return;
    if (const auto page = codepage::CodePageNamed(name.toStdString())) {
        TextCodePage = *page;
        return;
    }
    // A hand-made file can hold megabytes there: the note shows the start.
    const QString shown = name.size() > 64 ? name.left(64) + QStringLiteral("...") : name;
    std::cerr << "Unknown code page \"" << shown.toStdString() << "\" in [Texts] CodePage of "
              << platform::SettingsFilePath(key).toStdString() << "; " << codepage::CodePageName(TextCodePage)
              << " is used" << std::endl;
}

bool TQuorbelForm::OpenComPort()
{
    try {
        Engine->OpenPort();
        // Open, but with the designed keying instead of the driver's.
        if (const QString refusal = ComPort->Rs485Refusal(); !refusal.isEmpty())
            platform::MessageDlg(refusal, platform::TMsgDlgType::mtWarning, platform::mbOK, this);
        return true;
    } catch (const serial::EComPort &e) {
        platform::MessageDlg(OpenFailureText(e, ComPort->Port), platform::TMsgDlgType::mtWarning, platform::mbOK,
                             this);
        SetSendEnabled(false);
        PortUnavailable = true;
        return false;
    }
}

void TQuorbelForm::Help1Click()
{
    // A port the user closed (Port > Close) stays closed: the settings
    // chosen here are the ones Port > Open opens it with.
    ReopenPortAfter(
        [this] {
            platform::ShowSetupDialog(*ComPort, this);
            // A failed store ends the command here: port closed, button as it was.
            ComPort->StoreSettings(QString::fromLatin1(SettingsKey));
        },
        true);
}

void TQuorbelForm::ReopenPortAfter(const std::function<void()> &change, bool keepUserClose)
{
    // The user chooses now: a lost port is no longer waited for.
    Engine->StopWatchingPort();
    // No repeat tick may meet the port closed: a repetition pauses and goes
    // on with the reopened port, or ends without one.
    StopRepeatClock();
    bool reopened = false;
    const bool stayClosed = keepUserClose && Engine->ClosedByUser();
    platform::RunGuarded(
        [&] {
            Engine->ClosePort(); // what the port did before its close is applied
            change();
            if (stayClosed)
                return;
            SetSendEnabled(true);
            reopened = OpenComPort();
        },
        this);
    if (reopened)
        RearmRepeatTimer();
    else
        Engine->EndRepetitionAfterFailure();
    // The settings may have changed while the port stayed closed.
    UpdatePortStateLabel();
}

void TQuorbelForm::ShowPortFailure(const serial::EComPort &error, engine::PortFailure what)
{
    // The engine has closed the port (and ended a repetition) already: Send
    // cannot work until a port opens, as after a failed opening.
    if (what == engine::PortFailure::Vanished || what == engine::PortFailure::SendFailed ||
        what == engine::PortFailure::NotOpen) {
        SetSendEnabled(false);
        PortUnavailable = true;
    }
    // The user closed it: no error, a reminder (a sequence's send, say).
    if (what == engine::PortFailure::NotOpen && Engine->ClosedByUser()) {
        SetStatusText(QStringLiteral("Error: the port is closed (Port > Open opens it)"));
        return;
    }
    if (what != engine::PortFailure::Vanished) {
        platform::ShowException(error, this);
        return;
    }
    platform::MessageDlg(QString::fromLocal8Bit(error.what()) +
                             QStringLiteral("\n\nChoose a port with Setup > COM, or connect the device again: "
                                            "it is reopened when it returns."),
                         platform::TMsgDlgType::mtWarning, platform::mbOK, this);
    // Only once the box is closed: while it is up, the port's own failure
    // handling is still on the stack beneath it and must not find the
    // port open again when it returns.
    Engine->WatchForReturningPort();
    UpdatePortMenu(); // Port > Close ends the watch
}

void TQuorbelForm::UpdatePortStateLabel()
{
    const bool open = ComPort->Connected();
    const QString settings = serial::LineSettingsText(*ComPort);
    PortStateLabel->setText(open ? settings : settings + QStringLiteral(" (closed)"));
    PortStateLabel->setEnabled(open); // the disabled palette dims it
    if (!open) {
        // Dimmed, but still readable on the status bar (a desktop's
        // disabled grey reads at 1.6:1 there).
        const QPalette bar = StatusBar->palette();
        QPalette pal = PortStateLabel->palette();
        pal.setColor(QPalette::Disabled, QPalette::WindowText,
                     platform::ReadableTint(bar.color(QPalette::Disabled, QPalette::WindowText),
                                            bar.color(QPalette::Disabled, QPalette::Window)));
        PortStateLabel->setPalette(pal);
    }
    QString tip = open ? QStringLiteral("Serial port open") : QStringLiteral("Serial port closed");
    // What the system knows beyond the designed text: the device a stable
    // name leads to now, the adapter's latency, who keys RTS.
    const QString path = serial::DevicePath(ComPort->Port);
    const serial::AdapterInfo adapter = serial::LookUpAdapter(path);
    if (!adapter.KernelName.isEmpty() && QFileInfo(path).fileName() != adapter.KernelName)
        tip += QStringLiteral("\n%1 is now %2").arg(path, adapter.KernelName);
    if (adapter.LatencyMs >= 0)
        tip += QStringLiteral("\nAdapter latency timer: %1 ms").arg(adapter.LatencyMs);
    if (open && ComPort->Rs485InDriver())
        tip += QStringLiteral("\nRTS keyed by the driver (RS-485)");
    PortStateLabel->setToolTip(tip);
}
