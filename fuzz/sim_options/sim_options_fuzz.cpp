// Arbitrary argument vectors (the input split at NUL bytes) for the
// simulated device's command line. A plain model of its documented rules
// (each option's value: digits, hexadecimal for --address, within range;
// the combinations --return-after, --vanish-after, --link, --port and
// --stream allow) must agree on every outcome: the options taken, --help
// and --version with code 0 on standard output only, or code 2 with one
// line on standard error that names what was wrong.
#include "sim/options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

namespace {

struct NumberRule {
    long lo, hi;
    int base;
};

// The ranges the device documents (--vanish-after 1 and up, --return-after
// 0 to 600000) and those its messages give.
const std::map<std::string, NumberRule> &NumberRules()
{
    static const std::map<std::string, NumberRule> rules{
        {"--baud", {50, 4000000, 10}},          {"--address", {0x00, 0xFF, 16}},
        {"--latency", {0, 600000, 10}},         {"--split", {1, 255, 10}},
        {"--corrupt-every", {1, 1000000000, 10}}, {"--truncate-every", {1, 1000000000, 10}},
        {"--short-every", {1, 1000000000, 10}}, {"--skip-every", {1, 1000000000, 10}},
        {"--stream", {0, 10000000, 10}},        {"--count", {1, 2000000000, 10}},
        {"--vanish-after", {1, 1000000000, 10}}, {"--return-after", {0, 600000, 10}},
    };
    return rules;
}

// Digits of the base only, at least one; any count of them, however large.
std::optional<long> ModelNumber(const std::string &text, const NumberRule &rule)
{
    if (text.empty())
        return std::nullopt;
    unsigned long long v = 0;
    for (const char c : text) {
        int d = 99;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d >= rule.base)
            return std::nullopt;
        v = std::min<unsigned long long>(v * unsigned(rule.base) + unsigned(d), 1ull << 40);
    }
    if (v < static_cast<unsigned long long>(rule.lo) || v > static_cast<unsigned long long>(rule.hi))
        return std::nullopt;
    return static_cast<long>(v);
}

struct Expected {
    enum { Go, Help, Version, Refused } kind = Go;
    std::string mention; // what a refusal's message must name
    std::map<std::string, std::string> paths;
    std::map<std::string, long> numbers;
    bool quiet = false;
};

Expected Model(const std::vector<std::string> &args)
{
    Expected e;
    const auto refuse = [&e](std::string mention) {
        e.kind = Expected::Refused;
        e.mention = std::move(mention);
        return e;
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool path = a == "--port" || a == "--link" || a == "--definitions";
        const auto rule = NumberRules().find(a);
        if (path || rule != NumberRules().end()) {
            if (i + 1 == args.size())
                return refuse(a);
            const std::string &value = args[++i];
            if (path) {
                e.paths[a] = value;
                continue;
            }
            const auto v = ModelNumber(value, rule->second);
            if (!v)
                return refuse(a + " needs ");
            e.numbers[a] = *v;
        } else if (a == "--quiet") {
            e.quiet = true;
        } else if (a == "--help" || a == "-h") {
            e.kind = Expected::Help;
            return e;
        } else if (a == "--version" || a == "-v") {
            e.kind = Expected::Version;
            return e;
        } else {
            return refuse("unknown option " + a);
        }
    }
    // An empty path names nothing: the device serves a pseudo-terminal then.
    const auto given = [&e](const char *name) { return e.paths.count(name) && !e.paths.at(name).empty(); };
    const bool vanish = e.numbers.count("--vanish-after"), back = e.numbers.count("--return-after");
    if (back && !vanish)
        return refuse("--return-after");
    if (back && !given("--link"))
        return refuse("--return-after");
    if (vanish && given("--port"))
        return refuse("--vanish-after");
    if (vanish && e.numbers.count("--stream"))
        return refuse("--vanish-after");
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args{"quorbel-sim"};
    std::string piece;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && args.size() < 64)
        args.push_back(piece);
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    sim::ProgramOptions o;
    const sim::CommandLineOutcome got = sim::ReadCommandLine(int(args.size()), argv.data(), o);
    const Expected e = Model(args);

    switch (e.kind) {
    case Expected::Help:
        Check(got.exitCode == 0 && got.err.empty());
        Check(got.out.rfind("usage: quorbel-sim [options]\n", 0) == 0 && got.out.back() == '\n');
        Check(got.out.find("--return-after MS") != std::string::npos);
        return 0;
    case Expected::Version: {
        Check(got.exitCode == 0 && got.err.empty());
        const std::string_view v(got.out);
        Check(v.substr(0, 12) == "quorbel-sim " && v.size() > 13 && v.back() == '\n');
        Check(v.substr(12, v.size() - 13).find_first_not_of("0123456789.") == std::string_view::npos);
        return 0;
    }
    case Expected::Refused: {
        Check(got.exitCode == 2 && got.out.empty());
        const std::string_view err(got.err);
        const std::string_view tail = "; see quorbel-sim --help\n";
        Check(err.substr(0, 13) == "quorbel-sim: " && err.size() > 13 + tail.size());
        Check(err.substr(err.size() - tail.size()) == tail);
        const std::string_view reason = err.substr(13, err.size() - 13 - tail.size());
        Check(reason.find(e.mention) != std::string_view::npos);
        // One line, unless an argument itself brought a line end into it.
        bool newlineGiven = false;
        for (const auto &a : args)
            newlineGiven = newlineGiven || a.find('\n') != std::string::npos;
        Check(newlineGiven || reason.find('\n') == std::string_view::npos);
        return 0;
    }
    case Expected::Go:
        break;
    }

    Check(!got.exitCode && got.out.empty() && got.err.empty());
    const auto path = [&e](const char *name) { return e.paths.count(name) ? e.paths.at(name) : std::string(); };
    const auto number = [&e](const char *name, long fallback) {
        return e.numbers.count(name) ? e.numbers.at(name) : fallback;
    };
    Check(o.portPath == path("--port") && o.linkPath == path("--link") && o.definitions == path("--definitions"));
    Check(o.baud == number("--baud", 9600));
    Check(o.device.address == number("--address", 0x01));
    Check(o.latencyMs == number("--latency", 0) && o.split == number("--split", 0));
    Check(o.device.corruptEvery == number("--corrupt-every", 0) && o.device.truncateEvery == number("--truncate-every", 0));
    Check(o.device.shortEvery == number("--short-every", 0) && o.device.skipEvery == number("--skip-every", 0));
    Check(o.streamRate == number("--stream", -1) && o.count == number("--count", -1));
    Check(o.vanishAfter == number("--vanish-after", 0) && o.returnAfterMs == number("--return-after", -1));
    Check(o.quiet == e.quiet);
    Check(!o.device.knownCodes);

    // What the documentation promises of any line the device goes on with.
    Check(o.vanishAfter == 0 || o.vanishAfter >= 1);
    Check(o.returnAfterMs == -1 || (o.returnAfterMs >= 0 && o.returnAfterMs <= 600000));
    if (o.returnAfterMs >= 0)
        Check(o.vanishAfter >= 1 && !o.linkPath.empty());
    if (o.vanishAfter >= 1)
        Check(o.portPath.empty() && o.streamRate < 0);
    return 0;
}
