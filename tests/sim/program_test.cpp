// quorbel-sim as a program: bad arguments are refused at once without
// harming anything, and a line that nobody reads makes it wait, not spin,
// with every byte delivered once the reader comes.
#include "sim/device.h"

#include "quorbel/protocol/catalogue.h"
#include "quorbel/protocol/frame.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. The child gets the test's own environment through
// it.
extern char **environ;

namespace {

using sim::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The simulator as a child process, its output collected through pipes.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string> &args)
    {
        int out[2], err[2];
        // Close-on-exec keeps the pipes' original descriptors out of the child, and out of any
        // other child started while this one runs.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // The duplicates at 1 and 2 do not inherit the close-on-exec mark, so they survive the
        // exec. Once the parent has closed its own write ends after the spawn, the child holds the
        // last ones, and its exit is what lets pump read the end of both pipes.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // The pointers reach into args and need to hold just until posix_spawn returns. The casts
        // are there for its parameter type; it does not write to the strings.
        std::vector<char *> argv{const_cast<char *>(SIM_PROGRAM)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // The error number is the return value, not errno, so it can be judged after the clean-up
        // calls.
        const int r = ::posix_spawn(&pid_, SIM_PROGRAM, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (r != 0)
            throw std::runtime_error(std::string("cannot start ") + SIM_PROGRAM + ": " + std::strerror(r));
    }
    ~SimProcess()
    {
        // A test that leaves early through an ASSERT still has its child running: it is killed and
        // then reaped, so no process or zombie outlasts the test. After Wait has reaped it, the
        // number may belong to another process and must not be signalled.
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // A copy would kill the same child and close the same descriptors a second time.
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The exit code (128 + signal when killed by one); nullopt when it is
    // still running after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        // A child can be reaped once, so a later call skips the loop and returns the stored code.
        while (!exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A child killed by SIGTERM (15) gives 143, so the tests that expect 0 after that
                // signal also prove that the program handled it and ended by itself.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > deadline)
                return std::nullopt;
            // The pipes are emptied while waiting, because a child blocked on a full pipe would
            // not get to its exit.
            pump(20);
        }
        // The last words may have been written just before the exit, so the pipes are read on
        // after it. The end of standard output sets out_ to -1 and stops the loop.
        while (out_ >= 0 && pump(100)) {
        }
        return code_;
    }

    // Collects standard output until it holds `text`.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        // The search covers everything collected so far, so text from earlier counts at once. To
        // wait for a new line, the caller empties out first.
        while (out.find(text) == std::string::npos) {
            // The search is repeated here because the last pump may have brought the text even
            // though it reported both pipes ended.
            if (Clock::now() > deadline || !pump(20))
                return out.find(text) != std::string::npos;
        }
        return true;
    }

    void Signal(int sig) { ::kill(pid_, sig); }
    pid_t Pid() const { return pid_; }

    // Seconds of processor time used so far.
    double CpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The program's name stands in parentheses as field 2 and may itself hold spaces or
        // parentheses. Starting two characters after the last ')' lands on field 3 whatever the
        // name is.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; fields >> f; ++i) { // field 3 is the state
            if (i == 14)
                utime = std::stoull(f);
            if (i == 15) {
                stime = std::stoull(f);
                break;
            }
        }
        // Both times are in clock ticks: at 100 ticks a second, 45 ticks are 0.45 s.
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

    std::string out, err;

