#include "platform/settings_store.h"

#include "platform/comport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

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
    return QFileInfo(SettingsFilePath(key)).isFile();
}

void CreateSettingsKey(const QString &key)
{
    const QString path = SettingsFilePath(key);
    if (QFileInfo(path).isFile())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EComPort(QStringLiteral("Failed to store settings in %1: %2").arg(path, f.errorString()), -1);
}

namespace {

const char *const kGroup = "ComPort";

// A stored text value: missing gives a null string; any other type is an error.
QString readText(QSettings &s, const char *name, const QString &path)
{
    const QVariant v = s.value(QLatin1String(name));
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QString)
        throw EComPort(QStringLiteral("Failed to load settings from %1: value \"%2\" is not a text")
                           .arg(path, QLatin1String(name)), -1);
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(path, QSettings::IniFormat);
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
    s.endGroup();
    s.sync();
    if (s.status() != QSettings::NoError)
        throw EComPort(QStringLiteral("Failed to store settings in %1").arg(path), -1);
}

void ComPort::LoadSettings(const QString &key)
{
    const QString path = SettingsFilePath(key);
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        throw EComPort(QStringLiteral("Failed to load settings from %1: the file cannot be read").arg(path), -1);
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
            throw EComPort(QStringLiteral("Failed to load settings from %1: \"BaudRate\" is \"Custom\" but "
                                          "\"CustomBaudRate\" is missing").arg(path), -1);
        bool ok = false;
        custom = v.toString().trimmed().toInt(&ok);
        if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Int)
            ok = false;
        if (!ok || custom <= 0)
            throw EComPort(QStringLiteral("Failed to load settings from %1: \"CustomBaudRate\" is not a "
                                          "positive whole number").arg(path), -1);
    }
    static constexpr TStopBits stops[] = {TStopBits::sbOneStopBit, TStopBits::sbOne5StopBits, TStopBits::sbTwoStopBits};
    static constexpr TDataBits datas[] = {TDataBits::dbFive, TDataBits::dbSix, TDataBits::dbSeven, TDataBits::dbEight};
    static constexpr TParityBits parities[] = {TParityBits::prNone, TParityBits::prOdd, TParityBits::prEven,
                                               TParityBits::prMark, TParityBits::prSpace};
    const TStopBits stop = lookup(readText(s, "StopBits", path), stops, StopBitsText, TStopBits::sbOneStopBit);
    const TDataBits data = lookup(readText(s, "DataBits", path), datas, DataBitsText, TDataBits::dbEight);
    const TParityBits parity = lookup(readText(s, "Parity", path), parities, ParityText, TParityBits::prNone);
    const QString flow = readText(s, "FlowControl", path);
    s.endGroup();

    Port = port;
    BaudRate = baud;
    CustomBaudRate = custom;
    StopBits = stop;
    DataBits = data;
    Parity = parity;
    ApplyFlowControlText(FlowControl, flow);
}

} // namespace platform
