#pragma once
// quorbel-sim's command line, read without ending the process: the program
// prints what it is told to and exits with the code, so that the reading can
// be driven from a test or a fuzzer as well.

#include "sim/device.h"

#include <optional>
#include <string>

namespace sim {

struct ProgramOptions {
    Options device;
    std::string portPath, linkPath, definitions;
    long baud = 9600, latencyMs = 0, split = 0, streamRate = -1, count = -1, vanishAfter = 0, returnAfterMs = -1;
    bool quiet = false;
};

// Set exitCode: the program prints out (standard output) and err (standard
// error) and ends with it; none: it goes on with the options.
struct CommandLineOutcome {
    std::optional<int> exitCode;
    std::string out, err;
};

CommandLineOutcome ReadCommandLine(int argc, const char *const *argv, ProgramOptions &options);

// The one line a bad command line gets on standard error (exit code 2).
std::string UsageError(const std::string &why);

} // namespace sim
