/*
 * Holds the decisions of the send button, the auto-repeat box, the Enter key and the period dialog
 * as functions without state of their own. The caller passes in the current state and flags and
 * carries out the returned step, so the outcome depends only on the arguments. RepetitionRuns is
 * the common test for whether repeating may go on, and a period passes through ReadPeriod before
 * PeriodAcceptable judges its value.
 */
#include "quorbel/transmit/send_logic.h"

#include "quorbel/protocol/frame.h"

#include <limits>

namespace transmit {

const char *SendButtonCaption(RepeatState state)
{
    return state == RepeatState::Repeating ? CaptionRepeating : CaptionSend;
}

bool ClearTableBeforeSend(bool deleteAutomatically, bool autoRepeatChecked)
{
    return deleteAutomatically && !autoRepeatChecked;
}

SendPlan PlanSend(const std::uint8_t *txFrame, bool definitionsLoaded, bool deleteAutomatically,
                  bool autoRepeatChecked)
{
    SendPlan plan;
    // The table flag and the length are filled in before the definitions are checked, so a refused
    // plan carries them too; proceed alone tells whether to write.
    plan.clearTable = ClearTableBeforeSend(deleteAutomatically, autoRepeatChecked);
    plan.length = txFrame[protocol::LengthOffset];
    if (!definitionsLoaded) {
        plan.status = StatusSendNoDefinitions;
        plan.uncheckAutoRepeat = true;
        return plan;
    }
    plan.proceed = true;
    return plan;
}

SendFailureStep SendFailed(RepeatState state)
{
    SendFailureStep step;
    // A failed single send leaves the box as it is; the other fields keep their defaults.
    step.uncheckAutoRepeat = state == RepeatState::Repeating;
    return step;
}

SendButtonStep SendFrameBitBtnClick(RepeatState state, bool autoRepeatChecked)
{
    SendButtonStep step;
    // An unchecked box wins over the state: even from Repeating the click yields one send and
    // Single.
    if (!autoRepeatChecked) {
        step.next = RepeatState::Single;
        step.sendOnce = true;
    } else if (state == RepeatState::Repeating) {
        // The click that stops a repetition sends nothing itself.
        step.next = RepeatState::Single;
    } else {
        step.next = RepeatState::Repeating;
        step.sendOnce = true;
        step.startTimer = true;
    }
    step.caption = SendButtonCaption(step.next);
    return step;
}

AutoRepeatStep AutoRepeatCheckBoxClick(bool checked)
{
    AutoRepeatStep step;
    step.stopTimer = !checked;
    step.toSingle = !checked;
    return step;
}

bool RepetitionRuns(RepeatState state, bool autoRepeatChecked)
{
    // Both are required because the box can be unchecked while the state still says Repeating, for
    // example by a refused send.
    return state == RepeatState::Repeating && autoRepeatChecked;
}

EnterAction EnterKey(char c, bool sendEnabled, RepeatState state)
{
    if (c != '\r' || !sendEnabled)
        return EnterAction::None;
    return state == RepeatState::Repeating ? EnterAction::PressSendButton : EnterAction::SendOnce;
}

PeriodReading ReadPeriod(std::string_view text)
{
    PeriodReading reading;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // At least one digit must follow the sign directly, so an empty text, "-" and "- 5" all stay
    // invalid with value 0.
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return reading;

    // The magnitude is held at 2^31 so that the smallest value still fits.
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after every digit keeps the next multiplication by ten far inside 64 bits,
        // however many digits follow.
        if (value > -low)
            value = -low;
    }
    value = negative ? -value : value;
    // Only a positive magnitude of 2^31 is lowered here: "2147483648" reads as 2147483647, while
    // "-2147483648" is kept exactly.
    if (value > high)
        value = high;
    if (value < low)
        value = low;
    reading.valid = true;
    reading.value = static_cast<std::int32_t>(value);
    return reading;
}

std::string PeriodLabelText(const PeriodReading &reading)
{
    return reading.valid ? std::to_string(reading.value) : std::string(PeriodIncorrect);
}

bool PeriodAcceptable(std::int32_t newPeriod)
{
    // Zero and negative numbers are valid readings and are shown in the label, so they have to be
    // turned down here.
    return newPeriod > 0;
}

} // namespace transmit
