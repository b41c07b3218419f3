// The real console program as a user runs it, its window shown, while a
// pseudo-terminal device streams valid answer frames of 16 to 30 bytes at a
// paced rate. For each rate a fresh console is started; after a settling
// time the figures are taken over the measured interval:
//   - the share of a core the whole console process uses
//     (utime + stime of /proc/PID/stat),
//   - the UI (main) thread's share, its wake-ups per second (voluntary
//     context switches of /proc/PID/task/PID/status: it waited and was
//     woken) and apart from them how often other work took the core from it
//     (nonvoluntary ones, which follow the machine's load),
//   - the X server's share when this program started it,
//   - the frames the device got written (a console that does not keep up
//     fills the pseudo-terminal and holds the device back),
//   - the one-minute load average at the end.
// Before the first rate the same figures are taken with the device silent
// (idle).
// --check also starts the console's capture log and counts, once it ended,
// the rows it logged CRC OK against the frames written: a check that the
// frames were valid and shown, off by default for the log has a cost of its
// own.
// The window goes to an Xvfb display this program starts (xcb) when Xvfb
// is found, else to Qt's offscreen platform; the line "platform" says which.
// Usage: bench_cpu_rate [--quorbel PATH] [--seconds N] [--idle-seconds N]
//                       [--settle N] [--platform auto|xcb|offscreen] [--check] [RATE...]
// Defaults: 20 s per rate, 10 s idle, 3 s settling, rates 330 2600 20000.
#include "conditions.h"
#include "pty_device.h"
#include "sim/device.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ProcSample {
    double wall = 0;               // monotonic seconds
    long long ticks = -1;          // utime + stime of the whole process
    long long mainTicks = -1;      // of the main thread
    long long switches = -1;       // main thread's voluntary context switches
    long long preempted = -1;      // and its nonvoluntary ones
};

double MonotonicSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// utime + stime from a stat file; the command name may hold blanks, so the
// fields are counted from its closing parenthesis.
long long StatTicks(const std::string &path)
{
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The main thread's voluntary and nonvoluntary context switches.
std::pair<long long, long long> ContextSwitches(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    long long voluntary = -1, nonvoluntary = -1;
    while (std::getline(f, line)) {
        const long long n = std::atoll(line.substr(line.find(':') + 1).c_str());
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            voluntary = n;
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            nonvoluntary = n;
    }
    return {voluntary, nonvoluntary};
}

ProcSample Sample(pid_t pid)
{
    ProcSample s;
    s.wall = MonotonicSeconds();
    s.ticks = StatTicks("/proc/" + std::to_string(pid) + "/stat");
    s.mainTicks = StatTicks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::tie(s.switches, s.preempted) = ContextSwitches(pid);
    return s;
}

double Share(long long ticks0, long long ticks1, double wall)
{
    if (ticks0 < 0 || ticks1 < 0 || wall <= 0)
        return -1;
    return 100.0 * double(ticks1 - ticks0) / double(::sysconf(_SC_CLK_TCK)) / wall;
}

bool HoldsFile(pid_t pid, const std::string &path)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2) == path)
            return true;
    }
    return false;
}

void SleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Xvfb on a display it chooses itself; the number comes back through a pipe
// once the server is ready.
struct XServer {
    pid_t pid = -1;
    std::string display;

