// Arbitrary argument vectors (the input split at NUL bytes; the first byte
// picks the program) read the way quorbel, tagview and `quorbel run` read
// their command lines. A plain model of the option syntax (--name, -name, =value or the
// next argument, "--" ending the options, Qt's own window options passed
// on) and of the documented rules (--port a path, --baud plain digits from
// 50 to 4000000, --log a file, for quorbel --workspace a file and the flag
// --monitor, at most one FILE.frm for quorbel and none
// for tagview; for `quorbel run` --junit a file, exactly one FILE and none
// of Qt's window options) must give the same outcome: going on with the
// same values, --help or --version on standard output with code 0, or code
// 2 (4 for `quorbel run`) with one line on standard error. Whole numbers are checked against the plain-digit
// rule on their own as well. Files named are not opened: that is no longer
// the command line.
#include "platform/command_line.h"
#include "quorbel/headless/run_options.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

namespace {

const QString kVersion = QStringLiteral("9.87");

// Standard output and error of one call, kept in memory files.
class Capture {
public:
    Capture()
    {
        out_ = ::memfd_create("out", 0);
        err_ = ::memfd_create("err", 0);
        Check(out_ >= 0 && err_ >= 0);
    }
    template <typename F>
    auto Run(F f)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        Check(::ftruncate(out_, 0) == 0 && ::ftruncate(err_, 0) == 0);
        ::lseek(out_, 0, SEEK_SET);
        ::lseek(err_, 0, SEEK_SET);
        const int savedOut = ::dup(1), savedErr = ::dup(2);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        auto result = f();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        out = Read(out_);
        err = Read(err_);
        return result;
    }
    std::string out, err;

private:
    static std::string Read(int fd)
    {
        std::string s;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buf, sizeof buf, at);
            if (n <= 0)
                return s;
            s.append(buf, std::size_t(n));
            at += n;
        }
    }
    int out_, err_;
};

// The plain-digit rule: ASCII digits only, at least one, the value in range.
std::optional<long> ModelNumber(const QString &text, long lo, long hi)
{
    if (text.isEmpty())
        return std::nullopt;
    unsigned long long v = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
        const unsigned d = c.unicode() - '0';
        v = v > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : v * 10 + d; // past any range
    }
    if (lo > 0 && v < static_cast<unsigned long long>(lo))
        return std::nullopt;
    if (v > static_cast<unsigned long long>(hi))
        return std::nullopt;
    return static_cast<long>(v);
}

// What a program does with its line.
struct Outcome {
    int exitCode = -1; // -1: it goes on
    QString port, log, file, junit, workspace;
    std::optional<long> baud;
    bool monitor = false;
    bool operator==(const Outcome &) const = default;
};

Outcome Ended(int exitCode)
{
    Outcome o;
    o.exitCode = exitCode;
    return o;
}

const char *const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                       "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "name",
                                       "style", "stylesheet", "session", "qmljsdebugger"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

enum class Program { Quorbel, Tagview, Run };

struct Model {
    std::set<QString> valued, flags;
    bool quorbel, run;
    int badCode;
    bool help = false; // set by Expect: --help rather than --version

    explicit Model(Program program)
        : quorbel(program != Program::Tagview), run(program == Program::Run), badCode(run ? 4 : 2)
    {
        if (!run) {
            for (const char *n : kQtValueOptions)
                valued.insert(QString::fromLatin1(n));
            for (const char *n : kQtFlagOptions)
                flags.insert(QString::fromLatin1(n));
        }
        flags.insert({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("v"), QStringLiteral("version")});
        valued.insert(QStringLiteral("port"));
        if (quorbel)
            valued.insert({QStringLiteral("baud"), QStringLiteral("log")});
        if (run)
            valued.insert(QStringLiteral("junit"));
        if (quorbel && !run) {
            valued.insert(QStringLiteral("workspace"));
            flags.insert(QStringLiteral("monitor"));
        }
    }

