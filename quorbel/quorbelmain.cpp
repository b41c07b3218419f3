#include "quorbel/quorbelmain.h"
#include "quorbel/quorbelmain_parts.h"

#include "engine/sequence_runner.h"
#include "platform/end_signals.h"
#include "platform/last_file_folder.h"
#include "platform/repeat_clock.h"
#include "platform/ui.h"
#include "quorbel/about.h"
#include "quorbel/definitions/loader.h"
#include "quorbel/repeat_period.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/sequence_window.h"
#include "quorbel/uart_monitor.h"
#include "quorbel/user_guide.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <iostream>

TQuorbelForm *QuorbelForm = nullptr;

namespace {

// Paths are bytes of the local encoding, as on the designed platform (its
// ANSI code page); on Linux that is UTF-8.
std::string PathBytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString PathText(const std::string &bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// The folder whose quorbel.ini a load rewrites: beside the program, or the
// user's config folder when the program's folder cannot be written.
std::string IniFolder(const QString &programDir)
{
    const QString folder = platform::LastFileFolder(programDir, QString::fromLatin1(definitions::IniFileName));
    if (folder != programDir)
        platform::PrepareLastFileFolder(folder);
    return PathBytes(folder);
}

// Texts of a definition file keep its bytes; only what is shown is converted.
QString FileText(const std::string &bytes, codepage::TextEncoding encoding)
{
    return QString::fromStdString(codepage::ShownText(bytes, encoding));
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

TQuorbelForm::TQuorbelForm(QWidget *parent, const QString &programDir, const TPortOverride &port)
    : QMainWindow(parent), Engine(new engine::Console(this)),
      RunnerOwner(std::make_unique<engine::SequenceRunner>(*Engine)), Runner(RunnerOwner.get()),
      ComPort(&Engine->Port()),
      UARTTimeout(Engine->UARTTimeout), TimeForDataTimer(Engine->TimeForDataTimer),
      DefinitionsLoaded(Engine->DefinitionsLoaded), TxFrame(Engine->TxFrame), RepeatTimerId(Engine->RepeatTimerId),
      CommandLinePort(port)
{
    // 1. The window and its controls with their designed properties.
    CreateControls();
    CreateMenu();
    CreateWorkspaceItems();
    CreatePortMenu();
    CreateFieldEditor();
    // Tab goes from the parameters to "Send frame": the table, further on,
    // keeps Tab for its cells.
    setTabOrder(CMDParametersEdit, SendFrameBitBtn);
    setTabOrder(SendFrameBitBtn, AutoCRCCheckBox);

    // 2. Empty lists, cleared counters and flags.
    ProgramDir.clear();
    CommandList.clear();
    OperationcodeList.clear();
    FrameCount = 0;
    DefinitionsLoaded = false;

    // 3. The stream, empty; the port is not open yet.
    ResetStreamBuffer(false);
    // 4. The table: header row, one empty row, start-up widths.
    SetUpReceivedFramesTable();
    UseDesktopFontInTable(RXFrameStringGrid);

    // 5. The executable's folder, whatever the working directory.
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : QFileInfo(programDir).absoluteFilePath();
    ProgramDir = QDir::cleanPath(dir);

    // 6. Address and length of the outgoing frame.
    TxFrame[protocol::AddressOffset] = definitions::ParseHexCode(CMDTAdrEdit->text().toStdString());
    TxFrame[protocol::LengthOffset] = protocol::MinCommandLength;

    // 7. The code page of single-byte texts, then the definition file
    //    loaded last time.
    LoadTextCodePage();
    const QString iniName = QString::fromLatin1(definitions::IniFileName);
    if (const auto last = definitions::ReadLastFile(PathBytes(platform::LastFileReadFolder(ProgramDir, iniName))))
        LoadDefinitionFile(*last);
    else
        SetStatusText(QString::fromLatin1(definitions::NoIniStatusText));

    // 8. Serial settings; a failure leaves the constructor.
    LoadSerialSettings();
    UpdatePortStateLabel();

    // 9. The port; a failure only warns.
    OpenComPort();
    // The recent files of step 7 once the settings exist.
    StoreRecentFiles();

    // 10. Start-up is complete; the caller shows the window. The transmit
    //     and receive work connect their handlers here.
    ConnectTransmitHandlers();
    ConnectReceiveHandlers();
}

TQuorbelForm::~TQuorbelForm()
{
    // No repeat tick may reach a window that is gone.
    Engine->StopRepeatClock();
    // The controls go in the base class's destructor, when this class is
    // gone already: their last signals (an edit emptied, the port closed)
    // must not reach its handlers.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // The program-wide names must not outlive the windows they name.
    if (AboutForm && AboutForm->parent() == this)
        AboutForm = nullptr;
    if (SendDelayForm && SendDelayForm->parent() == this)
        SendDelayForm = nullptr;
    if (UARTMonitorForm && UARTMonitorForm->parent() == this)
        UARTMonitorForm = nullptr;
    if (SequenceForm && SequenceForm->parent() == this)
        SequenceForm = nullptr;
    if (QuorbelForm == this)
        QuorbelForm = nullptr;
}

// ---------------------------------------------------------------------------
// Status line

void TQuorbelForm::SetStatusText(const QString &text)
{
    if (text.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(text);
}

QString TQuorbelForm::StatusText() const
{
    return StatusBar->currentMessage();
}

bool TQuorbelForm::event(QEvent *event)
{
    // Menu items would otherwise wipe the status line with their (empty)
    // status tips as the mouse passes over them.
    if (event->type() == QEvent::StatusTip)
        return true;
    if (event->type() == QEvent::ApplicationFontChange) {
        UseDesktopFontInTable(RXFrameStringGrid);
        WidenNumberColumns();
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------
// Definitions

void TQuorbelForm::Open1Click()
{
    // Made for each opening and gone after it: a dialog kept hidden goes on
    // watching its folder, and a busy one (a build's, /tmp) then cost more
    // than the serial line.
    auto *dialog = Named(new QFileDialog(this, QStringLiteral("Open file")), "OpenFileDialog");
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("FRM (*.frm)"));
    dialog->setSizeGripEnabled(true);
    if (!OpenFileFolder.isEmpty())
        dialog->setDirectory(OpenFileFolder);
    OpenFileDialog = dialog;
    const bool accepted = dialog->exec() == QDialog::Accepted;
    OpenFileFolder = dialog->directory().absolutePath();
    const QStringList chosen = dialog->selectedFiles();
    OpenFileDialog = nullptr;
    delete dialog;
    if (accepted && !chosen.isEmpty())
        LoadDefinitionFile(chosen.first());
}

void TQuorbelForm::RunSequence1Click()
{
    if (Runner->Running()) {
        // One run at a time: the window shows the one under way.
        BringUpSequenceForm();
        return;
    }
    platform::FileDialogRequest request;
    request.caption = QStringLiteral("Run sequence");
    request.filters = {QStringLiteral("Sequence (*.yaml *.yml)"), QStringLiteral("All files (*)")};
    request.folder = SequenceFolder;
    const QString path = platform::AskFileName(request, this);
    if (path.isEmpty())
        return;
    SequenceFolder = QFileInfo(path).absolutePath();
    RunSequenceFile(path);
}

void TQuorbelForm::MakeSequenceForm()
{
    if (SequenceForm)
        return;
    SequenceForm = new TSequenceForm(*Runner, this);
    SequenceForm->setAttribute(Qt::WA_QuitOnClose, false);
    SequenceForm->PlaceOver(this);
    connect(SequenceForm, &TSequenceForm::RunStarted, this, &TQuorbelForm::ShowSequenceRunning);
}

void TQuorbelForm::BringUpSequenceForm()
{
    MakeSequenceForm();
    SequenceForm->setWindowState(SequenceForm->windowState() & ~Qt::WindowMinimized);
    SequenceForm->show();
    SequenceForm->raise();
    SequenceForm->activateWindow();
}

bool TQuorbelForm::RunSequenceFile(const QString &path)
{
    if (Runner->Running())
        return false;
    MakeSequenceForm();
    // A bad file leaves the window as it was (and hidden if it was).
    if (!SequenceForm->OpenSequence(path))
        return false;
    BringUpSequenceForm();
    SequenceForm->RunBitBtnClick();
    return true;
}

void TQuorbelForm::SetSendEnabled(bool on)
{
    SendWanted = on;
    SendFrameBitBtn->setEnabled(on && !Runner->Running());
}

void TQuorbelForm::ShowSequenceRunning()
{
    SendFrameBitBtn->setEnabled(SendWanted && !Runner->Running());
}

void TQuorbelForm::LoadDefinitionFile(const QString &path)
{
    definitions::LoadResult result = definitions::LoadDefinitionFile(PathBytes(path), IniFolder(ProgramDir), std::cerr);
    ApplyDefinitionLoad(result, path);
}

void TQuorbelForm::LoadDefinitionFile(const std::string &path)
{
    definitions::LoadResult result = definitions::LoadDefinitionFile(path, IniFolder(ProgramDir), std::cerr);
    ApplyDefinitionLoad(result, PathText(path));
}

void TQuorbelForm::ApplyDefinitionLoad(definitions::LoadResult &r, const QString &caption)
{
    using definitions::ControlChange;
    if (r.Outcome == definitions::LoadOutcome::NotOpened)
        return;
    // Also a file with a fault: it is opened again once mended.
    RememberRecentFile(caption);

    if (r.ReplaceLists) {
        CommandList = std::move(r.Commands);
        OperationcodeList = std::move(r.Operationcodes);
        // One file's texts are all shown the same way.
        DefinitionTexts = {r.Utf8, TextCodePage};
        RXFrames->SetNameEncoding(DefinitionTexts);
        UpdateOperationCodeNames();
        UseLoadedFields(r.Fields);
        DefinitionFilePath = caption;
        FieldsLoaded(r.Fields);
    }
    bool widthChanged = false;
    if (r.ReplaceLists) {
        const protocol::Checksum chosen = r.Checksum.value_or(protocol::kDefaultChecksum);
        widthChanged = chosen.width != FileEnvelope.checksum.width;
        FileEnvelope = protocol::MakeEnvelope(chosen);
        // A sequence running meanwhile keeps cutting with its own.
        Runner->UseChecksum(chosen);
    }
    if (r.RefillCommandBox) {
        const QSignalBlocker quiet(CMDComboBox);
        CMDComboBox->clear();
        CMDComboBox->clearEditText();
        for (const std::string &item : r.CommandBoxItems)
            CMDComboBox->addItem(FileText(item, DefinitionTexts));
        CMDComboBox->setCurrentIndex(-1);
    }
    if (r.CommandControls != ControlChange::Keep) {
        const bool on = r.CommandControls == ControlChange::Enable;
        for (QWidget *w : {static_cast<QWidget *>(CMDComboBox), static_cast<QWidget *>(CMDTAdrEdit),
                           static_cast<QWidget *>(CMDLengthEdit), static_cast<QWidget *>(CMDParametersEdit),
                           static_cast<QWidget *>(CMDCRC_H_Edit), static_cast<QWidget *>(CMDCRC_L_Edit),
                           static_cast<QWidget *>(AutoCRCCheckBox)})
            w->setEnabled(on);
        SetSendEnabled(on);
        // Send waits for a port that opens, whatever the file.
        if (on && PortUnavailable)
            SetSendEnabled(false);
    }
    if (r.HexCheckBox != ControlChange::Keep)
        HexCheckBox->setEnabled(r.HexCheckBox == ControlChange::Enable);
    if (r.ReplaceLists)
        ShowCrcBoxes();
    if (r.SetDefinitionsLoaded)
        DefinitionsLoaded = true;
    // The checksum's width sets the length byte: the parameters are placed
    // again in the file's envelope (and the frame sealed below).
    if (widthChanged && r.SelectFirstCommand)
        CMDParametersEditChange();
    if (r.SelectFirstCommand) {
        {
            const QSignalBlocker quiet(CMDComboBox);
            CMDComboBox->setCurrentIndex(0);
        }
        SelectCommand(0);
    }
    if (r.StatusText)
        SetStatusText(QString::fromLatin1(r.StatusText->c_str()));
    if (r.Caption)
        setWindowTitle(caption);
}

// ---------------------------------------------------------------------------
// Other windows and the end

namespace {

// Shows a modeless window (again) on top; the monitor leaves the focus where
// it was.
void BringUp(QWidget *form, bool activate)
{
    if (!form)
        return;
    form->show();
    form->raise();
    if (activate)
        form->activateWindow();
}

} // namespace

void TQuorbelForm::About1Click()
{
    if (!AboutForm)
        AboutForm = new TAboutForm(this);
    BringUp(AboutForm, true);
}

void TQuorbelForm::SetRepeatDelayClick()
{
    BringUp(SendDelayForm, true);
}

void TQuorbelForm::UARTmonitorClick()
{
    BringUp(UARTMonitorForm, false);
}

QStringList TQuorbelForm::UserGuidePlaces()
{
    // Installed: <prefix>/share/doc/quorbel beside <prefix>/bin; run from a
    // build: the source tree's.
    return {QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                                .absoluteFilePath(QStringLiteral("../share/doc/quorbel/user-guide.md"))),
            QStringLiteral(QUORBEL_SOURCE_DIR "/docs/user-guide.md")};
}

QString TQuorbelForm::UserGuidePath()
{
    for (const QString &place : UserGuidePlaces())
        if (QFileInfo(place).isFile())
            return place;
    return {};
}

void TQuorbelForm::UserGuideClick()
{
    ShowUserGuide(UserGuidePath());
}

void TQuorbelForm::ShowUserGuide(const QString &path)
{
    // Shown again as it was left: the same window, place and scroll.
    if (UserGuideForm) {
        UserGuideForm->setWindowState(UserGuideForm->windowState() & ~Qt::WindowMinimized);
        BringUp(UserGuideForm, true);
        return;
    }
    if (path.isEmpty()) {
        QStringList places;
        for (const QString &place : UserGuidePlaces())
            places << QDir::toNativeSeparators(place);
        platform::MessageDlg(QStringLiteral("The user guide is not installed: neither %1 nor %2 was found.")
                                 .arg(places.value(0), places.value(1)),
                             platform::TMsgDlgType::mtInformation, platform::mbOK, this);
        return;
    }
    if (const QString problem = TUserGuideForm::ReadProblem(path); !problem.isEmpty()) {
        platform::MessageDlg(problem, platform::TMsgDlgType::mtInformation, platform::mbOK, this);
        return;
    }
    UserGuideForm = new TUserGuideForm(this);
    UserGuideForm->setAttribute(Qt::WA_QuitOnClose, false);
    UserGuideForm->Load(path);
    UserGuideForm->PlaceOver(this);
    BringUp(UserGuideForm, true);
}

void TQuorbelForm::Exit1Click()
{
    StopRepeatClock();
    close();
}

void TQuorbelForm::closeEvent(QCloseEvent *event)
{
    // FormClose: the clock's ticks must never reach a window on its way
    // out, and whatever ends the console, every frame that went out is in
    // the log with its answer.
    Runner->Stop();
    Engine->EndLineWork(); // stops the repeat clock first
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Program entry

bool CreateQuorbelForms(const QString &programDir, const TPortOverride &port)
{
    try {
        QuorbelForm = new TQuorbelForm(nullptr, programDir, port);
    } catch (const std::exception &e) {
        QuorbelForm = nullptr;
        platform::MessageDlg(QString::fromLocal8Bit(e.what()), platform::TMsgDlgType::mtError, platform::mbOK, nullptr,
                             QStringLiteral("Quorbel"));
        return false;
    }
    AboutForm = new TAboutForm(QuorbelForm);
    SendDelayForm = new TSendDelayForm(QuorbelForm);
    QObject::connect(SendDelayForm, &TSendDelayForm::PeriodAccepted, QuorbelForm,
                     [form = QuorbelForm] { form->RearmRepeatTimer(); });
    UARTMonitorForm = new TUARTMonitorForm(QuorbelForm);
    // Only the main window's closing ends the program.
    for (QWidget *w : {static_cast<QWidget *>(AboutForm), static_cast<QWidget *>(SendDelayForm),
                       static_cast<QWidget *>(UARTMonitorForm)})
        w->setAttribute(Qt::WA_QuitOnClose, false);
    return true;
}

void DestroyQuorbelForms()
{
    delete QuorbelForm; // its windows and the port go with it
    QuorbelForm = nullptr;
    AboutForm = nullptr;
    SendDelayForm = nullptr;
    UARTMonitorForm = nullptr;
}

void EndQuorbelOnSignals()
{
    platform::HandleEndSignals(QCoreApplication::instance(), [](int signal) {
        if (QuorbelForm)
            QuorbelForm->Exit1Click();
        QCoreApplication::exit(128 + signal);
    });
}
