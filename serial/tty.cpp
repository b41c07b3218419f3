#include "serial/tty.h"
#include "serial/tty_lock.h"
#include "serial/tty_rate.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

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

// A terminal refuses a second opener with EBUSY in exclusive mode (TIOCEXCL),
// which only root passes by. Who has it open, where that can be seen; a
// pseudo-terminal keeps the mode after the program that set it has ended.
QString busyHint(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return QStringLiteral("; it is in use by another program");
    const DeviceUsers users = FindDeviceUsers(st.st_rdev);
    if (!users.pids.isEmpty())
        return QStringLiteral("; it is in use by another program (%1 has it open)").arg(ProcessText(users.pids[0]));
    return users.unknown ? QStringLiteral("; it is in use by another program, or was left in exclusive mode by one "
                                          "that has ended (then only root can open it)")
                         : QStringLiteral("; it is in use by another program, though none has it open: it was "
                                          "probably left in exclusive mode by one that has ended (then only root "
                                          "can open it)");
}

} // namespace

Tty::Tty() : lock_(std::make_unique<PortLock>())
{
}

Tty::~Tty()
{
    Close();
}

bool Tty::SetModemLine(int fd, int line, bool on)
{
    if (fd < 0)
        return true;
    return ActiveLineDriver().SetModemLine(fd, line, on) != LineDriver::Result::Failed;
}

// A hung-up terminal (adapter pulled, pseudo-terminal master closed)
// reports POLLHUP or POLLERR and refuses its settings; a healthy one does
// neither.
bool Tty::DeviceGone(int fd)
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

QString Tty::FailureReason(int fd, int err)
{
    if (err == EIO || DeviceGone(fd))
        return QStringLiteral("device disconnected");
    return QString::fromLocal8Bit(std::strerror(err));
}

void Tty::Close()
{
    if (fd_ >= 0) {
        // The line as it was found, for whoever uses it next.
        if (savedRs485_ && rs485Active_)
            ActiveLineDriver().SetRs485(fd_, *savedRs485_);
        if (savedLine_)
            ::tcsetattr(fd_, TCSANOW, savedLine_.get());
        lock_->Release();
        ::close(fd_);
    }
    fd_ = -1;
    savedLine_.reset();
    savedRs485_.reset();
    rs485Active_ = false;
}

void Tty::fail(const QString &path, const QString &what, int code)
{
    Close();
    throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(path, what), code);
}

void Tty::Open(const LineSettings &line)
{
    if (IsOpen())
        return;
    const QString path = DevicePath(line.Port);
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
            why += busyHint(native);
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
    // The kernel raises RTS and DTR as it opens a terminal whose rate is not
    // zero; on an RS-485 bus a raised RTS is a transmitter driving it. Down
    // again at once, before anything slower.
    if (!line.Rs485.InDriver && line.FlowControl.ControlRTS == TRTSFlowControl::rtsDisable)
        SetModemLine(probe, TIOCM_RTS, false);
    if (line.FlowControl.ControlDTR == TDTRFlowControl::dtrDisable)
        SetModemLine(probe, TIOCM_DTR, false);
    if (const QString note = lock_->Note(); !note.isEmpty())
        qWarning("Opening %s: %s", native.constData(), qPrintable(note));
    if (Rs485State found; ActiveLineDriver().GetRs485(probe, found))
        savedRs485_ = found;
    savedLine_ = std::make_unique<termios>();
    if (::tcgetattr(probe, savedLine_.get()) != 0)
        savedLine_.reset();
    fd_ = probe;
    Configure(line);
}

