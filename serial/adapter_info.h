#pragma once
// What the system tells about the adapter behind a port: its kernel name,
// USB ids, names and serial number, its latency timer (sysfs), and the
// stable names udev gives it (/dev/serial/by-id, /dev/serial/by-path).

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace serial {

// The folder that sysfs and /dev/serial are looked up under: "/" unless a
// test points it at a tree of its own.
QString SystemRoot();
void SetSystemRoot(const QString &root);

struct AdapterInfo {
    QString KernelName;   // "ttyUSB0"; empty when the path leads to no device
    int LatencyMs = -1;   // the adapter's latency_timer; -1 when it has none
    QString VendorId;     // four lower-case hexadecimal digits, or empty
    QString ProductId;
    QString Manufacturer; // empty when unknown
    QString Product;
    QString Serial;

    // "Manufacturer Product", either one alone, or empty.
    QString Description() const;
};

// Looks the device a port path leads to (links followed) up in sysfs.
AdapterInfo LookUpAdapter(const QString &devicePath);

struct StableName {
    QString Path; // as it is to be stored and opened
    AdapterInfo Adapter;
};
// The by-id names whose link leads to a device, then the by-path names of
// devices that have no by-id name; each group sorted.
std::vector<StableName> ListStableNames();

// Sysfs attribute texts, as read (a line end, perhaps spaces).
// A decimal number from 0 to max; nothing for anything else.
std::optional<int> ParseSysfsNumber(std::string_view text, int max);
// A USB vendor or product id: four hexadecimal digits, lower-cased.
std::optional<QString> ParseUsbId(std::string_view text);
// A name or serial number: trimmed, control characters dropped, at most
// 64 characters; invalid UTF-8 shown as Latin-1.
QString ParseSysfsText(std::string_view text);

// The udev rule that sets a 1 ms latency timer on adapters with these ids
// whenever they are plugged in, and the commands that put it in place (as
// text for the user to copy; nothing is run). Empty without both ids.
QString LatencyRuleText(const AdapterInfo &adapter);
QString LatencyRuleCommands(const AdapterInfo &adapter);

// For a port that leads to a ttyACM device which appeared (its node was
// made) less than ModemManagerWindowS ago: a text naming ModemManager,
// which probes such ports for several seconds after they appear, and the
// udev property that keeps it away. Empty otherwise. nowS: seconds since
// 1970, the present time when negative.
inline constexpr int ModemManagerWindowS = 30;
QString ModemManagerHint(const QString &devicePath, long long nowS = -1);

} // namespace serial
