// The input lines' watch on its own: what it reports for a driver with
// lines, without lines, and without a change wait; and that Stop ends a
// wait that blocks in the kernel (the kernel's own interruption, a signal,
// and not a fake's wake-up).
#include "link/line_watch.h"
#include "serial/line_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

// Reads fixed lines; its change wait blocks in poll() until a signal ends
// it, as TIOCMIWAIT does, and is ended by the kernel driver's own
// interruption.
class BlockingDriver final : public serial::LineDriver {
public:
    bool HasLines = true;
    bool CanWait = true;
    int Bits = TIOCM_CTS | TIOCM_RNG;
    std::atomic<int> Waiting{0};

    BlockingDriver() { serial::UseLineDriver(this); }
    ~BlockingDriver() override { serial::UseLineDriver(nullptr); }

    Result SetModemLine(int, int, bool) override { return Result::Done; }
    bool GetRs485(int, serial::Rs485State &) override { return false; }
    bool SetRs485(int, const serial::Rs485State &) override { return false; }
    Result GetModemLines(int, int &bits) override
    {
        if (!HasLines)
            return Result::NoLine;
        bits = Bits;
        return Result::Done;
    }
    Result WaitLineChange(int, int) override
    {
        if (!CanWait)
            return Result::NoLine;
        ++Waiting;
        const int r = ::poll(nullptr, 0, 60000);
        --Waiting;
        if (r < 0 && errno == EINTR)
            return Result::Failed;
        errno = ETIMEDOUT; // not interrupted within a minute
        return Result::Failed;
    }
    // InterruptLineWait: the kernel driver's (a signal to the thread).
};

struct Reports {
    std::mutex mutex;
    std::vector<wire::InputLines> got;
    wire::LineWatch::Report Sink()
    {
        return [this](const wire::InputLines &l) {
            std::lock_guard lock(mutex);
            got.push_back(l);
        };
    }
    std::vector<wire::InputLines> Got()
    {
        std::lock_guard lock(mutex);
        return got;
    }
};

template <typename F> bool Within(std::chrono::seconds limit, F done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(LineWatch, StopEndsAWaitThatBlocksInTheKernel)
{
    BlockingDriver driver;
    Reports reports;
    wire::LineWatch watch;
    for (int round = 0; round < 3; ++round) {
        reports.got.clear();
        watch.Start(0, reports.Sink());
        ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return driver.Waiting.load() == 1; }));
        EXPECT_TRUE(watch.Stop()) << "round " << round;
        EXPECT_EQ(driver.Waiting.load(), 0);
        ASSERT_EQ(reports.Got().size(), 1u);
        EXPECT_EQ(reports.Got()[0], (wire::InputLines{true, true, false, false, true}));
    }
}

TEST(LineWatch, LinesThatCannotBeReadOrWaitedForAreUnknown)
{
    struct Case {
        const char *name;
        bool hasLines, canWait;
        std::vector<wire::InputLines> reported;
    };
    const Case cases[] = {
        {"no modem lines (a pseudo-terminal)", false, true, {wire::InputLines{}}},
        {"lines read, changes not waited for", true, false,
         {wire::InputLines{true, true, false, false, true}, wire::InputLines{}}},
    };
    for (const Case &c : cases) {
        BlockingDriver driver;
        driver.HasLines = c.hasLines;
        driver.CanWait = c.canWait;
        Reports reports;
        wire::LineWatch watch;
        watch.Start(0, reports.Sink());
        ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return reports.Got().size() == c.reported.size(); }))
            << c.name;
        EXPECT_TRUE(watch.Stop()) << c.name;
        EXPECT_EQ(reports.Got(), c.reported) << c.name;
    }
}

} // namespace
