#include "platform/command_line.h"
#include "platform/end_signals.h"
#include "tagview/UnitQuorbel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    platform::CommandLine line(QStringLiteral("tagview"), QStringLiteral(QUORBEL_VERSION),
                               QStringLiteral("RFID tag display: shows bytes 4 to 8 of every 11-byte reader frame "
                                              "in decimal and in hexadecimal."));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Open the serial port PATH instead of COM4 (not stored)."),
        QStringLiteral("PATH"));
    line.Parser.addOption(portOption);
    if (const auto exitCode = line.Parse(argc, argv))
        return *exitCode;
    if (!line.Parser.positionalArguments().isEmpty())
        return line.Fail(QStringLiteral("unexpected argument \"%1\"").arg(line.Parser.positionalArguments().first()));
    const QString port = line.Parser.value(portOption);
    if (line.Parser.isSet(portOption) && port.isEmpty())
        return line.Fail(QStringLiteral("--port needs a path"));

    QApplication app(argc, argv);
    // No title of its own: boxes that fall back to the application's name
    // show the program's file name, whatever the file is called.
    QApplication::setApplicationName(TForm1::ProgramName());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.quorbel.tagview"));
    TForm1 form;
    Form1 = &form;
    if (!port.isEmpty())
        form.ComPort->Port = port;
    // Ended from outside: the form and its port close as when it is closed.
    platform::HandleEndSignals(&app, [](int signal) { QCoreApplication::exit(128 + signal); });
    form.show();
    return app.exec();
}
