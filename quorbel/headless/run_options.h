#pragma once
// The command line of `quorbel run FILE`: a test sequence run without a
// window. Read before any application object exists; files it names are
// looked at by the run itself.

#include <QString>

#include <optional>

namespace headless {

// How a run ends, as test runners count it.
enum ExitCode : int {
    ExitPassed = 0,      // every step passed
    ExitFailed = 1,      // a step failed
    ExitInterrupted = 2, // ended by a signal before the end
    ExitInternal = 3,    // the port or the program failed
    ExitUsage = 4,       // a bad command line or a bad file
    ExitNoSteps = 5,     // the sequence has no steps
};

struct RunOptions {
    QString file;  // the sequence file
    QString port;  // empty: the stored port
    int baud = 0;  // 0: the stored rate
    QString junit; // empty: no report
    QString log;   // empty: no capture log
};

// Whether the program's arguments ask for the run command ("quorbel run ...").
bool IsRunCommand(int argc, char **argv);

struct RunLine {
    // The program ends now with this code (0 after --help or --version).
    std::optional<int> exitCode;
    RunOptions options;
};
// Reads `quorbel run`'s arguments: argv[0] is the program, then what
// follows "run". version: what --version prints.
RunLine ReadRunLine(int argc, char **argv, const QString &version);

} // namespace headless
