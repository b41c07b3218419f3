#include "link/io_thread.h"

#include "serial/clock.h"
#include "serial/deadline.h"
#include "serial/line_driver.h"
#include "serial/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace wire {

namespace {

// Reads of nothing on a device that still answers its handle: a purge or
// a read racing the poll gives one now and then; a burst of them within a
// few milliseconds is a device that would keep the thread spinning.
constexpr int kMaxEmptyReads = 1000;
constexpr std::int64_t kEmptyReadsWindowMs = 50;
constexpr std::size_t kReadChunk = 64 * 1024;
// A write waits for room in slices, so that a Stop is seen at once.
constexpr int kWriteSliceMs = 20;

std::string reasonOf(int fd, int err)
{
    return serial::Tty::FailureReason(fd, err).toStdString();
}

std::int64_t monoNs()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

IoThread::Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
}

IoThread::Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_);
}

IoThread::IoThread() = default;

IoThread::~IoThread()
{
    Stop();
}

void IoThread::Start(int fd, const serial::TComTimeouts &timeouts, const std::string &portPath,
                     Callbacks callbacks, bool realTime)
{
    Stop();
    fd_ = fd;
    path_ = portPath;
    callbacks_ = std::move(callbacks);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        queue_.Clear();
        announced_ = false;
        announceDueUs_.reset();
        lastTakeUs_.reset();
        throttled_ = false;
        failed_ = false;
        failure_.clear();
        failureCode_ = 0;
        timeouts_ = timeouts;
        request_.waiting = request_.underWay = request_.draining = false;
        lineOps_.clear();
        running_ = true;
    }
    stop_ = false;
    std::promise<pid_t> started;
    std::future<pid_t> tid = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable {
        started.set_value(::gettid());
        run();
    });
    tid_ = tid.get();
    SetRealTime(realTime);
}

bool IoThread::SetRealTime(bool on)
{
    if (!thread_.joinable())
        return false;
    sched_param param{};
    param.sched_priority = on ? RealTimePriority : 0;
    if (::pthread_setschedparam(thread_.native_handle(), on ? SCHED_FIFO : SCHED_OTHER, &param) == 0)
        return true;
    // Real-time from a service comes with reset-on-fork, which a user may
    // not take away: normal scheduling is asked for with it kept.
    return !on && ::sched_setscheduler(tid_, SCHED_OTHER | SCHED_RESET_ON_FORK, &param) == 0;
}

void IoThread::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        running_ = false; // no send is taken from now on, from any thread
    }
    stop_ = true;
    wake();
    // A drain held by flow control ends once the queue is discarded.
    if (fd_ >= 0)
        ::tcflush(fd_, TCOFLUSH);
    thread_.join();
    std::lock_guard lock(mutex_);
    ::close(wakeFd_);
    wakeFd_ = -1;
    fd_ = -1;
    request_.waiting = request_.underWay = request_.draining = false;
    lineOps_.clear();
}

void IoThread::SetTimeouts(const serial::TComTimeouts &timeouts)
{
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

void IoThread::SetKeying(const Keying &keying)
{
    std::lock_guard lock(mutex_);
    keying_ = keying;
}

void IoThread::holdUntil(std::int64_t untilNs)
{
    for (std::int64_t now = monoNs(); now < untilNs && !stop_; now = monoNs()) {
        const std::int64_t left = untilNs - now;
        const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd p{wakeFd_, POLLIN, 0};
        if (::ppoll(&p, 1, &wait, nullptr) > 0 && p.revents) {
            std::uint64_t w;
            [[maybe_unused]] auto r = ::read(wakeFd_, &w, sizeof w);
        }
    }
}

void IoThread::wake()
{
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0)
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

IoThread::SendResult IoThread::Send(const std::uint8_t *bytes, int count, SendTag tag)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_ || failed_)
            return SendResult::Closed;
        if (request_.waiting || request_.underWay)
            return SendResult::Busy;
        request_.count = std::clamp(count, 0, MaxFrame);
        if (request_.count > 0)
            std::memcpy(request_.bytes, bytes, std::size_t(request_.count));
        request_.tag = tag;
        request_.order = nextOrder_++;
        request_.waiting = true;
        // Under the lock: Stop closes the wake handle only after it.
        wake();
    }
    return SendResult::Accepted;
}

