#pragma once
// The one thread that owns a port's input and output: it reads the moment
// bytes come, sends when asked (one send at a time, in the order a send
// keeps), sees each frame leave, and hands every happening over as one
// ordered stream of stamped events. A busy or stalled consumer changes no
// stamp and no order.

#include "link/event.h"
#include "serial/serial_line.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/types.h>
#include <string>
#include <thread>

namespace wire {

class IoThread {
public:
    struct Callbacks {
        // Events wait and none was announced since the last Take; on the
        // I/O thread, so it only hands over.
        std::function<void()> announce;
        // Bytes were written; on the I/O thread.
        std::function<void()> txActivity;
        // A line command (SetLine, SendBreak) was carried out: empty, or
        // why it failed; on the I/O thread, so it only hands over.
        std::function<void(const std::string &failure)> lineDone;
    };

    IoThread();
    ~IoThread();
    IoThread(const IoThread &) = delete;
    IoThread &operator=(const IoThread &) = delete;

    // Runs on fd (open, non-blocking) until Stop; portPath names the port
    // in failure texts; realTime as SetRealTime.
    void Start(int fd, const serial::TComTimeouts &timeouts, const std::string &portPath, Callbacks callbacks,
               bool realTime);
    // Ends the thread; a send under way ends at once, one held by flow
    // control included. Waiting events stay until the next Start.
    void Stop();
    // Real-time scheduling (as the repeat clock's) or normal. Asked for
    // while sends keep a period: a loaded machine then shifts neither a send
    // nor a stamp. Not always: at real-time priority the thread wakes for
    // every few bytes of a flood, and the window pays for each piece.
    // False when refused or not running.
    bool SetRealTime(bool on);
    static constexpr int RealTimePriority = 10;
    // The running thread, for whoever asks real-time scheduling for it
    // elsewhere (RealtimeKit names it by its kernel id); 0 when not running.
    pthread_t NativeHandle() { return thread_.joinable() ? thread_.native_handle() : pthread_t{}; }
    pid_t ThreadId() const { return thread_.joinable() ? tid_ : 0; }
    void SetTimeouts(const serial::TComTimeouts &timeouts);
    // How a send keys the line. keyRts false: the driver keys RTS itself
    // (RS-485 in the driver) and the console leaves it alone. Otherwise RTS
    // stays up at least the frame's time on the wire from the write's start
    // (nsPerCharacter each), however early the drain returns. Any time,
    // from any thread; the next send uses it.
    // idleRts: the level RTS goes back to once a keyed frame has left (the
    // user's RTS; low as designed).
    struct Keying {
        bool keyRts = true;
        std::int64_t nsPerCharacter = 0;
        bool idleRts = false;
    };
    void SetKeying(const Keying &keying);

    enum class SendResult { Accepted, Busy, Closed };
    // Asks for one send of count bytes (at most 256); from any thread.
    // Busy while the last one has not ended; Closed when not running or the
    // device failed. The send's events follow in the stream.
    // Where RTS is keyed around each frame, a send ends once its frame has
    // left (RTS comes down then). Elsewhere it ends once written: the next
    // frame may follow it into the driver's queue while it still goes out,
    // and the thread watches the queue to see it leave.
    SendResult Send(const std::uint8_t *bytes, int count, SendTag tag);
    // A send was asked for and its frame has not left (or failed) yet.
    bool Sending() const;

    // Line commands of the user's, carried out by this thread in the order
    // they and the sends were asked for (a frame ahead of one has left the
    // line first); lineDone follows each. Closed when not running.
    // SetLine(TIOCM_DTR or TIOCM_RTS, on): RTS is Busy while a send is
    // asked for or under way (its keying owns RTS then); its level becomes
    // the idle level of the keying.
    SendResult SetLine(int line, bool on);
    // A break of ms milliseconds (1 to MaxBreakMs).
    SendResult SendBreak(int ms);
    static constexpr int MaxBreakMs = 10000;
    // The device failed (a Failed event was queued): its text, else empty.
    std::string Failure() const;
    int FailureCode() const;

