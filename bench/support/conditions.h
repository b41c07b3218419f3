#pragma once
// The conditions a timing figure was measured under: the machine's load
// average, and a standard load the benchmark starts and stops itself (two
// busy-loop processes at normal priority), so that "quiet" and "loaded"
// figures can be told apart and repeated.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

// The one-minute load average, -1 when unknown.
inline double LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    double one = -1;
    f >> one;
    return one;
}

// Two processes that spin at normal priority while it lives.
class StandardLoad {
public:
    explicit StandardLoad(bool on, int processes = 2)
    {
        if (!on)
            return;
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
        ::usleep(200000); // let the scheduler see them
    }
    ~StandardLoad()
    {
        for (pid_t pid : children_)
            ::kill(pid, SIGKILL);
        for (pid_t pid : children_)
            ::waitpid(pid, nullptr, 0);
    }
    StandardLoad(const StandardLoad &) = delete;
    StandardLoad &operator=(const StandardLoad &) = delete;
    bool On() const { return !children_.empty(); }

private:
    std::vector<pid_t> children_;
};

// "prefix_conditions_..." lines: load average now, standard load on or off,
// real-time scheduling granted ("yes", "no" or "n/a").
inline void PrintConditions(const std::string &prefix, const StandardLoad &load, const char *realTime)
{
    std::printf("%s_load_average %.2f load\n", prefix.c_str(), LoadAverage());
    std::printf("%s_standard_load %s\n", prefix.c_str(), load.On() ? "on" : "off");
    std::printf("%s_real_time %s\n", prefix.c_str(), realTime);
}

// CPU time of the calling thread or the whole process, in seconds.
inline double CpuSeconds(bool thread)
{
    rusage u{};
    ::getrusage(thread ? RUSAGE_THREAD : RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace benchsupport
