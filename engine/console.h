#pragma once
// The console's engine: the one owner of its work on the line. It owns the
// port, the receive stream and its silences (judged on the port's event
// stamps), answer matching and response times, the rows, the capture log,
// the repeat clock and its figures, the single send and the watch for a
// returning port. Faces (the main window, a headless runner, tests) give it
// commands and show what it reports through the signals below; nothing here
// knows a widget.
//
// Threads: everything runs on the thread that owns the object (the UI
// thread of a window), but for the repeat clock's sends, which go from the
// clock's own thread straight to the port's.
//
// Failures of the port are serial::EComPort throughout: thrown by
// OpenPort, reported by PortFailed for everything that fails later.

#include "link/event.h"
#include "platform/comport.h"
#include "platform/record_files.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_store.h"
#include "quorbel/receive/row_times.h"
#include "quorbel/receive/stream_assembler.h"
#include "quorbel/transmit/repeat_stats.h"
#include "quorbel/transmit/send_logic.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTimer;

namespace engine {

// What a reported port failure did to the console.
// Told of every send and row as the engine applies them (a runner of test
// sequences); called on the engine's thread, inside the applying.
class LineListener {
public:
    virtual ~LineListener() = default;
    // A send began (its bytes) and ended: sentWhole false when it failed or
    // did not go out whole. Monotonic µs; leftUs older than beganUs when
    // the frame was not seen to leave.
    virtual void SendBegan(std::span<const std::uint8_t> frame, std::int64_t beganUs) = 0;
    virtual void SendEnded(bool sentWhole, std::int64_t beganUs, std::int64_t leftUs) = 0;
    // A row was added (its frame is valid during the call only).
    virtual void RowAdded(const receive::ReceivedFrame &frame, std::uint32_t responseUs) = 0;
};

// A send the rows since their last emptying answer: what went out and the
// first row after it. Consecutive sends of a repetition with the same frame
// are one record with their count.
struct SentRecord {
    std::vector<std::uint8_t> bytes;
    std::size_t firstRow = 0;
    std::uint64_t count = 1;
    int periodMs = 0; // 0: a single send
};

enum class PortFailure {
    Vanished,      // the device failed while open; the port is closed
    SendFailed,    // a port operation of a send failed; the port is closed
    WriteTimedOut, // a frame did not go out whole in time; the port stays open
    NotOpen,       // a send was asked of a closed port
    Unexpected,    // anything else met while applying the port's events
};

class Console : public QObject, private receive::ReceiveSink {
    Q_OBJECT
public:
    // The per-user settings key of the console's port: every face reads
    // and stores the same settings under it.
    static constexpr const char *SettingsKey = "HKEY_CURRENT_USER\\Software\\Quorbel";

    explicit Console(QObject *parent = nullptr);
    ~Console() override;

    // --- The port --------------------------------------------------------
    // Its settings are set on it directly; they take effect at OpenPort.
    platform::ComPort &Port() { return *port_; }
    const platform::ComPort &Port() const { return *port_; }
    // Opens with the current settings; throws serial::EComPort and stays
    // closed on failure. A successful opening ends the watch below.
    void OpenPort();
    // Applies what the port did before, then closes it.
    void ClosePort();
    // A port lost to a failure is watched for: when the same name opens
    // again it is reopened with the current settings. Choosing a port and
    // a successful opening end the watch.
    void WatchForReturningPort();
    void StopWatchingPort();
    bool WatchingForPort() const;
    // While this answers true (a dialog waits for the user) the watch does
    // not reopen the port beneath it.
    void SetPortChangesHeld(std::function<bool()> held) { portChangesHeld_ = std::move(held); }

    // --- The port as the user opens and closes it ---------------------------
    // Closes at once, so that another program can have the device: a
    // running repetition ends first (as a press of Send ends it), the watch
    // ends, and nothing reopens the port until UserOpenPort: the watch
    // does not start again while it is closed so.
    void UserClosePort();
    // Opens with the current settings (as OpenPort, and throws as it does);
    // the port is no longer closed by the user even when this fails.
    void UserOpenPort();
    bool ClosedByUser() const { return closedByUser_; }

    // --- Modem lines and break -------------------------------------------------
    // Each is carried out on the port's thread in order with the sends.
    // Empty when taken, else why not (a text for the status line). RTS is
    // refused while a send or a repetition keys it; the level asked for is
    // the one RTS rests at between frames.
    QString SetDTR(bool on);
    QString SetRTS(bool on);
    // A break of ms milliseconds (1 to 10000).
    QString SendBreak(int ms);
    bool DTR() const { return port_->DtrLevel(); }
    bool RTS() const { return port_->RtsLevel(); }
    // Whether SetRTS would be taken now (the port open, RTS not the
    // driver's, no send or repetition under way).
    bool RtsSettable() const;
    // CTS, DSR, CD and RI as the kernel's line-change wait reports them on
    // the port's side; unknown while closed or on a device without lines.
    wire::InputLines Lines() const { return port_->InputLines(); }

