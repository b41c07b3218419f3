#include "platform/comport.h"
#include "platform/clock.h"
#include "platform/tty_lock.h"
#include "platform/tty_rate.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace platform {

EComPort::EComPort(const QString &text, int errorCode)
    : std::runtime_error(
          (errorCode >= 0 ? text + QStringLiteral(" (error code: %1)").arg(errorCode) : text)
              .toStdString()),
      code_(errorCode)
{
}

namespace {

struct BaudEntry {
    TBaudRate rate;
    int value;
};
constexpr BaudEntry kBauds[] = {
    {TBaudRate::brCustom, 0},      {TBaudRate::br110, 110},       {TBaudRate::br300, 300},
    {TBaudRate::br600, 600},       {TBaudRate::br1200, 1200},     {TBaudRate::br2400, 2400},
    {TBaudRate::br4800, 4800},     {TBaudRate::br9600, 9600},     {TBaudRate::br14400, 14400},
    {TBaudRate::br19200, 19200},   {TBaudRate::br38400, 38400},   {TBaudRate::br56000, 56000},
    {TBaudRate::br57600, 57600},   {TBaudRate::br115200, 115200}, {TBaudRate::br128000, 128000},
    {TBaudRate::br256000, 256000},
};

qint64 nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Modem-line ioctls answer ENOTTY or EINVAL on devices without those lines
// (pseudo-terminals): there is nothing to switch, so that is no error.
bool modemLine(int fd, int line, bool on)
{
    if (fd < 0)
        return true;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// Whether the device behind an open handle is gone. A hung-up terminal
// (adapter pulled, pseudo-terminal master closed) reports POLLHUP or POLLERR
// and refuses its settings; a healthy one does neither.
bool deviceGone(int fd)
{
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    termios tio;
    return ::tcgetattr(fd, &tio) != 0;
}

QString ownerGroupHint(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return {};
    if (const group *g = ::getgrgid(st.st_gid))
        return QStringLiteral("; you may need to join the group \"%1\" that owns the device")
            .arg(QString::fromLocal8Bit(g->gr_name));
    return QStringLiteral("; you may need to join the group that owns the device");
}

} // namespace

int BaudRateValue(TBaudRate rate)
{
    for (const auto &e : kBauds)
        if (e.rate == rate)
            return e.value;
    return 0;
}

void SetBaudRate(ComPort &port, int bitsPerSecond)
{
    for (const TBaudRate rate : kAllBaudRates) {
        if (rate != TBaudRate::brCustom && BaudRateValue(rate) == bitsPerSecond) {
            port.BaudRate = rate;
            return;
        }
    }
    port.BaudRate = TBaudRate::brCustom;
    port.CustomBaudRate = bitsPerSecond;
}

QString BaudRateText(TBaudRate rate)
{
    return rate == TBaudRate::brCustom ? QStringLiteral("Custom") : QString::number(BaudRateValue(rate));
}

QString DataBitsText(TDataBits bits)
{
    return QString::number(5 + static_cast<int>(bits));
}

QString StopBitsText(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOneStopBit: return QStringLiteral("1");
    case TStopBits::sbOne5StopBits: return QStringLiteral("1.5");
    case TStopBits::sbTwoStopBits: return QStringLiteral("2");
    }
    return QStringLiteral("1");
}

QString ParityText(TParityBits parity)
{
    static const char *const names[] = {"None", "Odd", "Even", "Mark", "Space"};
    return QString::fromLatin1(names[static_cast<int>(parity)]);
}

