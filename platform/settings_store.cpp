#include "platform/settings_store.h"

#include "platform/comport.h"
#include "platform/settings_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

using namespace serial;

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

// Why the (resolved) settings path cannot hold settings; empty when it can.
// Opening a FIFO or some devices would block for ever, so anything but a
// regular file is refused before it is opened. (QFileInfo counts a
// character device as a file, hence stat.)
QString unusableReason(const QString &file)
{
    if (file.isEmpty())
        return QString::fromLocal8Bit(std::strerror(ELOOP));
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a file");
    return QStringLiteral("it is not a regular file");
}

[[noreturn]] void failStore(const QString &path, const QString &why)
{
    throw EComPort(QStringLiteral("Failed to store settings in %1: %2").arg(path, why), -1);
}

[[noreturn]] void failLoad(const QString &path, const QString &why)
{
    throw EComPort(QStringLiteral("Failed to load settings from %1: %2").arg(path, why), -1);
}


// The bytes of the settings file; none when it is missing. Opened without
// waiting, and taken only when what was opened is a regular file, so that
// nothing put at the path meanwhile can hold the console. Throws through
// fail with the reason.
template <typename Fail>
std::optional<QByteArray> readSettingsBytes(const QString &path, const QString &file, Fail fail)
{
    if (const QString why = unusableReason(file); !why.isEmpty())
        fail(path, why);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    QByteArray bytes;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file")
                                      : QStringLiteral("it is not a regular file"));
    } else {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, qsizetype(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
    }
    ::close(fd);
    if (error != 0)
        fail(path, QString::fromLocal8Bit(std::strerror(error)));
    return bytes;
}

QString unclosedGroupText(const SettingsIni &ini)
{
    return QStringLiteral("its content cannot be read as settings: line %1 opens a group without \"]\"")
        .arg(ini.UnclosedGroupLine());
}

QString openQuoteText(const SettingsIni &ini)
{
    return QStringLiteral("its content cannot be read as settings: line %1 opens a quote that is never closed")
        .arg(ini.OpenQuoteLine());
}

// The stored settings as read for a load; empty when there are none or the
// file cannot be read (the serial settings' load reports that).
SettingsIni readQuietly(const QString &key)
{
    const QString path = SettingsFilePath(key);
    try {
        return SettingsIni(readSettingsBytes(path, resolveLinks(path), failLoad).value_or(QByteArray()));
    } catch (const EComPort &) {
        return SettingsIni();
    }
}