    // --- The frame and the settings of sending and receiving --------------
    // The frame to send: byte 1 is its length L, the first L bytes go out.
    std::uint8_t TxFrame[protocol::TxFrameSize] = {};
    // Nothing is sent before a definition file has been read to its end.
    bool DefinitionsLoaded = false;
    // TxFrame changed: a running repetition sends it from its next tick.
    void TxFrameEdited();
    // "Delete automatically": the rows are emptied before each single send
    // and at the first answer after each repeated one.
    void SetDeleteAutomatically(bool on) { deleteAutomatically_ = on; }
    bool DeleteAutomatically() const override { return deleteAutomatically_; }
    // "Auto repeat": turning it off stops a running repetition.
    void SetAutoRepeat(bool on);
    bool AutoRepeat() const override { return autoRepeat_; }
    // "ASCII": parameters of rows from now on shown as characters.
    void SetAscii(bool on) { ascii_ = on; }
    // The checksum the receive stream cuts and checks frames with from now
    // on (the designed one by default): the definition file's, or a running
    // sequence's. Rows cut before keep theirs. The window seals what the
    // user composes with its own file's, whatever this is meanwhile.
    void SetChecksum(const protocol::Checksum &checksum) { stream_.SetChecksum(checksum); }
    const protocol::Envelope &Envelope() const { return stream_.Envelope(); }
    // Where the operation codes of rows from now on are named from (copied).
    void SetOperationCodes(std::span<const receive::OperationCodeName> list) { rows_.SetOperationCodes(list); }
    // The fields of the definition file loaded now (texts as shown): the
    // rows' Values cells and the capture log's Values column read them.
    void SetFields(fields::FieldTable table) { rows_.SetFields(std::move(table)); }
    const fields::FieldTable &Fields() const { return rows_.Fields(); }

    // --- Sending ---------------------------------------------------------
    // One send of TxFrame (the stream reset, RTS raised around the frame);
    // true when the port took it. Its outcome follows from the port's
    // events: the monitor, the log and a failure's report come then.
    bool Send(wire::SendTag tag = wire::SendTag::Single);
    // The same send of a frame of the caller's (a sequence step) instead of
    // TxFrame, written as it is (length and checksum are the caller's);
    // it needs no definition file.
    bool SendFrame(std::span<const std::uint8_t> frame, wire::SendTag tag = wire::SendTag::Single);
    // The "Send frame" press: a single send, or the start (at periodMs) or
    // the stop of a repetition.
    void PressSend(int periodMs);
    // A repetition of `frame` (instead of TxFrame) at periodMs that ends by
    // itself after `sends` sends, as a second press would end it; "Auto
    // repeat" is turned on for it (AutoRepeatChanged). False when it could
    // not start (the first send refused or failed).
    bool StartCountedRepetition(std::span<const std::uint8_t> frame, int periodMs, std::uint64_t sends);
    // Ends a running repetition as a press of Send does.
    void StopRepetition();
    // A repetition runs.
    bool Repeating() const { return repeating_; }
    // A running repetition takes the new period at once.
    void RearmRepeat(int periodMs);
    // Stops the repeat clock when one was started (its id is kept).
    void StopRepeatClock();
    // A failed send or a vanished port: a running repetition ends.
    void EndRepetitionAfterFailure();
    // The repeat clock last started; 0: none yet.
    unsigned RepeatTimerId = 0;
    // A tick of the repeat clock handed to this thread.
    void RepeatTick();

    // Figures of the current or last repetition. A press that starts a
    // repetition starts them anew; the last send keeps waiting for its
    // answer until RepeatStatsGraceMs after the stop, or until any later
    // send.
    const transmit::RepeatStats &Figures() const { return figures_; }
    // Who granted the repeat clock and the port's thread real-time
    // scheduling; empty before the first repetition.
    QString RepeatClockGrantText() const { return repeatClockGrantText_; }
    // A run of the figures outside PressSend (a replay of a recorded run):
    // it ends at EndRepeatStats or a single send's events, never by this
    // machine's clock, however slowly the events are given.
    void StartRepeatStats(int periodMs);
    void EndRepeatStats();
    static constexpr int RepeatStatsGraceMs = 500;
    static constexpr int RepeatStatsRefreshMs = 250;

