#include "platform/comport.h"
#include "platform/clock.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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

ComPort::ComPort(QObject *parent) : QObject(parent), serial_(new QSerialPort(this))
{
    connect(serial_, &QSerialPort::readyRead, this, &ComPort::onReadyRead);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(static_cast<int>(e)); });
}

ComPort::~ComPort()
{
    Close();
}

bool ComPort::Connected() const
{
    return serial_->isOpen();
}

int ComPort::handle() const
{
    return serial_->isOpen() ? static_cast<int>(serial_->handle()) : -1;
}

void ComPort::fail(const QString &what, int code)
{
    const QString port = DevicePath(Port);
    serial_->close();
    throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(port, what), code);
}

void ComPort::Open()
{
    if (Connected())
        return;
    const QString path = DevicePath(Port);
    if (path.isEmpty())
        throw EComPort(QStringLiteral("Unable to open com port: no port name is set"), ENOENT);

    // QSerialPort folds every open failure into a few kinds; probing the
    // device first gives the user the real reason and its system number.
    const QByteArray native = path.toLocal8Bit();
    const int probe = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        const int err = errno;
        QString why = QString::fromLocal8Bit(std::strerror(err));
        if (err == EACCES || err == EPERM)
            why += ownerGroupHint(native);
        else if (err == EBUSY)
            why += QStringLiteral("; it is in use by another program");
        throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(path, why), err);
    }
    const bool isTty = ::isatty(probe);
    ::close(probe);
    if (!isTty)
        throw EComPort(QStringLiteral("Unable to open com port %1: not a serial device").arg(path), ENOTTY);

    // The port's lock is named after the device: through a link or by its
    // own path, one device must be one port.
    const QString device = QFileInfo(path).canonicalFilePath();
    serial_->setPortName(device.isEmpty() ? path : device);
    if (!serial_->open(QIODevice::ReadWrite)) {
        const auto e = serial_->error();
        if (e == QSerialPort::PermissionError)
            throw EComPort(QStringLiteral("Unable to open com port %1: it is in use by another program").arg(path), EBUSY);
        if (e == QSerialPort::DeviceNotFoundError)
            throw EComPort(QStringLiteral("Unable to open com port %1: no such device").arg(path), ENOENT);
        throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(path, serial_->errorString()), EIO);
    }
    serial_->setReadBufferSize(0);
    configure();
    ++generation_;
    startDrainThread();
    emit ConnectionChanged(true);
}

void ComPort::configure()
{
    const int rate = BaudRate == TBaudRate::brCustom ? CustomBaudRate : BaudRateValue(BaudRate);
    if (rate <= 0 || !serial_->setBaudRate(rate))
        fail(QStringLiteral("the driver refuses the baud rate %1").arg(rate), EINVAL);
    serial_->setDataBits(static_cast<QSerialPort::DataBits>(5 + static_cast<int>(DataBits)));
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    if (!serial_->setParity(parities[static_cast<int>(Parity)]))
        fail(QStringLiteral("the driver refuses parity %1").arg(ParityText(Parity)), EINVAL);
    if (StopBits == TStopBits::sbOne5StopBits)
        fail(QStringLiteral("1.5 stop bits are not supported here"), EINVAL);
    serial_->setStopBits(StopBits == TStopBits::sbTwoStopBits ? QSerialPort::TwoStop : QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);

    // Qt knows only "hardware" and "software" as a whole; the pieces go
    // straight to termios.
    const int fd = handle();
    termios tio;
    if (::tcgetattr(fd, &tio) == 0) {
        const bool cts = FlowControl.OutCTSFlow || FlowControl.ControlRTS == TRTSFlowControl::rtsHandshake;
        tio.c_cflag = cts ? (tio.c_cflag | CRTSCTS) : (tio.c_cflag & ~CRTSCTS);
        tio.c_iflag = FlowControl.XonXoffOut ? (tio.c_iflag | IXON) : (tio.c_iflag & ~IXON);
        tio.c_iflag = FlowControl.XonXoffIn ? (tio.c_iflag | IXOFF) : (tio.c_iflag & ~IXOFF);
        tio.c_cc[VSTART] = FlowControl.XonChar;
        tio.c_cc[VSTOP] = FlowControl.XoffChar;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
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
    serial_->close();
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
            lock.unlock();
            while (::tcdrain(d->fd) != 0 && errno == EINTR) {
            }
            lastTxEmptyUs_.store(MonotonicUs(), std::memory_order_release);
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
    }
    drain_->wake.notify_one();
}

