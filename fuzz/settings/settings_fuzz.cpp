// Arbitrary text as the settings file: the load either applies settings that
// store and load back the same, or fails with its one kind of error and
// leaves the port as it was.
#include "platform/comport.h"
#include "platform/settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace platform;
using namespace serial;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool SameSettings(const ComPort &a, const ComPort &b)
{
    return a.Port == b.Port && a.BaudRate == b.BaudRate &&
           (a.BaudRate != TBaudRate::brCustom || a.CustomBaudRate == b.CustomBaudRate) &&
           a.StopBits == b.StopBits && a.DataBits == b.DataBits && a.Parity == b.Parity &&
           a.FlowControl == b.FlowControl && a.Rs485 == b.Rs485;
}

QString WriteSettings(const QString &key, const std::uint8_t *data, std::size_t size)
{
    const QString path = SettingsFilePath(key);
    QFile f(path);
    Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A config folder of its own, never the user's.
    static std::string dir = (std::filesystem::temp_directory_path() / "quorbel-settings-fuzz-XXXXXX").string();
    Check(::mkdtemp(dir.data()) != nullptr);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A new name for every input: each load reads its own text.
    static unsigned long n = 0;
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Fuzz%1").arg(++n);
    const QString echoKey = key + QStringLiteral("Echo");
    const QString path = WriteSettings(key, data, size);

    ComPort port;
    const ComPort untouched;
    try {
        port.LoadSettings(key);
    } catch (const EComPort &e) {
        Check(std::string(e.what()).rfind(
                  QStringLiteral("Failed to load settings from %1: ").arg(path).toStdString(), 0) == 0);
        Check(SameSettings(port, untouched));
        QFile::remove(path);
        return 0;
    }
    port.StoreSettings(echoKey);
    ComPort echo;
    echo.LoadSettings(echoKey);
    Check(SameSettings(echo, port));
    QFile::remove(path);
    QFile::remove(SettingsFilePath(echoKey));
    return 0;
}
