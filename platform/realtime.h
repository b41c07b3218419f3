#pragma once
// Real-time scheduling for a thread that must keep time on a busy machine:
// from the kernel where the user may have it (root, CAP_SYS_NICE, an
// RLIMIT_RTPRIO allowance), else from RealtimeKit, the desktop's service
// for it on the system bus, else none.

#include <QString>

#include <pthread.h>
#include <sys/types.h>

namespace platform {

enum class RealTimeGrant { None, Kernel, RealtimeKit };

// "normal priority", "real-time (kernel)", "real-time (RealtimeKit)".
QString RealTimeGrantText(RealTimeGrant grant);

// Asks for real-time scheduling at priority for the thread with handle
// thread and kernel thread id tid (both of this process): first the
// kernel (SCHED_FIFO), then RealtimeKit. May wait for the system bus, at
// most a couple of seconds.
RealTimeGrant MakeThreadRealTime(pthread_t thread, pid_t tid, int priority);

// RealtimeKit alone: sets RLIMIT_RTTIME as it requires (never raising a
// lower one), asks at priority or its MaxRealtimePriority if lower. True
// when the thread runs real-time afterwards; else why, in why.
bool AskRealtimeKit(pid_t tid, int priority, QString *why = nullptr);

} // namespace platform
