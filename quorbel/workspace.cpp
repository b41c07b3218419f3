// Beside the designed menus: File > "Recent files" (the definition files
// opened last), File > "Open workspace..." and "Save workspace as..." (a
// bench setup kept in one file), and the table popup's "UART monitor".
#include "quorbel/quorbelmain.h"
#include "quorbel/quorbelmain_parts.h"

#include "engine/sequence_runner.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/recent_files.h"
#include "quorbel/repeat_period.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/transmit/send_logic.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <iostream>

namespace {

const QStringList kWorkspaceFilters = {QStringLiteral("Workspace (*.qws)"), QStringLiteral("All files (*)")};

} // namespace

void TQuorbelForm::CreateWorkspaceItems()
{
    // "Recent files" right behind "Open"; the designed items keep their order.
    RecentFiles1 = Named(new QMenu(QStringLiteral("Recent &files"), File1), "RecentFiles1");
    const QList<QAction *> items = File1->actions();
    const qsizetype open = items.indexOf(Open1);
    QAction *behindOpen = open >= 0 && open + 1 < items.size() ? items[open + 1] : nullptr;
    File1->insertMenu(behindOpen, RecentFiles1);
    connect(RecentFiles1, &QMenu::aboutToShow, this, [this] { UpdateRecentFilesMenu(); });

    // The workspace items in a group of their own before "Exit".
    File1->insertSeparator(Exit1);
    OpenWorkspace1 = Named(new QAction(QStringLiteral("Open &workspace..."), File1), "OpenWorkspace1");
    SaveWorkspace1 = Named(new QAction(QStringLiteral("Save workspace &as..."), File1), "SaveWorkspace1");
    File1->insertAction(Exit1, OpenWorkspace1);
    File1->insertAction(Exit1, SaveWorkspace1);
    File1->insertSeparator(Exit1);
    connect(OpenWorkspace1, &QAction::triggered, this, [this] { OpenWorkspace1Click(); });
    connect(SaveWorkspace1, &QAction::triggered, this, [this] { SaveWorkspace1Click(); });

    // The monitor, whose designed menu stays hidden, within reach from the
    // table: behind everything the popup has, in a group of its own.
    RXFramesPopupMenu->addSeparator();
    RXFramesUARTmonitor = Named(RXFramesPopupMenu->addAction(QStringLiteral("UART monitor")), "RXFramesUARTmonitor");
    connect(RXFramesUARTmonitor, &QAction::triggered, this, [this] { UARTmonitorClick(); });

    UpdateRecentFilesMenu();
}

// ---------------------------------------------------------------------------
// Recent files

void TQuorbelForm::RememberRecentFile(const QString &path)
{
    if (path.isEmpty())
        return;
    if (!RecentFilesRead) {
        RecentFileList = recent::LoadRecentFiles(QString::fromLatin1(SettingsKey));
        RecentFilesRead = true;
    }
    RecentFileList = recent::WithFileAdded(RecentFileList, path);
    StoreRecentFiles();
    UpdateRecentFilesMenu();
}

void TQuorbelForm::StoreRecentFiles()
{
    const QString key = QString::fromLatin1(SettingsKey);
    // Never the first to write the settings: their absence is what makes
    // the first run ask for the port. The list waits in memory until then.
    if (!RecentFilesRead || !platform::SettingsKeyExists(key))
        return;
    try {
        recent::StoreRecentFiles(key, RecentFileList);
    } catch (const std::exception &e) {
        // Not worth a box at every load: the list works for this run.
        std::cerr << "Recent files not stored: " << e.what() << std::endl;
    }
}

void TQuorbelForm::UpdateRecentFilesMenu()
{
    if (!RecentFilesRead) {
        RecentFileList = recent::LoadRecentFiles(QString::fromLatin1(SettingsKey));
        RecentFilesRead = true;
    }
    RecentFiles1->clear();
    for (int i = 0; i < RecentFileList.size(); ++i) {
        const QString path = RecentFileList[i];
        const bool missing = !QFileInfo(path).isFile();
        QAction *item = RecentFiles1->addAction(recent::MenuText(i, path, missing));
        item->setData(path);
        item->setEnabled(!missing);
        connect(item, &QAction::triggered, this, [this, path] { RecentFileClick(path); });
    }
    RecentFiles1->menuAction()->setEnabled(!RecentFileList.isEmpty());
}

