#include "platform/realtime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");
// The window waits for the answer: a bus that does not answer in this
// time is not asked again in this run.
constexpr int kBusTimeoutMs = 2000;
std::atomic<bool> busSilent{false};

// Asked of the kernel: the C library keeps what it last saw, and the
// change was made by another process.
bool runsRealTime(pid_t tid)
{
    const int policy = ::sched_getscheduler(tid);
    if (policy < 0)
        return false;
    const int plain = policy & ~SCHED_RESET_ON_FORK;
    return plain == SCHED_FIFO || plain == SCHED_RR;
}

QDBusMessage call(QDBusMessage message)
{
    QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, kBusTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        busSilent = true;
    return reply;
}

// A property of the service; invalid when it cannot be read.
QVariant property(const QString &name, QString *why)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << name;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (why)
            *why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Under RLIMIT_RTTIME a real-time thread that runs for the hard limit
// without waiting ends the whole program. A flood the port's thread reads
// without pause could do that; at the soft limit, half of it, the kernel
// warns the thread that ran, which goes back to normal scheduling instead.
extern "C" void onRealTimeLimit(int)
{
    const int saved = errno;
    sched_param normal{};
    // Granted with reset-on-fork, which the thread may not take away.
    if (::sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) != 0)
        ::sched_setscheduler(0, SCHED_OTHER, &normal);
    errno = saved;
}

void guardRealTimeLimit()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = onRealTimeLimit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGXCPU, &action, nullptr);
    });
}

} // namespace

QString RealTimeGrantText(RealTimeGrant grant)
{
    switch (grant) {
    case RealTimeGrant::Kernel: return QStringLiteral("real-time (kernel)");
    case RealTimeGrant::RealtimeKit: return QStringLiteral("real-time (RealtimeKit)");
    case RealTimeGrant::None: break;
    }
    return QStringLiteral("normal priority");
}

bool AskRealtimeKit(pid_t tid, int priority, QString *why)
{
    if (busSilent) {
        if (why)
            *why = QStringLiteral("the system bus did not answer earlier");
        return false;
    }
    if (!QDBusConnection::systemBus().isConnected()) {
        if (why)
            *why = QStringLiteral("no system bus");
        return false;
    }
    const QVariant maxPriority = property(QStringLiteral("MaxRealtimePriority"), why);
    if (!maxPriority.isValid())
        return false;
    const QVariant maxRtTime = property(QStringLiteral("RTTimeUSecMax"), why);
    if (!maxRtTime.isValid())
        return false;
    const int granted = std::min(priority, maxPriority.toInt());
    const long long limit = maxRtTime.toLongLong();
    if (granted < 1 || limit <= 0) {
        if (why)
            *why = QStringLiteral("RealtimeKit grants no real-time priority");
        return false;
    }
    // RealtimeKit serves only a process whose real-time threads cannot
    // take a core for ever. The thread asked for only waits between ticks,
    // so the limit is never met.
    rlimit rt{};
    if (::getrlimit(RLIMIT_RTTIME, &rt) != 0)
        rt.rlim_max = RLIM_INFINITY;
    if (rt.rlim_max == RLIM_INFINITY || rt.rlim_max > rlim_t(limit))
        rt.rlim_max = rlim_t(limit);
    rt.rlim_cur = std::min(rt.rlim_cur, rt.rlim_max / 2);
    guardRealTimeLimit();
    if (::setrlimit(RLIMIT_RTTIME, &rt) != 0) {
        if (why)
            *why = QStringLiteral("RLIMIT_RTTIME cannot be set");
        return false;
    }
    QDBusMessage make = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("MakeThreadRealtime"));
    make << qulonglong(tid) << uint(granted);
    const QDBusMessage reply = call(make);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (why)
            *why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    if (!runsRealTime(tid)) {
        if (why)
            *why = QStringLiteral("RealtimeKit answered, but the thread is not real-time");
        return false;
    }
    return true;
}

RealTimeGrant MakeThreadRealTime(pthread_t thread, pid_t tid, int priority)
{
    // The kernel first: its answer is immediate, and a process it serves
    // needs no RLIMIT_RTTIME, under which a real-time thread that runs for
    // its limit without waiting ends the whole program.
    sched_param param{};
    param.sched_priority = priority;
    if (::pthread_setschedparam(thread, SCHED_FIFO, &param) == 0)
        return RealTimeGrant::Kernel;
    if (AskRealtimeKit(tid, priority))
        return RealTimeGrant::RealtimeKit;
    return RealTimeGrant::None;
}

} // namespace platform
