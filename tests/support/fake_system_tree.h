#pragma once
// A sysfs and /dev tree of the test's own, put in as the system's root
// for its lifetime: USB adapters with ids, names and latency timers, and
// the stable names udev would make for them.

#include "serial/adapter_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace testsupport {

class FakeSystemTree {
public:
    FakeSystemTree() { serial::SetSystemRoot(dir_.path()); }
    ~FakeSystemTree() { serial::SetSystemRoot({}); }
    FakeSystemTree(const FakeSystemTree &) = delete;
    FakeSystemTree &operator=(const FakeSystemTree &) = delete;

    QString Root() const { return dir_.path(); }
    QString Path(const QString &rel) const { return dir_.path() + QLatin1Char('/') + rel; }

    // False when it could not be made.
    bool File(const QString &rel, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(Path(rel)).path());
        QFile f(Path(rel));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }
    bool Link(const QString &rel, const QString &target) const
    {
        QDir().mkpath(QFileInfo(Path(rel)).path());
        QFile::remove(Path(rel));
        return ::symlink(target.toLocal8Bit().constData(), Path(rel).toLocal8Bit().constData()) == 0;
    }
    // One USB adapter as the kernel shows it: device node dev/<tty>, the
    // USB device <usb> with ids and names, its usb-serial port with a
    // latency timer (none when latency is null).
    bool Adapter(const QString &tty, const QString &usb, const QByteArray &vendor, const QByteArray &product,
                 const QByteArray &latency) const
    {
        const QString dev = QStringLiteral("sys/devices/pci0/usb1/") + usb;
        const QString port = dev + QLatin1Char('/') + usb + QStringLiteral(":1.0/") + tty;
        const QString fromBus = QStringLiteral("../../../devices/pci0/usb1/") + usb + QLatin1Char('/') + usb +
                                QStringLiteral(":1.0/") + tty;
        return File(QStringLiteral("dev/") + tty, {}) && File(dev + QStringLiteral("/idVendor"), vendor) &&
               File(dev + QStringLiteral("/idProduct"), product) &&
               File(dev + QStringLiteral("/manufacturer"), "Maker\n") &&
               File(dev + QStringLiteral("/product"), "USB Serial\n") && File(dev + QStringLiteral("/serial"), "A1B2C3\n") &&
               QDir().mkpath(Path(port)) &&
               (latency.isNull() || File(port + QStringLiteral("/latency_timer"), latency)) &&
               Link(QStringLiteral("sys/bus/usb-serial/devices/") + tty, fromBus) &&
               Link(QStringLiteral("sys/class/tty/") + tty + QStringLiteral("/device"), fromBus);
    }

private:
    QTemporaryDir dir_;
};

} // namespace testsupport