private:
    // Reads what the pipes hold; false once both have ended.
    bool pump(int timeoutMs)
    {
        if (out_ < 0 && err_ < 0)
            return false;
        // poll skips negative descriptors and leaves their revents at 0, so a pipe that has ended
        // can stay in the array.
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // A timeout or an interrupted poll says nothing about the pipes, so they count as open and
        // the caller's own deadline decides.
        if (::poll(p, 2, timeoutMs) <= 0)
            return true;
        bool open = false;
        for (auto [fd, text] : {std::pair{&p[0], &out}, std::pair{&p[1], &err}}) {
            if (fd->fd < 0)
                continue;
            // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may report
            // POLLHUP alone, and the read of 0 is what marks its end.
            if (fd->revents) {
                char buf[4096];
                const ssize_t n = ::read(fd->fd, buf, sizeof buf);
                if (n > 0)
                    text->append(buf, std::size_t(n));
                else if (n == 0) {
                    ::close(fd->fd);
                    (fd == &p[0] ? out_ : err_) = -1;
                    continue;
                }
            }
            open = true;
        }
        return open;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    // True once waitpid has reaped the child; from then on pid_ must not be used.
    bool exited_ = false;
    int code_ = -1;
};

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quorbel-sim-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        regular = dir + "/kept.txt";
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before any program starts.
        std::ofstream(regular) << "someone's notes\n";
        fifo = dir + "/fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        folder = dir + "/folder";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // Names a test did not create simply fail to unlink. rmdir takes just empty directories,
        // so a test that adds other files has to remove them itself, as the one with modbus.frm
        // does.
        for (const auto &p : {regular, fifo, dir + "/link"})
            ::unlink(p.c_str());
        ::rmdir(folder.c_str());
        ::rmdir(dir.c_str());
    }

    std::string dir, regular, fifo, folder;
};

