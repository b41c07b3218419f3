#include "console_start.h"

#include "platform/comport.h"
#include "quorbel/quorbelmain.h"

#include <QDir>
#include <QFile>

namespace testsupport {

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

TQuorbelForm &StartConsole(const QString &programDir, const QString &definitionPath, const QString &port)
{
    QDir().mkpath(programDir);
    if (!definitionPath.isEmpty())
        WriteFile(programDir + QStringLiteral("/quorbel.ini"), definitionPath.toUtf8() + "\n");
    platform::ComPort p;
    p.Port = port;
    p.StoreSettings(QString::fromLatin1(TQuorbelForm::SettingsKey));
    if (!CreateQuorbelForms(programDir))
        qFatal("the console did not start");
    QuorbelForm->show();
    return *QuorbelForm;
}

} // namespace testsupport