IoThread::SendResult IoThread::SetLine(int line, bool on)
{
    LineOp op;
    op.line = line;
    op.on = on;
    return queueLineOp(op);
}

IoThread::SendResult IoThread::SendBreak(int ms)
{
    LineOp op;
    op.breakMs = std::clamp(ms, 1, MaxBreakMs);
    return queueLineOp(op);
}

IoThread::SendResult IoThread::queueLineOp(const LineOp &asked)
{
    std::lock_guard lock(mutex_);
    if (!running_ || failed_)
        return SendResult::Closed;
    if (asked.line == TIOCM_RTS) {
        if (request_.waiting || request_.underWay)
            return SendResult::Busy;
        keying_.idleRts = asked.on; // the next send's keying comes back to it
    }
    LineOp op = asked;
    op.order = nextOrder_++;
    lineOps_.push_back(op);
    wake();
    return SendResult::Accepted;
}

void IoThread::doLineOp(const LineOp &op)
{
    // A frame still going out leaves the line first.
    if (drain_.active)
        endDrain(false);
    serial::LineDriver &driver = serial::ActiveLineDriver();
    std::string failure;
    const auto check = [&](serial::LineDriver::Result r, const char *what) {
        if (r == serial::LineDriver::Result::Failed && failure.empty())
            failure = std::string(what) + " " + path_ + " failed: " + reasonOf(fd_, errno);
    };
    if (op.line != 0) {
        check(driver.SetModemLine(fd_, op.line, op.on),
              op.line == TIOCM_RTS ? "Setting RTS on" : "Setting DTR on");
    } else {
        const serial::LineDriver::Result on = driver.SetBreak(fd_, true);
        check(on, "A break on");
        if (on == serial::LineDriver::Result::Done)
            holdUntil(monoNs() + std::int64_t(op.breakMs) * 1000000);
        // Ended however it began, and also when the port closes meanwhile.
        check(driver.SetBreak(fd_, false), "Ending the break on");
    }
    if (callbacks_.lineDone)
        callbacks_.lineDone(failure);
}

bool IoThread::Sending() const
{
    std::lock_guard lock(mutex_);
    return request_.waiting || request_.underWay || request_.draining;
}

std::string IoThread::Failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

int IoThread::FailureCode() const
{
    std::lock_guard lock(mutex_);
    return failureCode_;
}

void IoThread::Take(EventBatch &batch)
{
    batch.Clear();
    {
        std::lock_guard lock(mutex_);
        std::swap(batch.Events, queue_.Events);
        std::swap(batch.Bytes, queue_.Bytes);
        batch.SilentUntilUs = serial::MonotonicUs();
        announced_ = false;
        announceDueUs_.reset();
        lastTakeUs_ = batch.SilentUntilUs;
        if (throttled_)
            wake();
        throttled_ = false;
    }
}

void IoThread::SetHandOverInterval(std::int64_t us)
{
    std::lock_guard lock(mutex_);
    handOverUs_ = std::max<std::int64_t>(us, 0);
}

std::int64_t IoThread::announceWhenDue()
{
    bool tell = false;
    std::int64_t left = -1;
    {
        std::lock_guard lock(mutex_);
        if (!announceDueUs_)
            return -1;
        left = *announceDueUs_ - serial::MonotonicUs();
        if (left <= 0) {
            announceDueUs_.reset();
            announced_ = true;
            tell = true;
        }
    }
    if (tell)
        announce();
    return tell ? -1 : left;
}

void IoThread::announce()
{
    if (callbacks_.announce)
        callbacks_.announce();
}

