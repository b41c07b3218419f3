#pragma once
// The command line of a program, read before its application object
// exists: --help and --version print and end the program without a display,
// and a bad line ends it with one line on the standard error stream and
// exit code 2 (or the program's own code for it) before any window could
// appear.

#include <QCommandLineParser>
#include <QString>

#include <optional>

namespace platform {

inline constexpr int BadCommandLineExitCode = 2;

// What a program's line takes beyond its own options.
struct CommandLineRules {
    // The exit code of a bad line.
    int badLineExitCode = BadCommandLineExitCode;
    // Qt's window options (-style, -platform, ...), passed on to
    // QApplication; a program without windows refuses them as unknown.
    bool windowOptions = true;
};

class CommandLine {
public:
    // program: the name shown in usage and messages ("quorbel run" for a
    // command of a program); version: what --version prints after it.
    CommandLine(const QString &program, const QString &version, const QString &description,
                CommandLineRules rules = {});

    // Add the program's own options and arguments here before Parse.
    QCommandLineParser Parser;

    // The exit code when the program should end now (0 after --help or
    // --version, the bad line's code after a message), none to go on. Qt's
    // own window options (-style, -platform, ...) are accepted and left to
    // QApplication when the rules take them.
    std::optional<int> Parse(int argc, char **argv);

    // Prints "program: message" and a pointer to --help as one line on the
    // standard error stream; returns the exit code for it.
    int Fail(const QString &message) const;

    // The options of the line that every face of the console takes, for
    // this run only: --port PATH, --baud N, --log FILE. Added before Parse;
    // read after it, the exit code of a bad one (reported) or none.
    struct LineOptions {
        QString port; // empty: not given
        std::optional<int> baud;
        QString log;  // empty: not given
    };
    void AddLineOptions();
    std::optional<int> ReadLineOptions(LineOptions &out) const;

private:
    std::optional<QCommandLineOption> portOption_, baudOption_, logOption_;
    QString Program;
    QString Version;
    CommandLineRules Rules;
};

// A whole number written as plain digits within [lo, hi]; none otherwise
// (signs, blanks, "0x" and overflow included).
std::optional<long> PlainNumber(const QString &text, long lo, long hi);

// Why the program could not append to the file at path (a folder, not a
// regular file, no such folder, no permission); empty when it can. A missing
// file is created empty. A FIFO or device is refused before anything opens
// it, since opening one for writing may wait for ever.
QString AppendableFileProblem(const QString &path);

} // namespace platform
