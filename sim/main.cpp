// quorbel-sim: a device on the other end of the line. It answers command
// frames, injects faults on demand, or floods the line with answers.
#include "sim/definitions_codes.h"
#include "sim/device.h"
#include "sim/options.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;

std::uint64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// One line: the reason, not the whole help.
[[noreturn]] void usage(const char *why)
{
    std::fputs(sim::UsageError(why).c_str(), stderr);
    std::exit(2);
}

speed_t speedOf(long baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    default: usage("--baud: unsupported rate");
    }
}

// Whether path is still the link we made; whatever replaced it stays.
bool isLinkTo(const std::string &path, const std::string &target)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n >= 0 && std::string(buf, std::size_t(n)) == target;
}

// A new pseudo-terminal: its master in fd, its slave held open in
// keepSlave. Holding the slave keeps raw mode (no echo of our own answers
// before the console opens it) and keeps the master readable while the
// console closes and reopens its port.
bool openPseudoTerminal(int &fd, int &keepSlave, std::string &path)
{
    fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        std::fprintf(stderr, "quorbel-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    path = ::ptsname(fd);
    keepSlave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (keepSlave >= 0 && ::tcgetattr(keepSlave, &tio) == 0) {
        cfmakeraw(&tio);
        ::tcsetattr(keepSlave, TCSANOW, &tio);
    }
    return true;
}

// Puts the link; 0 when done, else the exit code. A stale link may be
// replaced; anything else at that path is somebody's file.
int placeLink(const std::string &link, const std::string &target)
{
    struct stat st{};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "quorbel-sim: --link: %s exists and is not a symbolic link; not replacing it\n",
                         link.c_str());
            return 2;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "quorbel-sim: cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

constexpr std::size_t kMaxQueuedPieces = 100000;
// Bytes held ready for the line beyond what it has taken.
constexpr std::size_t kAnswersAhead = 1u << 20;
constexpr std::size_t kStreamAhead = 65536;
// Before vanishing, the console gets time to read the last answer: a
// hang-up discards what the terminal still holds. Bytes written to the
// master reach the other side's queue a moment later, so an empty queue
// counts only after a while; a console that does not read gets a second.
constexpr std::uint64_t kLastAnswerSettleUs = 100000;
constexpr std::uint64_t kLastAnswerReadUs = 1000000;

struct Timed {
    std::uint64_t due;
    sim::Bytes bytes;
};

} // namespace

