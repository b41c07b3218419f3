#pragma once
// `quorbel run FILE`: a test sequence run on the console's engine without
// a window or a display, for a CI job. It reads the sequence, opens the
// port of the stored settings (or the one named for this run), prints one
// line per step on standard error, writes the JUnit report and the capture
// log if asked, and ends with the ExitCode of the outcome. Qt Core only.

#include "engine/console.h"
#include "quorbel/headless/run_options.h"

namespace headless {

// The console's settings key: the headless run reads the port the window stores.
inline constexpr const char *SettingsKey = engine::Console::SettingsKey;

// Creates the program's QCoreApplication from argc/argv (which must outlive
// the call) and runs; the exit code.
int Run(const RunOptions &options, int &argc, char **argv);

} // namespace headless
