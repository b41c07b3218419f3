#pragma once
// The signals that ask a desktop program to end (SIGTERM from a logout, a
// service manager or kill; SIGINT from a terminal; SIGHUP when the terminal
// goes), turned into a call on the UI thread, so that the program ends as
// its own Exit does: port closed, locks gone, files complete.

#include <functional>

class QObject;

namespace platform {

// From now on each of those signals calls onSignal(signal number) on
// context's thread, from its event loop. Nothing but a write to a pipe runs
// in the signal handler itself.
void HandleEndSignals(QObject *context, std::function<void(int)> onSignal);

} // namespace platform
