/*
 * Turns the arguments after "run" into RunOptions, or into an exit code when the program is to end
 * at once. IsRunCommand decides on the first argument alone; ReadRunLine then parses, takes over
 * the line options, and checks the report's name and the one sequence file. The first problem
 * found ends the reading.
 */
#include "quorbel/headless/run_options.h"

#include "platform/command_line.h"

#include <QCommandLineOption>
#include <QStringList>

#include <cstring>

namespace headless {

// Only the exact first argument counts: in "quorbel --port X run" the word is not the command.
bool IsRunCommand(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], "run") == 0;
}

RunLine ReadRunLine(int argc, char **argv, const QString &version)
{
    platform::CommandLine line(
        QStringLiteral("quorbel run"), version,
        QStringLiteral("Runs the test sequence FILE against the device without a window, one progress line per step "
                       "on standard error. Exit codes: 0 all steps passed, 1 a step failed, 2 interrupted, 3 a port "
                       "or internal error, 4 a usage error or a bad file, 5 no steps."),
        platform::CommandLineRules{ExitUsage, false});
    line.AddLineOptions();
    const QCommandLineOption junitOption(QStringLiteral("junit"),
                                         QStringLiteral("Write a JUnit XML report with one test case per step to FILE."),
                                         QStringLiteral("FILE"));
    line.Parser.addOption(junitOption);
    line.Parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The sequence file (YAML) to run."),
                                      QStringLiteral("FILE"));
    RunLine result;
    // The test asks whether a code is there, not whether it is nonzero: --help gives 0 and still
    // ends here.
    if ((result.exitCode = line.Parse(argc, argv)))
        return result;
    RunOptions &o = result.options;
    const auto fail = [&](const QString &message) {
        result.exitCode = line.Fail(message);
        return result;
    };
    platform::CommandLine::LineOptions given;
    if ((result.exitCode = line.ReadLineOptions(given)))
        return result;
    o.port = given.port;
    if (given.baud)
        o.baud = *given.baud;
    o.log = given.log;
    if (line.Parser.isSet(junitOption)) {
        o.junit = line.Parser.value(junitOption);
        // "--junit=" is set but empty; passed on, it would mean no report and the request would be
        // lost silently.
        if (o.junit.isEmpty())
            return fail(QStringLiteral("--junit needs a file"));
    }
    const QStringList files = line.Parser.positionalArguments();
    if (files.isEmpty())
        return fail(QStringLiteral("a sequence file is needed"));
    // An unquoted path with a space arrives as two names and ends here.
    if (files.size() > 1)
        return fail(QStringLiteral("one sequence file, not %1").arg(files.size()));
    o.file = files.first();
    if (o.file.isEmpty())
        return fail(QStringLiteral("the sequence file's name is empty"));
    return result;
}

} // namespace headless
