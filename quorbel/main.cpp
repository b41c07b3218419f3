#include "platform/command_line.h"
#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/headless/headless_run.h"
#include "quorbel/quorbelmain.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <exception>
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

// The run without a window reads the port the window stores.
static_assert(std::string_view(TQuorbelForm::SettingsKey) == std::string_view(headless::SettingsKey));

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
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Use the serial port PATH for this run (not stored)."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("Use N bit/s for this run (not stored)."), QStringLiteral("N"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append every sent frame and received row to the CSV file FILE (as \"Log to file...\")."),
        QStringLiteral("FILE"));
    line.Parser.addOption(portOption);
    line.Parser.addOption(baudOption);
    line.Parser.addOption(logOption);
    line.Parser.addPositionalArgument(QStringLiteral("FILE.frm"),
                                      QStringLiteral("Definition file to load, as File > Open loads it."),
                                      QStringLiteral("[FILE.frm]"));
    if (const auto exitCode = line.Parse(argc, argv))
        return *exitCode;

    TPortOverride port;
    if (line.Parser.isSet(portOption)) {
        port.Port = line.Parser.value(portOption);
        if (port.Port.isEmpty())
            return line.Fail(QStringLiteral("--port needs a path"));
    }
    if (line.Parser.isSet(baudOption)) {
        const QString text = line.Parser.value(baudOption);
        const auto rate = platform::PlainNumber(text, 50, 4000000);
        if (!rate)
            return line.Fail(QStringLiteral("--baud needs a rate from 50 to 4000000 bit/s, not \"%1\"").arg(text));
        port.BaudRate = int(*rate);
    }
    QString logFile;
    if (line.Parser.isSet(logOption)) {
        logFile = line.Parser.value(logOption);
        if (logFile.isEmpty())
            return line.Fail(QStringLiteral("--log needs a file"));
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
    if (!CreateQuorbelForms(QString(), port))
        return 1;
    if (!file.isEmpty())
        QuorbelForm->LoadDefinitionFile(file);
    if (!logFile.isEmpty())
        QuorbelForm->StartCaptureLog(logFile);
    // Ended from outside as by File > Exit; the window and with it the
    // port, its locks and the log go below.
    EndQuorbelOnSignals();
    QuorbelForm->show();
    const int result = app.exec();
    DestroyQuorbelForms();
    return result;
}
