#pragma once
// Serial port component as the windows know it: the line settings, opening
// and closing, the modem lines, and the port's input and output, which one
// thread of its own owns (link/io_thread.h) and hands over as one ordered
// stream of events.

#include "link/event.h"
#include "link/io_thread.h"
#include "link/line_watch.h"
#include "platform/realtime.h"
#include "serial/serial_line.h"
#include "serial/tty.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class ComPort : public QObject, public serial::LineSettings {
    Q_OBJECT
public:
    explicit ComPort(QObject *parent = nullptr);
    ~ComPort() override;

    // Settings (LineSettings) take effect at the next Open, or at once
    // through ApplySettings on an open port.

    // Opens exclusively; nothing happens when already open. Throws EComPort
    // ("Unable to open com port ...") and stays closed on failure.
    void Open();
    // Ends the port's thread (a send under way ends at once) and closes;
    // harmless when closed. No event is announced after it returns.
    void Close();
    bool Connected() const;
    // Sets the open line up again with the changed settings.
    void ApplySettings();

    // SetRTS does nothing while the driver keys RTS (Rs485InDriver).
    void SetRTS(bool on);
    void SetDTR(bool on);

    // --- The user's modem lines and break --------------------------------
    // Carried out by the port's thread in order with the sends; a frame
    // still going out leaves the line first. LineCommandDone follows each.
    enum class LineResult {
        Accepted,
        Closed,      // the port is not open
        Busy,        // RTS while a send is asked for or under way
        DriverOwned, // the driver keys the line (RS-485, hardware handshake)
    };
    // DTR's level; low at each opening unless the flow settings enable it.
    LineResult SetUserDTR(bool on);
    // RTS between frames: the level a send's keying comes back to once its
    // frame has left (low at each opening, as designed).
    LineResult SetUserRTS(bool on);
    // A break of ms milliseconds (1 to wire::IoThread::MaxBreakMs).
    LineResult SendBreak(int ms);
    bool DtrLevel() const { return dtr_; }
    bool RtsLevel() const { return rts_; }
    // Whether the driver keys RTS now (RS-485, hardware handshake).
    bool RtsDriverOwned() const;
    // CTS, DSR, CD and RI as the kernel's line-change wait last told them;
    // unknown while closed and on devices without lines.
    wire::InputLines InputLines() const { return inputLines_; }

    // RS-485 in the driver (Rs485.InDriver). Whether the driver of the
    // port last opened has an RS-485 mode (known from its opening on, also
    // once closed again), its path, whether the driver keys RTS now, and why
    // it does not when it was asked to (the console keys RTS then).
    bool Rs485Available() const { return rs485Available_; }
    QString Rs485ProbedPort() const { return rs485ProbedPort_; }
    bool Rs485InDriver() const { return tty_.Rs485InDriver(); }
    QString Rs485Refusal() const { return tty_.Rs485Refusal(); }

    // --- Input and output ---------------------------------------------
    using SendResult = wire::IoThread::SendResult;
    // One send of count bytes, from any thread, made by the port's thread
    // in the order every send keeps: what came before it is queued ahead
    // of it, RTS up, the frame written within the write time-out, the line
    // drained, RTS down. Returns at once; SendBegan and SendDone follow in
    // the stream. Busy while the last send has not ended.
    SendResult Send(const std::uint8_t *bytes, int count, wire::SendTag tag = wire::SendTag::Single);
    // A send was asked for and has not ended.
    bool Sending() const;
    // Every event since the last take, in order (batch emptied first).
    void TakeEvents(wire::EventBatch &batch);
    // The port's thread runs at real-time priority while sends keep a
    // period (where the system grants it; RepeatClock::AllowRealTime), now
    // and after a reopening.
    void SetRealTime(bool on);
    // Who granted the port's thread real-time scheduling (None while it
    // runs normally).
    RealTimeGrant RealTimeGrantNow() const { return realTimeGrant_; }
    // The port's thread's kernel id; 0 when closed.
    pid_t ThreadId() const { return io_.ThreadId(); }

    // Stored settings, under a key text like "HKEY_CURRENT_USER\Software\X".
    void StoreSettings(const QString &key) const;
    void LoadSettings(const QString &key);

    // Events that come within this long of the last take are announced
    // together (one screen refresh of the table): a steady line wakes the
    // window once per refresh, not once per piece. Their stamps are kept.
    static constexpr int HandOverIntervalMs = 33;
    // Announced at once instead (a sequence waiting for each answer before
    // its next send), or together again.
    void SetPromptHandOver(bool prompt) { io_.SetHandOverInterval(prompt ? 0 : std::int64_t(HandOverIntervalMs) * 1000); }

signals:
    // Events wait to be taken (TakeEvents); on the UI thread. A device
    // failure among them is reported (PortFailed) right after this returns.
    void EventsWaiting();
    // The device failed while open (vanished, I/O error): the port is closed
    // already and this comes once per failure.
    void PortFailed(const QString &text);
    // Line activity for the lamps; TxActivity comes from the port's thread.
    void TxActivity();
    void RxActivity();
    // Connected changed.
    void ConnectionChanged(bool connected);
    // InputLines() changed (also to unknown at a close).
    void InputLinesChanged();
    // A line command was carried out: empty, else why it failed.
    void LineCommandDone(const QString &failure);

private:
    void onAnnounced(std::uint64_t generation);
    void reportFailure(const QString &reason, int code);
    void applyKeying();
    void applyRealTime();

    serial::Tty tty_;
    wire::IoThread io_;
    wire::LineWatch lineWatch_;
    wire::InputLines inputLines_;
    bool dtr_ = false;
    bool rts_ = false;
    std::uint64_t generation_ = 0; // stale announcements are dropped
    bool realTime_ = false;
    RealTimeGrant realTimeGrant_ = RealTimeGrant::None;
    bool rs485Available_ = false;
    QString rs485ProbedPort_;
};

} // namespace platform
