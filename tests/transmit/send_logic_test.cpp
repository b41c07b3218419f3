#include "quorbel/transmit/send_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

using namespace transmit;

namespace {

constexpr auto Single = RepeatState::Single;
constexpr auto Repeating = RepeatState::Repeating;

TEST(SendLogic, TableClearedBeforeSendOnlyWithoutAutoRepeat)
{
    EXPECT_TRUE(ClearTableBeforeSend(true, false));
    EXPECT_FALSE(ClearTableBeforeSend(true, true));
    EXPECT_FALSE(ClearTableBeforeSend(false, false));
    EXPECT_FALSE(ClearTableBeforeSend(false, true));
}

TEST(SendLogic, PlanSend)
{
    std::array<std::uint8_t, 256> f{0xFF, 0x07, 0x01};
    SendPlan p = PlanSend(f.data(), true, true, false);
    EXPECT_TRUE(p.proceed);
    EXPECT_TRUE(p.clearTable);
    EXPECT_STREQ(p.status, "");
    EXPECT_EQ(p.length, 7);
    EXPECT_FALSE(p.uncheckAutoRepeat);

    p = PlanSend(f.data(), false, true, false);
    EXPECT_FALSE(p.proceed);
    EXPECT_TRUE(p.clearTable) << "the table goes before the definitions check";
    EXPECT_STREQ(p.status, "Error: can't open config file");
    EXPECT_TRUE(p.uncheckAutoRepeat);
}

TEST(SendLogic, FailedSendStopsOnlyARepetition)
{
    for (auto state : {Single, Repeating}) {
        const SendFailureStep s = SendFailed(state);
        EXPECT_TRUE(s.lowerRts);
        EXPECT_FALSE(s.logPacket);
        EXPECT_TRUE(s.showErrorBox);
        EXPECT_EQ(s.uncheckAutoRepeat, state == Repeating);
    }
}

TEST(SendLogic, SendButtonTransitions)
{
    const struct {
        RepeatState state;
        bool autoRepeat;
        RepeatState next;
        const char *caption;
        bool send, start;
    } cases[] = {
        {Single, false, Single, "Send frame", true, false},
        {Single, true, Repeating, "Autorepeat mode", true, true},
        {Repeating, true, Single, "Send frame", false, false},
        {Repeating, false, Single, "Send frame", true, false},
    };
    for (const auto &c : cases) {
        const SendButtonStep s = SendFrameBitBtnClick(c.state, c.autoRepeat);
        EXPECT_EQ(s.next, c.next);
        EXPECT_STREQ(s.caption, c.caption);
        EXPECT_EQ(s.sendOnce, c.send);
        EXPECT_EQ(s.startTimer, c.start);
    }
}

TEST(SendLogic, EnterKey)
{
    EXPECT_EQ(EnterKey('\r', true, Single), EnterAction::SendOnce);
    EXPECT_EQ(EnterKey('\r', true, Repeating), EnterAction::PressSendButton);
    EXPECT_EQ(EnterKey('\r', false, Single), EnterAction::None);
    EXPECT_EQ(EnterKey('\r', false, Repeating), EnterAction::None);
    EXPECT_EQ(EnterKey('a', true, Single), EnterAction::None);
    EXPECT_EQ(EnterKey('\n', true, Single), EnterAction::None);
}

// A stand-in for the main window that applies the decisions the way the
// window does, so that the transition table can be walked as events.
struct Console {
    RepeatState state = Single;
    std::string caption = "Send frame";
    bool autoRepeat = false;
    bool deleteAutomatically = false;
    bool definitionsLoaded = true;
    bool portFails = false;
    bool timerRunning = false;
    bool repeatAnswerPending = false;
    std::string status;
    int sends = 0, tableClears = 0, errorBoxes = 0;
    std::array<std::uint8_t, 256> frame{0xFF, 0x05, 0x01, 0x20, 0xB7};