TEST_F(SimProgram, RefusesBadArgumentsAtOnce)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Opening the fifo to read would block for want of a writer, and /dev/zero has no end, so
    // taking either as a definition file would show as a program still running. The later rows
    // also hold options that are good by themselves but refused in that combination.
    const Case cases[] = {
        {{"--latency", "abc"}, "--latency needs a number"},
        {{"--latency", ""}, "--latency needs a number"},
        {{"--latency", " 5"}, "--latency needs a number"},
        {{"--latency", "+5"}, "--latency needs a number"},
        {{"--latency", "600001"}, "--latency needs a number"},
        {{"--latency"}, "--latency needs a value"},
        {{"--address", "1G"}, "--address needs a hexadecimal number"},
        {{"--address", "0x10"}, "--address needs a hexadecimal number"},
        {{"--address", "100"}, "--address needs a hexadecimal number"},
        {{"--address", "-1"}, "--address needs a hexadecimal number"},
        {{"--split", "-3"}, "--split needs a number"},
        {{"--split", "0"}, "--split needs a number"},
        {{"--count", "12x"}, "--count needs a number"},
        {{"--stream", "99999999999999999999999"}, "--stream needs a number"},
        {{"--baud", "9600 "}, "--baud needs a number"},
        {{"--corrupt-every", "1.5"}, "--corrupt-every needs a number"},
        {{"--skip-every", "0"}, "--skip-every needs a number"},
        {{"--skip-every", "x2"}, "--skip-every needs a number"},
        {{"--skip-every"}, "--skip-every needs a value"},
        {{"--definitions", fifo}, "not a regular file"},
        {{"--definitions", "/dev/zero"}, "not a regular file"},
        {{"--definitions", folder}, "not a regular file"},
        {{"--definitions", dir + "/missing.frm"}, "cannot read the definition file"},
        {{"--link", regular}, "not a symbolic link"},
        {{"--link", folder}, "not a symbolic link"},
        {{"--link", fifo}, "not a symbolic link"},
        {{"--vanish-after", "0"}, "--vanish-after needs a number"},
        {{"--vanish-after", "3x"}, "--vanish-after needs a number"},
        {{"--vanish-after", "-3"}, "--vanish-after needs a number"},
        {{"--vanish-after"}, "--vanish-after needs a value"},
        {{"--return-after", "-1"}, "--return-after needs a number"},
        {{"--return-after", "600001"}, "--return-after needs a number"},
        {{"--return-after", "1e3"}, "--return-after needs a number"},
        {{"--return-after", "100", "--link", dir + "/link"}, "--return-after needs --vanish-after"},
        {{"--vanish-after", "2", "--return-after", "100"}, "--return-after needs --link"},
        {{"--vanish-after", "2", "--port", regular}, "--vanish-after needs the pseudo-terminal"},
        {{"--vanish-after", "2", "--stream", "10"}, "not --stream frames"},
        {{"--vanish-after", "2", "--return-after", "100", "--link", regular}, "not a symbolic link"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        SimProcess sim(c.args);
        const auto code = sim.Wait(5s);
        if (!code) {
            // A non-fatal failure lets the remaining cases run, and leaving the scope kills the
            // child that took the argument.
            ADD_FAILURE() << "still running: the argument was taken";
            continue;
        }
        EXPECT_EQ(*code, 2);
        EXPECT_NE(sim.err.find(c.message), std::string::npos) << sim.err;
        EXPECT_EQ(sim.out.find("Simulated device"), std::string::npos);
    }
    // What a refused link pointed at is still there, unchanged.
    EXPECT_EQ(ReadAll(regular), "someone's notes\n");
    struct stat st{};
    // lstat looks at the name itself; stat would follow a symbolic link put in its place and could
    // report the kind of its target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SimProgram, ReplacesAnExistingSymbolicLink)
{
    const std::string link = dir + "/link";
    // The link's target need not exist, so this stands for one left behind by an earlier run.
    ASSERT_EQ(::symlink("/dev/pts/stale", link.c_str()), 0);
    SimProcess sim({"--link", link, "--quiet"});
    ASSERT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.err;
    const std::string prefix = "Simulated device 01 on ";
    ASSERT_EQ(sim.out.rfind(prefix, 0), 0u) << sim.out;
    const std::string pts = sim.out.substr(prefix.size(), sim.out.find('\n') - prefix.size());

    // readlink adds no terminating zero. The zeroed array and the byte held back supply it.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pts);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10s), std::optional<int>(0));
    struct stat st{};
    EXPECT_NE(::lstat(link.c_str(), &st), 0); // its own link goes with it
}

// The device path of the last "Simulated device ... on PATH" line so far.
std::string ServedPath(const std::string &out)
{
    const std::string prefix = "Simulated device 01 on ";
    const auto at = out.rfind(prefix);
    if (at == std::string::npos)
        return {};
    // Without a line feed yet, end is npos and the huge count is cut to the rest of the text,
    // which may be half a path. Callers therefore wait until the line is there.
    const auto end = out.find('\n', at);
    return out.substr(at + prefix.size(), end - at - prefix.size());
}

std::string LinkTarget(const std::string &link)
{
    char target[256] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // A link that does not exist gives an empty string, which differs from any path served.
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

// One command to FF and its answer through the line, within a bound, both
// sealed in that envelope.
bool Exchange(int line, const protocol::Envelope &e = protocol::kEnvelope)
{
    // The shortest command of the envelope has no parameters, so its answer echoes none: address
    // 01, status 00, code 01.
    Bytes command(std::size_t(e.minCommandLength));
    command[0] = 0xFF;
    command[1] = std::uint8_t(command.size());
    command[2] = 0x01;
    e.Seal(command.data());
    if (::write(line, command.data(), command.size()) != ssize_t(command.size()))
        return false;
    const Bytes expected = sim::BuildAnswer(0x01, 0x00, nullptr, 0, 0x01, e);
    Bytes got;
    const auto deadline = Clock::now() + 10s;
    // The answer may come in pieces, so reads are joined until its length is reached. Comparing
    // the whole also fails on any surplus byte.
    while (got.size() < expected.size() && Clock::now() < deadline) {
        pollfd p{line, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        std::uint8_t buf[64];
        const ssize_t n = ::read(line, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got == expected;
}

// Waits for the line to hang up, within a bound.
bool HangsUp(int line)
{
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        pollfd p{line, POLLIN, 0};
        // poll reports a hang-up or an error without being asked for it.
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR)))
            return true;
        std::uint8_t buf[64];
        // Unread bytes would make each poll return at once and turn the wait into a spin. The "!"
        // is there because GCC warns about an ignored read result even behind a cast to void.
        if (p.revents & POLLIN)
            (void)!::read(line, buf, sizeof buf);
    }
    return false;
}

TEST_F(SimProgram, VanishesAfterItsAnswersAndReturnsUnderTheLink)
{
    const std::string link = dir + "/link";
    SimProcess sim({"--link", link, "--vanish-after", "2", "--return-after", "200", "--quiet"});
    ASSERT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.err;
    std::string served = ServedPath(sim.out);
    ASSERT_FALSE(served.empty()) << sim.out;
    // Each appearance answers two commands, then hangs up and takes its
    // link away; the next one is a new line under the same link.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(LinkTarget(link), served);
        // With O_NOCTTY the line cannot become the test's controlling terminal, whose hang-up
        // would send it SIGHUP. O_NONBLOCK leaves all waiting to poll, which has a time limit.
        const int line = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line, 0);
        EXPECT_TRUE(Exchange(line));
        EXPECT_TRUE(Exchange(line)); // the second answer arrives whole before the line goes
        EXPECT_TRUE(HangsUp(line));
        ::close(line);
        // The line is written whole: it ends with its line feed.
        sim.out.clear();
        // The pipe is read just inside the waits, so what the program printed during the exchange
        // was still in it when out was cleared, and arrives here with the new path.
        ASSERT_TRUE(sim.WaitForOutput("Simulated device 01 on /", 10s)) << sim.err;
        EXPECT_NE(sim.out.find("Vanished after 2 answers\n"), std::string::npos) << sim.out;
        served = ServedPath(sim.out);
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10s), std::optional<int>(0));
    struct stat st{};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

