#include "platform/settings_store.h"

#include "platform/comport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {

// The file a settings path finally names, links followed; empty when they go
// round. Stores go there, so that a linked dotfile stays a link.
QString resolveLinks(const QString &path)
{
    QString file = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(file);
        if (!info.isSymLink())
            return file;
        file = info.symLinkTarget();
    }
    return {};
}

// QSettings makes a value written "@Variant(...)" into an object from binary
// data of whatever size that data claims: a damaged or hostile file can make
// it allocate gigabytes. The program never writes one. Escapes are decoded
// as QSettings decodes them (an unknown one is dropped), and blanks and line
// breaks are left out, so that no spelling of it gets past.
bool holdsBinaryVariant(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray raw = f.readAll();
    QByteArray decoded;
    decoded.reserve(raw.size());
    const auto digit = [](char c, int base) {
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                     : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
        return v < base ? v : -1;
    };
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            const int base = e == 'x' ? 16 : digit(e, 8) >= 0 ? 8 : 0;
            if (base != 0) {
                unsigned v = base == 8 ? unsigned(digit(e, 8)) : 0;
                for (int n = base == 8 ? 1 : 0; n < (base == 8 ? 3 : 4) && i + 1 < raw.size() && digit(raw[i + 1], base) >= 0; ++n)
                    v = v * unsigned(base) + unsigned(digit(raw[++i], base));
                c = char(v & 0xFF);
            } else if (e == '"' || e == '?' || e == '\'' || e == '\\') {
                c = e;
            } else {
                continue; // a control character, a line joined, or dropped
            }
        }
        if (!blank(c))
            decoded += c;
    }
    return decoded.contains("@Variant(");
}

// Why the (resolved) settings path cannot hold settings; empty when it can.
// QSettings and QFile would block for ever opening a FIFO or some devices, so
// anything but a regular file is refused before they see it. (QFileInfo
// counts a character device as a file, hence stat.)
QString unusableReason(const QString &file)
{
    if (file.isEmpty())
        return QString::fromLocal8Bit(std::strerror(ELOOP));
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return holdsBinaryVariant(file) ? QStringLiteral("it holds a value in binary form (@Variant), which is not read")
                                        : QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a file");
    return QStringLiteral("it is not a regular file");
}

// QSettings only says that a store failed. It writes through QSaveFile; a
// probe write of the same kind, never committed, finds the system's reason.
QString storeFailureReason(const QString &file)
{
    QSaveFile probe(file);
    probe.setDirectWriteFallback(false);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    // A full disk may let the file be made and refuse its bytes.
    const QByteArray room(4096, ' ');
    const bool written = probe.write(room) == room.size() && probe.flush();
    const QString why = probe.errorString();
    probe.cancelWriting();
    return written ? QStringLiteral("the file cannot be written") : why;
}

[[noreturn]] void failStore(const QString &path, const QString &why)
{
    throw EComPort(QStringLiteral("Failed to store settings in %1: %2").arg(path, why), -1);
}

[[noreturn]] void failLoad(const QString &path, const QString &why)
{
    throw EComPort(QStringLiteral("Failed to load settings from %1: %2").arg(path, why), -1);
}

} // namespace