QString FlowControlText(const TComFlowControl &f)
{
    if (f.ControlRTS == TRTSFlowControl::rtsHandshake && f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return QStringLiteral("Hardware");
    if (f.ControlRTS == TRTSFlowControl::rtsDisable && !f.OutCTSFlow && f.XonXoffIn && f.XonXoffOut)
        return QStringLiteral("Software");
    if (f.ControlRTS == TRTSFlowControl::rtsDisable && !f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return QStringLiteral("None");
    return QStringLiteral("Custom");
}

void ApplyFlowControlText(TComFlowControl &f, const QString &text)
{
    if (text.compare(QLatin1String("Hardware"), Qt::CaseInsensitive) == 0) {
        f.ControlRTS = TRTSFlowControl::rtsHandshake;
        f.OutCTSFlow = true;
        f.XonXoffIn = f.XonXoffOut = false;
    } else if (text.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0) {
        f.ControlRTS = TRTSFlowControl::rtsDisable;
        f.OutCTSFlow = false;
        f.XonXoffIn = f.XonXoffOut = true;
    } else if (text.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
        f.ControlRTS = TRTSFlowControl::rtsDisable;
        f.OutCTSFlow = false;
        f.XonXoffIn = f.XonXoffOut = false;
    }
}

QString DevicePath(const QString &portName)
{
    const QString name = portName.trimmed();
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return QStringLiteral("/dev/") + name;
}

QString LineSettingsText(const ComPort &port)
{
    const int rate = port.BaudRate == TBaudRate::brCustom ? port.CustomBaudRate : BaudRateValue(port.BaudRate);
    const QString path = DevicePath(port.Port);
    // Joined, not formatted: a path may hold "%1" itself.
    return (path.isEmpty() ? QStringLiteral("(no port)") : path) + QLatin1Char(' ') + QString::number(rate) +
           QLatin1Char(' ') + DataBitsText(port.DataBits) + ParityText(port.Parity).left(1) +
           StopBitsText(port.StopBits);
}

ComPort::ComPort(QObject *parent) : QObject(parent), lock_(std::make_unique<PortLock>())
{
}

ComPort::~ComPort()
{
    Close();
}

bool ComPort::Connected() const
{
    return fd_ >= 0;
}

void ComPort::closeHandles()
{
    stopReader();
    {
        std::lock_guard lock(line_->input);
        line_->queue.clear();
        line_->queuedBytes = 0;
        line_->fd = -1;
    }
    if (fd_ >= 0) {
        // The line as it was found, for whoever uses it next.
        if (savedLine_)
            ::tcsetattr(fd_, TCSANOW, savedLine_.get());
        lock_->Release();
        ::close(fd_);
    }
    fd_ = -1;
    savedLine_.reset();
}

void ComPort::fail(const QString &what, int code)
{
    const QString port = DevicePath(Port);
    closeHandles();
    throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(port, what), code);
}

void ComPort::Open()
{
    if (Connected())
        return;
    const QString path = DevicePath(Port);
    if (path.isEmpty())
        throw EComPort(QStringLiteral("Unable to open com port: no port name is set"), ENOENT);

    // Opened here rather than through Qt's port: the system's reason and
    // number reach the user, and the port's lock is ours to judge.
    const QByteArray native = path.toLocal8Bit();
    const int probe = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        const int err = errno;
        QString why = err == ENOENT || err == ENXIO || err == ENODEV ? QStringLiteral("no such device")
                                                                     : QString::fromLocal8Bit(std::strerror(err));
        if (err == EACCES || err == EPERM)
            why += ownerGroupHint(native);
        else if (err == EBUSY)
            why += QStringLiteral("; it is in use by another program");
        throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(path, why), err);
    }
    if (!::isatty(probe)) {
        ::close(probe);
        throw EComPort(QStringLiteral("Unable to open com port %1: not a serial device").arg(path), ENOTTY);
    }

    // The port's lock is named after the device: through a link or by its
    // own path, one device must be one port.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (const QString held = lock_->Take(probe, device.isEmpty() ? path : device); !held.isEmpty()) {
        ::close(probe);
        throw EComPort(QStringLiteral("Unable to open com port %1: it is in use by another program (%2)").arg(path, held),
                       EBUSY);
    }
    if (const QString note = lock_->Note(); !note.isEmpty())
        qWarning("Opening %s: %s", native.constData(), qPrintable(note));
    savedLine_ = std::make_unique<termios>();
    if (::tcgetattr(probe, savedLine_.get()) != 0)
        savedLine_.reset();
    fd_ = probe;
    {
        std::lock_guard lock(line_->input);
        line_->fd = fd_;
        line_->timeouts = Timeouts;
    }
    configure();
    ++generation_;
    startReader();
    startDrainThread();
    emit ConnectionChanged(true);
}