// The definition file's checksum checks the commands and seals the answers;
// its lines that cannot be used are told on standard error.
TEST_F(SimProgram, TakesTheDefinitionFilesChecksum)
{
    const std::string link = dir + "/link", file = dir + "/modbus.frm";
    std::ofstream(file) << "#checksum CRC-16/MODBUS\n#checksum SUM-8\n#define PING 0x01\n";
    SimProcess sim({"--link", link, "--definitions", file, "--quiet"});
    ASSERT_TRUE(sim.WaitForOutput("Simulated device 01 on /", 10s)) << sim.err;
    const int line = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    // A simulator that ignored the file would find a bad checksum and stay silent, and Exchange
    // would fail at its time limit. The lookup is dereferenced unchecked, so the name has to be
    // one in the catalogue.
    EXPECT_TRUE(Exchange(line, protocol::MakeEnvelope(protocol::FindCatalogued("CRC-16/MODBUS")->checksum)));
    ::close(line);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10s), std::optional<int>(0));
    // Standard error is gathered while Wait pumps, so it is looked at after the exit. The ":2:" is
    // the line of the second checksum in the file.
    EXPECT_NE(sim.err.find(file + ":2: a second \"#checksum\" line; the one on line 1 counts"), std::string::npos)
        << sim.err;
    ::unlink(file.c_str());
}