bool IoThread::pushLocked(Event &&event, const std::uint8_t *bytes, std::size_t size, bool stamp, bool urgent)
{
    if (stamp) {
        event.monoUs = serial::MonotonicUs();
        event.wallUs = serial::WallClockUs();
    }
    event.offset = static_cast<std::uint32_t>(queue_.Bytes.size());
    event.size = static_cast<std::uint32_t>(size);
    if (size > 0)
        queue_.Bytes.insert(queue_.Bytes.end(), bytes, bytes + size);
    queue_.Events.push_back(std::move(event));
    if (announced_)
        return false;
    if (!urgent && handOverUs_ > 0 && queue_.Bytes.size() < AnnounceAtOnceBytes) {
        if (announceDueUs_)
            return false;
        // Nothing taken yet: nothing to gather with.
        const std::int64_t now = stamp ? queue_.Events.back().monoUs : serial::MonotonicUs();
        if (lastTakeUs_ && now - *lastTakeUs_ < handOverUs_) {
            announceDueUs_ = *lastTakeUs_ + handOverUs_;
            return false;
        }
    }
    announceDueUs_.reset();
    announced_ = true;
    return true;
}

void IoThread::fail(const std::string &text, int code)
{
    // Nothing follows the failure: the frame still going out ends first.
    if (drain_.active)
        endDrain(true);
    bool tell;
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        failure_ = text;
        failureCode_ = code;
        Event e;
        e.kind = EventKind::Failed;
        e.error = code;
        e.failure = text;
        // The thread ends with it: nothing would announce it later.
        tell = pushLocked(std::move(e), nullptr, 0, true, true);
    }
    if (tell)
        announce();
}

void IoThread::run()
{
    const auto ended = [this] {
        std::lock_guard lock(mutex_);
        return failed_ || stop_;
    };
    for (;;) {
        bool sendNow = false;
        bool readable = true;
        std::optional<LineOp> lineOp;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || failed_)
                break;
            // Line commands and the send in the order they were asked for.
            if (!lineOps_.empty() && (!request_.waiting || lineOps_.front().order < request_.order)) {
                lineOp = lineOps_.front();
                lineOps_.pop_front();
            } else if (request_.waiting) {
                request_.waiting = false;
                request_.underWay = true;
                sendNow = true;
            }
            readable = queue_.Bytes.size() < MaxKeptInput;
            throttled_ = !readable;
        }
        if (lineOp) {
            doLineOp(*lineOp);
            continue;
        }
        if (sendNow) {
            send();
            continue;
        }
        // A frame seen to leave is stamped before anything is announced.
        if (drain_.active && drainedNow())
            continue;
        std::int64_t dueInUs = announceWhenDue();
        if (drain_.active) {
            const std::int64_t drainUs = drainCheckUs();
            dueInUs = dueInUs < 0 ? drainUs : std::min(dueInUs, drainUs);
        }
        timespec wait{dueInUs / 1000000, long(dueInUs % 1000000) * 1000};
        pollfd p[2] = {{fd_, short(readable ? POLLIN : 0), 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::ppoll(p, 2, dueInUs < 0 ? nullptr : &wait, nullptr);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail(std::strerror(errno), errno);
            break;
        }
        if (p[1].revents) {
            std::uint64_t n;
            [[maybe_unused]] auto r = ::read(wakeFd_, &n, sizeof n);
        }
        if (p[0].revents && !readInput(p[0].revents) && ended())
            break;
    }
    finishRun();
}

void IoThread::finishRun()
{
    // Written whole before the end: it went out as far as this port knows.
    if (drain_.active)
        endDrain(true);
    // What was held back for the interval would wait for a take that no
    // announcement asks for: a failure among it would never be reported.
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        if (announceDueUs_ && !announced_) {
            announceDueUs_.reset();
            announced_ = true;
            tell = true;
        }
    }
    if (tell)
        announce();
}

bool IoThread::drainedNow(const Stamp *leftBy)
{
    // A driver that cannot tell is waited for, as where RTS is keyed.
    if (serial::ActiveLineDriver().OutputQueued(fd_) > 0)
        return false;
    endDrain(false, leftBy);
    return true;
}

std::int64_t IoThread::drainCheckUs()
{
    // About when the queue will have gone out at the line's rate, looked
    // at often enough that a fast line's frame is seen to leave in time.
    const int queued = serial::ActiveLineDriver().OutputQueued(fd_);
    const std::int64_t us = std::int64_t(std::max(queued, 1)) * drain_.nsPerCharacter / 1000;
    return std::clamp<std::int64_t>(us, 100, 2000);
}