    Outcome Expect(const QStringList &args)
    {
        bool bad = false, endOfOptions = false;
        std::set<QString> seen;
        std::map<QString, QString> last;
        QStringList positional;
        for (qsizetype i = 1; i < args.size(); ++i) {
            const QString &a = args[i];
            if (endOfOptions || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
                positional << a;
                continue;
            }
            if (a == QLatin1String("--")) {
                endOfOptions = true;
                continue;
            }
            // One dash or two: the same long names.
            const QString word = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype eq = word.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? word : word.left(eq);
            if (valued.count(name)) {
                seen.insert(name);
                if (eq >= 0) {
                    last[name] = word.mid(eq + 1);
                } else if (i + 1 < args.size()) {
                    last[name] = args[++i];
                } else {
                    bad = true;
                }
            } else if (flags.count(name)) {
                seen.insert(name);
                bad = bad || eq >= 0;
            } else {
                bad = true;
            }
        }
        Outcome o;
        if (bad)
            return Ended(badCode);
        help = seen.count(QStringLiteral("h")) || seen.count(QStringLiteral("help"));
        if (help || seen.count(QStringLiteral("v")) || seen.count(QStringLiteral("version")))
            return Ended(0);
        const auto value = [&last](const char *name) { return last[QString::fromLatin1(name)]; };
        if (seen.count(QStringLiteral("port"))) {
            o.port = value("port");
            if (o.port.isEmpty())
                return Ended(badCode);
        }
        if (!quorbel)
            return positional.isEmpty() ? o : Ended(badCode);
        if (seen.count(QStringLiteral("baud"))) {
            o.baud = ModelNumber(value("baud"), 50, 4000000);
            if (!o.baud)
                return Ended(badCode);
        }
        if (seen.count(QStringLiteral("log"))) {
            o.log = value("log");
            if (o.log.isEmpty())
                return Ended(badCode);
        }
        if (!run && seen.count(QStringLiteral("workspace"))) {
            o.workspace = value("workspace");
            if (o.workspace.isEmpty())
                return Ended(badCode);
        }
        o.monitor = !run && seen.count(QStringLiteral("monitor"));
        if (run && seen.count(QStringLiteral("junit"))) {
            o.junit = value("junit");
            if (o.junit.isEmpty())
                return Ended(badCode);
        }
        if (positional.size() > 1 || (run && (positional.isEmpty() || positional.first().isEmpty())))
            return Ended(badCode);
        if (!positional.isEmpty())
            o.file = positional.first();
        return o;
    }
};

