// quorbel-sim: a device on the other end of the line. It answers command
// frames, injects faults on demand, or floods the line with answers.
#include "sim/definitions_codes.h"
#include "sim/device.h"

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

const char kUsage[] =
    "usage: quorbel-sim [options]\n"
    "Serves a simulated device on a new pseudo-terminal (or a real serial port).\n"
    "  --port PATH           serve this serial port instead of a pseudo-terminal\n"
    "  --baud N              line rate with --port (default 9600)\n"
    "  --link PATH           also put a symbolic link PATH to the pseudo-terminal\n"
    "  --address HH          the device's address, hexadecimal (default 01)\n"
    "  --definitions FILE    commands not in this definition file get answer code 01\n"
    "  --latency MS          wait MS milliseconds before each answer\n"
    "  --split N             write answers in pieces of N bytes, 20 ms apart\n"
    "  --corrupt-every N     every Nth answer has a bad CRC\n"
    "  --truncate-every N    every Nth answer stops before its CRC\n"
    "  --short-every N       every Nth answer has a length byte below 6\n"
    "  --skip-every N        every Nth command gets no answer (the other faults count answers given)\n"
    "  --stream RATE         send answer frames at RATE per second (0: as fast as the line takes them)\n"
    "  --count N             with --stream: stop streaming after N frames\n"
    "  --vanish-after N      after N answers close the pseudo-terminal and remove the --link\n"
    "                        (the console sees a hang-up); without --return-after the program ends\n"
    "  --return-after MS     with --vanish-after and --link: MS ms after vanishing serve a new\n"
    "                        pseudo-terminal under the same link; vanishes again after N more answers\n"
    "  --quiet               no log line per frame\n"
    "  --help, --version     print this help or the version and end\n";

// One line: the reason, not the whole help.
[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "quorbel-sim: %s; see quorbel-sim --help\n", why);
    std::exit(2);
}

long number(const char *opt, const char *text, long lo, long hi, int base = 10)
{
    // Digits only: strtol would also take blanks, a sign and "0x".
    bool ok = *text != '\0';
    long v = 0;
    for (const char *c = text; ok && *c; ++c) {
        int d = -1;
        if (*c >= '0' && *c <= '9')
            d = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            d = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            d = *c - 'A' + 10;
        ok = d >= 0 && d < base && v <= (hi - d) / base;
        if (ok)
            v = v * base + d;
    }
    if (!ok || v < lo) {
        char range[64];
        if (base == 16)
            std::snprintf(range, sizeof range, "a hexadecimal number from %02lX to %02lX", lo, hi);
        else
            std::snprintf(range, sizeof range, "a number from %ld to %ld", lo, hi);
        usage((std::string(opt) + " needs " + range + ", not \"" + text + "\"").c_str());
    }
    return v;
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
    sim::Options options;
    std::string portPath, linkPath, definitions;
    long baud = 9600, latencyMs = 0, split = 0, streamRate = -1, count = -1, vanishAfter = 0, returnAfterMs = -1;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--port") portPath = value();
        else if (a == "--baud") baud = number("--baud", value(), 50, 4000000);
        else if (a == "--link") linkPath = value();
        else if (a == "--address") options.address = static_cast<std::uint8_t>(number("--address", value(), 0, 255, 16));
        else if (a == "--definitions") definitions = value();
        else if (a == "--latency") latencyMs = number("--latency", value(), 0, 600000);
        else if (a == "--split") split = number("--split", value(), 1, 255);
        else if (a == "--corrupt-every") options.corruptEvery = int(number("--corrupt-every", value(), 1, 1000000000));
        else if (a == "--truncate-every") options.truncateEvery = int(number("--truncate-every", value(), 1, 1000000000));
        else if (a == "--short-every") options.shortEvery = int(number("--short-every", value(), 1, 1000000000));
        else if (a == "--skip-every") options.skipEvery = int(number("--skip-every", value(), 1, 1000000000));
        else if (a == "--stream") streamRate = number("--stream", value(), 0, 10000000);
        else if (a == "--count") count = number("--count", value(), 1, 2000000000);
        else if (a == "--vanish-after") vanishAfter = number("--vanish-after", value(), 1, 1000000000);
        else if (a == "--return-after") returnAfterMs = number("--return-after", value(), 0, 600000);
        else if (a == "--quiet") quiet = true;
        else if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
        else if (a == "--version" || a == "-v") { std::puts("quorbel-sim " QUORBEL_VERSION); return 0; }
        else usage(("unknown option " + a).c_str());
    }
    if (returnAfterMs >= 0 && vanishAfter == 0)
        usage("--return-after needs --vanish-after");
    if (returnAfterMs >= 0 && linkPath.empty())
        usage("--return-after needs --link: the returned device is found by that name");
    if (vanishAfter > 0 && !portPath.empty())
        usage("--vanish-after needs the pseudo-terminal, not --port");
    if (vanishAfter > 0 && streamRate >= 0)
        usage("--vanish-after counts answers to commands, not --stream frames");
    if (!definitions.empty()) {
        std::string error;
        auto codes = sim::CommandCodesOf(definitions, error);
        if (!codes) {
            std::fprintf(stderr, "quorbel-sim: --definitions: %s\n", error.c_str());
            return 2;
        }
        options.knownCodes = std::move(*codes);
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
                const sim::Bytes a = sim::StreamAnswer(options.address, streamed);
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