TEST_F(SimProgram, VanishingWithoutReturnEndsTheProgram)
{
    const std::string link = dir + "/link";
    SimProcess sim({"--link", link, "--vanish-after", "1", "--quiet"});
    ASSERT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.err;
    const int line = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    EXPECT_TRUE(Exchange(line));
    EXPECT_TRUE(HangsUp(line));
    ::close(line);
    // No signal is sent here: the exit with 0 has to come from the vanishing itself.
    EXPECT_EQ(sim.Wait(10s), std::optional<int>(0));
    EXPECT_NE(sim.out.find("Vanished after 1 answer\n"), std::string::npos) << sim.out;
    struct stat st{};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

// Writes all of `bytes` to a non-blocking descriptor, within a bound.
bool WriteAll(int fd, const Bytes &bytes, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size() && Clock::now() < deadline) {
        // A non-blocking write may take just part of the bytes, so done moves on by what was taken
        // and the next write starts there.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return done == bytes.size();
}

// Reads until `count` bytes came or nothing more comes for a while.
Bytes ReadUpTo(int fd, std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    Bytes got;
    std::uint8_t buf[65536];
    while (got.size() < count && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Two seconds without a byte count as the end, so lost bytes cost a short wait and not the
        // whole limit.
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0 && errno != EAGAIN && errno != EINTR)
            break;
        // The last read may carry the result past count. The surplus is kept, so that the
        // comparison shows it.
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got;
}

std::string FirstDifference(const Bytes &got, const Bytes &expected)
{
    // When one side is the beginning of the other, i stops at the shorter length: 10 matching
    // bytes of 12 give a first difference at byte 10, counted from 0.
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    return "got " + std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
           " bytes, first difference at byte " + std::to_string(i);
}

TEST(SimProgramLine, WaitsWhileNobodyReadsAndLosesNothing)
{
    // A stream answer has at least 6 bytes, so even the flood comes to 120000 bytes or more.
    constexpr std::uint64_t kFrames = 20000; // far more than a pseudo-terminal holds
    Bytes command{0xFF, 5 + sim::kMaxEcho, 0x10};
    for (int i = 0; i < sim::kMaxEcho; ++i)
        command.push_back(static_cast<std::uint8_t>(i));
    command.resize(command.size() + 2);
    protocol::Seal(command.data());
    // The parameters start at byte 3, after address, length and code. There are exactly as many as
    // the device echoes, so the answer carries them uncut.
    const Bytes answer = sim::BuildAnswer(0x01, 0x00, command.data() + 3, sim::kMaxEcho, 0x10);

    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool sendCommands; // answers queue up instead of the flood
    };
    const Case cases[] = {
        {"flood as fast as the line takes it", {"--stream", "0", "--count", std::to_string(kFrames)}, false},
        {"flood at a set rate", {"--stream", "100000", "--count", std::to_string(kFrames)}, false},
        {"answers to commands", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        SimProcess sim(args);
        ASSERT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.err;
        const std::string prefix = "Simulated device 01 on ";
        ASSERT_EQ(sim.out.rfind(prefix, 0), 0u) << sim.out;
        const std::string pts = sim.out.substr(prefix.size(), sim.out.find('\n') - prefix.size());
        const int line = ::open(pts.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line, 0) << pts;

        Bytes expected;
        if (c.sendCommands) {
            Bytes commands;
            for (std::uint64_t n = 0; n < kFrames; ++n) {
                commands.insert(commands.end(), command.begin(), command.end());
                expected.insert(expected.end(), answer.begin(), answer.end());
            }
            // All commands go out before a single answer is read, so the simulator has to keep
            // taking commands while its answers pile up behind a full line.
            ASSERT_TRUE(WriteAll(line, commands, 30s)) << "the simulator stopped reading";
        } else {
            for (std::uint64_t n = 0; n < kFrames; ++n) {
                // A stream frame depends just on the address and its number, so the test can work
                // out the same sequence by itself.
                const Bytes a = sim::StreamAnswer(0x01, n);
                expected.insert(expected.end(), a.begin(), a.end());
            }
        }

        // The line is full and nobody reads: it should sleep in poll.
        std::this_thread::sleep_for(500ms);
        // The half second before this is not measured: it gives the simulator time to fill the
        // line and come to rest.
        const double cpu0 = sim.CpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(1500ms);
        const double cpu = sim.CpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // Over 1.5 s the bound is 0.45 s of processor time, while a loop that spins would use
        // close to the full 1.5 s.
        EXPECT_LT(cpu, 0.3 * wall) << "it used " << cpu << " s of processor time in " << wall << " s";

        // Once read, every frame arrives whole and in order.
        const Bytes got = ReadUpTo(line, expected.size(), 60s);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors; the
        // message names the first wrong byte instead.
        EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
        ::close(line);
    }
}

} // namespace