    bool Start()
    {
        int p[2];
        if (::pipe(p) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(p[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(p[1]);
        if (pid < 0) {
            ::close(p[0]);
            return false;
        }
        char buf[32] = {};
        std::size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = ::read(p[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || buf[got + std::size_t(n) - 1] == '\n') {
                if (n > 0)
                    got += std::size_t(n);
                break;
            }
            got += std::size_t(n);
        }
        ::close(p[0]);
        if (got == 0 || buf[0] < '0' || buf[0] > '9') {
            Stop();
            return false;
        }
        display = ":" + std::to_string(std::atoi(buf));
        return true;
    }
    void Stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// Frame n: 10 to 24 parameter bytes, so 16 to 30 bytes with the envelope.
sim::Bytes Frame(std::uint64_t n)
{
    std::uint8_t params[24];
    const std::size_t count = 10 + std::size_t(n % 15);
    for (std::size_t i = 0; i < count; ++i)
        params[i] = std::uint8_t(n * 31 + i * 7);
    return sim::BuildAnswer(0x01, 0x00, params, count, std::uint8_t(n));
}

// Writes frames to the device side on a 1 ms grid, each tick the frames due
// by then; what the pseudo-terminal does not take waits for the next tick,
// so a console that falls behind shows in the frames written.
class PacedWriter {
public:
    PacedWriter(int fd, long rate) : fd_(fd), rate_(rate), thread_([this] { Run(); }) {}
    ~PacedWriter() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long long FramesWritten() const { return written_; }
    bool RealTime() const { return realTime_; }

private:
    void Run()
    {
        // A device is hardware: the machine's load must not pace it.
        realTime_ = testsupport::KeepPaceAsDevice();
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        timespec next = start;
        std::vector<std::uint8_t> pending;
        std::size_t pendingOffset = 0;
        std::deque<std::size_t> ends; // cumulative end of each frame not yet written whole
        std::size_t bytesBuilt = 0, bytesWritten = 0;
        std::uint64_t built = 0;
        while (!stop_) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const double since = double(next.tv_sec - start.tv_sec) + double(next.tv_nsec - start.tv_nsec) / 1e9;
            const auto due = std::uint64_t(since * double(rate_));
            for (; built < due; ++built) {
                const sim::Bytes f = Frame(built);
                pending.insert(pending.end(), f.begin(), f.end());
                bytesBuilt += f.size();
                ends.push_back(bytesBuilt);
            }
            while (pendingOffset < pending.size()) {
                const ssize_t n = ::write(fd_, pending.data() + pendingOffset, pending.size() - pendingOffset);
                if (n <= 0)
                    break; // full (EAGAIN) or gone: next tick
                pendingOffset += std::size_t(n);
                bytesWritten += std::size_t(n);
            }
            if (pendingOffset == pending.size()) {
                pending.clear();
                pendingOffset = 0;
            }
            long long whole = 0;
            while (!ends.empty() && ends.front() <= bytesWritten) {
                ends.pop_front();
                ++whole;
            }
            written_ += whole;
        }
    }

    int fd_;
    long rate_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> written_{0};
    std::atomic<bool> realTime_{false};
    std::thread thread_;
};

struct Options {
    std::string quorbel = QUORBEL_PROGRAM;
    double seconds = 20, idleSeconds = 10, settle = 3;
    std::string platform = "auto";
    bool check = false;
    std::vector<long> rates;
};

struct Console {
    pid_t pid = -1;
    fs::path dir;
};

// The console with its own settings and program folder, as scripts/run
// starts it: the executable is copied, for the last-file memory is kept
// beside it.
Console StartConsole(const Options &o, const std::string &port, const std::string &qpa, const std::string &display)
{
    Console c;
    char templ[] = "/tmp/bench-cpu-rate.XXXXXX";
    if (!::mkdtemp(templ))
        return c;
    c.dir = templ;
    fs::create_directories(c.dir / "config");
    fs::copy_file(o.quorbel, c.dir / "quorbel");
    {
        std::ofstream frm(c.dir / "bench.frm");
        frm << "#define PING 01\n#operationcode\n#define OK 0\n";
    }
    const std::string program = (c.dir / "quorbel").string(), frm = (c.dir / "bench.frm").string(),
                      log = (c.dir / "console.log").string(), config = (c.dir / "config").string(),
                      capture = (c.dir / "capture.csv").string();
    c.pid = ::fork();
    if (c.pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);
        if (!display.empty())
            ::setenv("DISPLAY", display.c_str(), 1);
        if (o.check)
            ::execl(program.c_str(), program.c_str(), "--port", port.c_str(), "--baud", "921600", "--log",
                    capture.c_str(), frm.c_str(), static_cast<char *>(nullptr));
        else
            ::execl(program.c_str(), program.c_str(), "--port", port.c_str(), "--baud", "921600", frm.c_str(),
                    static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return c;
}

void StopConsole(Console &c, bool removeDir = true)
{
    if (c.pid > 0) {
        ::kill(c.pid, SIGTERM);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ::waitpid(c.pid, nullptr, WNOHANG) == c.pid;
            if (!gone)
                SleepSeconds(0.05);
        }
        if (!gone) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, nullptr, 0);
        }
    }
    c.pid = -1;
    if (removeDir) {
        std::error_code ec;
        fs::remove_all(c.dir, ec);
    }
}

long long RowsLoggedCrcOk(const Console &c)
{
    std::ifstream f(c.dir / "capture.csv");
    std::string line;
    long long rows = 0;
    while (std::getline(f, line))
        rows += line.rfind("RX,", 0) == 0 && line.find(",CRC OK,") != std::string::npos;
    return rows;
}

// Reaps a console that ended, so that it is not signalled later.
bool Alive(Console &c)
{
    if (c.pid > 0 && ::waitpid(c.pid, nullptr, WNOHANG) == c.pid)
        c.pid = -1;
    return c.pid > 0;
}

void PrintLog(const Console &c)
{
    std::ifstream f(c.dir / "console.log");
    std::string line;
    while (std::getline(f, line))
        std::fprintf(stderr, "console: %s\n", line.c_str());
}

void PrintFigures(const std::string &prefix, const ProcSample &a, const ProcSample &b, const ProcSample &xa,
                  const ProcSample &xb, bool xserver)
{
    const double wall = b.wall - a.wall;
    std::printf("%s_cpu %.2f %%\n", prefix.c_str(), Share(a.ticks, b.ticks, wall));
    std::printf("%s_ui_thread_cpu %.2f %%\n", prefix.c_str(), Share(a.mainTicks, b.mainTicks, wall));
    std::printf("%s_ui_wakeups %.1f /s\n", prefix.c_str(),
                a.switches < 0 || b.switches < 0 ? -1.0 : double(b.switches - a.switches) / wall);
    std::printf("%s_ui_preempted %.1f /s\n", prefix.c_str(),
                a.preempted < 0 || b.preempted < 0 ? -1.0 : double(b.preempted - a.preempted) / wall);
    if (xserver)
        std::printf("%s_xserver_cpu %.2f %%\n", prefix.c_str(), Share(xa.ticks, xb.ticks, wall));
    std::printf("%s_seconds %.1f s\n", prefix.c_str(), wall);
    std::printf("%s_load_average %.2f load\n", prefix.c_str(), benchsupport::LoadAverage());
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quorbel" && hasValue)
            o.quorbel = argv[++i];
        else if (a == "--seconds" && hasValue)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--idle-seconds" && hasValue)
            o.idleSeconds = std::atof(argv[++i]);
        else if (a == "--settle" && hasValue)
            o.settle = std::atof(argv[++i]);
        else if (a == "--platform" && hasValue)
            o.platform = argv[++i];
        else if (a == "--check")
            o.check = true;
        else if (a == "--smoke") {
            o.seconds = 2;
            o.idleSeconds = 1;
            o.settle = 1;
            o.platform = "offscreen";
        } else if (!a.empty() && a[0] != '-')
            o.rates.push_back(std::atol(a.c_str()));
        else {
            std::fprintf(stderr, "bench_cpu_rate: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.rates.empty())
        o.rates = {330, 2600, 20000};

    XServer x;
    std::string qpa = "offscreen";
    if (o.platform != "offscreen") {
        if (x.Start()) {
            qpa = "xcb";
        } else if (o.platform == "xcb") {
            std::fprintf(stderr, "bench_cpu_rate: Xvfb did not start\n");
            return 1;
        }
    }
    std::printf("platform %s %s\n", qpa.c_str(), qpa == "xcb" ? "xvfb" : "none");
    const bool xserver = x.pid > 0;
    const std::string xstat = xserver ? "/proc/" + std::to_string(x.pid) + "/stat" : "";
    auto xsample = [&] {
        ProcSample s;
        if (xserver)
            s.ticks = StatTicks(xstat);
        return s;
    };

    int failures = 0;
    bool idleDone = o.idleSeconds <= 0;
    for (const long rate : o.rates) {
        testsupport::PtyDevice device;
        Console c = StartConsole(o, device.SlavePath(), qpa, x.display);
        if (c.pid <= 0) {
            std::fprintf(stderr, "bench_cpu_rate: the console did not start\n");
            return 1;
        }
        bool open = false;
        for (int i = 0; i < 400 && !open && Alive(c); ++i) {
            open = HoldsFile(c.pid, device.SlavePath());
            if (!open)
                SleepSeconds(0.05);
        }
        if (!open) {
            std::fprintf(stderr, "bench_cpu_rate: the console did not open the device\n");
            PrintLog(c);
            StopConsole(c);
            return 1;
        }
        // Start-up, first layout and painting are no part of the figures.
        SleepSeconds(o.settle);

        if (!idleDone) {
            const ProcSample a = Sample(c.pid), xa = xsample();
            SleepSeconds(o.idleSeconds);
            const ProcSample b = Sample(c.pid), xb = xsample();
            PrintFigures("idle", a, b, xa, xb, xserver);
            idleDone = true;
        }

        const std::string prefix = "rate_" + std::to_string(rate);
        long long framesBefore = 0, framesAfter = 0, framesTotal = 0;
        bool realTime = false;
        ProcSample a, b, xa, xb;
        {
            PacedWriter writer(device.MasterFd(), rate);
            // The first rows resize columns and the table settles into
            // following: measured from the steady state on.
            SleepSeconds(o.settle);
            a = Sample(c.pid);
            xa = xsample();
            framesBefore = writer.FramesWritten();
            SleepSeconds(o.seconds);
            b = Sample(c.pid);
            xb = xsample();
            framesAfter = writer.FramesWritten();
            realTime = writer.RealTime();
            writer.Stop();
            framesTotal = writer.FramesWritten();
        }
        const double wall = b.wall - a.wall;
        std::printf("%s_frames_written %.0f frames/s\n", prefix.c_str(), double(framesAfter - framesBefore) / wall);
        PrintFigures(prefix, a, b, xa, xb, xserver);
        std::printf("%s_device_real_time %s\n", prefix.c_str(), realTime ? "yes" : "no");
        std::fflush(stdout);
        if (!Alive(c)) {
            std::fprintf(stderr, "bench_cpu_rate: the console ended during rate %ld\n", rate);
            PrintLog(c);
            ++failures;
        }
        if (o.check) {
            SleepSeconds(1); // the last frames reach the table
            StopConsole(c, false);
            std::printf("%s_check_frames_written %lld frames\n", prefix.c_str(), framesTotal);
            std::printf("%s_check_rows_logged_crc_ok %lld rows\n", prefix.c_str(), RowsLoggedCrcOk(c));
        }
        StopConsole(c);
    }
    x.Stop();
    return failures == 0 ? 0 : 1;
}