void ComPort::configure()
{
    const int fd = handle();
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        fail(QStringLiteral("its line settings cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))),
             errno);
    if (StopBits == TStopBits::sbOne5StopBits)
        fail(QStringLiteral("1.5 stop bits are not supported here"), EINVAL);
    // Raw bytes both ways; a read returns at once with what is there.
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[static_cast<int>(DataBits)];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    tio.c_iflag &= ~(INPCK | ISTRIP);
    switch (Parity) {
    case TParityBits::prNone: break;
    case TParityBits::prOdd: tio.c_cflag |= PARENB | PARODD; break;
    case TParityBits::prEven: tio.c_cflag |= PARENB; break;
    case TParityBits::prMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParityBits::prSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    tio.c_cflag = StopBits == TStopBits::sbTwoStopBits ? (tio.c_cflag | CSTOPB) : (tio.c_cflag & ~CSTOPB);
    const bool cts = FlowControl.OutCTSFlow || FlowControl.ControlRTS == TRTSFlowControl::rtsHandshake;
    tio.c_cflag = cts ? (tio.c_cflag | CRTSCTS) : (tio.c_cflag & ~CRTSCTS);
    tio.c_iflag = FlowControl.XonXoffOut ? (tio.c_iflag | IXON) : (tio.c_iflag & ~IXON);
    tio.c_iflag = FlowControl.XonXoffIn ? (tio.c_iflag | IXOFF) : (tio.c_iflag & ~IXOFF);
    tio.c_cc[VSTART] = FlowControl.XonChar;
    tio.c_cc[VSTOP] = FlowControl.XoffChar;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        fail(QStringLiteral("the driver refuses its line settings (%1)").arg(QString::fromLocal8Bit(std::strerror(err))),
             err);
    }
    const int rate = BaudRate == TBaudRate::brCustom ? CustomBaudRate : BaudRateValue(BaudRate);
    if (!SetTtyRate(fd, rate))
        fail(QStringLiteral("the driver refuses the baud rate %1").arg(rate), EINVAL);
    applyModemLines();
}

void ComPort::applyModemLines()
{
    const int fd = handle();
    // The kernel raises both lines when the device opens; the designed
    // state is whatever the flow settings say.
    if (FlowControl.ControlRTS != TRTSFlowControl::rtsHandshake)
        modemLine(fd, TIOCM_RTS, FlowControl.ControlRTS == TRTSFlowControl::rtsEnable);
    if (FlowControl.ControlDTR != TDTRFlowControl::dtrHandshake)
        modemLine(fd, TIOCM_DTR, FlowControl.ControlDTR == TDTRFlowControl::dtrEnable);
}

void ComPort::ApplySettings()
{
    if (!Connected())
        return;
    try {
        configure();
        std::lock_guard lock(line_->input);
        line_->timeouts = Timeouts;
    } catch (...) {
        Close();
        throw;
    }
}

void ComPort::Close()
{
    if (!Connected())
        return;
    ++generation_;
    stopDrainThread();
    // A send on another thread held by flow control ends once its queue is
    // discarded; the handle goes only after that send has let go of it.
    line_->closing = true;
    ::tcflush(fd_, TCOFLUSH);
    {
        std::lock_guard sending(line_->send);
        closeHandles();
    }
    line_->closing = false;
    emit ConnectionChanged(false);
}

void ComPort::startDrainThread()
{
    drain_ = std::make_unique<Drain>();
    drain_->fd = ::fcntl(handle(), F_DUPFD_CLOEXEC, 0);
    Drain *d = drain_.get();
    d->thread = std::thread([this, d] {
        std::unique_lock lock(d->mutex);
        for (;;) {
            d->wake.wait(lock, [d] { return d->stop || d->requests > 0; });
            if (d->stop)
                return;
            d->requests = 0;
            const std::shared_ptr<SendStamp> stamp = std::move(d->stamp);
            lock.unlock();
            while (::tcdrain(d->fd) != 0 && errno == EINTR) {
            }
            const std::int64_t left = MonotonicUs();
            if (stamp)
                stamp->leftUs.store(left, std::memory_order_release);
            lock.lock();
            if (d->stop)
                return;
            const std::uint64_t gen = d->generation;
            QMetaObject::invokeMethod(
                this,
                [this, gen] {
                    if (gen == generation_ && Connected())
                        emit TxEmpty();
                },
                Qt::QueuedConnection);
        }
    });
}

void ComPort::stopDrainThread()
{
    if (!drain_)
        return;
    {
        std::lock_guard lock(drain_->mutex);
        drain_->stop = true;
    }
    drain_->wake.notify_all();
    // A drain held by flow control ends once the queue is discarded.
    if (drain_->fd >= 0)
        ::tcflush(drain_->fd, TCOFLUSH);
    drain_->thread.join();
    if (drain_->fd >= 0)
        ::close(drain_->fd);
    drain_.reset();
}

void ComPort::requestDrain()
{
    if (!drain_)
        return;
    {
        std::lock_guard lock(drain_->mutex);
        ++drain_->requests;
        drain_->generation = generation_;
        std::lock_guard last(lastSendMutex_);
        drain_->stamp = lastSend_;
    }
    drain_->wake.notify_one();
}

int ComPort::queuedBeforeMarkLocked() const
{
    std::size_t bytes = 0;
    for (const Piece &p : line_->queue) {
        if (p.mark)
            break;
        bytes += p.bytes.size() - p.used;
    }
    return static_cast<int>(std::min<std::size_t>(bytes, INT32_MAX));
}

int ComPort::InputCount() const
{
    if (!Connected())
        return 0;
    // What a send kept plus what still waits in the driver: a stalled event
    // loop leaves the latter unannounced.
    std::lock_guard lock(line_->input);
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    const qint64 total = qint64(line_->queuedBytes) + queued;
    return static_cast<int>(std::min<qint64>(total, INT32_MAX));
}

bool ComPort::SendMarkWaiting() const
{
    std::lock_guard lock(line_->input);
    for (const Piece &p : line_->queue)
        if (p.mark)
            return true;
    return false;
}

std::shared_ptr<const ComPort::SendStamp> ComPort::TakeSendMark()
{
    std::lock_guard lock(line_->input);
    if (line_->queue.empty() || !line_->queue.front().mark)
        return nullptr;
    std::shared_ptr<const SendStamp> stamp = std::move(line_->queue.front().mark);
    line_->queue.pop_front();
    return stamp;
}

std::shared_ptr<const ComPort::SendStamp> ComPort::LastSend() const
{
    std::lock_guard lock(lastSendMutex_);
    return lastSend_;
}

int ComPort::readAvailable(char *out, int count)
{
    std::unique_lock lock(line_->input);
    // Bytes a send kept come first, up to its mark: what follows the mark
    // is the answer, and the reader starts its stream over in between.
    qint64 got = 0;
    auto &queue = line_->queue;
    while (got < count && !queue.empty() && !queue.front().mark) {
        Piece &p = queue.front();
        if (got == 0)
            lastRead_ = p.read;
        const std::size_t n = std::min<std::size_t>(p.bytes.size() - p.used, std::size_t(count - got));
        std::memcpy(out + got, p.bytes.data() + p.used, n);
        p.used += n;
        got += static_cast<qint64>(n);
        line_->queuedBytes -= n;
        if (p.used == p.bytes.size())
            queue.pop_front();
    }
    if (got > 0)
        line_->room.notify_all();
    if (!queue.empty())
        return static_cast<int>(got);
    const int fd = handle();
    while (got < count && fd >= 0) {
        const ssize_t n = ::read(fd, out + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            if (got == 0)
                lastRead_ = {WallClockUs(), MonotonicUs()};
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes read before a failure are the caller's; the failure shows
        // again at the next read or poll and is reported then, outside this
        // caller's store.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && got == 0) {
            const int err = errno;
            lock.unlock();
            if (deviceGone(fd) || err == EIO)
                reportFailure(QStringLiteral("device disconnected"), EIO);
            else
                reportFailure(QString::fromLocal8Bit(std::strerror(err)), err);
        }
        break; // nothing more waits (a read of 0 on a healthy port)
    }
    return static_cast<int>(got);
}

int ComPort::OutputCount() const
{
    int queued = 0;
    if (!Connected() || ::ioctl(handle(), TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

int ComPort::Read(void *buffer, int count)
{
    if (!Connected() || count <= 0)
        return 0;
    auto *out = static_cast<char *>(buffer);
    qint64 got = readAvailable(out, count);
    const bool waits = Timeouts.ReadTotalMultiplier > 0 || Timeouts.ReadTotalConstant > 0 || Timeouts.ReadInterval > 0;
    // A read never waits past a send mark: the caller starts over there.
    if (got >= count || !waits || SendMarkWaiting())
        return static_cast<int>(got);

    const qint64 deadline = nowMs() + qint64(Timeouts.ReadTotalMultiplier) * count + Timeouts.ReadTotalConstant;
    while (got < count && Connected()) {
        qint64 wait = deadline - nowMs();
        if (Timeouts.ReadInterval > 0 && got > 0)
            wait = std::min<qint64>(wait, Timeouts.ReadInterval);
        if (wait <= 0)
            break;
        {
            std::unique_lock lock(line_->input);
            if (!line_->arrived.wait_for(lock, std::chrono::milliseconds(wait), [this] {
                    return line_->queuedBytes > 0 || !line_->queue.empty() || line_->fd < 0;
                }))
                break;
        }
        const int n = readAvailable(out + got, static_cast<int>(count - got));
        got += n;
        if (n == 0 && SendMarkWaiting())
            break;
    }
    return static_cast<int>(got);
}

int ComPort::ReadStr(std::string &text, int count)
{
    text.resize(count > 0 ? count : 0);
    const int n = Read(text.data(), count);
    text.resize(n);
    return n;
}

int ComPort::Write(const void *buffer, int count)
{
    if (!Connected())
        throw EComPort(QStringLiteral("Unable to write to com port %1: the port is not open").arg(DevicePath(Port)), EBADF);
    if (count <= 0)
        return 0;
    const int fd = handle();
    const auto *data = static_cast<const char *>(buffer);
    {
        auto stamp = std::make_shared<SendStamp>();
        stamp->writeUs = MonotonicUs();
        std::lock_guard lock(lastSendMutex_);
        lastSend_ = std::move(stamp);
    }
    const qint64 deadline = nowMs() + qint64(Timeouts.WriteTotalMultiplier) * count + Timeouts.WriteTotalConstant;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const int err = errno;
            const QString why = deviceGone(fd) ? QStringLiteral("device disconnected")
                                               : QString::fromLocal8Bit(std::strerror(err));
            const QString text = QStringLiteral("Write to com port %1 failed: %2").arg(DevicePath(Port), why);
            Close();
            throw EComPort(text, err);
        }
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (done > 0) {
        emit TxActivity();
        requestDrain();
    }
    return done;
}

void ComPort::SetRTS(bool on)
{
    if (!modemLine(handle(), TIOCM_RTS, on))
        throw EComPort(QStringLiteral("Unable to set RTS on %1").arg(DevicePath(Port)), errno);
}

void ComPort::SetDTR(bool on)
{
    if (!modemLine(handle(), TIOCM_DTR, on))
        throw EComPort(QStringLiteral("Unable to set DTR on %1").arg(DevicePath(Port)), errno);
}

void ComPort::ClearBuffer(bool input, bool output)
{
    if (!Connected())
        return;
    if (input) {
        // Send marks stay: each still starts the reader's stream over.
        std::lock_guard lock(line_->input);
        std::erase_if(line_->queue, [](const Piece &p) { return !p.mark; });
        line_->queuedBytes = 0;
        // Only what has arrived: a flush would also drop bytes the kernel
        // is still passing on, the first of an answer that comes right now.
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
            char sink[4096];
            while (waiting > 0) {
                const ssize_t n = ::read(fd_, sink, std::min<std::size_t>(sizeof sink, std::size_t(waiting)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                waiting -= static_cast<int>(n);
            }
        }
        line_->room.notify_all();
    }
    // With nothing queued there is nothing to discard; asking anyway would
    // throw away, on a pseudo-terminal, bytes the other side has not read.
    if (output && OutputCount() > 0)
        ::tcflush(handle(), TCOFLUSH);
}

void ComPort::startReader()
{
    Line &l = *line_;
    l.stopReading = false;
    l.announced = false;
    l.stopFd = ::eventfd(0, EFD_CLOEXEC);
    const std::uint64_t generation = generation_;
    const int fd = fd_, stopFd = l.stopFd;
    l.reader = std::thread([this, fd, stopFd, generation] { readerLoop(fd, stopFd, generation); });
}

void ComPort::stopReader()
{
    Line &l = *line_;
    if (!l.reader.joinable())
        return;
    {
        std::lock_guard lock(l.input);
        l.stopReading = true;
    }
    l.room.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(l.stopFd, &one, sizeof one);
    l.reader.join();
    ::close(l.stopFd);
    l.stopFd = -1;
}

// Takes input from the driver the moment it comes, stamped then: a busy or
// stalled UI thread neither delays the stamps nor lets a real UART's small
// buffer overflow. The UI thread reads what was taken, in order.
void ComPort::readerLoop(int fd, int stopFd, std::uint64_t generation)
{
    Line &l = *line_;
    std::vector<char> buffer(64 * 1024);
    int emptyReads = 0;
    qint64 emptySince = 0;
    auto fail = [this, generation](const QString &reason, int code) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, reason, code] {
                if (generation == generation_)
                    reportFailure(reason, code);
            },
            Qt::QueuedConnection);
    };
    for (;;) {
        {
            std::unique_lock lock(l.input);
            l.room.wait(lock, [&l] { return l.queuedBytes < kMaxKeptInput || l.stopReading; });
            if (l.stopReading)
                return;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(QString::fromLocal8Bit(std::strerror(errno)), errno);
            return;
        }
        if (p[1].revents)
            return;
        ssize_t n;
        int err = 0;
        {
            std::lock_guard lock(l.input);
            if (l.stopReading)
                return;
            n = ::read(fd, buffer.data(), buffer.size());
            err = errno;
            if (n > 0) {
                Piece piece;
                piece.read = {WallClockUs(), MonotonicUs()};
                piece.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
                l.queuedBytes += piece.bytes.size();
                l.queue.push_back(std::move(piece));
            }
        }
        if (n > 0) {
            emptyReads = 0;
            l.arrived.notify_all();
            if (!l.announced.exchange(true))
                QMetaObject::invokeMethod(
                    this, [this, generation] { onInputAnnounced(generation); }, Qt::QueuedConnection);
            continue;
        }
        // Readable with nothing to read: input purged or read since the
        // poll (harmless), or a hung-up device, which would keep the poll
        // returning at once: that fails the port, and so does a burst of
        // empty reads on a device that still answers its handle.
        if (n < 0 && err == EINTR)
            continue;
        const bool hungUp = (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (deviceGone(fd) || (n < 0 && err == EIO) || (hungUp && n == 0)) {
            fail(QStringLiteral("device disconnected"), EIO);
            return;
        }
        if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
            fail(QString::fromLocal8Bit(std::strerror(err)), err);
            return;
        }
        const qint64 now = nowMs();
        if (now - emptySince > kEmptyReadsWindowMs) {
            emptySince = now;
            emptyReads = 0;
        }
        if (++emptyReads >= kMaxEmptyReads) {
            fail(QStringLiteral("the device signals data but none can be read"), EIO);
            return;
        }
    }
}

void ComPort::onInputAnnounced(std::uint64_t generation)
{
    line_->announced = false;
    if (generation != generation_ || !Connected())
        return;
    const int before = InputCount();
    if (before <= 0)
        return;
    emit RxActivity();
    emit RxChar(before);
    // A reader that takes only part at a time is told again of the rest,
    // after what else waits in the event loop.
    const int after = Connected() ? InputCount() : 0;
    if (after > 0 && after < before && !line_->announced.exchange(true))
        QMetaObject::invokeMethod(
            this, [this, generation] { onInputAnnounced(generation); }, Qt::QueuedConnection);
}

void ComPort::reportFailure(const QString &reason, int code)
{
    if (!Connected())
        return;
    const QString text = QStringLiteral("Com port %1 failed: %2").arg(DevicePath(Port), reason);
    Close();
    emit PortFailed(QString::fromLocal8Bit(EComPort(text, code).what()));
}

ComPort::ThreadSendResult ComPort::SendFromThread(const std::uint8_t *bytes, int count)
{
    ThreadSendResult result;
    Line &l = *line_;
    std::lock_guard sending(l.send);
    const auto stamp = std::make_shared<SendStamp>();
    TComTimeouts timeouts;
    int fd;
    {
        std::lock_guard lock(l.input);
        fd = l.fd;
        timeouts = l.timeouts;
        if (fd < 0 || l.closing)
            return result;
        // The send's purge. What came but was not read yet arrived before
        // this frame: the reader gets it, then the mark; dropping it would
        // lose answers whenever the UI thread is slow to read.
        if (l.queuedBytes < kMaxKeptInput) {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
                Piece kept;
                kept.bytes.resize(static_cast<std::size_t>(waiting));
                ssize_t n;
                while ((n = ::read(fd, kept.bytes.data(), kept.bytes.size())) < 0 && errno == EINTR) {
                }
                if (n > 0) {
                    kept.read = {WallClockUs(), MonotonicUs()};
                    kept.bytes.resize(static_cast<std::size_t>(n));
                    l.queuedBytes += kept.bytes.size();
                    l.queue.push_back(std::move(kept));
                }
            }
        } else {
            ::tcflush(fd, TCIFLUSH);
        }
        Piece markPiece;
        markPiece.mark = stamp;
        l.queue.push_back(std::move(markPiece));
    }
    result.attempted = true;
    QMetaObject::invokeMethod(this, [this] { emit SendMarked(); }, Qt::QueuedConnection);

    auto failed = [&](int err, const QString &what) {
        result.error = err;
        const QString why = deviceGone(fd) ? QStringLiteral("device disconnected")
                                           : QString::fromLocal8Bit(std::strerror(err));
        result.failure = QStringLiteral("%1 %2 failed: %3").arg(what, DevicePath(Port), why);
    };
    if (!modemLine(fd, TIOCM_RTS, true)) {
        failed(errno, QStringLiteral("Setting RTS on"));
        return result;
    }
    stamp->writeUs = MonotonicUs();
    const qint64 deadline = nowMs() + qint64(timeouts.WriteTotalMultiplier) * count + timeouts.WriteTotalConstant;
    while (result.written < count && !l.closing) {
        const ssize_t n = ::write(fd, bytes + result.written, static_cast<std::size_t>(count - result.written));
        if (n > 0) {
            result.written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            failed(errno, QStringLiteral("Write to com port"));
            modemLine(fd, TIOCM_RTS, false);
            return result;
        }
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            break;
        // In slices: a close on the UI thread must not wait for the time-out.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 20)));
    }
    // Emitted here: the lamp gets it queued, a direct receiver at the moment.
    if (result.written > 0)
        emit TxActivity();
    if (result.written == count) {
        while (::tcdrain(fd) != 0 && errno == EINTR && !l.closing) {
        }
        stamp->leftUs = MonotonicUs();
    }
    modemLine(fd, TIOCM_RTS, false);
    return result;
}

} // namespace platform
