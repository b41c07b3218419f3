#pragma once
// Serial port component: the settings, operations and events the windows
// rely on, on termios.

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

struct termios;

namespace platform {

// Failure of the serial layer: the failure text followed by
// " (error code: N)", N the system error number.
class EComPort : public std::runtime_error {
public:
    EComPort(const QString &text, int errorCode);
    int ErrorCode() const { return code_; }

private:
    int code_;
};

enum class TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };

struct TComFlowControl {
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    unsigned char XonChar = 17;
    unsigned char XoffChar = 19;
    bool operator==(const TComFlowControl &) const = default;
};

// All in milliseconds; the defaults are the component's.
struct TComTimeouts {
    int ReadInterval = -1; // -1: return at once with what is there
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

// The texts of the stored settings and of the setup dialog's lists.
int BaudRateValue(TBaudRate rate); // 0 for brCustom
QString BaudRateText(TBaudRate rate);
QString DataBitsText(TDataBits bits);
QString StopBitsText(TStopBits bits);
QString ParityText(TParityBits parity);
inline constexpr TBaudRate kAllBaudRates[] = {
    TBaudRate::brCustom, TBaudRate::br110, TBaudRate::br300, TBaudRate::br600,
    TBaudRate::br1200, TBaudRate::br2400, TBaudRate::br4800, TBaudRate::br9600,
    TBaudRate::br14400, TBaudRate::br19200, TBaudRate::br38400, TBaudRate::br56000,
    TBaudRate::br57600, TBaudRate::br115200, TBaudRate::br128000, TBaudRate::br256000};

// "Hardware", "Software", "None" or "Custom" for any other combination.
QString FlowControlText(const TComFlowControl &flow);
// Applies a named combination; "Custom" (or anything else) changes nothing.
void ApplyFlowControlText(TComFlowControl &flow, const QString &text);

// "COM3" -> "/dev/ttyS2", "ttyUSB0" -> "/dev/ttyUSB0", paths unchanged.
QString DevicePath(const QString &portName);

class ComPort;
class PortLock;
// The port and its line format in one short text: "/dev/ttyUSB0 115200 8N1"
// (device path, rate, data bits, parity letter, stop bits).
QString LineSettingsText(const ComPort &port);
// A rate in bit/s: the listed value when there is one, else Custom with it.
void SetBaudRate(ComPort &port, int bitsPerSecond);

class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject *parent = nullptr);
    ~ComPort() override;

    // Settings; they take effect at the next Open, or at once through
    // ApplySettings on an open port.
    QString Port = QStringLiteral("COM1");
    TBaudRate BaudRate = TBaudRate::br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = TDataBits::dbEight;
    TStopBits StopBits = TStopBits::sbOneStopBit;
    TParityBits Parity = TParityBits::prNone;
    TComFlowControl FlowControl;
    TComTimeouts Timeouts;
    int InputBufferSize = 1024;
    int OutputBufferSize = 1024;

    // Opens exclusively; nothing happens when already open. Throws EComPort
    // ("Unable to open com port ...") and stays closed on failure.
    void Open();
    // Stops events (none arrives after it returns) and closes; harmless when
    // closed.
    void Close();
    bool Connected() const;
    // Reopens an open port so that changed settings take effect.
    void ApplySettings();

    // Up to count bytes within the read time-outs; returns how many were read.
    int Read(void *buffer, int count);
    int ReadStr(std::string &text, int count);
    // Bytes waiting in the receive queue.
    int InputCount() const;
    // Bytes the kernel still holds for transmission (0 when closed or not
    // known): a write returns before they have left.
    int OutputCount() const;
    // Writes count bytes and returns once all were taken or the write
    // time-out (WriteTotalMultiplier * count + WriteTotalConstant) ended it;
    // returns how many were taken. Transmit-empty follows once they left.
    int Write(const void *buffer, int count);
    void SetRTS(bool on);
    void SetDTR(bool on);
    // One send's times in monotonic microseconds (platform::MonotonicUs):
    // when its write began and when its bytes had left the line driver (0
    // until the drain returned; taken there, not where TxEmpty is handled,
    // so a busy event loop does not shift it). Answers are timed against
    // the send they answer, which need not be the last one made.
    struct SendStamp {
        std::atomic<std::int64_t> writeUs{0};
        std::atomic<std::int64_t> leftUs{0};
    };
    // The last send made on the UI thread (Write); null before any.
    std::shared_ptr<const SendStamp> LastSend() const;
    // When the first byte the last Read returned was taken from the driver,
    // on both clocks (platform/clock.h).
    struct ReadStamp {
        std::int64_t wallUs = 0;
        std::int64_t monoUs = 0;
    };
    ReadStamp LastReadStamp() const { return lastRead_; }

    // --- A send made on another thread (the repeat clock) ----------------
    struct ThreadSendResult {
        bool attempted = false; // false: the port was not open, nothing done
        int written = 0;
        int error = 0;    // system error number of a failed write, else 0
        QString failure;  // the failure's text; empty when none
    };
    // One whole send on the calling thread, in the order a send keeps: what
    // waits unread is kept for the reader with a send mark after it (where
    // the reader's stream starts over), RTS up, the frame written, the line
    // drained, RTS down. The UI thread may close the port meanwhile; the
    // send then ends early. SendMarked follows on the UI thread.
    ThreadSendResult SendFromThread(const std::uint8_t *bytes, int count);
    // The send mark that Read has reached (every byte before it read),
    // taken: the stamp of its send; null when none waits there.
    std::shared_ptr<const SendStamp> TakeSendMark();
    bool SendMarkWaiting() const;
    void ClearBuffer(bool input, bool output);

    // Stored settings, under a key text like "HKEY_CURRENT_USER\Software\X".
    void StoreSettings(const QString &key) const;
    void LoadSettings(const QString &key);