void IoThread::endDrain(bool overtaken, const Stamp *leftBy)
{
    Event done = std::move(drain_.done);
    drain_ = {};
    bool stamp = true;
    if (!overtaken) {
        // The driver's queue is empty: what is left is the transmitter's own.
        serial::LineDriver &driver = serial::ActiveLineDriver();
        while (!driver.Drain(fd_) && errno == EINTR && !stop_) {
        }
        done.left = true;
        done.monoUs = leftBy ? leftBy->monoUs : serial::MonotonicUs();
        done.wallUs = leftBy ? leftBy->wallUs : serial::WallClockUs();
        stamp = false;
    }
    bool tell;
    {
        std::lock_guard lock(mutex_);
        request_.draining = false;
        tell = pushLocked(std::move(done), nullptr, 0, stamp);
    }
    if (tell)
        announce();
}

// One read of what waits. False when nothing came; a failure of the device
// is queued as Failed.
bool IoThread::readInput(short revents)
{
    static thread_local std::uint8_t buffer[kReadChunk];
    static thread_local int emptyReads = 0;
    static thread_local std::optional<std::int64_t> emptySinceMs;
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    const int err = errno;
    if (n > 0) {
        emptyReads = 0;
        // A frame that has left by now left before these bytes are stamped:
        // they may be its answer.
        if (drain_.active)
            drainedNow();
        bool tell;
        {
            std::lock_guard lock(mutex_);
            Event e;
            e.kind = EventKind::Received;
            tell = pushLocked(std::move(e), buffer, std::size_t(n), true);
        }
        if (tell)
            announce();
        return true;
    }
    if (n < 0 && err == EINTR)
        return false;
    // Readable with nothing to read: input read since the poll (harmless),
    // or a hung-up device, which would keep the poll returning at once.
    const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (serial::Tty::DeviceGone(fd_) || (n < 0 && err == EIO) || (hungUp && n == 0)) {
        fail("device disconnected", EIO);
        return false;
    }
    if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
        fail(std::strerror(err), err);
        return false;
    }
    const std::int64_t now = serial::Deadline::NowMs();
    if (!emptySinceMs || now - *emptySinceMs > kEmptyReadsWindowMs) {
        emptySinceMs = now;
        emptyReads = 0;
    }
    if (++emptyReads >= kMaxEmptyReads)
        fail("the device signals data but none can be read", EIO);
    return false;
}

// What came before a send is read in full and queued ahead of it: it
// arrived before this frame, and the consumer deals with it there.
void IoThread::readWaitingInput()
{
    for (int i = 0; i < 64; ++i) {
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0)
            return;
        {
            std::lock_guard lock(mutex_);
            if (queue_.Bytes.size() >= MaxKeptInput) {
                // Nobody takes the input: a send drops what waits, as the
                // designed purge does.
                ::tcflush(fd_, TCIFLUSH);
                return;
            }
        }
        if (!readInput(POLLIN))
            return;
    }
}

