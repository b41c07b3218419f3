#pragma once
// Starts the console as an earlier run would have left it, for tests and
// benchmarks that drive the real windows.

#include <QByteArray>
#include <QString>

class TQuorbelForm;

namespace testsupport {

void WriteFile(const QString &path, const QByteArray &bytes);

// Creates the four forms with programDir as the program folder (created if
// missing), definitionPath remembered in its quorbel.ini (none when empty)
// and port stored as the serial port, then shows the main window.
// Aborts the test program when start-up fails.
TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath, const QString &port);

} // namespace testsupport
