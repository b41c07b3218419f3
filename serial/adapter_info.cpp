/*
 * Finds out what the system knows about the adapter behind a serial port by reading small text
 * files in sysfs, and turns it into values, udev rules and hints. A lookup resolves the port's
 * path to a kernel name, reads the latency timer under that name, then climbs from the tty's sysfs
 * entry to the folder with the USB ids and reads the names there. Raw text goes through the Parse
 * functions before it is stored, and the rule texts rely on the ids having been checked that way.
 * Sysfs and stable-name folders hang off one mutex-guarded root; a port path passed in is used as
 * given.
 */
#include "serial/adapter_info.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace serial {

namespace {

// Guards root. A lookup takes the lock afresh for each path it builds, so change the root between
// lookups: a change midway would mix two trees.
QMutex rootLock;
QString root = QStringLiteral("/");

QString under(const QString &relative)
{
    // cleanPath folds the doubled slash that a root of "/" leaves: "//sys" becomes "/sys".
    return QDir::cleanPath(SystemRoot() + QLatin1Char('/') + relative);
}

// One attribute's text. Only a regular file is read, without waiting: a
// tree that is not the kernel's may hold a FIFO or a device anywhere.
std::optional<std::string> readAttribute(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<std::string> text;
    // The type is asked of the open descriptor, not of the path, so the file checked is the file
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        // One read is enough for these short attributes; anything past 256 bytes is cut off. An
        // empty file gives an empty string, a failed read gives nothing.
        if (n >= 0)
            text = std::string(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The kernel's name of the device a path leads to, or empty.
QString kernelNameOf(const QString &devicePath)
{
    const QFileInfo info(devicePath);
    // canonicalFilePath follows links and is empty when the target does not exist: a by-id link to
    // ../../ttyUSB0 gives "ttyUSB0".
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    return info.isSymLink() ? QString() : info.fileName(); // a dangling link leads nowhere
}

// The USB device's folder above a tty's sysfs entry: the first with both
// ids, never above the sysfs root.
QString usbDeviceFolder(const QString &kernelName)
{
    // Made canonical because the climb below compares it with canonical folders; a link inside the
    // root's own path would otherwise break the prefix test.
    const QString sys = QFileInfo(under(QStringLiteral("sys"))).canonicalFilePath();
    if (sys.isEmpty())
        return {};
    QString dir = QFileInfo(under(QStringLiteral("sys/class/tty/") + kernelName + QStringLiteral("/device")))
                      .canonicalFilePath();
    if (dir.isEmpty())
        dir = QFileInfo(under(QStringLiteral("sys/bus/usb-serial/devices/") + kernelName)).canonicalFilePath();
    // A ttyUSB0 entry such as .../1-2/1-2:1.0/ttyUSB0 finds its ids on the third pass, in 1-2. The
    // slash after sys keeps a sibling whose name merely begins the same from passing as inside.
    for (int up = 0; up < 6 && !dir.isEmpty() && dir.startsWith(sys + QLatin1Char('/')); ++up) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")) && QFileInfo::exists(dir + QStringLiteral("/idProduct")))
            return dir;
        dir = QFileInfo(dir).path();
    }
    return {};
}

} // namespace

QString SystemRoot()
{
    QMutexLocker lock(&rootLock);
    return root;
}

void SetSystemRoot(const QString &newRoot)
{
    QMutexLocker lock(&rootLock);
    root = newRoot.isEmpty() ? QStringLiteral("/") : newRoot;
}

std::optional<int> ParseSysfsNumber(std::string_view text, int max)
{
    text = trimmed(text);
    // Ten digits at most keep value far from overflowing a long long, so the test against max and
    // the narrowing to int work on the true number. With max 255, "16\n" gives 16, while "256" and
    // "-1" give nothing.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max)
        return std::nullopt;
    return int(value);
}

std::optional<QString> ParseUsbId(std::string_view text)
{
    text = trimmed(text);
    if (text.size() != 4)
        return std::nullopt;
    QString id;
    for (char c : text) {
        // The cast matters: isxdigit and tolower are undefined for negative values, which a plain
        // char above 127 may be.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        id += QLatin1Char(char(std::tolower(static_cast<unsigned char>(c))));
    }
    return id;
}

QString ParseSysfsText(std::string_view text)
{
    text = trimmed(text);
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // it.
    QString decoded = utf8(bytes);
    if (utf8.hasError())
        decoded = QString::fromLatin1(bytes);
    QString clean;
    for (const QChar c : decoded) {
        // Counts kept characters only; dropped ones do not use up the limit.
        if (clean.size() >= 64)
            break;
        if (c.isPrint() || c == QLatin1Char(' '))
            clean += c;
    }
    // Trimmed again because dropping a control character, or the cut at 64, can leave a space at
    // the end.
    return clean.trimmed();
}

QString AdapterInfo::Description() const
{
    // A product that already starts with the maker's name is not given it twice: "Acme" and "Acme
    // UART" give "Acme UART".
    if (Manufacturer.isEmpty() || Product.startsWith(Manufacturer))
        return Product;
    if (Product.isEmpty())
        return Manufacturer;
    return Manufacturer + QLatin1Char(' ') + Product;
}

AdapterInfo LookUpAdapter(const QString &devicePath)
{
    AdapterInfo info;
    info.KernelName = kernelNameOf(devicePath);
    // The name becomes part of sysfs paths below, where ".." would lead out of the folder.
    if (info.KernelName.isEmpty() || info.KernelName.startsWith(QLatin1Char('.')))
        return info;
    // A missing, malformed or out-of-range timer leaves LatencyMs at -1.
    if (const auto text = readAttribute(under(QStringLiteral("sys/bus/usb-serial/devices/") + info.KernelName +
                                              QStringLiteral("/latency_timer"))))
        info.LatencyMs = ParseSysfsNumber(*text, 255).value_or(-1);
    // Without a USB folder the kernel name and latency found so far are still returned.
    const QString usb = usbDeviceFolder(info.KernelName);
    if (usb.isEmpty())
        return info;
    const auto text = [&](const char *name) {
        const auto t = readAttribute(usb + QLatin1Char('/') + QLatin1String(name));
        return t ? ParseSysfsText(*t) : QString();
    };
    // A malformed id ends up empty, which later keeps LatencyRuleText from writing a rule with it.
    const auto id = [&](const char *name) {
        const auto t = readAttribute(usb + QLatin1Char('/') + QLatin1String(name));
        return t ? ParseUsbId(*t).value_or(QString()) : QString();
    };
    info.VendorId = id("idVendor");
    info.ProductId = id("idProduct");
    info.Manufacturer = text("manufacturer");
    info.Product = text("product");
    info.Serial = text("serial");
    return info;
}

std::vector<StableName> ListStableNames()
{
    std::vector<StableName> names;
    std::set<QString> devices;
    // by-id has to come first: the by-path pass leaves out devices that the first pass put in the
    // set.
    for (const char *folder : {"dev/serial/by-id", "dev/serial/by-path"}) {
        const QDir dir(under(QLatin1String(folder)));
        std::vector<StableName> group;
        // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
        // does not list.
        for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!entry.isSymLink())
                continue;
            const QString device = entry.canonicalFilePath();
            if (device.isEmpty())
                continue; // its adapter is not plugged in
            const bool byPath = std::string_view(folder).ends_with("by-path");
            if (byPath && devices.count(device))
                continue;
            // Only by-id names are noted, so several by-path names of one device all stay.
            if (!byPath)
                devices.insert(device);
            // Stored as named here: with the system's root, /dev/serial/...
            group.push_back({dir.path() + QLatin1Char('/') + entry.fileName(), LookUpAdapter(entry.filePath())});
        }
        names.insert(names.end(), group.begin(), group.end());
    }
    return names;
}