    // The sends the rows answer since they were last emptied, oldest first.
    const std::deque<SentRecord> &Sends() const { return sends_; }
    // Kept at most; older ones are dropped first.
    static constexpr std::size_t MaxSentRecords = 100000;

    // One listener (or none) is told of every send and row.
    void SetLineListener(LineListener *listener) { listener_ = listener; }
    // The line's time: up to this monotonic µs everything the port did has
    // been applied (the last batch's silence or its last event).
    std::int64_t LineTimeUs() const { return lineTimeUs_; }
    // Bytes of a row still coming that the next silence would end.
    bool RowUnfinished() const;

    // --- Receiving and the rows --------------------------------------------
    const receive::StreamAssembler &Stream() const { return stream_; }
    // Bytes given here are taken as received now (tests, replays).
    receive::StreamAssembler &Stream() { return stream_; }
    // Empties the stream; with purgePort the port's queues too.
    void ResetStreamBuffer(bool purgePort);
    const receive::RowStore &Rows() const { return rows_; }
    // Empties the rows (RowsClearing before, RowsCleared after).
    void ClearRows();
    // How often the rows have been emptied: rows read across a change are gone.
    std::uint64_t ClearCount() const { return clears_; }
    // Takes and applies the port's events (announced or not).
    void TakePortEvents();
    // Applies a batch of the port's events in order, then the silences
    // that came due by its SilentUntilUs: the seam the replay tests feed.
    void ApplyLinkEvents(const wire::EventBatch &batch);
    // A device that never pauses does not hold the thread: events beyond
    // this many bytes wait for the next turn of the event loop.
    static constexpr int MaxBytesPerReceiveEvent = 256 * 1024;
    // The silence timers (100 ms and 500 ms after the last bytes), armed
    // for the instant a silence comes due.
    QTimer *UARTTimeout = nullptr;
    QTimer *TimeForDataTimer = nullptr;

    // --- The capture log ---------------------------------------------------
    // Appends every frame sent and every row received to the CSV file at
    // path from now on. Empty when logging, else why not. A log begun while
    // the file loaded describes answer fields, or one of ours that has it
    // already, has a Values column behind the bytes; other logs are written
    // as ever.
    QString StartCaptureLog(const QString &path);
    void StopCaptureLog();
    bool CaptureLogging() const { return log_.IsOpen(); }
    QString CaptureLogPath() const { return logPath_; }

    // --- The end -----------------------------------------------------------
    // No send after the clock's stop; every event the port's thread still
    // holds is applied; a send under way, the last send's answer and an
    // unfinished row get the receive path's silence (judged on the events'
    // stamps, never longer than EndGraceMs), what is still unfinished then
    // ends as at that silence; then the log is written and closed, and the
    // port closed. Harmless when done already.
    void EndLineWork();
    static constexpr int EndGraceMs = 2 * receive::StreamAssembler::UARTTimeoutInterval;

signals:
    // The one-line status, replaced as a whole; empty clears it.
    void StatusText(const QString &text);
    // Rows were added to Rows() (a batch of the port's events is done).
    void RowsAdded();
    // A batch of the port's events has been applied.
    void EventsApplied();
    // Around every emptying of the rows.
    void RowsClearing();
    void RowsCleared();
    // The repetition started or ended.
    void RepeatStateChanged(bool repeating);
    // The console turned "Auto repeat" off itself (a refused or failed send).
    void AutoRepeatDropped();
    // "Auto repeat" changed (by whoever set it; a counted repetition too).
    void AutoRepeatChanged(bool on);
    // Figures() changed or a run started.
    void FiguresChanged();
    // A single send is under way until busy comes false.
    void SendBusy(bool busy);
    // The port failed after it was opened.
    void PortFailed(const serial::EComPort &error, engine::PortFailure what);
    // The port opened or closed.
    void PortStateChanged(bool open);
    // The watch reopened a returning port.
    void PortReopened(const QString &path);
    // Lines() changed, or DTR() or RTS().
    void LinesChanged();
    // The capture log started or stopped, and why when it failed.
    void CaptureLogChanged(bool on);
    void CaptureLogFailed(const QString &reason);
    // A frame went out whole, and bytes came in: for the monitor.
    void PacketSent(const std::uint8_t *bytes, int count);
    void PacketReceived(const std::uint8_t *bytes, int count);

private:
    struct ClockFrame;
    // The send that rows from now on answer: when its write began and when
    // its last byte had left, monotonic µs.
    struct SentFrame {
        std::int64_t beganUs = 0;
        std::int64_t leftUs = 0;
        std::int64_t beganWallUs = 0;
        int length = 0;
        std::uint8_t bytes[protocol::TxFrameSize] = {};
        // It went out whole and no row has answered it yet.
        bool awaitingAnswer = false;
        // The first row after it, and whether it is in sends_ (last).
        std::size_t firstRow = 0;
        bool recorded = false;
    };

