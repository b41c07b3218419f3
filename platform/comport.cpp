/*
 * Joins a serial device to Qt: it opens the tty, runs the I/O thread and the line watch on its
 * descriptor, and turns their callbacks into signals. Apart from TxActivity, which is emitted
 * straight from the I/O thread, callbacks are queued to this object's thread with the generation
 * of the Open that made them, and are dropped there if it has changed. Received data stays in the
 * I/O thread until TakeEvents fetches it. A device failure is reported only after EventsWaiting
 * has been emitted, and closes the port.
 */
#include "platform/comport.h"
#include "platform/repeat_clock.h"

#include <QMetaObject>

#include <cerrno>
#include <sys/ioctl.h>

namespace platform {

using namespace serial;

ComPort::ComPort(QObject *parent) : QObject(parent)
{
    io_.SetHandOverInterval(std::int64_t(HandOverIntervalMs) * 1000);
}

ComPort::~ComPort()
{
    Close();
}

bool ComPort::Connected() const
{
    return tty_.IsOpen();
}

void ComPort::Open()
{
    if (Connected())
        return;
    tty_.Open(*this);
    dtr_ = FlowControl.ControlDTR == TDTRFlowControl::dtrEnable;
    rts_ = false;
    // Needs the open tty, which it asks about RS-485, and comes before Start so that the first
    // send already has its keying.
    applyKeying();
    // Close raises the number too. If this Open makes it 1, Close makes it 2, and a call still
    // queued with 1 does nothing, even if the port has been opened again as 3.
    const std::uint64_t generation = ++generation_;
    wire::IoThread::Callbacks callbacks;
    callbacks.announce = [this, generation] {
        QMetaObject::invokeMethod(this, [this, generation] { onAnnounced(generation); }, Qt::QueuedConnection);
    };
    // Emitted there: the lamp gets it queued.
    callbacks.txActivity = [this] { emit TxActivity(); };
    callbacks.lineDone = [this, generation](const std::string &failure) {
        // Converted on the I/O thread, as the reference need not outlive the callback; the queued
        // call carries its own copy.
        const QString text = QString::fromLocal8Bit(failure.c_str());
        QMetaObject::invokeMethod(
            this,
            [this, generation, text] {
                if (generation == generation_)
                    emit LineCommandDone(text);
            },
            Qt::QueuedConnection);
    };
    // Starts with normal scheduling: applyRealTime needs the handle and id of a running thread.
    io_.Start(tty_.Fd(), Timeouts, DevicePath(Port).toStdString(), std::move(callbacks), false);
    applyRealTime();
    lineWatch_.Start(tty_.Fd(), [this, generation](const wire::InputLines &lines) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, lines] {
                // inputLines_ starts out unknown, so a device without modem lines causes no signal
                // here.
                if (generation != generation_ || !Connected() || lines == inputLines_)
                    return;
                inputLines_ = lines;
                emit InputLinesChanged();
            },
            Qt::QueuedConnection);
    });
    emit ConnectionChanged(true);
}

// The members are reset before the first signal, so a slot that asks for the state finds the port
// closed.
void ComPort::Close()
{
    if (!Connected())
        return;
    ++generation_;
    // The line watch first: its wait must not outlive the handle.
    lineWatch_.Stop();
    // The I/O thread works on the descriptor until Stop returns; closing the tty earlier could
    // leave it using a number that the system has given to another file.
    io_.Stop();
    tty_.Close();
    const bool linesWereKnown = inputLines_.known;
    inputLines_ = {};
    dtr_ = rts_ = false;
    emit ConnectionChanged(false);
    if (linesWereKnown)
        emit InputLinesChanged();
}

// While closed nothing is done, since Open reads the settings anyway. If applying them throws, the
// port is closed first, so ConnectionChanged(false) reaches directly connected slots before the
// caller sees the exception.
void ComPort::ApplySettings()
{
    if (!Connected())
        return;
    try {
        tty_.Configure(*this);
        io_.SetTimeouts(Timeouts);
        applyKeying();
    } catch (...) {
        Close();
        throw;
    }
}

void ComPort::applyKeying()
{
    rs485Available_ = tty_.Rs485Available();
    rs485ProbedPort_ = DevicePath(Port);
    wire::IoThread::Keying keying;
    keying.keyRts = !tty_.Rs485InDriver();
    const int rate = BitsPerSecond();
    // Widened before multiplying, as the product does not fit 32 bits. 10 bits at 9600 bit/s give
    // 10000000000 / 9600 = 1041666 ns; a rate of 0 gives 0 instead of a division by zero.
    keying.nsPerCharacter = rate > 0 ? std::int64_t(BitsPerCharacter()) * 1000000000 / rate : 0;
    keying.idleRts = rts_;
    io_.SetKeying(keying);
}

