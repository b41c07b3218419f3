/*
 * Sets up a QCommandLineParser with help, version and, if the rules ask for them, Qt's own
 * options, then parses argv without an application object. Parse and ReadLineOptions return an
 * exit code when the program should end and nullopt when it should go on; their messages about a
 * bad line go through Fail. AddLineOptions has to run before Parse, and ReadLineOptions after
 * both, since it reads through the option objects that AddLineOptions creates. Two free functions
 * check the text of a number and whether a file can be appended to.
 */
#include "platform/command_line.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// What QGuiApplication and QApplication take out of the arguments for
// themselves: accepted here so that they reach it, never shown in --help.
const char *const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                       "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "name",
                                       "style", "stylesheet", "session", "qmljsdebugger"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// The flush puts the text out at once, even where the stream is a pipe or file that would buffer
// it.
void Print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

} // namespace

CommandLine::CommandLine(const QString &program, const QString &version, const QString &description,
                         CommandLineRules rules)
    : Program(program), Version(version), Rules(rules)
{
    // "-style fusion" as Qt spells its options; short options stay single
    // letters (-h, -v).
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.setApplicationDescription(description);
    Parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and end.")));
    Parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Show the version and end.")));
    if (!Rules.windowOptions)
        return;
    for (const char *name : kQtValueOptions) {
        // The value name tells the parser that an argument follows; without it "fusion" in "-style
        // fusion" would be left over as a positional argument.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(o);
    }
    for (const char *name : kQtFlagOptions) {
        QCommandLineOption o(QString::fromLatin1(name), QString());
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(o);
    }
}

void CommandLine::AddLineOptions()
{
    portOption_.emplace(QStringLiteral("port"), QStringLiteral("Use the serial port PATH for this run (not stored)."),
                        QStringLiteral("PATH"));
    baudOption_.emplace(QStringLiteral("baud"), QStringLiteral("Use N bit/s for this run (not stored)."),
                        QStringLiteral("N"));
    logOption_.emplace(
        QStringLiteral("log"),
        QStringLiteral("Append every sent frame and received row to the CSV file FILE (as \"Log to file...\")."),
        QStringLiteral("FILE"));
    Parser.addOption(*portOption_);
    Parser.addOption(*baudOption_);
    Parser.addOption(*logOption_);
}

// Stops at the first bad option. out may already hold earlier ones then, so it counts only when
// nullopt comes back.
std::optional<int> CommandLine::ReadLineOptions(LineOptions &out) const
{
    if (Parser.isSet(*portOption_)) {
        out.port = Parser.value(*portOption_);
        // "--port=" counts as set but has no value. An empty string means "not given" in
        // LineOptions, so it is refused here instead of being passed on.
        if (out.port.isEmpty())
            return Fail(QStringLiteral("--port needs a path"));
    }
    if (Parser.isSet(*baudOption_)) {
        const QString text = Parser.value(*baudOption_);
        const auto rate = PlainNumber(text, 50, 4000000);
        if (!rate)
            return Fail(QStringLiteral("--baud needs a rate from 50 to 4000000 bit/s, not \"%1\"").arg(text));
        out.baud = int(*rate);
    }
    if (Parser.isSet(*logOption_)) {
        out.log = Parser.value(*logOption_);
        if (out.log.isEmpty())
            return Fail(QStringLiteral("--log needs a file"));
    }
    return std::nullopt;
}

std::optional<int> CommandLine::Parse(int argc, char **argv)
{
    QStringList arguments;
    // argv[0] goes in as well: the parser takes the first entry for the program's name and skips
    // it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse only reports an error; process would print it and end the program itself, past Fail
    // and the exit code of the rules.
    if (!Parser.parse(arguments))
        return Fail(Parser.errorText());
    if (Parser.isSet(QStringLiteral("help"))) {
        // No application object exists yet, so Qt cannot name the program.
        QString help = Parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), Program);
        Print(stdout, help);
        return 0;
    }
    if (Parser.isSet(QStringLiteral("version"))) {
        Print(stdout, Program + QLatin1Char(' ') + Version + QLatin1Char('\n'));
        return 0;
    }
    return std::nullopt;
}

int CommandLine::Fail(const QString &message) const
{
    // simplified folds line breaks and runs of blanks, which keeps the message on one line.
    // "--port needs a path" comes out as "NAME: --port needs a path. See NAME --help."
    QString line = message.simplified();
    if (!line.endsWith(QLatin1Char('.')))
        line += QLatin1Char('.');
    Print(stderr, Program + QStringLiteral(": ") + line + QStringLiteral(" See ") + Program +
                      QStringLiteral(" --help.\n"));
    return Rules.badLineExitCode;
}

// Leading zeros pass, so "007" gives 7. Negative numbers never do, whatever lo is, as the sign is
// no digit.
std::optional<long> PlainNumber(const QString &text, long lo, long hi)
{
    if (text.isEmpty())
        return std::nullopt;
    long v = 0;
    for (const QChar c : text) {
        // Compared with ASCII digits, since QChar::isDigit would also take the decimal digits of
        // other scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int d = c.unicode() - '0';
        // Tested before the multiplication, so v never exceeds hi or overflows. With hi 4000000
        // and v 400000, a next digit 0 passes (400000 > 400000 is false) and a 1 fails (400000 >
        // 399999). The test d > hi covers small limits: with hi 5 and d 7, (5 - 7) / 10 rounds to
        // 0 and would let the 7 through.
        if (d > hi || v > (hi - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    // Only the whole number can be held against lo: the 9 that begins "9600" is below 50.
    if (v < lo)
        return std::nullopt;
    return v;
}

QString AppendableFileProblem(const QString &path)
{
    std::error_code ec;
    // status follows symbolic links, so a link is judged by its target. If it fails, exists gives
    // false and the open below supplies the reason.
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), ec);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status))
            return QStringLiteral("it is a folder, not a file");
        if (!std::filesystem::is_regular_file(status))
            return QStringLiteral("it is not a regular file");
    }
    QFile f(path);
    // Append keeps what the file holds; WriteOnly alone would truncate it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return f.errorString();
    return {};
}

} // namespace platform