    // Sending and the repeat clock (console.cpp).
    void SetRepeating(bool repeating);
    bool SendPlanned(const transmit::SendPlan &plan, const std::uint8_t *bytes, wire::SendTag tag);
    // TxFrame, or the frame of a counted repetition while one runs.
    bool SendRunFrame(wire::SendTag tag);
    void RecordSend(wire::SendTag tag);
    // Empties the rows; with keepAnswered the send they answer stays
    // recorded (an emptying by the receive side, between a send and its
    // answer).
    void ClearRowsKeeping(bool keepAnswered);
    void DropAutoRepeat();
    void PublishClockFrame();
    unsigned StartRepeatClock(int periodMs);
    void ReportSendFailure(const serial::EComPort &error, PortFailure what);
    void LinkSendBegan(const wire::Event &event, std::span<const std::uint8_t> frame);
    void LinkSendDone(const wire::Event &event);
    void EndRepeatStatsBy(std::int64_t upToUs);
    void RepeatStatsTimerTimer();
    void ShowFigures();
    void PortReturnTimerTimer();
    void OnPortFailed(const QString &text);
    void WriteCaptureLog();
    void LogFailed(const std::string &reason);

    // Receiving (console_receive.cpp).
    void ApplyLinkBatch();
    void ApplyLinkEvent(const wire::Event &event, const wire::EventBatch &batch);
    void ExpireSilences(std::int64_t upToUs);
    void ArmSilenceTimers();
    // receive::ReceiveSink
    void AddReceivedRow(const receive::ReceivedFrame &frame) override;
    void ReceivedRowsDone() override;
    void ClearRXFrames() override { ClearRowsKeeping(true); }
    void SetStatus(std::string_view text) override;
    void RestartTimer(receive::RxTimer timer, int intervalMs) override;
    void StopTimer(receive::RxTimer timer) override;
    void PurgePort() override;

    platform::ComPort *port_ = nullptr;
    receive::StreamAssembler stream_{*this};
    receive::RowStore rows_;
    std::uint64_t clears_ = 0;
    receive::AnswerTimer answers_;
    SentFrame answeredSend_;

    bool deleteAutomatically_ = false;
    bool autoRepeat_ = false;
    bool ascii_ = false;
    bool repeating_ = false;
    // The user pressed Send while a send was under way: it goes when that
    // one ends.
    bool sendQueued_ = false;

    // While repeating, each tick asks the port for its send from the clock
    // thread itself, so a busy thread here neither delays nor merges
    // ticks; it sends the frame as last edited (a copy made at every edit).
    std::shared_ptr<ClockFrame> clockSend_;
    transmit::RepeatStats figures_;
    // A counted repetition: its frame, and the sends still to see end.
    std::vector<std::uint8_t> runFrame_;
    std::optional<std::uint64_t> runSendsLeft_;
    int runPeriodMs_ = 0;
    std::deque<SentRecord> sends_;
    LineListener *listener_ = nullptr;
    std::int64_t lineTimeUs_ = 0;
    QTimer *repeatStatsTimer_ = nullptr;
    // Monotonic µs when the repetition stopped; none while it runs.
    std::optional<std::int64_t> repeatStatsStoppedUs_;
    // The figures are of this engine's own repetition (PressSend): only
    // such a run ends by itself at the grace after its stop.
    bool figuresOfOwnRun_ = false;
    QString repeatClockGrantText_;

    bool closedByUser_ = false;
    QTimer *portReturnTimer_ = nullptr; // 500 ms while a lost port is watched for
    QString returningPort_;
    std::function<bool()> portChangesHeld_;

    platform::LineFile log_;
    QString logPath_;
    bool logValues_ = false; // the log has a Values column
    // While logging, looks every second whether the log's path still names
    // the open file: a deleted or replaced log would take lines unseen.
    QTimer *logWatch_ = nullptr;

    // The port's events taken last, applied from linkBatchPos_ on.
    wire::EventBatch linkBatch_;
    std::size_t linkBatchPos_ = 0;
    bool linkContinuePosted_ = false;
    bool applyingLinkEvents_ = false;
    // The stamp of what the stream is being told now: its timers run
    // from it. Monotonic µs; 0 before any.
    std::int64_t linkNowUs_ = 0;
    std::optional<std::int64_t> uartTimeoutDueUs_; // none: not running
    std::optional<std::int64_t> timeForDataDueUs_;
};

} // namespace engine
