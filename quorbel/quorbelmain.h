#pragma once
// The console's main window: the face of the console's engine. It owns the
// engine (engine/console.h), which does the work on the line: the port, the
// receive stream, the rows, the log, the repetition. The window builds the
// controls, turns their events into the engine's commands and shows what
// the engine reports. It keeps the definition lists and the frame editor.
//
// The class is split over several files so that each part has its own:
// quorbelmain.cpp (shell: controls, start-up, menus, serial setup,
// definition loading), quorbelmain_transmit.cpp (frame editor, the Send
// button, auto-repeat), quorbelmain_fields.cpp (the field editor) and
// quorbelmain_receive.cpp (the answer table, the log's and export's
// dialogs). Members and handlers are grouped below in
// the same way.

#include "engine/console.h"
#include "quorbel/definitions/definitions.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_times.h"
#include "quorbel/receive/stream_assembler.h"
#include "quorbel/sequence/writer.h"
#include "quorbel/codepage/codepage.h"
#include "quorbel/transmit/repeat_stats.h"
#include "link/event.h"
#include "platform/comport.h"
#include "platform/record_files.h"
#include "platform/workspace_file.h"
#include "quorbel/rxframes_view.h"
#include "quorbel/status_line.h"

#include <QMainWindow>

#include <functional>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QFontMetrics;
class QLabel;
class QToolButton;
class QLineEdit;
class QMenu;
class QMenuBar;
class QTableView;
class QTimer;
class RXFramesModel;
class FindBar;
class TFieldEditor;

namespace definitions {
struct LoadResult;
}
namespace engine {
class SequenceRunner;
}
namespace platform {
class ComPort;
class TComLed;
} // namespace platform

