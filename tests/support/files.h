#pragma once
// Files of tests and benchmarks: written whole, read back as lines.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Writes bytes to path, replacing it; aborts the program when it cannot.
void WriteFile(const QString &path, const QByteArray &bytes);
// The CRLF-ended lines of a file the console wrote (a log, an export);
// none when it cannot be read.
QStringList ReadLines(const QString &path);

} // namespace testsupport