void TQuorbelForm::RecentFileClick(const QString &path)
{
    LoadDefinitionFile(path);
}

// ---------------------------------------------------------------------------
// Workspaces

platform::Workspace TQuorbelForm::CurrentWorkspace() const
{
    platform::Workspace w;
    if (!DefinitionFilePath.isEmpty())
        w.DefinitionFile = QFileInfo(DefinitionFilePath).absoluteFilePath();
    w.Port = ComPort->Port;
    w.BaudRate = ComPort->BitsPerSecond();
    w.DataBits = ComPort->DataBits;
    w.StopBits = ComPort->StopBits;
    w.Parity = ComPort->Parity;
    w.FlowControl = serial::FlowControlText(ComPort->FlowControl);
    w.RepeatPeriod = RepeatPeriod;
    w.DeleteAutomatically = DelBeforeSendCheckBox->isChecked();
    w.Ascii = HexCheckBox->isChecked();
    w.AutoRepeat = AutoRepeatCheckBox->isChecked();
    w.ShowTimeColumns = RXFrames->TimeColumnsShown();
    w.ShowValuesColumn = RXFrames->ValuesColumnShown();
    w.LogFile = CaptureLogging() ? QFileInfo(Engine->CaptureLogPath()).absoluteFilePath() : QString();
    w.Geometry = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    return w;
}

void TQuorbelForm::SaveWorkspace1Click()
{
    platform::FileDialogRequest request;
    request.caption = QStringLiteral("Save workspace as");
    request.filters = kWorkspaceFilters;
    request.folder = WorkspaceFolder;
    request.save = true;
    request.defaultSuffix = QStringLiteral("qws");
    const QString path = platform::AskFileName(request, this);
    if (path.isEmpty())
        return;
    WorkspaceFolder = QFileInfo(path).absolutePath();
    SaveWorkspace(path);
}