void Tty::Configure(const LineSettings &line)
{
    const QString path = DevicePath(line.Port);
    termios tio;
    if (::tcgetattr(fd_, &tio) != 0)
        fail(path,
             QStringLiteral("its line settings cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))),
             errno);
    if (line.StopBits == TStopBits::sbOne5StopBits)
        fail(path, QStringLiteral("1.5 stop bits are not supported here"), EINVAL);
    // Raw bytes both ways; a read returns at once with what is there.
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[static_cast<int>(line.DataBits)];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    tio.c_iflag &= ~(INPCK | ISTRIP);
    switch (line.Parity) {
    case TParityBits::prNone: break;
    case TParityBits::prOdd: tio.c_cflag |= PARENB | PARODD; break;
    case TParityBits::prEven: tio.c_cflag |= PARENB; break;
    case TParityBits::prMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParityBits::prSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    tio.c_cflag = line.StopBits == TStopBits::sbTwoStopBits ? (tio.c_cflag | CSTOPB) : (tio.c_cflag & ~CSTOPB);
    const TComFlowControl &flow = line.FlowControl;
    const bool cts = flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake;
    tio.c_cflag = cts ? (tio.c_cflag | CRTSCTS) : (tio.c_cflag & ~CRTSCTS);
    tio.c_iflag = flow.XonXoffOut ? (tio.c_iflag | IXON) : (tio.c_iflag & ~IXON);
    tio.c_iflag = flow.XonXoffIn ? (tio.c_iflag | IXOFF) : (tio.c_iflag & ~IXOFF);
    tio.c_cc[VSTART] = flow.XonChar;
    tio.c_cc[VSTOP] = flow.XoffChar;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        const int err = errno;
        fail(path,
             QStringLiteral("the driver refuses its line settings (%1)").arg(QString::fromLocal8Bit(std::strerror(err))),
             err);
    }
    const int rate = line.BitsPerSecond();
    if (!SetTtyRate(fd_, rate))
        fail(path, QStringLiteral("the driver refuses the baud rate %1").arg(rate), EINVAL);
    // The driver takes RTS first, so that the console never sets it under it.
    applyRs485(line);
    applyModemLines(line);
}

void Tty::applyRs485(const LineSettings &line)
{
    LineDriver &driver = ActiveLineDriver();
    Rs485State now;
    rs485Available_ = driver.GetRs485(fd_, now);
    rs485Refusal_.clear();
    const TRs485 &want = line.Rs485;
    if (!want.InDriver) {
        // Ours to switch off only when we switched it on.
        if (rs485Active_ && savedRs485_)
            driver.SetRs485(fd_, *savedRs485_);
        rs485Active_ = false;
        return;
    }
    const QString path = DevicePath(line.Port);
    if (!rs485Available_) {
        rs485Active_ = false;
        rs485Refusal_ = QStringLiteral("The driver of %1 has no RS-485 mode; RTS is keyed by the console.").arg(path);
        return;
    }
    Rs485State state;
    state.Enabled = true;
    state.RtsOnSend = want.RtsHighOnSend;
    state.RtsAfterSend = !want.RtsHighOnSend;
    state.DelayBeforeMs = std::uint32_t(std::clamp(want.DelayBeforeMs, 0, TRs485::MaxDelayMs));
    state.DelayAfterMs = std::uint32_t(std::clamp(want.DelayAfterMs, 0, TRs485::MaxDelayMs));
    if (driver.SetRs485(fd_, state)) {
        rs485Active_ = true;
        return;
    }
    const int err = errno;
    if (rs485Active_ && savedRs485_)
        driver.SetRs485(fd_, *savedRs485_);
    rs485Active_ = false;
    rs485Refusal_ = QStringLiteral("The driver of %1 refuses RS-485 mode (%2); RTS is keyed by the console.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

void Tty::applyModemLines(const LineSettings &line)
{
    // The kernel raises both lines when the device opens; the designed
    // state is whatever the flow settings say.
    const TComFlowControl &flow = line.FlowControl;
    if (flow.ControlRTS != TRTSFlowControl::rtsHandshake && !rs485Active_)
        SetModemLine(fd_, TIOCM_RTS, flow.ControlRTS == TRTSFlowControl::rtsEnable);
    if (flow.ControlDTR != TDTRFlowControl::dtrHandshake)
        SetModemLine(fd_, TIOCM_DTR, flow.ControlDTR == TDTRFlowControl::dtrEnable);
}

} // namespace serial