    // Moves every waiting event into batch (emptied first) and sets its
    // SilentUntilUs.
    void Take(EventBatch &batch);
    // Events that come within this long of the last Take are announced
    // together when it has passed: a consumer that shows what it takes
    // once per screen refresh wakes once per refresh, not once per piece.
    // One after a quiet spell is announced at once; so is a failure, and
    // input that has grown to AnnounceAtOnceBytes (a flood, whose consumer
    // is busy anyway, is not held back).
    // 0 (the default): every first event after a Take at once.
    void SetHandOverInterval(std::int64_t us);
    static constexpr std::size_t AnnounceAtOnceBytes = 64 * 1024;

    // Beyond this much untaken input the thread stops reading and the
    // driver holds the rest (and, with flow control, stops the device).
    static constexpr std::size_t MaxKeptInput = 16 * 1024 * 1024;
    static constexpr int MaxFrame = 256;

private:
    void run();
    bool readInput(short revents);
    void readWaitingInput();
    void send();
    struct LineOp {
        int line = 0; // TIOCM_DTR, TIOCM_RTS; 0: a break
        bool on = false;
        int breakMs = 0;
        std::uint64_t order = 0;
    };
    SendResult queueLineOp(const LineOp &op);
    void doLineOp(const LineOp &op);
    struct Stamp {
        std::int64_t monoUs, wallUs;
    };
    // A frame written whole while RTS is not keyed, still going out.
    // Whether it has left: then its SendDone is queued, stamped then, or
    // with leftBy where that is known to be no later.
    bool drainedNow(const Stamp *leftBy = nullptr);
    // Its SendDone once it has left (drained, waited for) or once it can
    // no longer be seen to leave on its own (overtaken).
    void endDrain(bool overtaken, const Stamp *leftBy = nullptr);
    // How long until the queue is looked at again (µs).
    std::int64_t drainCheckUs();
    // What the thread leaves behind when it ends.
    void finishRun();
    // Queues an event under the lock; the stamps are taken there, so that
    // whatever a Take has not seen is stamped after its SilentUntilUs.
    // True when the consumer is to be told, after the lock is let go.
    bool pushLocked(Event &&event, const std::uint8_t *bytes, std::size_t size, bool stamp, bool urgent = false);
    void announce();
    // Announces what waits once the hand-over interval has passed; the
    // time until then (µs), -1 when nothing is held back.
    std::int64_t announceWhenDue();
    void fail(const std::string &text, int code);
    void wake();
    // Waits until the monotonic instant (ns) or a Stop.
    void holdUntil(std::int64_t monoNs);

    int fd_ = -1;
    int wakeFd_ = -1;
    std::string path_;
    Callbacks callbacks_;
    std::thread thread_;
    pid_t tid_ = 0;
    std::atomic<bool> stop_{false};

    // With priority inheritance: the window's thread takes it too, and a
    // busy machine must not keep a real-time send waiting behind it.
    class Mutex {
    public:
        Mutex();
        ~Mutex();
        void lock() { pthread_mutex_lock(&m_); }
        void unlock() { pthread_mutex_unlock(&m_); }

    private:
        pthread_mutex_t m_;
    };
    mutable Mutex mutex_;
    EventBatch queue_;
    bool running_ = false;
    bool announced_ = false;
    std::int64_t handOverUs_ = 0;
    std::optional<std::int64_t> lastTakeUs_;   // none: nothing taken since the start
    std::optional<std::int64_t> announceDueUs_; // none: nothing held back
    bool throttled_ = false;
    bool failed_ = false;
    std::string failure_;
    int failureCode_ = 0;
    serial::TComTimeouts timeouts_;
    Keying keying_;
    // The one send asked for: waiting to start, or under way.
    struct Request {
        std::uint8_t bytes[MaxFrame];
        int count = 0;
        SendTag tag = SendTag::Single;
        bool waiting = false;
        bool underWay = false;
        bool draining = false; // written whole, not seen to leave yet
        std::uint64_t order = 0; // as asked for among the line commands
    } request_;
    std::deque<LineOp> lineOps_;
    std::uint64_t nextOrder_ = 0;
    // The I/O thread's own: the frame whose leaving it watches.
    struct Drain {
        bool active = false;
        std::int64_t nsPerCharacter = 0;
        Event done;
    } drain_;
};

} // namespace wire
