/*
 * Converts serial settings between the enums and flags they are stored as, the numbers a line
 * works with and the texts a user sees. One table holds the standard rates, and both the way from
 * enum to number and the way back go through it; any other rate is kept as a custom number beside
 * the enum. Port names become device paths on demand, so the settings keep the name as it was
 * entered.
 */
#include "serial/serial_line.h"

#include <QRegularExpression>

namespace serial {

// A negative errorCode means there is none and leaves the text bare; 0 counts as a code and is
// shown. "Open failed" with 5 reads "Open failed (error code: 5)".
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
// The 0 of brCustom only says that the table has no rate for it; the real one is in
// CustomBaudRate.
constexpr BaudEntry kBauds[] = {
    {TBaudRate::brCustom, 0},      {TBaudRate::br110, 110},       {TBaudRate::br300, 300},
    {TBaudRate::br600, 600},       {TBaudRate::br1200, 1200},     {TBaudRate::br2400, 2400},
    {TBaudRate::br4800, 4800},     {TBaudRate::br9600, 9600},     {TBaudRate::br14400, 14400},
    {TBaudRate::br19200, 19200},   {TBaudRate::br38400, 38400},   {TBaudRate::br56000, 56000},
    {TBaudRate::br57600, 57600},   {TBaudRate::br115200, 115200}, {TBaudRate::br128000, 128000},
    {TBaudRate::br256000, 256000},
};

} // namespace

int BaudRateValue(TBaudRate rate)
{
    for (const auto &e : kBauds)
        if (e.rate == rate)
            return e.value;
    return 0;
}

void SetBaudRate(LineSettings &port, int bitsPerSecond)
{
    for (const TBaudRate rate : kAllBaudRates) {
        // Without the brCustom test a rate of 0 could match that entry's 0 and return before
        // CustomBaudRate is set.
        if (rate != TBaudRate::brCustom && BaudRateValue(rate) == bitsPerSecond) {
            // CustomBaudRate keeps its old value here, which does no harm: BitsPerSecond reads it
            // only for brCustom.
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
    // Relies on the enumerators counting up from five data bits: a value of 3 is eight bits.
    // BitsPerCharacter does the same sum.
    return QString::number(5 + static_cast<int>(bits));
}

QString StopBitsText(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOneStopBit: return QStringLiteral("1");
    case TStopBits::sbOne5StopBits: return QStringLiteral("1.5");
    case TStopBits::sbTwoStopBits: return QStringLiteral("2");
    }
    // Reached only by a value outside the enumerators, such as one cast from a number.
    return QStringLiteral("1");
}

QString ParityText(TParityBits parity)
{
    // Indexed by the enum's number without a range check, so the order must follow TParityBits and
    // the value must be one of its five.
    static const char *const names[] = {"None", "Odd", "Even", "Mark", "Space"};
    return QString::fromLatin1(names[static_cast<int>(parity)]);
}

QString FlowControlText(const TComFlowControl &f)
{
    // All four settings must fit for a name; a mixture, such as handshake with XonXoffIn also on,
    // is "Custom".
    if (f.ControlRTS == TRTSFlowControl::rtsHandshake && f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return QStringLiteral("Hardware");
    if (f.ControlRTS == TRTSFlowControl::rtsDisable && !f.OutCTSFlow && f.XonXoffIn && f.XonXoffOut)
        return QStringLiteral("Software");
    if (f.ControlRTS == TRTSFlowControl::rtsDisable && !f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return QStringLiteral("None");
    return QStringLiteral("Custom");
}

// "Custom" or an unknown text changes nothing, so writing back what FlowControlText gave keeps a
// mixed setting intact.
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
        // COM ports count from 1 and ttyS from 0, so COM3 becomes /dev/ttyS2. COM0, or a number
        // too large for toInt, which then gives 0, falls through to /dev/ plus the name.
        if (n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return QStringLiteral("/dev/") + name;
}

int LineSettings::BitsPerSecond() const
{
    return BaudRate == TBaudRate::brCustom ? CustomBaudRate : BaudRateValue(BaudRate);
}

int LineSettings::BitsPerCharacter() const
{
    // Start bit, data bits, parity bit if there is one, and stop bits, with 1.5 rounded up to 2.
    // Eight data bits, no parity and one stop bit make 1 + 8 + 0 + 1 = 10.
    return 1 + 5 + static_cast<int>(DataBits) + (Parity == TParityBits::prNone ? 0 : 1) +
           (StopBits == TStopBits::sbOneStopBit ? 1 : 2);
}

QString LineSettingsText(const LineSettings &port)
{
    // COM1 at 9600 with eight data bits, no parity and one stop bit reads "/dev/ttyS0 9600 8N1";
    // the parity is cut to its first letter.
    const int rate = port.BitsPerSecond();
    const QString path = DevicePath(port.Port);
    // Joined, not formatted: a path may hold "%1" itself.
    return (path.isEmpty() ? QStringLiteral("(no port)") : path) + QLatin1Char(' ') + QString::number(rate) +
           QLatin1Char(' ') + DataBitsText(port.DataBits) + ParityText(port.Parity).left(1) +
           StopBitsText(port.StopBits);
}

} // namespace serial
