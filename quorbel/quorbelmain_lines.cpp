// The main window's Port menu, beside the designed menus: closing and
// opening the port, DTR and RTS, a break, and the input lines in the
// status bar. The engine does each; the window asks and shows.
#include "quorbel/quorbelmain.h"
#include "quorbel/quorbelmain_parts.h"

#include "platform/ui.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>

void TQuorbelForm::CreatePortMenu()
{
    // After the designed menus, so that theirs keep their places.
    Port1 = Named(MainMenu1->addMenu(QStringLiteral("&Port")), "Port1");
    PortOpen1 = Named(Port1->addAction(QStringLiteral("&Open")), "PortOpen1");
    PortOpen1->setShortcut(QKeySequence(Qt::Key_F5));
    PortClose1 = Named(Port1->addAction(QStringLiteral("&Close")), "PortClose1");
    PortClose1->setShortcut(QKeySequence(Qt::Key_F6));
    Port1->addSeparator();
    PortDTR1 = Named(Port1->addAction(QStringLiteral("&DTR")), "PortDTR1");
    PortDTR1->setCheckable(true);
    PortDTR1->setShortcut(QKeySequence(Qt::Key_F7));
    PortRTS1 = Named(Port1->addAction(QStringLiteral("&RTS")), "PortRTS1");
    PortRTS1->setCheckable(true);
    PortRTS1->setShortcut(QKeySequence(Qt::Key_F8));
    PortBreak1 = Named(Port1->addAction(QStringLiteral("Send &break...")), "PortBreak1");
    PortBreak1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    connect(PortOpen1, &QAction::triggered, this, [this] { PortOpen1Click(); });
    connect(PortClose1, &QAction::triggered, this, [this] { PortClose1Click(); });
    connect(PortDTR1, &QAction::triggered, this, [this] { PortDTR1Click(); });
    connect(PortRTS1, &QAction::triggered, this, [this] { PortRTS1Click(); });
    connect(PortBreak1, &QAction::triggered, this, [this] { PortBreak1Click(); });

    // Shown while the port is open, between the figures and the port field.
    LinesLabel = Named(new TStatusField, "LinesLabel");
    LinesLabel->setContentsMargins(6, 0, 6, 0);
    StatusBar->AddField(LinesLabel, 2);
    LinesLabel->hide();
    // The lines yield their room first: beside them the figures and the
    // port field keep what they had before the lines were shown.
    StatusBar->SetYieldOrder({LinesLabel, RepeatStatsLabel, LogStateLabel, PortStateLabel});

    connect(Engine, &engine::Console::PortStateChanged, this, [this] {
        UpdatePortMenu();
        UpdateLinesLabel();
    });
    connect(Engine, &engine::Console::LinesChanged, this, [this] {
        UpdatePortMenu();
        UpdateLinesLabel();
    });
    connect(Engine, &engine::Console::RepeatStateChanged, this, [this] { UpdatePortMenu(); });
    UpdatePortMenu();
}

void TQuorbelForm::UpdatePortMenu()
{
    const bool open = ComPort->Connected();
    PortOpen1->setEnabled(!open);
    // Also while a lost port is watched for: closing it ends the watch.
    PortClose1->setEnabled(open || Engine->WatchingForPort());
    PortDTR1->setEnabled(open);
    PortDTR1->setChecked(open && Engine->DTR());
    // RTS is the keying's while frames are repeated, and the driver's
    // under RS-485 or a hardware handshake.
    PortRTS1->setEnabled(open && !ComPort->RtsDriverOwned() && !Engine->Repeating());
    PortRTS1->setChecked(open && Engine->RTS());
    PortBreak1->setEnabled(open);
}

QString TQuorbelForm::LinesText(const wire::InputLines &lines)
{
    if (!lines.known)
        return QStringLiteral("lines: n/a");
    const auto lamp = [](const char *name, bool on) {
        return QLatin1String(name) + (on ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"));
    };
    return QStringList{lamp("CTS", lines.cts), lamp("DSR", lines.dsr), lamp("CD", lines.cd), lamp("RI", lines.ri)}
        .join(QLatin1Char(' '));
}

void TQuorbelForm::UpdateLinesLabel()
{
    if (!ComPort->Connected()) {
        LinesLabel->hide();
        return;
    }
    const wire::InputLines lines = Engine->Lines();
    LinesLabel->setText(LinesText(lines));
    LinesLabel->setToolTip(lines.known ? QStringLiteral("Input lines: \u25CF high, \u25CB low")
                                       : QStringLiteral("The device has no modem lines (a pseudo-terminal), or its "
                                                        "driver cannot report their changes"));
    LinesLabel->show();
}

void TQuorbelForm::PortClose1Click()
{
    if (!ComPort->Connected() && !Engine->WatchingForPort())
        return;
    Engine->UserClosePort();
    UpdatePortMenu();
    // As after a failed opening: Send waits for a port.
    SetSendEnabled(false);
    PortUnavailable = true;
    SetStatusText(QStringLiteral("Port %1 closed").arg(serial::DevicePath(ComPort->Port)));
}

void TQuorbelForm::PortOpen1Click()
{
    if (ComPort->Connected())
        return;
    try {
        Engine->UserOpenPort();
    } catch (const serial::EComPort &e) {
        // The designed warning of a failed opening.
        platform::MessageDlg(OpenFailureText(e, ComPort->Port), platform::TMsgDlgType::mtWarning, platform::mbOK,
                             this);
        SetSendEnabled(false);
        PortUnavailable = true;
        UpdatePortMenu();
        return;
    }
    if (const QString refusal = ComPort->Rs485Refusal(); !refusal.isEmpty())
        platform::MessageDlg(refusal, platform::TMsgDlgType::mtWarning, platform::mbOK, this);
    SetSendEnabled(true);
    SetStatusText(QStringLiteral("Port %1 open").arg(serial::DevicePath(ComPort->Port)));
}

void TQuorbelForm::PortDTR1Click()
{
    if (const QString why = Engine->SetDTR(PortDTR1->isChecked()); !why.isEmpty())
        SetStatusText(why);
    UpdatePortMenu();
}

void TQuorbelForm::PortRTS1Click()
{
    if (const QString why = Engine->SetRTS(PortRTS1->isChecked()); !why.isEmpty())
        SetStatusText(why);
    UpdatePortMenu();
}

void TQuorbelForm::PortBreak1Click(std::optional<int> length)
{
    if (!ComPort->Connected())
        return;
    if (!length) {
        bool ok = false;
        const int ms = QInputDialog::getInt(this, QStringLiteral("Send break"), QStringLiteral("Length of the break (ms):"),
                                            DefaultBreakMs, 1, wire::IoThread::MaxBreakMs, 50, &ok);
        if (!ok)
            return;
        length = ms;
    }
    if (const QString why = Engine->SendBreak(*length); !why.isEmpty())
        SetStatusText(why);
}
