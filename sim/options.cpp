/*
 * Turns the command line into a ProgramOptions, or into an outcome that tells the program to end
 * with given texts and an exit code. ReadCommandLine runs read, which walks the arguments once,
 * has number check the numeric ones, and then tests which options go together. A bad item at any
 * depth throws a Refusal, which ReadCommandLine turns into exit code 2 and a one-line message.
 * Nothing is printed here; the caller writes the texts out.
 */
#include "sim/options.h"

#include <cstdio>

namespace sim {

namespace {

// The limits of the numeric options are not listed here; they stand in read and show up in the
// message when a value is refused.
const char kUsage[] =
    "usage: quorbel-sim [options]\n"
    "Serves a simulated device on a new pseudo-terminal (or a real serial port).\n"
    "  --port PATH           serve this serial port instead of a pseudo-terminal\n"
    "  --baud N              line rate with --port (default 9600)\n"
    "  --link PATH           also put a symbolic link PATH to the pseudo-terminal\n"
    "  --address HH          the device's address, hexadecimal (default 01)\n"
    "  --definitions FILE    commands not in this definition file get answer code 01; its checksum\n"
    "                        (\"#checksum\" line) seals and checks the frames\n"
    "  --latency MS          wait MS milliseconds before each answer\n"
    "  --split N             write answers in pieces of N bytes, 20 ms apart\n"
    "  --corrupt-every N     every Nth answer has a bad CRC\n"
    "  --truncate-every N    every Nth answer stops before its CRC\n"
    "  --short-every N       every Nth answer has a length byte below 6\n"
    "  --skip-every N        every Nth command gets no answer (the other faults count answers given)\n"
    "  --stream RATE         send answer frames at RATE per second (0: as fast as the line takes them)\n"
    "  --count N             with --stream: stop streaming after N frames\n"
    "  --vanish-after N      after N answers close the pseudo-terminal and remove the --link\n"
    "                        (the console sees a hang-up); without --return-after the program ends\n"
    "  --return-after MS     with --vanish-after and --link: MS ms after vanishing serve a new\n"
    "                        pseudo-terminal under the same link; vanishes again after N more answers\n"
    "  --quiet               no log line per frame\n"
    "  --help, --version     print this help or the version and end\n";

// Thrown out of the reading, caught at its top: the first bad item ends it.
struct Refusal {
    std::string why;
};

// Since it never returns, code after a call may rely on the checked condition, as value() in read
// does before it steps to the next argument.
[[noreturn]] void refuse(const std::string &why)
{
    throw Refusal{why};
}

// Reads text as a whole number from lo to hi, or refuses with the option's name and the range.
// Leading zeros are accepted, and letters count as digits up to F, so base 10 turns them away by
// the d < base test.
long number(const char *opt, const char *text, long lo, long hi, int base = 10)
{
    // Digits only: strtol would also take blanks, a sign and "0x".
    bool ok = *text != '\0';
    long v = 0;
    for (const char *c = text; ok && *c; ++c) {
        int d = -1;
        if (*c >= '0' && *c <= '9')
            d = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            d = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            d = *c - 'A' + 10;
        // Tests the upper limit before multiplying, so v cannot overflow however long the text is.
        // For "100" with base 16 and hi 255, v goes 1, then 16, and the third digit fails because
        // 16 is above (255 - 0) / 16 = 15; "FF" passes with 15 <= 15 and gives 255.
        ok = d >= 0 && d < base && v <= (hi - d) / base;
        if (ok)
            v = v * base + d;
    }
    // The lower limit can be tested only on the finished number: 50 passes through 5 on its way.
    if (!ok || v < lo) {
        char range[64];
        if (base == 16)
            std::snprintf(range, sizeof range, "a hexadecimal number from %02lX to %02lX", lo, hi);
        else
            std::snprintf(range, sizeof range, "a number from %ld to %ld", lo, hi);
        refuse(std::string(opt) + " needs " + range + ", not \"" + text + "\"");
    }
    return v;
}

// Fills o as it goes, so a later use of the same option replaces the earlier one. Help and version
// return at once: arguments after them are not looked at and the combination checks are skipped,
// but a bad argument before them is still refused.
void read(int argc, const char *const *argv, ProgramOptions &o, CommandLineOutcome &outcome)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i onto the value, so the loop does not take it for an option. Whatever comes next
        // is the value, even when it starts with dashes.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                refuse(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port") o.portPath = value();
        else if (a == "--baud") o.baud = number("--baud", value(), 50, 4000000);
        else if (a == "--link") o.linkPath = value();
        else if (a == "--address") o.device.address = static_cast<std::uint8_t>(number("--address", value(), 0, 255, 16));
        else if (a == "--definitions") o.definitions = value();
        else if (a == "--latency") o.latencyMs = number("--latency", value(), 0, 600000);
        else if (a == "--split") o.split = number("--split", value(), 1, 255);
        else if (a == "--corrupt-every") o.device.corruptEvery = int(number("--corrupt-every", value(), 1, 1000000000));
        else if (a == "--truncate-every") o.device.truncateEvery = int(number("--truncate-every", value(), 1, 1000000000));
        else if (a == "--short-every") o.device.shortEvery = int(number("--short-every", value(), 1, 1000000000));
        else if (a == "--skip-every") o.device.skipEvery = int(number("--skip-every", value(), 1, 1000000000));
        else if (a == "--stream") o.streamRate = number("--stream", value(), 0, 10000000);
        else if (a == "--count") o.count = number("--count", value(), 1, 2000000000);
        else if (a == "--vanish-after") o.vanishAfter = number("--vanish-after", value(), 1, 1000000000);
        else if (a == "--return-after") o.returnAfterMs = number("--return-after", value(), 0, 600000);
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--help" || a == "-h") { outcome = {0, kUsage, {}}; return; }
        else if (a == "--version" || a == "-v") { outcome = {0, "quorbel-sim " QUORBEL_VERSION "\n", {}}; return; }
        else refuse("unknown option " + a);
    }
    // These checks wait until all arguments are read, so the order of the options does not matter.
    // A delay of 0 is valid, so a negative one means not given; --vanish-after starts at 1, which
    // leaves 0 free for that.
    if (o.returnAfterMs >= 0 && o.vanishAfter == 0)
        refuse("--return-after needs --vanish-after");
    if (o.returnAfterMs >= 0 && o.linkPath.empty())
        refuse("--return-after needs --link: the returned device is found by that name");
    if (o.vanishAfter > 0 && !o.portPath.empty())
        refuse("--vanish-after needs the pseudo-terminal, not --port");
    // A stream rate of 0 means full speed, so this too tests for 0 or more.
    if (o.vanishAfter > 0 && o.streamRate >= 0)
        refuse("--vanish-after counts answers to commands, not --stream frames");
}

} // namespace

std::string UsageError(const std::string &why)
{
    return "quorbel-sim: " + why + "; see quorbel-sim --help\n";
}

// An outcome without an exit code means go on with options. After a refusal, options may already
// hold the values read before the bad item.
CommandLineOutcome ReadCommandLine(int argc, const char *const *argv, ProgramOptions &options)
{
    CommandLineOutcome outcome;
    try {
        read(argc, argv, options, outcome);
    } catch (const Refusal &r) {
        // Replaces the whole outcome: nothing for standard output, the reason for standard error.
        outcome = {2, {}, UsageError(r.why)};
    }
    return outcome;
}

} // namespace sim