int main(int argc, char **argv)
{
    sim::ProgramOptions line;
    if (const sim::CommandLineOutcome end = sim::ReadCommandLine(argc, argv, line); end.exitCode) {
        std::fputs(end.out.c_str(), stdout);
        std::fputs(end.err.c_str(), stderr);
        return *end.exitCode;
    }
    sim::Options options = std::move(line.device);
    const std::string portPath = line.portPath, linkPath = line.linkPath, definitions = line.definitions;
    const long baud = line.baud, latencyMs = line.latencyMs, split = line.split, streamRate = line.streamRate,
               count = line.count, vanishAfter = line.vanishAfter, returnAfterMs = line.returnAfterMs;
    const bool quiet = line.quiet;
    if (!definitions.empty()) {
        std::string error;
        auto facts = sim::DefinitionFactsOf(definitions, error);
        if (!facts) {
            std::fprintf(stderr, "quorbel-sim: --definitions: %s\n", error.c_str());
            return 2;
        }
        for (const std::string &problem : facts->problems)
            std::fprintf(stderr, "%s\n", problem.c_str());
        options.knownCodes = std::move(facts->codes);
        options.checksum = facts->checksum;
    }

    std::signal(SIGINT, [](int) { gStop = 1; });
    std::signal(SIGTERM, [](int) { gStop = 1; });
    std::signal(SIGPIPE, SIG_IGN);

    int fd = -1, keepSlave = -1;
    std::string shownPath;
    if (!portPath.empty()) {
        fd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "quorbel-sim: cannot open %s: %s\n", portPath.c_str(), std::strerror(errno));
            return 1;
        }
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            std::fprintf(stderr, "quorbel-sim: %s is not a serial port\n", portPath.c_str());
            return 1;
        }
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, speedOf(baud));
        cfsetospeed(&tio, speedOf(baud));
        ::tcsetattr(fd, TCSANOW, &tio);
        shownPath = portPath;
    } else {
        if (!openPseudoTerminal(fd, keepSlave, shownPath))
            return 1;
        if (!linkPath.empty())
            if (const int code = placeLink(linkPath, shownPath))
                return code;
    }
    std::printf("Simulated device %02X on %s\n", options.address, shownPath.c_str());
    std::fflush(stdout);

    const std::uint64_t start = nowUs();
    auto log = [&](std::uint64_t us, const std::string &line) {
        if (!quiet)
            std::printf("%12llu us  %s\n", static_cast<unsigned long long>(us - start), line.c_str());
    };
    std::deque<Timed> outbox; // answers and their pieces, by due time
    sim::Bytes writing;       // bytes taken from the outbox, not yet written
    std::size_t writeOffset = 0;
    std::uint64_t droppedAnswers = 0;
    auto send = [&](std::uint64_t us, const sim::Bytes &answer) {
        // A peer that sends faster than it reads must not make us hoard answers.
        if (outbox.size() >= kMaxQueuedPieces) {
            if (droppedAnswers++ % 1000 == 0)
                std::fprintf(stderr, "quorbel-sim: answers are not being read; dropping (%llu so far)\n",
                             static_cast<unsigned long long>(droppedAnswers));
            log(us, "TX dropped: the answer queue is full");
            return;
        }
        std::uint64_t due = us + std::uint64_t(latencyMs) * 1000u;
        if (!outbox.empty())
            due = std::max(due, outbox.back().due);
        const std::size_t piece = split > 0 ? std::size_t(split) : answer.size();
        for (std::size_t off = 0; off < answer.size(); off += piece) {
            outbox.push_back({due, sim::Bytes(answer.begin() + off, answer.begin() + std::min(answer.size(), off + piece))});
            due += 20000;
        }
        log(us, "TX " + sim::Hex(answer.data(), answer.size()));
    };
    sim::Device device(options, log, send);

    std::uint64_t streamed = 0;
    const protocol::Envelope streamEnvelope = protocol::MakeEnvelope(options.checksum);
    const bool streaming = streamRate >= 0;
    bool streamDone = false;
    std::uint8_t buf[65536];
    std::uint64_t answeredBefore = 0; // answers given on earlier lines
    std::uint64_t answeredSince = 0;  // when the last answer due before vanishing was written
    int exitCode = 0;
    while (!gStop) {
        std::uint64_t now = nowUs();
        // Move due pieces into the write buffer.
        while (!outbox.empty() && outbox.front().due <= now && writing.size() - writeOffset < kAnswersAhead) {
            writing.insert(writing.end(), outbox.front().bytes.begin(), outbox.front().bytes.end());
            outbox.pop_front();
        }
        // The flood: as many frames as are due (or fit, at full speed).
        if (streaming && !streamDone) {
            const std::uint64_t dueFrames =
                streamRate == 0 ? streamed + 256 : (now - start) * std::uint64_t(streamRate) / 1000000u + 1;
            while (streamed < dueFrames && writing.size() - writeOffset < kStreamAhead) {
                const sim::Bytes a = sim::StreamAnswer(options.address, streamed, streamEnvelope);
                writing.insert(writing.end(), a.begin(), a.end());
                if (!quiet)
                    log(now, "TX " + sim::Hex(a.data(), a.size()));
                if (++streamed == std::uint64_t(count)) {
                    streamDone = true;
                    break;
                }
            }
        }
        if (writeOffset > 0 && writeOffset == writing.size()) {
            writing.clear();
            writeOffset = 0;
        }

        int timeoutMs = 1000;
        auto until = [&](std::uint64_t due) {
            const long long ms = due > now ? static_cast<long long>((due - now + 999) / 1000) : 0;
            timeoutMs = static_cast<int>(std::min<long long>(timeoutMs, ms));
        };
        if (auto d = device.NextDeadline())
            until(*d);
        // With the write buffer full, a due time that has passed would wake
        // us at once, again and again: only the line taking bytes helps then.
        const std::size_t unwritten = writing.size() - writeOffset;
        if (!outbox.empty() && unwritten < kAnswersAhead)
            until(outbox.front().due);
        if (streaming && !streamDone && streamRate > 0 && unwritten < kStreamAhead)
            until(start + (streamed * 1000000u) / std::uint64_t(streamRate));

        // After its last answer the device takes no more commands; it goes
        // once that answer is out and read.
        const bool going = vanishAfter > 0 && device.AnswersSent() - answeredBefore >= std::uint64_t(vanishAfter);
        if (going && outbox.empty() && writeOffset == writing.size()) {
            if (answeredSince == 0)
                answeredSince = now;
            int unread = 0;
            if (keepSlave < 0 || ::ioctl(keepSlave, FIONREAD, &unread) != 0)
                unread = 0;
            const std::uint64_t waited = now - answeredSince;
            if ((unread > 0 || waited < kLastAnswerSettleUs) && waited < kLastAnswerReadUs) {
                timeoutMs = std::min(timeoutMs, 5);
            } else {
                // Gone: the console's open line hangs up and the name disappears.
                if (!linkPath.empty() && isLinkTo(linkPath, shownPath))
                    ::unlink(linkPath.c_str());
                ::close(keepSlave);
                ::close(fd);
                keepSlave = fd = -1;
                device.DropUnfinished();
                const std::uint64_t given = device.AnswersSent() - answeredBefore;
                std::printf("Vanished after %llu answer%s\n", static_cast<unsigned long long>(given),
                            given == 1 ? "" : "s");
                std::fflush(stdout);
                if (returnAfterMs < 0)
                    break;
                const std::uint64_t back = nowUs() + std::uint64_t(returnAfterMs) * 1000u;
                for (std::uint64_t t = nowUs(); !gStop && t < back; t = nowUs())
                    ::poll(nullptr, 0, static_cast<int>(std::min<std::uint64_t>((back - t + 999) / 1000, 1000)));
                if (gStop)
                    break;
                if (!openPseudoTerminal(fd, keepSlave, shownPath)) {
                    exitCode = 1;
                    break;
                }
                if (const int code = placeLink(linkPath, shownPath)) {
                    exitCode = code;
                    break;
                }
                answeredBefore = device.AnswersSent();
                answeredSince = 0;
                std::printf("Simulated device %02X on %s\n", options.address, shownPath.c_str());
                std::fflush(stdout);
                continue;
            }
        }

        pollfd p{fd, POLLIN, 0};
        if (writeOffset < writing.size())
            p.events |= POLLOUT;
        std::fflush(stdout);
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno != EINTR)
            break;
        now = nowUs();
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0 && !going)
                device.Receive(buf, std::size_t(n), now);
            else if (n > 0)
                log(now, "RX " + sim::Hex(buf, std::size_t(n)) + " | not taken: the device is going");
            else if (n < 0 && errno != EAGAIN && errno != EINTR && !portPath.empty()) {
                std::fprintf(stderr, "quorbel-sim: %s failed: %s\n", portPath.c_str(), std::strerror(errno));
                break;
            }
        }
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !portPath.empty()) {
            std::fprintf(stderr, "quorbel-sim: %s hung up\n", portPath.c_str());
            break;
        }
        if (r > 0 && (p.revents & POLLOUT) && writeOffset < writing.size()) {
            const ssize_t n = ::write(fd, writing.data() + writeOffset, writing.size() - writeOffset);
            if (n > 0)
                writeOffset += std::size_t(n);
        }
        device.Idle(now);
        if (streaming && streamDone && streamed > 0 && writeOffset == writing.size()) {
            std::printf("Stream done: %llu frames sent\n", static_cast<unsigned long long>(streamed));
            std::fflush(stdout);
            streamed = 0; // report once; keep answering commands
        }
    }
    std::printf("Stopped: %llu frames received, %llu answered\n",
                static_cast<unsigned long long>(device.FramesReceived()),
                static_cast<unsigned long long>(device.AnswersSent()));
    if (!linkPath.empty() && portPath.empty() && isLinkTo(linkPath, shownPath))
        ::unlink(linkPath.c_str());
    if (keepSlave >= 0)
        ::close(keepSlave);
    if (fd >= 0)
        ::close(fd);
    return exitCode;
}