signals:
    // Bytes wait in the receive queue (count >= 1); on the UI thread.
    void RxChar(int count);
    // The last byte written has left the line driver; on the UI thread.
    void TxEmpty();
    // The device failed while open (vanished, I/O error): the port is closed
    // already and this comes once per failure.
    void PortFailed(const QString &text);
    // Line activity for the lamps. TxActivity comes from the thread that
    // wrote: the repeat clock's, for its sends.
    void TxActivity();
    void RxActivity();
    // Connected changed.
    void ConnectionChanged(bool connected);
    // A send on another thread placed a send mark in the input.
    void SendMarked();

private:
    void configure();
    void applyModemLines();
    void startDrainThread();
    void stopDrainThread();
    void requestDrain();
    // Settings file helpers live in settings_store.cpp.
    // Input the reader thread took: announced as RxChar on the UI thread.
    void onInputAnnounced(std::uint64_t generation);
    void startReader();
    void stopReader();
    void readerLoop(int fd, int stopFd, std::uint64_t generation);
    // Reads what Qt holds, then what the driver holds, without waiting.
    int readAvailable(char *out, int count);
    // Closes a port whose device failed and reports it once.
    void reportFailure(const QString &reason, int code);
    [[noreturn]] void fail(const QString &what, int code);
    int handle() const { return fd_; }
    void closeHandles();
    // Bytes in the input queue before its first mark, and whether one waits.
    // Call with line_->input held.
    int queuedBeforeMarkLocked() const;

    int fd_ = -1;
    std::unique_ptr<PortLock> lock_;
    // The line's settings as the port was found, put back at Close.
    std::unique_ptr<termios> savedLine_;

    // What the sending thread and the UI thread share.
    struct Piece {
        std::string bytes;
        std::size_t used = 0;
        ReadStamp read;
        // Set: a send mark (no bytes), this send's stamp.
        std::shared_ptr<SendStamp> mark;
    };
    ReadStamp lastRead_;
    mutable std::mutex lastSendMutex_;
    std::shared_ptr<SendStamp> lastSend_;
    struct Line {
        std::mutex send;  // held for a whole thread send; Close waits for it
        mutable std::mutex input; // the queue and every read of the handle
        std::deque<Piece> queue;
        std::size_t queuedBytes = 0;
        std::condition_variable arrived; // bytes or a mark were queued
        std::condition_variable room;    // the queue shrank
        std::atomic<bool> announced{false};
        bool stopReading = false;
        int stopFd = -1;
        std::thread reader;
        std::atomic<bool> closing{false};
        int fd = -1;
        TComTimeouts timeouts;
    };
    std::unique_ptr<Line> line_ = std::make_unique<Line>();
    // Beyond this much unread input the reader thread leaves the rest in the
    // driver, and a thread send purges as a send in the UI thread would.
    static constexpr std::size_t kMaxKeptInput = 16 * 1024 * 1024;
    // Reads of nothing on a device that still answers its handle: a purge
    // racing the reader's read gives one per send at most; a burst of them
    // within a few milliseconds is a device that would keep it spinning.
    static constexpr int kMaxEmptyReads = 1000;
    static constexpr qint64 kEmptyReadsWindowMs = 50;

    // Transmit-empty: tcdrain runs on a worker thread on a copy of the handle.
    struct Drain {
        std::mutex mutex;
        std::condition_variable wake;
        int fd = -1;
        unsigned requests = 0;
        std::shared_ptr<SendStamp> stamp; // of the last write asked to drain
        std::uint64_t generation = 0;
        bool stop = false;
        std::thread thread;
    };
    std::unique_ptr<Drain> drain_;
    std::uint64_t generation_ = 0; // stale transmit-empty events are dropped
};

} // namespace platform