// Applies the changes to the file and writes it whole, atomically: either
// the old file or the new one is there, never a part. Only the lines of the
// keys changed differ.
void storeChanges(const QString &key, const std::vector<SettingsChange> &changes)
{
    const QString path = SettingsFilePath(key);
    const QString file = resolveLinks(path);
    if (const QString why = unusableReason(file); !why.isEmpty())
        failStore(path, why);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::optional<QByteArray> before = readSettingsBytes(path, file, failStore);
    SettingsIni ini(before.value_or(QByteArray()));
    // Lines after such a group line belong to a group nobody can name, and
    // lines added after an open quote would fall into it: a value written
    // there might land in the wrong place.
    if (ini.UnclosedGroupLine() != 0)
        failStore(path, unclosedGroupText(ini));
    if (ini.OpenQuoteLine() != 0)
        failStore(path, openQuoteText(ini));
    for (const SettingsChange &change : changes) {
        if (change.Text)
            ini.SetText(change.Name, *change.Text);
        else
            ini.Remove(change.Name);
    }
    QSaveFile out(file);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        failStore(path, out.errorString());
    if (out.write(ini.Bytes()) != ini.Bytes().size()) {
        const QString why = out.errorString();
        out.cancelWriting();
        failStore(path, why);
    }
    if (!out.commit())
        failStore(path, out.errorString());
    // A new file is readable by others, as QSettings made it.
    if (!before)
        QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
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

std::optional<IniValue> LoadSettingsValue(const QString &key, const QString &name)
{
    return readQuietly(key).Value(name);
}

void StoreSettingsValues(const QString &key, const std::vector<SettingsChange> &changes)
{
    storeChanges(key, changes);
}

QString LoadTextCodePageName(const QString &key)
{
    const std::optional<IniValue> v = LoadSettingsValue(key, QStringLiteral("Texts/CodePage"));
    if (!v)
        return {};
    // A name with a comma reads as a list; it is still what the user wrote.
    QString name = v->Text(QStringLiteral(", "));
    return name.isNull() ? QLatin1String("") : name;
}

bool LoadSettingsFlag(const QString &key, const QString &name, bool fallback)
{
    const std::optional<IniValue> v = LoadSettingsValue(key, name);
    if (!v || v->IsList || v->Typed)
        return fallback;
    const QString text = v->Text().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    return fallback;
}

void StoreSettingsFlag(const QString &key, const QString &name, bool value)
{
    storeChanges(key, {{name, value ? QStringLiteral("true") : QStringLiteral("false")}});
}

namespace {

const QString kGroup = QStringLiteral("ComPort/");

// A stored text value: missing gives a null string; a value spelled as
// another type than a text is an error.
QString readText(const SettingsIni &ini, const char *name, const QString &path)
{
    const std::optional<IniValue> v = ini.Value(kGroup + QLatin1String(name));
    if (!v)
        return {};
    if (v->Typed)
        failLoad(path, QStringLiteral("value \"%1\" is not a text").arg(QLatin1String(name)));
    // An unquoted comma in a hand-edited file ("StopBits=1,5") splits the
    // value: it is still the text the user wrote.
    const QString text = v->Text();
    return text.isNull() ? QLatin1String("") : text;
}

// A text that matters only where it matches: anything else reads as none.
QString optionalText(const SettingsIni &ini, const char *name)
{
    const std::optional<IniValue> v = ini.Value(kGroup + QLatin1String(name));
    return v && !v->IsList && !v->Typed ? v->Text().trimmed() : QString();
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
    const auto name = [](const char *n) { return kGroup + QLatin1String(n); };
    std::vector<SettingsChange> changes = {
        {name("Port"), Port},
        {name("BaudRate"), BaudRateText(BaudRate)},
        {name("CustomBaudRate"),
         BaudRate == TBaudRate::brCustom ? std::optional<QString>(QString::number(CustomBaudRate)) : std::nullopt},
        {name("StopBits"), StopBitsText(StopBits)},
        {name("DataBits"), DataBitsText(DataBits)},
        {name("Parity"), ParityText(Parity)},
        {name("FlowControl"), FlowControlText(FlowControl)},
    };
    // Written only when chosen: the designed keying leaves the designed values.
    const auto rs485 = [&](const char *n, const QString &text) {
        changes.push_back({name(n), Rs485.InDriver ? std::optional<QString>(text) : std::nullopt});
    };
    rs485("RS485", QStringLiteral("Driver"));
    rs485("RS485RTSOnSend", Rs485.RtsHighOnSend ? QStringLiteral("High") : QStringLiteral("Low"));
    rs485("RS485DelayBeforeSend", QString::number(Rs485.DelayBeforeMs));
    rs485("RS485DelayAfterSend", QString::number(Rs485.DelayAfterMs));
    storeChanges(key, changes);
}

void ComPort::LoadSettings(const QString &key)
{
    const QString path = SettingsFilePath(key);
    const SettingsIni ini(readSettingsBytes(path, resolveLinks(path), failLoad).value_or(QByteArray()));
    if (ini.UnclosedGroupLine() != 0)
        failLoad(path, unclosedGroupText(ini));

    // Everything is read and checked before anything is applied, so a
    // failed load leaves the port as it was.
    const QString port = readText(ini, "Port", path);
    const QString baudText = readText(ini, "BaudRate", path);
    TBaudRate baud = lookup(baudText, kAllBaudRates, BaudRateText, TBaudRate::br9600);
    int custom = CustomBaudRate;
    if (baud == TBaudRate::brCustom) {
        const std::optional<IniValue> v = ini.Value(kGroup + QStringLiteral("CustomBaudRate"));
        if (!v)
            failLoad(path, QStringLiteral("\"BaudRate\" is \"Custom\" but \"CustomBaudRate\" is missing"));
        bool ok = false;
        if (!v->IsList && !v->Typed)
            custom = v->Text().trimmed().toInt(&ok);
        // Zero or a negative rate is a whole number, the stored type, so it
        // loads; opening the port refuses it with the usual warning.
        if (!ok)
            failLoad(path, QStringLiteral("\"CustomBaudRate\" is not a whole number"));
    }
    static constexpr TStopBits stops[] = {TStopBits::sbOneStopBit, TStopBits::sbOne5StopBits, TStopBits::sbTwoStopBits};
    static constexpr TDataBits datas[] = {TDataBits::dbFive, TDataBits::dbSix, TDataBits::dbSeven, TDataBits::dbEight};
    static constexpr TParityBits parities[] = {TParityBits::prNone, TParityBits::prOdd, TParityBits::prEven,
                                               TParityBits::prMark, TParityBits::prSpace};
    const TStopBits stop = lookup(readText(ini, "StopBits", path), stops, StopBitsText, TStopBits::sbOneStopBit);
    const TDataBits data = lookup(readText(ini, "DataBits", path), datas, DataBitsText, TDataBits::dbEight);
    const TParityBits parity = lookup(readText(ini, "Parity", path), parities, ParityText, TParityBits::prNone);
    const QString flow = readText(ini, "FlowControl", path);
    // RS-485 in the driver: what cannot be read leaves the designed keying
    // and delays of 0, never a failed start-up.
    TRs485 rs485;
    const auto delay = [&ini](const char *name) {
        bool ok = false;
        const int ms = optionalText(ini, name).toInt(&ok);
        return ok ? std::clamp(ms, 0, TRs485::MaxDelayMs) : 0;
    };
    rs485.InDriver = optionalText(ini, "RS485").compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0;
    rs485.RtsHighOnSend = optionalText(ini, "RS485RTSOnSend").compare(QLatin1String("Low"), Qt::CaseInsensitive) != 0;
    rs485.DelayBeforeMs = delay("RS485DelayBeforeSend");
    rs485.DelayAfterMs = delay("RS485DelayAfterSend");
    if (!rs485.InDriver)
        rs485 = TRs485{};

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