    void SetAutoRepeat(bool on)
    {
        if (autoRepeat == on)
            return;
        autoRepeat = on;
        const AutoRepeatStep s = AutoRepeatCheckBoxClick(on);
        if (s.stopTimer)
            timerRunning = false;
        if (s.toSingle) {
            state = Single;
            caption = SendButtonCaption(state);
        }
    }
    bool SendTxFrame()
    {
        const SendPlan p = PlanSend(frame.data(), definitionsLoaded, deleteAutomatically, autoRepeat);
        if (p.clearTable)
            ++tableClears;
        status = p.status;
        if (p.uncheckAutoRepeat)
            SetAutoRepeat(false);
        if (!p.proceed)
            return false;
        if (portFails) {
            const SendFailureStep f = SendFailed(state);
            if (f.uncheckAutoRepeat)
                SetAutoRepeat(false);
            errorBoxes += f.showErrorBox;
            return false;
        }
        ++sends;
        return true;
    }
    void Click()
    {
        timerRunning = false;
        const SendButtonStep s = SendFrameBitBtnClick(state, autoRepeat);
        state = s.next;
        caption = s.caption;
        if (s.sendOnce)
            SendTxFrame();
        if (s.startTimer && RepetitionRuns(state, autoRepeat))
            timerRunning = true;
    }
    void Tick()
    {
        if (RepetitionRuns(state, autoRepeat) && SendTxFrame())
            repeatAnswerPending = true;
    }
    void Enter(bool sendEnabled = true)
    {
        switch (EnterKey('\r', sendEnabled, state)) {
        case EnterAction::SendOnce:
            SendTxFrame();
            break;
        case EnterAction::PressSendButton:
            Click();
            break;
        case EnterAction::None:
            break;
        }
    }
    void Rearm()
    {
        timerRunning = false;
        if (RepetitionRuns(state, autoRepeat))
            timerRunning = true;
    }
};

TEST(RepeatStates, SingleSendAndRepetition)
{
    Console c;
    c.Click();
    EXPECT_EQ(c.sends, 1);
    EXPECT_EQ(c.state, Single);
    EXPECT_FALSE(c.timerRunning);

    c.SetAutoRepeat(true);
    EXPECT_EQ(c.state, Single) << "checking the box starts nothing";
    c.Click();
    EXPECT_EQ(c.sends, 2) << "the first frame goes at once";
    EXPECT_EQ(c.state, Repeating);
    EXPECT_EQ(c.caption, "Autorepeat mode");
    EXPECT_TRUE(c.timerRunning);
    c.Tick();
    c.Tick();
    EXPECT_EQ(c.sends, 4);
    EXPECT_TRUE(c.repeatAnswerPending);

    c.Click();
    EXPECT_EQ(c.sends, 4) << "the second press sends nothing";
    EXPECT_EQ(c.state, Single);
    EXPECT_EQ(c.caption, "Send frame");
    EXPECT_FALSE(c.timerRunning);
    c.Tick(); // handed over before the stop
    EXPECT_EQ(c.sends, 4);
}

TEST(RepeatStates, UncheckingStopsAndCheckingDoesNotRestart)
{
    Console c;
    c.SetAutoRepeat(true);
    c.Click();
    c.SetAutoRepeat(false);
    EXPECT_EQ(c.state, Single);
    EXPECT_EQ(c.caption, "Send frame");
    EXPECT_FALSE(c.timerRunning);
    c.SetAutoRepeat(true);
    EXPECT_FALSE(c.timerRunning);
    c.Tick();
    EXPECT_EQ(c.sends, 1);
}

TEST(RepeatStates, EnterSendsInSingleAndStopsInRepeating)
{
    Console c;
    c.Enter();
    EXPECT_EQ(c.sends, 1);
    c.SetAutoRepeat(true);
    c.Enter(); // Single with the box checked: one send, no repetition
    EXPECT_EQ(c.sends, 2);
    EXPECT_EQ(c.state, Single);
    c.Click();
    EXPECT_EQ(c.state, Repeating);
    c.Enter();
    EXPECT_EQ(c.state, Single);
    EXPECT_EQ(c.sends, 3);
    EXPECT_FALSE(c.timerRunning);
    c.Enter(false); // disabled button: nothing
    EXPECT_EQ(c.sends, 3);
}

TEST(RepeatStates, RearmOnlyWhileRepeating)
{
    Console c;
    c.Rearm();
    EXPECT_FALSE(c.timerRunning) << "period kept for the next start";
    c.SetAutoRepeat(true);
    c.Click();
    c.Rearm();
    EXPECT_TRUE(c.timerRunning);
}

TEST(RepeatStates, DeleteAutomaticallyMoments)
{
    Console c;
    c.deleteAutomatically = true;
    c.Click();
    EXPECT_EQ(c.tableClears, 1) << "single send clears before writing";
    c.Enter();
    EXPECT_EQ(c.tableClears, 2);
    c.SetAutoRepeat(true);
    c.Enter();
    c.Click();
    c.Tick();
    EXPECT_EQ(c.tableClears, 2) << "sends with the box checked leave the table to the receive side";
}

TEST(RepeatStates, NoDefinitionsUnchecksAutoRepeat)
{
    Console c;
    c.definitionsLoaded = false;
    c.SetAutoRepeat(true);
    c.Click();
    EXPECT_EQ(c.status, "Error: can't open config file");
    EXPECT_FALSE(c.autoRepeat);
    EXPECT_EQ(c.state, Single);
    EXPECT_EQ(c.caption, "Send frame");
    EXPECT_FALSE(c.timerRunning) << "no timer after a refused first send";
    EXPECT_EQ(c.sends, 0);
}

TEST(RepeatStates, PortFailureStopsRepetitionWithOneBox)
{
    Console c;
    c.SetAutoRepeat(true);
    c.Click();
    c.Tick();
    c.portFails = true;
    c.Tick();
    c.Tick();
    EXPECT_EQ(c.errorBoxes, 1);
    EXPECT_FALSE(c.autoRepeat);
    EXPECT_EQ(c.state, Single);
    EXPECT_FALSE(c.timerRunning);
    EXPECT_EQ(c.sends, 2);

    // A failing first frame never starts the timer.
    c.SetAutoRepeat(true);
    c.Click();
    EXPECT_EQ(c.errorBoxes, 2);
    EXPECT_FALSE(c.timerRunning);
    EXPECT_EQ(c.state, Single);

    // A failing single send leaves "Auto repeat" as it is.
    c.SetAutoRepeat(true);
    c.Enter();
    EXPECT_EQ(c.errorBoxes, 3);
    EXPECT_TRUE(c.autoRepeat);
}

TEST(RepeatPeriod, ReadingAndLabel)
{
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char *text;
        bool valid;
        std::int32_t value;
        const char *label;
        bool accepted;
    } cases[] = {
        {"250", true, 250, "250", true},
        {"abc", false, 0, "incorrect", false},
        {"0", true, 0, "0", false},
        {"-5", true, -5, "-5", false},
        {"12x", true, 12, "12", true},
        {"", false, 0, "incorrect", false},
        {"-", false, 0, "incorrect", false},
        {" - 5", false, 0, "incorrect", false},
        {"  \t42", true, 42, "42", true},
        {"+7", true, 7, "7", true},
        {"007", true, 7, "7", true},
        {"1 000", true, 1, "1", true},
        {"2147483647", true, max, "2147483647", true},
        {"99999999999999999999", true, max, "2147483647", true},
        {"-2147483648", true, min, "-2147483648", false},
        {"-99999999999999999999", true, min, "-2147483648", false},
    };
    for (const auto &c : cases) {
        const PeriodReading r = ReadPeriod(c.text);
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(PeriodLabelText(r), c.label) << c.text;
        EXPECT_EQ(PeriodAcceptable(r.value), c.accepted) << c.text;
    }
}

} // namespace
