#pragma once
// The terminal device behind a port: opening it exclusively, its line
// settings, its modem lines, and telling a device that went away from a
// passing error.

#include "serial/line_driver.h"
#include "serial/serial_line.h"

#include <memory>
#include <optional>

struct termios;

namespace serial {

class PortLock;

class Tty {
public:
    Tty();
    ~Tty();
    Tty(const Tty &) = delete;
    Tty &operator=(const Tty &) = delete;

    // Opens the device exclusively (another program's hold honoured) and
    // sets the line up. Throws EComPort ("Unable to open com port ...") and
    // stays closed on failure.
    void Open(const LineSettings &line);
    // New settings on the open line; throws as Open, and closes, when the
    // driver refuses them.
    void Configure(const LineSettings &line);
    // Puts the line back as it was found and lets it go.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Whether the driver had an RS-485 mode at the last Open or Configure.
    bool Rs485Available() const { return rs485Available_; }
    // Whether the driver keys RTS now (RS-485 in the driver asked for and
    // taken); the console then leaves RTS alone.
    bool Rs485InDriver() const { return rs485Active_; }
    // Why RS-485 in the driver was asked for and not taken, for the user;
    // empty when it was taken or not asked for.
    QString Rs485Refusal() const { return rs485Refusal_; }

    // Raises or lowers a modem line (TIOCM_RTS, TIOCM_DTR). Devices without
    // modem lines (pseudo-terminals) answer ENOTTY or EINVAL: nothing to
    // switch, so no failure.
    static bool SetModemLine(int fd, int line, bool on);
    // Whether the device behind an open handle is gone (hung up, unplugged).
    static bool DeviceGone(int fd);
    // Why an operation on fd failed with err, for a message: "device
    // disconnected" when the device is gone, else the system's text.
    static QString FailureReason(int fd, int err);

private:
    [[noreturn]] void fail(const QString &path, const QString &what, int code);
    void applyModemLines(const LineSettings &line);
    void applyRs485(const LineSettings &line);

    int fd_ = -1;
    std::unique_ptr<PortLock> lock_;
    // The line's settings as the port was found, put back at Close.
    std::unique_ptr<termios> savedLine_;
    // The driver's RS-485 state as found, put back at Close when changed.
    std::optional<Rs485State> savedRs485_;
    bool rs485Available_ = false;
    bool rs485Active_ = false;
    QString rs485Refusal_;
};

} // namespace serial