// Output CTS flow counts too: the termios flag CRTSCTS switches hardware flow control for both
// directions together, which hands RTS to the driver.
bool ComPort::RtsDriverOwned() const
{
    return tty_.Rs485InDriver() || FlowControl.ControlRTS == TRTSFlowControl::rtsHandshake ||
           FlowControl.OutCTSFlow;
}

namespace {

ComPort::LineResult ResultOf(wire::IoThread::SendResult r)
{
    switch (r) {
    case wire::IoThread::SendResult::Accepted: return ComPort::LineResult::Accepted;
    case wire::IoThread::SendResult::Busy: return ComPort::LineResult::Busy;
    case wire::IoThread::SendResult::Closed: break;
    }
    return ComPort::LineResult::Closed;
}

} // namespace

ComPort::LineResult ComPort::SetUserDTR(bool on)
{
    if (!Connected())
        return LineResult::Closed;
    if (FlowControl.ControlDTR == TDTRFlowControl::dtrHandshake)
        return LineResult::DriverOwned;
    const LineResult r = ResultOf(io_.SetLine(TIOCM_DTR, on));
    // Accepted means queued: the level is noted now, and the outcome follows through
    // LineCommandDone.
    if (r == LineResult::Accepted)
        dtr_ = on;
    return r;
}

ComPort::LineResult ComPort::SetUserRTS(bool on)
{
    if (!Connected())
        return LineResult::Closed;
    if (RtsDriverOwned())
        return LineResult::DriverOwned;
    // Needs no applyKeying afterwards, since the I/O thread itself takes the new level as the idle
    // level of its keying.
    const LineResult r = ResultOf(io_.SetLine(TIOCM_RTS, on));
    if (r == LineResult::Accepted)
        rts_ = on;
    return r;
}

ComPort::LineResult ComPort::SendBreak(int ms)
{
    if (!Connected())
        return LineResult::Closed;
    return ResultOf(io_.SendBreak(ms));
}

// Acts on the line at once from the calling thread, outside the order of the I/O thread's
// commands, and leaves rts_ as it is.
void ComPort::SetRTS(bool on)
{
    // The driver keys RTS (RS-485 in the driver): not ours to touch.
    if (tty_.Rs485InDriver())
        return;
    if (!Tty::SetModemLine(tty_.Fd(), TIOCM_RTS, on))
        throw EComPort(QStringLiteral("Unable to set RTS on %1").arg(DevicePath(Port)), errno);
}

void ComPort::SetDTR(bool on)
{
    if (!Tty::SetModemLine(tty_.Fd(), TIOCM_DTR, on))
        throw EComPort(QStringLiteral("Unable to set DTR on %1").arg(DevicePath(Port)), errno);
}

ComPort::SendResult ComPort::Send(const std::uint8_t *bytes, int count, wire::SendTag tag)
{
    return io_.Send(bytes, count, tag);
}

// While closed the wish is only remembered; Open applies it.
void ComPort::SetRealTime(bool on)
{
    if (on == realTime_)
        return;
    realTime_ = on;
    if (Connected())
        applyRealTime();
}

// Granted as the repeat clock's is, RealtimeKit included: a clock on time
// is no use when the thread that sends for it waits behind a busy machine.
void ComPort::applyRealTime()
{
    realTimeGrant_ = RealTimeGrant::None;
    if (!realTime_ || !RepeatClock::RealTimeAllowed()) {
        io_.SetRealTime(false);
        return;
    }
    realTimeGrant_ = MakeThreadRealTime(io_.NativeHandle(), io_.ThreadId(), wire::IoThread::RealTimePriority);
}

bool ComPort::Sending() const
{
    return io_.Sending();
}

void ComPort::TakeEvents(wire::EventBatch &batch)
{
    io_.Take(batch);
    // One signal per batch is enough, however many pieces were received.
    for (const wire::Event &e : batch.Events) {
        if (e.kind == wire::EventKind::Received) {
            emit RxActivity();
            break;
        }
    }
}

void ComPort::onAnnounced(std::uint64_t generation)
{
    if (generation != generation_ || !Connected())
        return;
    emit EventsWaiting();
    // The events before the failure have been taken: now it is reported.
    if (generation == generation_ && Connected()) {
        if (const std::string failure = io_.Failure(); !failure.empty())
            reportFailure(QString::fromLocal8Bit(failure.c_str()), io_.FailureCode());
    }
}

void ComPort::reportFailure(const QString &reason, int code)
{
    if (!Connected())
        return;
    const QString text = QStringLiteral("Com port %1 failed: %2").arg(DevicePath(Port), reason);
    // Closed before PortFailed is emitted, so a slot may open the port again. The EComPort below
    // is never thrown; it only composes the text from the message and the code.
    Close();
    emit PortFailed(QString::fromLocal8Bit(EComPort(text, code).what()));
}

} // namespace platform