// A push button that draws its caption above its picture, as the console's
// "Send frame" button is designed. Caption and picture are the ordinary
// text() and icon(); the default-button frame is drawn by the style.
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TBitBtn(const QString &caption, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A port named on the command line: used for this run in place of the
// stored one; start-up stores nothing of it.
struct TPortOverride {
    QString Port;     // empty: the stored port
    int BaudRate = 0; // bit/s; 0: the stored rate
    // The rest of a workspace's line settings (--workspace); none: stored.
    std::optional<serial::TDataBits> DataBits{};
    std::optional<serial::TStopBits> StopBits{};
    std::optional<serial::TParityBits> Parity{};
    std::optional<QString> FlowControl{}; // a FlowControlText
};

class TQuorbelForm : public QMainWindow {
    Q_OBJECT
public:
    // Runs the whole start-up sequence. programDir empty: the executable's
    // folder. Throws (serial::EComPort) when the stored serial settings
    // cannot be loaded or the first-run settings cannot be stored; the
    // program then ends without its main window.
    explicit TQuorbelForm(QWidget *parent = nullptr, const QString &programDir = {},
                          const TPortOverride &port = {});
    ~TQuorbelForm() override;

    // The per-user settings key of the serial port.
    static constexpr const char *SettingsKey = engine::Console::SettingsKey;
    // Appended to the port layer's text when the port fails to open.
    static constexpr const char *BusyPortHint = "\n\nProbably COM is busy. Select next one.";

    // The one owner of the console's work; a child of the window.
    engine::Console *const Engine;

private:
    // The runner works on the engine, so it goes first: members go before
    // the window's children (the engine among them), also when start-up
    // throws.
    std::unique_ptr<engine::SequenceRunner> RunnerOwner;

public:
    // Runs test sequences on Engine (File > "Run sequence..."). The
    // Sequence window asks it and shows what it reports.
    engine::SequenceRunner *const Runner;

    // ===================================================================
    // Shell (quorbelmain.cpp)
    // ===================================================================

    // The one-line status: replaces the whole text; empty clears it.
    void SetStatusText(const QString &text);
    QString StatusText() const;

    // Reads a definition file into CommandList/OperationcodeList and the
    // controls; path as given (the caption and quorbel.ini take it as is).
    void LoadDefinitionFile(const QString &path);
    // The same for a path in the file-name encoding's bytes (quorbel.ini).
    void LoadDefinitionFile(const std::string &path);

    // Shows command `index` (taken modulo 256) in the labels, puts its code
    // into TxFrame[2] and runs UpdateTxCrc; the parameters stay. Refused
    // with "Error: can't open config file" until DefinitionsLoaded.
    // Defined with the frame editor in quorbelmain_transmit.cpp.
    void SelectCommand(int index);

    // Opens ComPort; on failure the warning box (with BusyPortHint appended
    // where the port may be busy), then SendFrameBitBtn disabled. True when
    // open.
    bool OpenComPort();
    // Closes the port, runs change (new settings), reopens it and lets a
    // repetition go on with it or end: Setup > COM and an opened workspace.
    // A port the user closed stays closed when keepUserClose says so; a
    // failure in change leaves it closed.
    void ReopenPortAfter(const std::function<void()> &change, bool keepUserClose);
    // The warning text of a failed opening; with the port's path, a busy
    // ttyACM port that has just appeared names ModemManager.
    static QString OpenFailureText(const serial::EComPort &e, const QString &portPath = {});

    // Stops the repeat clock when RepeatTimerId is not 0 (the id is kept).
    void StopRepeatClock() { Engine->StopRepeatClock(); }

    // Menu commands.
    void Open1Click();          // File > Open
    // File > "Run sequence...": asks for a sequence file, shows it in the
    // Sequence window and runs it.
    void RunSequence1Click();
    // The Sequence window (made at its first use) showing the file at path,
    // and the run of it started. False when the file could not be read
    // (its error box shown) or a run is under way.
    bool RunSequenceFile(const QString &path);
    void Exit1Click();          // File > Exit
    void UserGuideClick();      // Help > User guide
    // The repeat figures' text as it fits in width: its " | " groups whole,
    // from the first, with an ellipsis when some are left out.
    static QString FitWholeFigures(const QString &text, const QFontMetrics &metrics, int width);
    // 1 at a desktop font up to the usual 10 pt; the font's size over that
    // beyond it. Designed pixel sizes are multiplied by it.
    static double UiScale();
    // Where the user guide is looked for: installed, then the source tree's.
    static QStringList UserGuidePlaces();
    // The first of them that is a file; empty when none.
    static QString UserGuidePath();
    // The guide at path in the console's own help window (one, reused);
    // a clear message when it is missing or unreadable.
    void ShowUserGuide(const QString &path);
    void Help1Click();          // Setup > COM
    void SetRepeatDelayClick(); // Setup > Set repeat period
    void UARTmonitorClick();    // Tool > UART monitor (menu hidden)
    void About1Click();         // Help > About

    // --- Recent files and workspaces (workspace.cpp) ----------------------
    // The recent definition files, newest first, as the menu lists them.
    QStringList RecentFiles() const { return RecentFileList; }
    // Fills "Recent files" anew (missing files shown so, disabled); also
    // each time the menu opens.
    void UpdateRecentFilesMenu();
    // Choosing an entry: loads it as File > Open does.
    void RecentFileClick(const QString &path);
    void SaveWorkspace1Click(); // asks for the file, then SaveWorkspace
    void OpenWorkspace1Click(); // asks for the file, then OpenWorkspace
    // The setup as it stands, as a workspace.
    platform::Workspace CurrentWorkspace() const;
    // Writes CurrentWorkspace to path atomically; false after one box.
    bool SaveWorkspace(const QString &path);
    // Reads the file whole, then applies it; a bad file: one box naming
    // file and line, and nothing applied. False then.
    bool OpenWorkspace(const QString &path);
    // Applies a workspace read already: through the window's handlers, the
    // port reopened through the engine with its settings when reopenPort
    // (else they were given at start-up), with the line's override on top.
    void ApplyWorkspace(const platform::Workspace &workspace, bool reopenPort);

    // A port lost to a failure is watched for: when the same name opens
    // again (an adapter plugged back, a link recreated) it is reopened
    // with the current settings. Setup > COM and a successful opening end
    // the watch.
    bool WatchingForPort() const { return Engine->WatchingForPort(); }

    // --- Controls, top to bottom -------------------------------------
    QFrame *Panel1;                 // separator along the top
    QLabel *Image1;                 // banner, 409 x 41
    QGroupBox *GroupBox14;          // "UART"
    platform::TComLed *ComLed1;     // TX lamp
    QLabel *Label1;                 // "TX"
    platform::TComLed *RxComLed;    // RX lamp
    QLabel *Label2;                 // "RX"
    QPushButton *SendFrameBitBtn;   // "Send frame" (a TBitBtn)

    QGroupBox *GroupBox2;           // "TX frame"
    QLabel *opisRozkazuLabel;       // command comment
    QGroupBox *GroupBox3;           // "TAddr"
    QLineEdit *CMDTAdrEdit;
    QGroupBox *GroupBox4;           // "Length"
    QLineEdit *CMDLengthEdit;
    QGroupBox *GroupBox13;          // "Command"
    QComboBox *CMDComboBox;         // editable
    QGroupBox *GroupBox5;           // "Parameters"
    QLabel *opisParametrowLabel;    // parameter description
    QLineEdit *CMDParametersEdit;
    QGroupBox *GroupBox6;           // "CRC"
    QCheckBox *AutoCRCCheckBox;     // "Auto"
    QLineEdit *CMDCRC_H_Edit;
    QLineEdit *CMDCRC_L_Edit;
    QCheckBox *AutoRepeatCheckBox;  // "Auto repeat"

    QGroupBox *GroupBox1;           // "RX frame"
    QCheckBox *HexCheckBox;         // "ASCII"
    QCheckBox *DelBeforeSendCheckBox; // "Delete automatically"
    // The receive work gives it its model; until then a placeholder model
    // with the header row and one empty row stands in.
    RXFramesView *RXFrameStringGrid;
    QMenu *RXFramesPopupMenu;       // pop-up of the table
    QAction *RXFramesDeleteall;     // "Delete all"
    // Added behind the designed item:
    QAction *RXFramesCopy;          // "Copy" (Ctrl+C)
    QAction *RXFramesSaveCsv;       // "Save rows as CSV..."
    QAction *RXFramesShowTimes;     // "Show time columns", a check item
    QAction *RXFramesLogToFile;     // "Log to file...", a check item
    QAction *RXFramesSaveSequence;  // "Save as sequence..."
    // The decoded values (quorbelmain_values.cpp):
    QAction *RXFramesSaveValuesCsv = nullptr; // "Save values as CSV...", behind "Save rows as CSV..."
    QAction *RXFramesShowValues = nullptr;    // "Show values column", a check item behind "Show time columns"
    QAction *RXFramesUARTmonitor;   // "UART monitor", a group of its own (workspace.cpp)
    // Below the table, beside the design: Ctrl+F shows it, Escape hides it.
    FindBar *RXFramesFindBar = nullptr;

    TStatusBar *StatusBar;
    // Right-hand field of the status bar: port and line format, dimmed
    // while the port is closed. The status text beside it is untouched.
    TStatusField *PortStateLabel;
    // Left of it: the figures of the last auto-repeat run (frames sent,
    // answers by kind, response times, achieved period), its tooltip every
    // figure. Hidden until the first run starts; stays after a run ends.
    // It gives up its room to the status message first.
    TStatusField *RepeatStatsLabel;
    // Leftmost: "Logging to NAME" while the capture log is on, the full path
    // in its tooltip. Hidden otherwise, as designed.
    TStatusField *LogStateLabel;

    // --- Menu MainMenu1 --------------------------------------------------
    QMenuBar *MainMenu1;
    QMenu *File1;
    QAction *Open1;
    QAction *RunSequence1;          // "Run sequence...", beside the design
    // Beside the design too (workspace.cpp): behind "Open" the recent
    // definition files; before "Exit" the workspace items.
    QMenu *RecentFiles1;            // "Recent files"
    QAction *SaveWorkspace1;        // "Save workspace as..."
    QAction *OpenWorkspace1;        // "Open workspace..."
    QAction *Exit1;
    QMenu *UART1;                   // "Setup"
    QAction *Help1;                 // "COM"
    QAction *SetRepeatDelay;        // "Set repeat period"
    QMenu *Tool1;                   // hidden and disabled for good
    QAction *UARTmonitor;
    QMenu *Help2;                   // "Help"
    QAction *About1;
    QAction *UserGuide; // Help > "User guide" (F1), beside the design
    // "Port", after the designed menus (quorbelmain_lines.cpp).
    QMenu *Port1;
    QAction *PortOpen1;             // "Open" (F5), enabled while closed
    QAction *PortClose1;            // "Close" (F6), enabled while open
    QAction *PortDTR1;              // "DTR" (F7), a check item
    QAction *PortRTS1;              // "RTS" (F8), a check item
    QAction *PortBreak1;            // "Send break..." (Ctrl+Shift+B)
    // Status bar, left of the port field while the port is open: CTS, DSR,
    // CD and RI, or "lines: n/a" where the device has none.
    TStatusField *LinesLabel;

    // Port menu commands.
    void PortOpen1Click();
    void PortClose1Click();
    void PortDTR1Click();
    void PortRTS1Click();
    // Asks the length in ms; with length given (a test) asks nothing.
    void PortBreak1Click(std::optional<int> length = std::nullopt);
    // The break length asked first.
    static constexpr int DefaultBreakMs = 250;
    // The text of LinesLabel for lines as shown.
    static QString LinesText(const wire::InputLines &lines);

    // --- Components without a window -------------------------------------
    QFileDialog *OpenFileDialog;    // "Open file", FRM (*.frm); only while it is open
    // The engine's port, closed until start-up step 9.
    platform::ComPort *const ComPort;
    // The engine's silence timers: due when the line has been silent for
    // 100 ms and 500 ms after the last bytes, judged on their stamps.
    QTimer *const UARTTimeout;
    QTimer *const TimeForDataTimer;

    // --- State -----------------------------------------------------------
    QString ProgramDir; // without trailing separator (a root keeps it)
    definitions::CommandListType CommandList;
    definitions::OperationcodeListType OperationcodeList;
    bool &DefinitionsLoaded; // the engine's; set by a load read to its end, never reset
    std::uint8_t (&TxFrame)[protocol::TxFrameSize]; // the engine's frame to send
    unsigned &RepeatTimerId; // the engine's: last repeat clock started; 0: none
    int FrameCount = 0;

    // ===================================================================
    // Transmit (quorbelmain_transmit.cpp): frame editor and sending.
    // ===================================================================

    // Frame editor: each handler rewrites TxFrame at once.
    void CMDTAdrEditChange();
    void CMDComboBoxChange();
    void CMDParametersEditChange();
    void AutoCRCCheckBoxClick();
    void CMDCRC_H_EditChange();
    void CMDCRC_L_EditChange();
    // A key in the parameters edit or the command box: Enter ('\r') sends
    // once in Single and presses "Send frame" in Repeating.
    void CMDParametersEditKeyPress(char key);
    void CMDComboBoxKeyPress(char key);
    // Reseals the frame ("Auto") or writes the typed CRC at L-2 and L-1.
    void UpdateTxCrc();
    // The CRC edits for the checksum's width: digits, width and which of
    // them are used (CrcBoxesFor).
    void ShowCrcBoxes();
    int CrcBoxWidth = 0; // of an edit of two digits

    // One send of the first L bytes of TxFrame (RTS raised around it);
    // true when the port took it. Its outcome follows from the port's
    // events: the monitor, the log and a failure's box come then.
    bool SendTxFrame(wire::SendTag tag = wire::SendTag::Single) { return Engine->Send(tag); }
    void SendFrameBitBtnClick();
    void AutoRepeatCheckBoxClick();
    // A tick of the repeat clock, on the UI thread.
    void RepeatTick() { Engine->RepeatTick(); }
    // After OK in "Set repeat period": a running repetition takes the new
    // period at once.
    void RearmRepeatTimer();
    bool AutoRepeatRunning() const { return Engine->Repeating(); }

    // --- Field editor (quorbelmain_fields.cpp) ---------------------------
    // Setup > "Fields", a check item shown only while the loaded file
    // describes a command's fields: below the boxes, one input per field
    // of the selected command, which writes the Parameters text.
    QAction *ShowFields1 = nullptr;
    TFieldEditor *FieldEditor = nullptr;
    void ShowFields1Click();

    // ===================================================================
    // Receive (quorbelmain_receive.cpp): receive stream and answer table.
    // ===================================================================

    // Rows of RXFrameStringGrid: a view of the engine's rows.
    RXFramesModel *RXFrames = nullptr;

    // The port has events: the engine applies each in the order it happened.
    void ComPortEventsWaiting() { Engine->TakePortEvents(); }
    // A silence timer came due: the port's events so far, then the silence.
    void UARTTimeoutTimer() { Engine->TakePortEvents(); }
    void TimeForDataTimerTimer() { Engine->TakePortEvents(); }
    // Empties the stream; with purgePort the port's queues too.
    void ResetStreamBuffer(bool purgePort) { Engine->ResetStreamBuffer(purgePort); }
    // Empties the table: the one empty row, FrameCount 0.
    void ClearRXFrames() { Engine->ClearRows(); }
    void RXFramesDeleteallClick();
    // Parameters column takes the width the other columns leave.
    void FormResize();
    // --- Times, copy, export and the capture log -------------------------
    void RXFramesCopyClick();
    void RXFramesSaveCsvClick();    // asks for the file, then SaveRowsAsCsv
    void RXFramesShowTimesClick();
    void RXFramesLogToFileClick();  // checking asks for the file
    // Writes every row as CSV to path, under a temporary name beside it
    // that takes the name only once complete. False (and one box unless
    // cancelled) when nothing was written.
    // The error box of a save that wrote nothing ("The rows could not be
    // saved to PATH: WHY."); false, for the caller to return.
    bool SaveFailed(const QString &what, const QString &path, const QString &why, bool tableUnchanged);
    bool SaveRowsAsCsv(const QString &path);
    // "Save as sequence...": the sends since the table was last emptied
    // (of the selected rows when more than one row is selected) with the
    // rows that answered each, as a sequence file.
    void RXFramesSaveSequenceClick();
    // The sequence those sends make, written to path as SaveRowsAsCsv
    // writes. False when nothing was written: with a status text when
    // there was nothing to save, else after one box.
    bool SaveSendsAsSequence(const QString &path);
    // The sends SaveSendsAsSequence writes, with their answers.
    std::vector<sequence::RecordedSend> RecordedSends() const;
    // "Time" and "Response" behind "Status"; remembered in the settings
    // when store is set.
    void SetTimeColumnsShown(bool shown, bool store);

    // --- Decoded values (quorbelmain_values.cpp) --------------------------
    // "Values" behind the other columns: the answer fields of each row's
    // operation code, decoded for the cells shown; remembered in the
    // settings when store is set.
    void SetValuesColumnShown(bool shown, bool store);
    void RXFramesShowValuesClick();
    // "Save values as CSV...": the rows of the current row's operation code
    // with one column per field of its answer; asks for the file, then
    // SaveValuesAsCsv.
    void RXFramesSaveValuesCsvClick();
    // Writes those rows to path as SaveRowsAsCsv writes. False when nothing
    // was written: with a status text when there was nothing to save
    // (no fields for that code), else after one box.
    bool SaveValuesAsCsv(const QString &path, std::uint8_t operationCode);
    // The operation code whose fields "Save values as CSV..." saves: that of
    // the current row when its code has answer fields.
    std::optional<std::uint8_t> ValuesExportCode() const;
    // Appends every sent frame and received row to the CSV file at path
    // from now on. False, after one box, when the file cannot be opened.
    bool StartCaptureLog(const QString &path);
    // The file the user chose for the log: asked about first when it is
    // there and not a capture log.
    bool ChooseCaptureLog(const QString &path);
    void StopCaptureLog();
    bool CaptureLogging() const { return Engine->CaptureLogging(); }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override; // FormResize
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override; // FormClose
    void showEvent(QShowEvent *event) override;

private:
    // Sizes the window for the font and centres it on the screen's
    // available area, all of it within that area.
    void FitToScreen();
    QRect PlacedGeometry;
    bool PlacedOnShow = false;
    // Receive: the table's model and widths (start-up step 4), the port's
    // and the timers' handlers (end of start-up), operation-code names
    // after every load.
    void SetUpReceivedFramesTable();
    void ConnectReceiveHandlers();
    // The Values column's items and its remembered state (start-up step 4),
    // its handlers, and the fields of every load given to the engine.
    void SetUpValuesColumn();
    void ConnectValuesHandlers();
    void UseLoadedFields(const fields::FieldTable &table);
    void UpdateOperationCodeNames();
    // The engine's rows went or came.
    void RowsClearing();
    void RowsCleared();
    void RowsAdded();
    bool ManyRowsCleared = false;
    // Shows the rows kept since the last showing, selects and scrolls to the
    // newest; FrameCount follows what is shown.
    void PublishReceivedRows();
    // Shows the kept rows now if the last showing is an interval ago.
    void PublishRowsWhenDue();
    int PublishIntervalMs() const;
    void RenewRowHeader();
    QTimer *PublishTimer = nullptr;
    std::optional<std::int64_t> LastPublishUs; // monotonic; none before the first showing
public:
    // The table follows the newest row only while it is scrolled to the
    // bottom; scrolled up, it stays where the user put it, and this button
    // at its lower edge counts the rows below and takes the user back (as
    // do End and scrolling down to the last row).
    QToolButton *NewRowsButton = nullptr;

private:
    int UnseenRows = 0;
    void PlaceNewRowsButton();
    // The log cannot be written: it has stopped; its item unchecks and one
    // box follows once the current handler has returned.
    void CaptureLogFailed(const QString &reason);
    // The log started or stopped: its item and its field follow.
    void ShowCaptureLogState(bool on);
    // The engine met a port failure after the opening: the designed boxes;
    // a vanished device is watched for once its box is closed.
    void ShowPortFailure(const serial::EComPort &error, engine::PortFailure what);
    // Whether the log may go into the file at path: asks when it is there
    // and not a capture log.
    bool AppendToForeignFileAllowed(const QString &path);

    void CreateControls();
    void CreateMenu();
    // The recent-files and workspace items and the popup's "UART monitor"
    // (workspace.cpp).
    void CreateWorkspaceItems();
    // A definition file was opened: first in the recent list, which is
    // stored once the settings exist (never creating them: that is the
    // first run's question).
    void RememberRecentFile(const QString &path);
    void StoreRecentFiles();
    QStringList RecentFileList;
    bool RecentFilesRead = false;
    QString WorkspaceFolder; // where the last workspace was chosen
    // The Port menu and the lines field (quorbelmain_lines.cpp).
    void CreatePortMenu();
    void UpdatePortMenu();
    void UpdateLinesLabel();
    void LoadSerialSettings();
    TPortOverride CommandLinePort;
    // TextCodePage from the settings; an unknown name is reported on the
    // standard error stream and the default kept.
    void LoadTextCodePage();
    void ApplyDefinitionLoad(definitions::LoadResult &result, const QString &caption);
    // Transmit: connects the editor, the Send button and the Enter keys
    // (end of start-up).
    void ConnectTransmitHandlers();
    // The field editor's parts (quorbelmain_fields.cpp).
    void CreateFieldEditor();
    // A load replaced the lists: the field table of its file.
    void FieldsLoaded(const fields::FieldTable &table);
    // The selected command changed, or the editor was turned on or off.
    void ShowCommandFields();
    // The Parameters text changed: the inputs follow it unless they wrote it.
    void ParametersChangedForFields();
    // A value typed in the editor.
    void FieldEditorEdited();
    // The inputs show what the Parameters text decodes to, or say why not.
    void FillFieldsFromParameters(bool rebuilt);
    fields::FieldTable CommandFields;
    bool WritingParametersFromFields = false;
    // A value of the editor was refused: Send is disabled for it, not for
    // the Parameters text.
    bool FieldValueRefused = false;
    // The window grows while the editor needs room, and gives it back.
    void MakeRoomForFields();
    int FieldsGrewBy = 0;
    int FieldsGrownHeight = 0;
    int TableMinimumHeight = 0; // the table's own, given back when the editor hides
    // --- What the handlers above share ------------------------------------
    // Once a run for each port: an adapter whose latency timer delays
    // answers by more than 1 ms is explained in a box that does not hold
    // the window, with the udev rule that sets 1 ms.
    void ExplainAdapterLatency();
    // A column's width at start-up: the designed one times UiScale, at
    // least wide enough for its header.
    static int ColumnWidth(int column);
    // What a column's header text needs, its margins included.
    static int HeaderWidth(int column, const QFontMetrics &metrics);
    // The port field: its text and whether it is shown open.
    void UpdatePortStateLabel();
    QString OpenFileFolder;         // where it was left the last time
    // The definition file whose lists are loaded, as its path was given.
    QString DefinitionFilePath;
    // The frames of the loaded file: what the editor seals TxFrame with. The
    // engine's may differ for a while (a sequence run cuts answers with its
    // own file's), and must not reach the frame the user composes.
    protocol::Envelope FileEnvelope = protocol::kEnvelope;
    // "Send frame" as the rest of the window wants it; a running sequence
    // keeps it disabled meanwhile, so that no send of the user's goes
    // into the run.
    void SetSendEnabled(bool on);
    bool SendWanted = false;
    void ShowSequenceRunning();
    void MakeSequenceForm();
    void BringUpSequenceForm();
    QString SequenceFolder; // where the last sequence file was chosen
    // Single-byte texts that are not UTF-8 are in this code page: definition
    // files and typed `$` tokens. From the settings at start-up.
    codepage::CodePage TextCodePage = codepage::DefaultCodePage;
    // How the texts of the definition file loaded last are shown.
    codepage::TextEncoding DefinitionTexts;
    QStringList LatencyExplained;   // ports whose adapter latency was explained
    // The item whose text the command box shows (-1 for none).
    int ShownCommandIndex() const;
    // The engine's repetition started or ended: the button shows it, as
    // the default button ("Autorepeat mode") while it runs.
    void ShowRepeatState(bool repeating);
    // A single send is under way: Send shows it is busy until it ends.
    void ShowSendBusy(bool busy);
    // The figures of the current or last repetition in RepeatStatsLabel.
    void ShowRepeatStats();
    // Numbers are never cut: a column too narrow for the widest number its
    // rows show widens (and the Parameters column gives the room), and a
    // drag stops where a number would be cut.
    void WidenNumberColumns();
    // The width column needs for the numbers shown; 0 when it has none to
    // keep whole.
    int NumberColumnNeed(int column) const;
    // The narrowest width at which column shows its numbers whole; 0: none.
    int NumberColumnFit(int column) const;
    // A widened column that the user has not dragged since goes back to
    // its width before once its numbers fit that again (after Delete all,
    // or with the time columns hidden).
    void NarrowWidenedColumns();
    struct WidenedColumn {
        int before = 0; // its width before the widening
        int given = 0;  // the width the widening gave; 0: not widened
    };
    std::array<WidenedColumn, receive::ColumnCountWithValues> WidenedColumns{};
    // WidenNumberColumns once rows shown spell a number wider than before.
    void WidenForNewNumbers();
    // The number patterns the columns were last widened for: rows whose
    // numbers spell no wider leave the columns unmeasured.
    std::array<std::string, receive::ColumnCountWithValues> WidenedPatterns;

    // The selected cells as tab-separated lines (one per row, columns in
    // order); the current cell when nothing is selected.
    QString SelectedCellsText() const;
    // A port failed to open or failed while open, and none has opened
    // since: Send stays disabled, whatever a loaded file or the parameters
    // would allow.
    bool PortUnavailable = false;
    bool FollowingNewestRow() const;
    void FollowNewestRow();
};

extern TQuorbelForm *QuorbelForm;

// Program entry: creates QuorbelForm (start-up), AboutForm, SendDelayForm
// and UARTMonitorForm in that order, all hidden. When start-up fails the
// error box captioned "Quorbel" is shown and false returned, with no form
// left behind.
bool CreateQuorbelForms(const QString &programDir = {}, const TPortOverride &port = {});
// What the command line asks the window for at start.
struct TQuorbelStart {
    QString ProgramDir;     // empty: the executable's folder
    QString PortPath;       // --port; empty: none
    int BaudRate = 0;       // --baud; 0: none
    std::optional<platform::Workspace> Workspace; // --workspace, read already
    QString DefinitionFile; // FILE.frm; empty: none
    QString LogFile;        // --log; empty: none
    bool Monitor = false;   // --monitor
    // The port for start-up: the workspace's line, --port and --baud over it.
    TPortOverride Port() const;
};
// CreateQuorbelForms with the start's port, then the workspace, the file
// and the log (those of the line over the workspace's), the main window
// shown and the monitor with it when asked. False as CreateQuorbelForms.
bool StartQuorbelForms(const TQuorbelStart &start);
// Destroys the four forms (the port closes with its window).
void DestroyQuorbelForms();
// From now on SIGTERM, SIGINT and SIGHUP end the console as File > Exit
// does, whatever box is up; the event loop then returns 128 + the signal.
void EndQuorbelOnSignals();
