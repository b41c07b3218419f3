// Runs a command as an unprivileged user against a real rtkit-daemon on a
// system bus of its own: dbus-daemon with a private socket, rtkit-daemon
// on it, and a stand-in for PolicyKit that grants RealtimeKit's one
// action (a session-less test user is refused by the system's policy, and
// its rules are not ours to change). --no-kit leaves rtkit-daemon out.
// Exit code: the command's; 77 (with the reason) when the session cannot
// be set up here.
// Usage: quorbel_rtkit_session [--user NAME] [--no-kit] -- COMMAND [ARGS...]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kSkip = 77;

// Prints the reason and returns the code, so that main can write return skip(...) at any step.
// Because it returns instead of exiting, main's locals are destroyed on the way out: a QProcess
// still running is killed and the temporary folder is removed.
int skip(const QString &why)
{
    std::fprintf(stderr, "skipped: %s\n", qPrintable(why));
    return kSkip;
}

// Answers CheckAuthorization: authorized, no challenge, no details.
class PolicyKit : public QDBusVirtualObject {
public:
    QStringList asked;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization"))
            return false;
        // The action's id is the second argument of the call. With too few arguments value() gives
        // an empty QVariant, so a short call adds an empty text.
        asked << message.arguments().value(1).toString();
        // The reply is one structure of two booleans and a map of strings, (bba{ss}) in D-Bus
        // terms. The empty map is still opened with its key and value types, since the signature
        // is made from them.
        QDBusArgument result;
        result.beginStructure();
        result << true << false;
        result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        result.endMap();
        result.endStructure();
        QDBusMessage reply = message.createReply();
        reply << QVariant::fromValue(result);
        connection.send(reply);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString user = QStringLiteral("nobody");
    bool kit = true;
    QStringList command;
    const QStringList args = app.arguments();
    // Options end at the first "--" and what follows is taken whole: "--user bob -- ls --no-kit"
    // gives the user bob, leaves kit true and runs ls with --no-kit as its argument.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--user") && i + 1 < args.size())
            user = args[++i];
        else if (args[i] == QLatin1String("--no-kit"))
            kit = false;
        else if (args[i] == QLatin1String("--")) {
            command = args.mid(i + 1);
            break;
        }
    }
    if (command.isEmpty()) {
        std::fprintf(stderr, "usage: quorbel_rtkit_session [--user NAME] [--no-kit] -- COMMAND [ARGS...]\n");
        return 2;
    }
    if (::geteuid() != 0)
        return skip(QStringLiteral("rtkit-daemon acts on other users' threads and must be started by root"));
    const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (busDaemon.isEmpty())
        return skip(QStringLiteral("dbus-daemon is not installed (Debian package dbus)"));
    QString kitDaemon;
    for (const char *path : {"/usr/libexec/rtkit-daemon", "/usr/lib/rtkit/rtkit-daemon"})
        if (QFile::exists(QLatin1String(path)))
            kitDaemon = QLatin1String(path);
    if (kit && kitDaemon.isEmpty())
        return skip(QStringLiteral("rtkit-daemon is not installed (Debian package rtkit)"));
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (!pw)
        return skip(QStringLiteral("there is no user %1").arg(user));
    // getpwnam returns a pointer to storage that a later call may overwrite, so the two ids are
    // copied at once; the child's modifier below captures the copies.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;

    QTemporaryDir dir;
    // QTemporaryDir makes a folder that only its owner can enter. The command runs as another user
    // and must pass through it to reach the socket, hence read and execute for group and others.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    const QString socket = dir.path() + QStringLiteral("/system_bus_socket");
    QFile config(dir.path() + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return skip(QStringLiteral("cannot write the bus configuration"));
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                     "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
                     "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                     .arg(socket)
                     .toUtf8());
    // Closing writes out QFile's buffer, which must happen before dbus-daemon reads the file.
    config.close();

    QProcess bus;
    // Only the error output is passed on. Standard output stays with QProcess, because the printed
    // address arriving there is the sign that the bus is up.
    bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus.start(busDaemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(10000))
        return skip(QStringLiteral("dbus-daemon did not start"));
    const QString address = QStringLiteral("unix:path=") + socket;
    // Set before rtkit-daemon and the command are started: both inherit the environment, and with
    // it this bus instead of the machine's own.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("session-policy"));
    PolicyKit policy;
    if (!connection.isConnected() ||
        !connection.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), &policy) ||
        !connection.registerService(QStringLiteral("org.freedesktop.PolicyKit1")))
        return skip(QStringLiteral("the stand-in for PolicyKit cannot serve on the test bus"));

    QProcess daemon;
    if (kit) {
        daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        daemon.start(kitDaemon, {QStringLiteral("--no-canary"), QStringLiteral("--no-limit-resources")});
        if (!daemon.waitForStarted(5000))
            return skip(QStringLiteral("rtkit-daemon did not start"));
        // A started process has not yet claimed its name. The bus is asked every 20 ms for at most
        // 10 s, and once more after the loop, since the loop can also end without the name.
        QDeadlineTimer deadline(10000);
        while (!connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.RealtimeKit1")) &&
               !deadline.hasExpired() && daemon.state() == QProcess::Running)
            QThread::msleep(20);
        if (!connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.RealtimeKit1")))
            return skip(QStringLiteral("rtkit-daemon did not appear on the test bus"));
    }

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child between fork and exec. The order matters: once setuid has given up root,
    // the groups can no longer be changed. If a step fails, the child ends with 126 rather than
    // run the command with root's rights.
    client.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    });
    int code = 1;
    QObject::connect(&client, &QProcess::finished, &app, [&](int exitCode, QProcess::ExitStatus status) {
        code = status == QProcess::NormalExit ? exitCode : 1;
        app.quit();
    });
    QObject::connect(&client, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError e) {
        // Other errors, such as a crash, are followed by finished, which sets the code and quits.
        // A failed start is not: without this quit the loop would run on, and code keeps its first
        // value, 1.
        if (e == QProcess::FailedToStart) {
            std::fprintf(stderr, "%s cannot be started as %s\n", qPrintable(command.first()), qPrintable(user));
            app.quit();
        }
    });
    client.start(command.first(), command.mid(1));
    app.exec(); // serves the stand-in for PolicyKit meanwhile
    if (kit) {
        std::fprintf(stderr, "PolicyKit was asked for: %s\n",
                     policy.asked.isEmpty() ? "nothing" : qPrintable(policy.asked.join(QStringLiteral(", "))));
        // Taken down in the reverse order of the start, so rtkit-daemon ends while its bus is
        // still there. Each wait is bounded at 5 s; a process still running after that is killed
        // by the QProcess destructor.
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    connection.unregisterService(QStringLiteral("org.freedesktop.PolicyKit1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("session-policy"));
    bus.terminate();
    bus.waitForFinished(5000);
    return code;
}