QString LatencyRuleText(const AdapterInfo &a)
{
    if (a.VendorId.isEmpty() || a.ProductId.isEmpty())
        return {};
    // ATTRS searches the parents too, where the USB ids sit; ATTR with a single = writes the timer
    // of the usb-serial device itself.
    return QStringLiteral("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", ATTRS{idVendor}==\"%1\", "
                          "ATTRS{idProduct}==\"%2\", ATTR{latency_timer}=\"1\"")
        .arg(a.VendorId, a.ProductId);
}

// The order counts: the file is written, udev reloads its rules, then the trigger replays "add",
// the one action the rule matches, for adapters already plugged in.
QString LatencyRuleCommands(const AdapterInfo &a)
{
    const QString rule = LatencyRuleText(a);
    if (rule.isEmpty())
        return {};
    // With the ids in its name, each adapter model gets its own file, and running the commands
    // again overwrites it.
    const QString file = QStringLiteral("/etc/udev/rules.d/99-serial-latency-%1-%2.rules").arg(a.VendorId, a.ProductId);
    // The ids are four hexadecimal digits each: nothing here needs quoting
    // beyond the rule's own double quotes, which single quotes keep.
    return QStringLiteral("echo '%1' | sudo tee %2\n"
                          "sudo udevadm control --reload-rules\n"
                          "sudo udevadm trigger --action=add --subsystem-match=usb-serial")
        .arg(rule, file);
}

QString ModemManagerHint(const QString &devicePath, long long nowS)
{
    const AdapterInfo adapter = LookUpAdapter(devicePath);
    if (!adapter.KernelName.startsWith(QLatin1String("ttyACM")))
        return {};
    struct stat st;
    // stat follows links, so a by-id path gives the change time of the device node, not of the
    // link.
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0)
        return {};
    if (nowS < 0) {
        // The fine clock: a node's change time may be taken from it, a
        // second ahead of the coarse one that time() reads.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        nowS = now.tv_sec;
    }
    const long long age = nowS - static_cast<long long>(st.st_ctime);
    // A node dated after nowS gives no hint. For one changed at 1000, a nowS of 1029 gives the
    // text and 1030 does not.
    if (age < 0 || age >= ModemManagerWindowS)
        return {};
    QString rule = QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
    // Known ids go in front as match conditions, narrowing the rule to this kind of adapter.
    if (!adapter.VendorId.isEmpty() && !adapter.ProductId.isEmpty())
        rule = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", ")
                   .arg(adapter.VendorId, adapter.ProductId) +
               rule;
    return QStringLiteral("%1 appeared %2 s ago: ModemManager probes new ttyACM ports with AT commands for several "
                          "seconds and holds them meanwhile. Try again in a moment, or keep it away from this device "
                          "with a udev rule:\n%3")
        .arg(adapter.KernelName)
        .arg(age)
        .arg(rule);
}

} // namespace serial