bool TQuorbelForm::SaveWorkspace(const QString &path)
{
    if (const QString why = platform::WriteWorkspaceFile(CurrentWorkspace(), path); !why.isEmpty())
        return SaveFailed(QStringLiteral("workspace"), path, why, false);
    SetStatusText(QStringLiteral("Workspace saved to %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TQuorbelForm::OpenWorkspace1Click()
{
    platform::FileDialogRequest request;
    request.caption = QStringLiteral("Open workspace");
    request.filters = kWorkspaceFilters;
    request.folder = WorkspaceFolder;
    const QString path = platform::AskFileName(request, this);
    if (path.isEmpty())
        return;
    WorkspaceFolder = QFileInfo(path).absolutePath();
    OpenWorkspace(path);
}

bool TQuorbelForm::OpenWorkspace(const QString &path)
{
    if (Runner->Running()) {
        platform::MessageDlg(QStringLiteral("A sequence is running: stop it before opening a workspace."),
                             platform::TMsgDlgType::mtInformation, platform::mbOK, this);
        return false;
    }
    // All of the file is read and checked first: a bad one changes nothing.
    const platform::WorkspaceReading reading =
        platform::ReadWorkspaceFile(path, [](int ms) { return transmit::PeriodAcceptable(ms); });
    if (!reading.workspace) {
        platform::MessageDlg(QStringLiteral("The workspace cannot be opened:\n%1\n\nNothing was changed.")
                                 .arg(reading.error),
                             platform::TMsgDlgType::mtError, platform::mbOK, this);
        return false;
    }
    ApplyWorkspace(*reading.workspace, true);
    SetStatusText(QStringLiteral("Workspace %1 opened").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TQuorbelForm::ApplyWorkspace(const platform::Workspace &w, bool reopenPort)
{
    // As File > Open loads it.
    if (w.DefinitionFile)
        LoadDefinitionFile(*w.DefinitionFile);

    // The check boxes through their own handlers (the engine follows them).
    // Auto repeat is restored as it was kept: it only chooses what the next
    // press of "Send frame" does, and sends nothing by itself.
    if (w.DeleteAutomatically)
        DelBeforeSendCheckBox->setChecked(*w.DeleteAutomatically);
    if (w.Ascii)
        HexCheckBox->setChecked(*w.Ascii);
    if (w.AutoRepeat)
        AutoRepeatCheckBox->setChecked(*w.AutoRepeat);
    if (w.RepeatPeriod) {
        RepeatPeriod = *w.RepeatPeriod;
        if (AutoRepeatRunning())
            RearmRepeatTimer(); // a running repetition takes it at once
    }
    // For this run: the user's own choice in [View] stays as it is stored.
    if (w.ShowTimeColumns)
        SetTimeColumnsShown(*w.ShowTimeColumns, false);
    if (w.ShowValuesColumn)
        SetValuesColumnShown(*w.ShowValuesColumn, false);

    const bool lineGiven = w.Port || w.BaudRate || w.DataBits || w.StopBits || w.Parity || w.FlowControl;
    if (reopenPort && lineGiven) {
        // As Setup > COM reopens it, with the workspace's choice in place of
        // the dialog's; the stored settings are not written. Opening a
        // workspace is the user's own choice of port: it opens one closed.
        ReopenPortAfter(
            [&] {
                if (w.Port)
                    ComPort->Port = *w.Port;
                if (w.BaudRate)
                    serial::SetBaudRate(*ComPort, *w.BaudRate);
                if (w.DataBits)
                    ComPort->DataBits = *w.DataBits;
                if (w.StopBits)
                    ComPort->StopBits = *w.StopBits;
                if (w.Parity)
                    ComPort->Parity = *w.Parity;
                if (w.FlowControl)
                    serial::ApplyFlowControlText(ComPort->FlowControl, *w.FlowControl);
            },
            false);
    }

    // The log goes on in the workspace's file, appended to without a
    // question; the status bar shows it.
    if (w.LogFile) {
        const bool same = CaptureLogging() && QFileInfo(Engine->CaptureLogPath()).absoluteFilePath() == *w.LogFile;
        if (!same) {
            if (CaptureLogging())
                StopCaptureLog();
            if (!w.LogFile->isEmpty())
                StartCaptureLog(*w.LogFile);
        }
    }

    if (w.Geometry) {
        QRect place = *w.Geometry;
        // A place on a screen that is gone: the same size on this one.
        bool seen = false;
        for (const QScreen *screen : QGuiApplication::screens())
            seen = seen || screen->availableGeometry().intersects(place);
        if (!seen)
            if (const QScreen *screen = QGuiApplication::primaryScreen())
                place.moveCenter(screen->availableGeometry().center());
        if (isMaximized() || isFullScreen())
            showNormal();
        PlacedOnShow = true; // the first showing keeps it
        setGeometry(place);
    }
}

// ---------------------------------------------------------------------------
// Start from the command line

TPortOverride TQuorbelStart::Port() const
{
    TPortOverride port;
    if (Workspace) {
        // The workspace's line from the start, so that the stored port is
        // not opened first.
        port.Port = Workspace->Port.value_or(QString());
        port.BaudRate = Workspace->BaudRate.value_or(0);
        port.DataBits = Workspace->DataBits;
        port.StopBits = Workspace->StopBits;
        port.Parity = Workspace->Parity;
        port.FlowControl = Workspace->FlowControl;
    }
    if (!PortPath.isEmpty())
        port.Port = PortPath;
    if (BaudRate > 0)
        port.BaudRate = BaudRate;
    return port;
}

bool StartQuorbelForms(const TQuorbelStart &start)
{
    if (!CreateQuorbelForms(start.ProgramDir, start.Port()))
        return false;
    if (start.Workspace) {
        // A file or log named on the line goes over the workspace's.
        platform::Workspace workspace = *start.Workspace;
        if (!start.DefinitionFile.isEmpty())
            workspace.DefinitionFile.reset();
        if (!start.LogFile.isEmpty())
            workspace.LogFile.reset();
        QuorbelForm->ApplyWorkspace(workspace, false);
    }
    if (!start.DefinitionFile.isEmpty())
        QuorbelForm->LoadDefinitionFile(start.DefinitionFile);
    if (!start.LogFile.isEmpty())
        QuorbelForm->StartCaptureLog(start.LogFile);
    QuorbelForm->show();
    if (start.Monitor)
        QuorbelForm->UARTmonitorClick();
    return true;
}
