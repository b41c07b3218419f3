/*
 * Leaves the definition path and serial settings where start-up looks for them, then creates the
 * forms and shows the main one; both must be stored before the forms exist.
 */
#include "console_start.h"

#include "platform/comport.h"
#include "quorbel/quorbelmain.h"

#include <QDir>
#include <QFile>

namespace testsupport {

TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath, const QString &port)
{
    // Settings other than the port name keep the defaults of a new ComPort.
    platform::ComPort p;
    p.Port = port;
    return StartConsole(programDir, definitionPath, p);
}

TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath,
                           const platform::ComPort &settings)
{
    QDir().mkpath(programDir);
    // With an empty path nothing is written, and a quorbel.ini already in the folder stays.
    if (!definitionPath.isEmpty())
        WriteFile(programDir + QStringLiteral("/quorbel.ini"), definitionPath.toUtf8() + "\n");
    settings.StoreSettings(QString::fromLatin1(TQuorbelForm::SettingsKey));
    if (!CreateQuorbelForms(programDir))
        qFatal("the console did not start");
    QuorbelForm->show();
    return *QuorbelForm;
}

} // namespace testsupport