int ComPort::InputCount() const
{
    if (!Connected())
        return 0;
    // What Qt has fetched plus what still waits in the driver: a stalled
    // event loop leaves the latter unannounced.
    int queued = 0;
    if (::ioctl(handle(), FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    const qint64 total = serial_->bytesAvailable() + queued;
    return static_cast<int>(std::min<qint64>(total, INT32_MAX));
}

int ComPort::readAvailable(char *out, int count)
{
    qint64 got = serial_->read(out, count);
    if (got < 0)
        got = 0;
    const int fd = handle();
    while (got < count && fd >= 0) {
        const ssize_t n = ::read(fd, out + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += n;
            emptyReads_ = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes read before a failure are the caller's; the failure shows
        // again at the next read or poll and is reported then, outside this
        // caller's store.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && got == 0) {
            const int err = errno;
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
    if (got >= count || !waits)
        return static_cast<int>(got);

    const qint64 deadline = nowMs() + qint64(Timeouts.ReadTotalMultiplier) * count + Timeouts.ReadTotalConstant;
    inRead_ = true;
    while (got < count && Connected()) {
        qint64 wait = deadline - nowMs();
        if (Timeouts.ReadInterval > 0 && got > 0)
            wait = std::min<qint64>(wait, Timeouts.ReadInterval);
        if (wait <= 0 || !serial_->waitForReadyRead(static_cast<int>(wait)))
            break;
        got += readAvailable(out + got, static_cast<int>(count - got));
    }
    inRead_ = false;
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
    lastWriteUs_.store(MonotonicUs(), std::memory_order_release);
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
    if (input)
        serial_->clear(QSerialPort::Input);
    // With nothing queued there is nothing to discard; asking anyway would
    // throw away, on a pseudo-terminal, bytes the other side has not read.
    if (output && OutputCount() > 0)
        ::tcflush(handle(), TCOFLUSH);
}

void ComPort::onReadyRead()
{
    if (inRead_)
        return; // a blocking Read is collecting these bytes itself
    emptyReads_ = 0;
    const int n = InputCount();
    if (n <= 0)
        return;
    emit RxActivity();
    emit RxChar(n);
}

void ComPort::onError(int error)
{
    const auto e = static_cast<QSerialPort::SerialPortError>(error);
    if (e != QSerialPort::ReadError && e != QSerialPort::WriteError && e != QSerialPort::ResourceError)
        return;
    if (!Connected())
        return;
    // Qt also calls a read that finds nothing an error: the input was purged,
    // or read by us, between "readable" and its read. Only a device that is
    // really gone fails the port; after a hang-up Qt repeats the error in a
    // tight loop, so that case closes on the first one and reports once.
    const bool gone = deviceGone(handle());
    if (!gone && e == QSerialPort::ReadError) {
        const qint64 now = nowMs();
        if (now - emptyReadsSince_ > kEmptyReadsWindowMs) {
            emptyReadsSince_ = now;
            emptyReads_ = 0;
        }
        if (++emptyReads_ < kMaxEmptyReads) {
            serial_->clearError();
            return;
        }
    }
    if (gone)
        reportFailure(QStringLiteral("device disconnected"), EIO);
    else if (e == QSerialPort::ReadError)
        reportFailure(QStringLiteral("the device signals data but none can be read"), EIO);
    else
        reportFailure(serial_->errorString(), EIO);
}

void ComPort::reportFailure(const QString &reason, int code)
{
    if (!Connected())
        return;
    const QString text = QStringLiteral("Com port %1 failed: %2").arg(DevicePath(Port), reason);
    Close();
    emit PortFailed(QString::fromLocal8Bit(EComPort(text, code).what()));
}

} // namespace platform