QString SettingsFilePath(const QString &key)
{
    QString rest = key;
    for (const char *prefix : {"HKEY_CURRENT_USER\\", "\\"})
        if (rest.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            rest.remove(0, int(qstrlen(prefix)));
    if (rest.startsWith(QLatin1String("Software\\"), Qt::CaseInsensitive))
        rest.remove(0, 9);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A key text never leaves the config folder.
    QStringList parts;
    for (const QString &part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    if (parts.isEmpty())
        parts << QStringLiteral("Settings");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

bool SettingsKeyExists(const QString &key)
{
    // Whatever stands there counts, so that start-up goes on to load and
    // the load says what is wrong with it.
    return QFileInfo::exists(SettingsFilePath(key));
}

void CreateSettingsKey(const QString &key)
{
    const QString path = SettingsFilePath(key);
    const QString file = resolveLinks(path);
    if (const QString why = unusableReason(file); !why.isEmpty())
        failStore(path, why);
    if (QFileInfo::exists(file))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        failStore(path, f.errorString());
}

namespace {

// One value of the stored settings; invalid when there is none. Only a
// regular file is read: QSettings would wait for ever on a FIFO or a
// terminal. The serial settings' load reports such a file.
QVariant loadValue(const QString &key, const QString &name)
{
    const QString file = resolveLinks(SettingsFilePath(key));
    if (file.isEmpty() || !QFileInfo::exists(file) || !unusableReason(file).isEmpty())
        return {};
    return QSettings(file, QSettings::IniFormat).value(name);
}

} // namespace

QString LoadTextCodePageName(const QString &key)
{
    const QVariant v = loadValue(key, QStringLiteral("Texts/CodePage"));
    if (!v.isValid())
        return {};
    // A name with a comma reads as a list; it is still what the user wrote.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

bool LoadSettingsFlag(const QString &key, const QString &name, bool fallback)
{
    const QVariant v = loadValue(key, name);
    if (v.typeId() == QMetaType::Bool) // as stored by this process
        return v.toBool();
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return fallback;
    const QString text = v.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    return fallback;
}

void StoreSettingsFlag(const QString &key, const QString &name, bool value)
{
    const QString path = SettingsFilePath(key);
    const QString file = resolveLinks(path);
    if (const QString why = unusableReason(file); !why.isEmpty())
        failStore(path, why);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(file, QSettings::IniFormat);
    s.setValue(name, value);
    s.sync();
    if (s.status() == QSettings::FormatError)
        failStore(path, QStringLiteral("its content cannot be read as settings"));
    if (s.status() != QSettings::NoError)
        failStore(path, storeFailureReason(file));
}

namespace {

const char *const kGroup = "ComPort";

// A stored text value: missing gives a null string; any other type is an error.
QString readText(QSettings &s, const char *name, const QString &path)
{
    const QVariant v = s.value(QLatin1String(name));
    if (!v.isValid())
        return {};
    // An unquoted comma in a hand-edited file ("StopBits=1,5") makes QSettings
    // read a list: it is still the text the user wrote.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    if (v.typeId() != QMetaType::QString)
        failLoad(path, QStringLiteral("value \"%1\" is not a text").arg(QLatin1String(name)));
    return v.toString();
}

template <typename E, typename TextOf, std::size_t N>
E lookup(const QString &text, const E (&all)[N], TextOf textOf, E fallback)
{
    for (E e : all)
        if (text.compare(textOf(e), Qt::CaseInsensitive) == 0)
            return e;
    return fallback;
}

} // namespace

void ComPort::StoreSettings(const QString &key) const
{
    const QString path = SettingsFilePath(key);
    const QString file = resolveLinks(path);
    if (const QString why = unusableReason(file); !why.isEmpty())
        failStore(path, why);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(QLatin1String(kGroup));
    s.setValue(QStringLiteral("Port"), Port);
    s.setValue(QStringLiteral("BaudRate"), BaudRateText(BaudRate));
    if (BaudRate == TBaudRate::brCustom)
        s.setValue(QStringLiteral("CustomBaudRate"), CustomBaudRate);
    else
        s.remove(QStringLiteral("CustomBaudRate"));
    s.setValue(QStringLiteral("StopBits"), StopBitsText(StopBits));
    s.setValue(QStringLiteral("DataBits"), DataBitsText(DataBits));
    s.setValue(QStringLiteral("Parity"), ParityText(Parity));
    s.setValue(QStringLiteral("FlowControl"), FlowControlText(FlowControl));
    // Written only when chosen: the designed keying leaves the designed values.
    const QString rs485[] = {QStringLiteral("RS485"), QStringLiteral("RS485RTSOnSend"),
                             QStringLiteral("RS485DelayBeforeSend"), QStringLiteral("RS485DelayAfterSend")};
    if (Rs485.InDriver) {
        s.setValue(rs485[0], QStringLiteral("Driver"));
        s.setValue(rs485[1], Rs485.RtsHighOnSend ? QStringLiteral("High") : QStringLiteral("Low"));
        s.setValue(rs485[2], Rs485.DelayBeforeMs);
        s.setValue(rs485[3], Rs485.DelayAfterMs);
    } else {
        for (const QString &name : rs485)
            s.remove(name);
    }
    s.endGroup();
    s.sync();
    if (s.status() == QSettings::FormatError)
        failStore(path, QStringLiteral("its content cannot be read as settings"));
    if (s.status() != QSettings::NoError)
        failStore(path, storeFailureReason(file));
}

void ComPort::LoadSettings(const QString &key)
{
    const QString path = SettingsFilePath(key);
    const QString file = resolveLinks(path);
    if (const QString why = unusableReason(file); !why.isEmpty())
        failLoad(path, why);
    QSettings s(file, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        failLoad(path, QStringLiteral("the file cannot be read"));
    s.beginGroup(QLatin1String(kGroup));

    // Everything is read and checked before anything is applied, so a
    // failed load leaves the port as it was.
    const QString port = readText(s, "Port", path);
    const QString baudText = readText(s, "BaudRate", path);
    TBaudRate baud = lookup(baudText, kAllBaudRates, BaudRateText, TBaudRate::br9600);
    int custom = CustomBaudRate;
    if (baud == TBaudRate::brCustom) {
        const QVariant v = s.value(QStringLiteral("CustomBaudRate"));
        if (!v.isValid())
            failLoad(path, QStringLiteral("\"BaudRate\" is \"Custom\" but \"CustomBaudRate\" is missing"));
        bool ok = false;
        custom = v.toString().trimmed().toInt(&ok);
        if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Int)
            ok = false;
        // Zero or a negative rate is a whole number, the stored type, so it
        // loads; opening the port refuses it with the usual warning.
        if (!ok)
            failLoad(path, QStringLiteral("\"CustomBaudRate\" is not a whole number"));
    }
    static constexpr TStopBits stops[] = {TStopBits::sbOneStopBit, TStopBits::sbOne5StopBits, TStopBits::sbTwoStopBits};
    static constexpr TDataBits datas[] = {TDataBits::dbFive, TDataBits::dbSix, TDataBits::dbSeven, TDataBits::dbEight};
    static constexpr TParityBits parities[] = {TParityBits::prNone, TParityBits::prOdd, TParityBits::prEven,
                                               TParityBits::prMark, TParityBits::prSpace};
    const TStopBits stop = lookup(readText(s, "StopBits", path), stops, StopBitsText, TStopBits::sbOneStopBit);
    const TDataBits data = lookup(readText(s, "DataBits", path), datas, DataBitsText, TDataBits::dbEight);
    const TParityBits parity = lookup(readText(s, "Parity", path), parities, ParityText, TParityBits::prNone);
    const QString flow = readText(s, "FlowControl", path);
    // RS-485 in the driver: what cannot be read leaves the designed keying
    // and delays of 0, never a failed start-up.
    TRs485 rs485;
    const auto optionalText = [&s](const char *name) {
        const QVariant v = s.value(QLatin1String(name));
        return v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
    };
    const auto delay = [&s](const char *name) {
        bool ok = false;
        const int ms = s.value(QLatin1String(name)).toString().trimmed().toInt(&ok);
        return ok ? std::clamp(ms, 0, TRs485::MaxDelayMs) : 0;
    };
    rs485.InDriver = optionalText("RS485").compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0;
    rs485.RtsHighOnSend = optionalText("RS485RTSOnSend").compare(QLatin1String("Low"), Qt::CaseInsensitive) != 0;
    rs485.DelayBeforeMs = delay("RS485DelayBeforeSend");
    rs485.DelayAfterMs = delay("RS485DelayAfterSend");
    if (!rs485.InDriver)
        rs485 = TRs485{};
    s.endGroup();

    Port = port;
    BaudRate = baud;
    CustomBaudRate = custom;
    StopBits = stop;
    DataBits = data;
    Parity = parity;
    ApplyFlowControlText(FlowControl, flow);
    Rs485 = rs485;
}

} // namespace platform