void IoThread::send()
{
    Request req;
    serial::TComTimeouts timeouts;
    Keying keying;
    {
        std::lock_guard lock(mutex_);
        std::memcpy(req.bytes, request_.bytes, std::size_t(request_.count));
        req.count = request_.count;
        req.tag = request_.tag;
        timeouts = timeouts_;
        keying = keying_;
    }
    using Line = serial::LineDriver::Result;
    serial::LineDriver &driver = serial::ActiveLineDriver();
    // The last frame, still going out: this one follows it into the queue,
    // and its own leaving is the one watched from now on.
    const bool frameAhead = drain_.active && !drainedNow();
    if (frameAhead)
        endDrain(true);
    readWaitingInput();
    {
        std::lock_guard lock(mutex_);
        if (failed_)
            return;
    }
    // Bytes a timed-out write left in the driver would go out ahead of this
    // frame; a whole frame ahead of it goes out as sent.
    if (!frameAhead && driver.OutputQueued(fd_) > 0)
        ::tcflush(fd_, TCOFLUSH);

    Event done;
    done.kind = EventKind::SendDone;
    done.tag = req.tag;
    const auto began = [&] {
        bool tell;
        {
            std::lock_guard lock(mutex_);
            Event e;
            e.kind = EventKind::SendBegan;
            e.tag = req.tag;
            tell = pushLocked(std::move(e), req.bytes, std::size_t(req.count), true);
        }
        if (tell)
            announce();
    };
    const auto failed = [&](const char *what, int err) {
        done.error = err;
        done.failure = std::string(what) + " " + path_ + " failed: " + reasonOf(fd_, err);
    };
    const Line raised = keying.keyRts ? driver.SetModemLine(fd_, TIOCM_RTS, true) : Line::NoLine;
    // Without RTS to key around each frame nothing waits for a frame to
    // leave before the next is written: a device that takes its time to
    // read does not stretch the period.
    const bool overlap = keying.keyRts && raised == Line::NoLine;
    if (raised == Line::Failed) {
        const int err = errno;
        began();
        failed("Setting RTS on", err);
    } else {
        began();
        const std::int64_t writeStartNs = monoNs();
        const serial::Deadline deadline = serial::Deadline::ForWrite(timeouts, req.count);
        while (done.written < req.count && !stop_) {
            const ssize_t n = ::write(fd_, req.bytes + done.written, std::size_t(req.count - done.written));
            if (n > 0) {
                done.written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                failed("Write to com port", errno);
                break;
            }
            if (deadline.Passed())
                break;
            // What was read before this send is not held back by it.
            const std::int64_t dueInUs = announceWhenDue();
            const int sliceMs = dueInUs < 0 ? kWriteSliceMs : int(std::clamp<std::int64_t>((dueInUs + 999) / 1000, 1, kWriteSliceMs));
            pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(p, 2, deadline.PollMs(sliceMs)) > 0 && p[1].revents) {
                std::uint64_t w;
                [[maybe_unused]] auto r = ::read(wakeFd_, &w, sizeof w);
            }
        }
        // When the write returned: a driver found to hold nothing of the
        // frame right after had let it go by then, whatever ran between.
        const Stamp wroteAt{serial::MonotonicUs(), serial::WallClockUs()};
        if (done.written < req.count && done.failure.empty() && stop_)
            done.error = ECANCELED; // the port closed under it
        // The lamp is told only once the frame's leaving is stamped: telling
        // it posts to the window's thread, whose locks are not ours to wait
        // for between the write and that stamp.
        const bool wrote = done.written > 0;
        const auto tellActivity = [this, wrote] {
            if (wrote && callbacks_.txActivity)
                callbacks_.txActivity();
        };
        if (done.written == req.count && done.failure.empty() && !stop_) {
            if (overlap) {
                // The send ends here; the loop sees the frame leave, at once
                // where the driver holds nothing of it any more.
                drain_.active = true;
                drain_.nsPerCharacter = keying.nsPerCharacter;
                drain_.done = std::move(done);
                {
                    std::lock_guard lock(mutex_);
                    request_.underWay = false;
                    request_.draining = true;
                }
                drainedNow(&wroteAt);
                tellActivity();
                return;
            }
            while (!driver.Drain(fd_) && errno == EINTR && !stop_) {
            }
            // Some adapters' drivers cannot tell when their transmitter is
            // empty and return from the drain with the last byte still going
            // out: RTS is held for the frame's own time on the wire. Where
            // there is no RTS to hold (a pseudo-terminal) nothing waits.
            if (raised == Line::Done)
                holdUntil(writeStartNs + std::int64_t(req.count) * keying.nsPerCharacter);
            done.left = true;
            done.monoUs = serial::MonotonicUs();
            done.wallUs = serial::WallClockUs();
        }
        // Right after the drain: an RS-485 answer may follow at once.
        if (keying.keyRts)
            driver.SetModemLine(fd_, TIOCM_RTS, keying.idleRts);
        tellActivity();
    }
    bool tell;
    {
        std::lock_guard lock(mutex_);
        request_.underWay = false;
        // A failed port operation: the send reports it, the port takes no
        // more, and the thread ends with it: it is told at once, as a
        // failure read is, for nothing would tell it later.
        const bool failure = !done.failure.empty();
        if (failure)
            failed_ = true;
        const bool stamp = !done.left;
        tell = pushLocked(std::move(done), nullptr, 0, stamp, failure);
    }
    if (tell)
        announce();
}

} // namespace wire
