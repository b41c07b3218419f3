#pragma once
// Starts the console as an earlier run would have left it, for tests and
// benchmarks that drive the real windows.

#include "files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TQuorbelForm;
namespace platform {
class ComPort;
}

namespace testsupport {


// Creates the four forms with programDir as the program folder (created if
// missing), definitionPath remembered in its quorbel.ini (none when empty)
// and port stored as the serial port, then shows the main window.
// Aborts the test program when start-up fails.
TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath, const QString &port);
// The same with all of settings' serial settings stored.
TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath,
                           const platform::ComPort &settings);

} // namespace testsupport
