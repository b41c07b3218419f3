#pragma once
// Decisions of the send sequence, the Single/Repeating states of the "Send
// frame" button and the repeat-period dialog. The main window keeps the
// state in the button (default button = Repeating) and does the port work.

#include <cstdint>
#include <string>
#include <string_view>

namespace transmit {

inline constexpr const char *CaptionSend = "Send frame";
inline constexpr const char *CaptionRepeating = "Autorepeat mode";
inline constexpr const char *StatusSendNoDefinitions = "Error: can't open config file";
inline constexpr int InitialRepeatPeriod = 1000;

enum class RepeatState { Single, Repeating };

const char *SendButtonCaption(RepeatState state);

// "Delete automatically" empties the table before a send only while "Auto
// repeat" is unchecked; during a repetition the receive side clears it.
bool ClearTableBeforeSend(bool deleteAutomatically, bool autoRepeatChecked);

// SendTxFrame up to the write.
struct SendPlan {
    bool clearTable = false;         // ClearRXFrames, first of all
    const char *status = "";         // status line text
    bool proceed = false;            // false: nothing is written
    bool uncheckAutoRepeat = false;  // refused send: uncheck (stops a repetition)
    int length = 0;                  // L: bytes of TxFrame to write and log
};
SendPlan PlanSend(const std::uint8_t *txFrame, bool definitionsLoaded, bool deleteAutomatically,
                  bool autoRepeatChecked);

// A send whose port operation failed: RTS is lowered at once, nothing is
// logged, one error box. During a repetition the repetition stops first
// ("Auto repeat" unchecked), so no tick can raise a second box.
struct SendFailureStep {
    bool lowerRts = true;
    bool uncheckAutoRepeat = false;
    bool logPacket = false;
    bool showErrorBox = true;
};
SendFailureStep SendFailed(RepeatState state);

// SendFrameBitBtnClick. The timer is always stopped first (when one was
// started). Then: send once when sendOnce; then, when startTimer, start the
// timer with RepeatPeriod, but only if RepetitionRuns still holds after that
// send (a refused or failed first send drops back to Single).
struct SendButtonStep {
    RepeatState next = RepeatState::Single;
    const char *caption = CaptionSend;
    bool sendOnce = false;
    bool startTimer = false;
};
SendButtonStep SendFrameBitBtnClick(RepeatState state, bool autoRepeatChecked);

// AutoRepeatCheckBoxClick: unchecking stops the timer and returns to Single;
// checking changes nothing.
struct AutoRepeatStep {
    bool stopTimer = false;
    bool toSingle = false;
};
AutoRepeatStep AutoRepeatCheckBoxClick(bool checked);

// True while a repetition runs: a tick sends (then sets
// RepeatAnswerPending), RearmRepeatTimer restarts the timer.
bool RepetitionRuns(RepeatState state, bool autoRepeatChecked);

// Enter in the parameters edit or the command box. In Repeating it presses
// "Send frame" (which stops the repetition), since a widget default button
// does not take Enter outside a dialog.
enum class EnterAction { None, SendOnce, PressSendButton };
EnterAction EnterKey(char c, bool sendEnabled, RepeatState state);

// Repeat-period dialog: a signed decimal integer at the start of the text
// (leading white space and a sign allowed, stops at the first non-digit);
// values beyond 32 bits are held at the nearest end.
struct PeriodReading {
    bool valid = false;
    std::int32_t value = 0; // NewPeriod: 0 when not valid
};
PeriodReading ReadPeriod(std::string_view text);
inline constexpr const char *PeriodIncorrect = "incorrect";
std::string PeriodLabelText(const PeriodReading &reading);
// OK takes the period only when it is positive.
bool PeriodAcceptable(std::int32_t newPeriod);

} // namespace transmit
