#include "platform/command_line.h"
#include "platform/comport.h"
#include "platform/ui.h"
#include "platform/workspace_file.h"
#include "quorbel/headless/headless_run.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/transmit/send_logic.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Last line of defence: an error that escapes an event handler is shown in
// the application's error box and ends the program, instead of unwinding
// through Qt's event loop.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            platform::ShowException(e);
        } catch (...) {
            platform::MessageDlg(QStringLiteral("Unknown error"), platform::TMsgDlgType::mtError, platform::mbOK);
        }
        exit(1);
        return false;
    }
};


// `quorbel run FILE ...`: a test sequence without a window, on Qt Core
// alone; its own options follow "run".
int RunSequence(int argc, char *argv[])
{
    std::vector<char *> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    const headless::RunLine line = headless::ReadRunLine(count, args.data(), QStringLiteral(QUORBEL_VERSION));
    if (line.exitCode)
        return *line.exitCode;
    return headless::Run(line.options, count, args.data());
}

} // namespace

int main(int argc, char *argv[])
{
    if (headless::IsRunCommand(argc, argv))
        return RunSequence(argc, argv);
    platform::CommandLine line(QStringLiteral("quorbel"), QStringLiteral(QUORBEL_VERSION),
                               QStringLiteral("Serial-line frame console: compose command frames, send them and read "
                                              "the answers as checked table rows.\n\n"
                                              "quorbel run FILE [--port PATH] [--baud N] [--junit FILE] [--log FILE] "
                                              "runs the test sequence FILE without a window; see quorbel run --help."));
    line.AddLineOptions();
    const QCommandLineOption workspaceOption(
        QStringLiteral("workspace"),
        QStringLiteral("Start with the workspace FILE (as File > \"Open workspace...\"); --port and --baud "
                       "override its port."),
        QStringLiteral("FILE"));
    const QCommandLineOption monitorOption(QStringLiteral("monitor"), QStringLiteral("Show the UART monitor at start."));
    line.Parser.addOption(workspaceOption);
    line.Parser.addOption(monitorOption);
    line.Parser.addPositionalArgument(QStringLiteral("FILE.frm"),
                                      QStringLiteral("Definition file to load, as File > Open loads it."),
                                      QStringLiteral("[FILE.frm]"));
    if (const auto exitCode = line.Parse(argc, argv))
        return *exitCode;

    platform::CommandLine::LineOptions given;
    if (const auto exitCode = line.ReadLineOptions(given))
        return *exitCode;
    // A workspace is read whole before anything starts: a bad one ends the
    // program as a bad option does, naming the file and the line.
    std::optional<platform::Workspace> workspace;
    if (line.Parser.isSet(workspaceOption)) {
        const QString path = line.Parser.value(workspaceOption);
        if (path.isEmpty())
            return line.Fail(QStringLiteral("--workspace needs a file"));
        platform::WorkspaceReading reading =
            platform::ReadWorkspaceFile(path, [](int ms) { return transmit::PeriodAcceptable(ms); });
        if (!reading.workspace)
            return line.Fail(reading.error);
        workspace = std::move(reading.workspace);
    }
    const QString logFile = given.log;
    if (!logFile.isEmpty()) {
        if (const QString why = platform::AppendableFileProblem(logFile); !why.isEmpty())
            return line.Fail(QStringLiteral("%1: cannot be logged to: %2").arg(logFile, why));
    }
    const QStringList files = line.Parser.positionalArguments();
    if (files.size() > 1)
        return line.Fail(QStringLiteral("one definition file at most, not %1").arg(files.size()));
    QString file;
    if (!files.isEmpty()) {
        const QFileInfo info(files.first());
        QFile probe(files.first());
        if (!info.exists())
            return line.Fail(QStringLiteral("%1: no such file").arg(files.first()));
        if (!info.isFile())
            return line.Fail(QStringLiteral("%1: not a regular file").arg(files.first()));
        if (!probe.open(QIODevice::ReadOnly))
            return line.Fail(QStringLiteral("%1: cannot be read: %2").arg(files.first(), probe.errorString()));
        // Stored in quorbel.ini as File > Open stores its choice: a full path
        // that the next start finds from any working folder.
        file = info.absoluteFilePath();
    }

    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.quorbel"));

    // Start-up runs while the main window is created; a failure there has
    // been shown already and the program ends without its window.
    TQuorbelStart start;
    start.PortPath = given.port;
    start.BaudRate = given.baud.value_or(0);
    start.Workspace = std::move(workspace);
    start.DefinitionFile = file;
    start.LogFile = logFile;
    start.Monitor = line.Parser.isSet(monitorOption);
    if (!StartQuorbelForms(start))
        return 1;
    // Ended from outside as by File > Exit; the window and with it the
    // port, its locks and the log go below.
    EndQuorbelOnSignals();
    const int result = app.exec();
    DestroyQuorbelForms();
    return result;
}
