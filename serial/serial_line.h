#pragma once
// A serial line's settings and their texts, as the stored settings and the
// setup dialog name them, and the one error type of the serial layer.

#include <QString>

#include <stdexcept>

namespace serial {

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

// Who keys RTS around a frame for an RS-485 transceiver: the console
// (designed), or the driver in the kernel where it has an RS-485 mode.
struct TRs485 {
    bool InDriver = false;
    bool RtsHighOnSend = true; // RTS level while sending; the other one after
    int DelayBeforeMs = 0;
    int DelayAfterMs = 0;
    // The kernel caps both delays here.
    static constexpr int MaxDelayMs = 100;
    bool operator==(const TRs485 &) const = default;
};

// The settings a port opens with.
struct LineSettings {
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
    TRs485 Rs485;

    // The rate in bit/s, Custom resolved.
    int BitsPerSecond() const;
    // Bits one character takes on the wire: start, data, parity, stop (1.5
    // counted as 2).
    int BitsPerCharacter() const;
};

// The port and its line format in one short text: "/dev/ttyUSB0 115200 8N1"
// (device path, rate, data bits, parity letter, stop bits).
QString LineSettingsText(const LineSettings &line);
// A rate in bit/s: the listed value when there is one, else Custom with it.
void SetBaudRate(LineSettings &line, int bitsPerSecond);

} // namespace serial