// As quorbel's main reads its line, up to opening the files it names.
Outcome RunQuorbel(int argc, char **argv)
{
    platform::CommandLine line(QStringLiteral("quorbel"), kVersion, QStringLiteral("Serial-line frame console."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port."), QStringLiteral("PATH"));
    const QCommandLineOption baudOption(QStringLiteral("baud"), QStringLiteral("Rate."), QStringLiteral("N"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Log."), QStringLiteral("FILE"));
    line.Parser.addOption(portOption);
    line.Parser.addOption(baudOption);
    line.Parser.addOption(logOption);
    const QCommandLineOption workspaceOption(QStringLiteral("workspace"), QStringLiteral("Workspace."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption monitorOption(QStringLiteral("monitor"), QStringLiteral("Monitor."));
    line.Parser.addOption(workspaceOption);
    line.Parser.addOption(monitorOption);
    line.Parser.addPositionalArgument(QStringLiteral("FILE.frm"), QStringLiteral("Definition file."),
                                      QStringLiteral("[FILE.frm]"));
    Outcome o;
    if (const auto exitCode = line.Parse(argc, argv))
        return Ended(*exitCode);
    if (line.Parser.isSet(portOption)) {
        o.port = line.Parser.value(portOption);
        if (o.port.isEmpty())
            return Ended(line.Fail(QStringLiteral("--port needs a path")));
    }
    if (line.Parser.isSet(baudOption)) {
        const QString text = line.Parser.value(baudOption);
        o.baud = platform::PlainNumber(text, 50, 4000000);
        if (!o.baud)
            return Ended(line.Fail(QStringLiteral("--baud needs a rate from 50 to 4000000 bit/s, not \"%1\"").arg(text)));
    }
    if (line.Parser.isSet(logOption)) {
        o.log = line.Parser.value(logOption);
        if (o.log.isEmpty())
            return Ended(line.Fail(QStringLiteral("--log needs a file")));
    }
    if (line.Parser.isSet(workspaceOption)) {
        o.workspace = line.Parser.value(workspaceOption);
        if (o.workspace.isEmpty())
            return Ended(line.Fail(QStringLiteral("--workspace needs a file")));
    }
    o.monitor = line.Parser.isSet(monitorOption);
    const QStringList files = line.Parser.positionalArguments();
    if (files.size() > 1)
        return Ended(line.Fail(QStringLiteral("one definition file at most, not %1").arg(files.size())));
    if (!files.isEmpty())
        o.file = files.first();
    return o;
}

// As tagview's main reads its line.
Outcome RunTagview(int argc, char **argv)
{
    platform::CommandLine line(QStringLiteral("tagview"), kVersion, QStringLiteral("RFID tag display."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port."), QStringLiteral("PATH"));
    line.Parser.addOption(portOption);
    if (const auto exitCode = line.Parse(argc, argv))
        return Ended(*exitCode);
    if (!line.Parser.positionalArguments().isEmpty())
        return Ended(line.Fail(QStringLiteral("unexpected argument \"%1\"").arg(line.Parser.positionalArguments().first())));
    Outcome o;
    o.port = line.Parser.value(portOption);
    if (line.Parser.isSet(portOption) && o.port.isEmpty())
        return Ended(line.Fail(QStringLiteral("--port needs a path")));
    return o;
}

// As quorbel's main reads the line of `quorbel run` (the arguments after
// "run"), up to opening the files it names.
Outcome RunRun(int argc, char **argv)
{
    const headless::RunLine line = headless::ReadRunLine(argc, argv, kVersion);
    if (line.exitCode)
        return Ended(*line.exitCode);
    Outcome o;
    o.port = line.options.port;
    o.log = line.options.log;
    o.junit = line.options.junit;
    o.file = line.options.file;
    if (line.options.baud > 0)
        o.baud = line.options.baud;
    return o;
}

void CheckPlainNumber(const QString &text)
{
    static const long ranges[][2] = {{50, 4000000}, {0, 9}, {0, 255}, {10, 99}, {1, 2147483647},
                                     {0, 9223372036854775807L}};
    for (const auto &r : ranges) {
        const auto got = platform::PlainNumber(text, r[0], r[1]);
        Check(got == ModelNumber(text, r[0], r[1]));
        Check(!got || (*got >= r[0] && *got <= r[1]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Capture capture;
    const Program which = size == 0 ? Program::Quorbel : static_cast<Program>(data[0] % 3);
    const QString program = which == Program::Tagview ? QStringLiteral("tagview")
                            : which == Program::Run   ? QStringLiteral("quorbel run")
                                                      : QStringLiteral("quorbel");
    std::vector<std::string> args{which == Program::Tagview ? "tagview" : "quorbel"};
    std::string piece;
    for (std::size_t i = 1; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 1 && args.size() < 64)
        args.push_back(piece);
    std::vector<char *> argv;
    QStringList decoded;
    for (auto &a : args) {
        argv.push_back(a.data());
        decoded << QString::fromLocal8Bit(a.c_str());
    }
    argv.push_back(nullptr);
    const int argc = int(args.size());

    const Outcome got = capture.Run([&] {
        switch (which) {
        case Program::Tagview:
            return RunTagview(argc, argv.data());
        case Program::Run:
            return RunRun(argc, argv.data());
        default:
            return RunQuorbel(argc, argv.data());
        }
    });
    Model model(which);
    const Outcome expected = model.Expect(decoded);
    Check(got == expected);

    const std::string name = program.toStdString();
    if (got.exitCode == model.badCode) {
        // One line, whatever the arguments held.
        const std::string tail = " See " + name + " --help.\n";
        Check(capture.out.empty());
        Check(capture.err.rfind(name + ": ", 0) == 0);
        Check(capture.err.size() > tail.size() && capture.err.compare(capture.err.size() - tail.size(), tail.size(), tail) == 0);
        Check(std::count(capture.err.begin(), capture.err.end(), '\n') == 1);
    } else if (got.exitCode == 0) {
        Check(capture.err.empty());
        if (model.help) {
            Check(capture.out.rfind("Usage: " + name + " [options]", 0) == 0);
            Check(capture.out.find("--port <PATH>") != std::string::npos);
            Check(model.run == (capture.out.find("--junit <FILE>") != std::string::npos));
            // Qt's own options are taken, never offered.
            Check(capture.out.find("platform") == std::string::npos && capture.out.find("-style") == std::string::npos);
        } else {
            Check(capture.out == name + " " + kVersion.toStdString() + "\n");
        }
    } else {
        Check(capture.out.empty() && capture.err.empty());
    }

    for (const QString &a : decoded)
        CheckPlainNumber(a);
    return 0;
}
