/*
 * Checks the rules behind sending a frame as plain functions: they take the current state and
 * return what to do next, so no window or device is needed. The repeat state and the auto-repeat
 * box decide together what a click, the Enter key or a failed send leads to. The last test reads
 * the repeat period from text, with the label shown for it and whether it may be used.
 */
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
    // The second byte is the frame's length, and PlanSend has to return that 7, not the size of
    // the array.
    std::array<std::uint8_t, 256> f{0xFF, 0x07, 0x01};
    SendPlan p = PlanSend(f.data(), true, true, false);
    EXPECT_TRUE(p.proceed);
    EXPECT_TRUE(p.clearTable);
    EXPECT_STREQ(p.status, "");
    EXPECT_EQ(p.length, 7);
    EXPECT_FALSE(p.uncheckAutoRepeat);

    // Without definitions nothing is sent and the auto-repeat box is unchecked.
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
        // RTS is lowered, the packet left out of the log and the error box shown in either state;
        // a single send has no repetition to stop.
        EXPECT_TRUE(s.lowerRts);
        EXPECT_FALSE(s.logPacket);
        EXPECT_TRUE(s.showErrorBox);
        EXPECT_EQ(s.uncheckAutoRepeat, state == Repeating);
    }
}

TEST(SendLogic, SendButtonTransitions)
{
    // While repeating, a click returns to Single whatever the box says. With the box still checked
    // it only stops; with the box unchecked it also sends one frame.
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
    // During a repetition Enter acts as a click on the button instead of sending a frame of its
    // own.
    EXPECT_EQ(EnterKey('\r', true, Repeating), EnterAction::PressSendButton);
    EXPECT_EQ(EnterKey('\r', false, Single), EnterAction::None);
    EXPECT_EQ(EnterKey('\r', false, Repeating), EnterAction::None);
    EXPECT_EQ(EnterKey('a', true, Single), EnterAction::None);
    EXPECT_EQ(EnterKey('\n', true, Single), EnterAction::None);
}

// How the window applies these decisions (states, captions, the clock,
// refusals and failures) is tested on the window itself, against a device:
// tests/transmit_window.

TEST(RepeatPeriod, ReadingAndLabel)
{
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // Leading blanks, one sign and then digits are read, up to the first other character: "1 000"
    // gives 1, and " - 5" fails because a blank follows the sign. Values beyond 32 bits stop at
    // the limit instead of wrapping round, so twenty nines give 2147483647.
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
        // Judges the value alone; an unreadable text is refused because its value is 0.
        EXPECT_EQ(PeriodAcceptable(r.value), c.accepted) << c.text;
    }
}

} // namespace
