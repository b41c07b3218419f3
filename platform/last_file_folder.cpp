#include "platform/last_file_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

// Empty when the user has no config folder at all.
QString ConfigFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/quorbel");
}

bool CanWrite(const QString &folder, const QString &fileName)
{
    const QFileInfo file(folder + QLatin1Char('/') + fileName);
    if (file.exists() || file.isSymLink())
        return file.isFile() && file.isWritable();
    const QFileInfo dir(folder);
    return dir.isDir() && dir.isWritable();
}

} // namespace

QString LastFileFolder(const QString &programDir, const QString &fileName)
{
    if (CanWrite(programDir, fileName))
        return programDir;
    const QString config = ConfigFolder();
    return config.isEmpty() ? programDir : config;
}

QString LastFileReadFolder(const QString &programDir, const QString &fileName)
{
    const QString folder = LastFileFolder(programDir, fileName);
    if (folder != programDir && !QFileInfo::exists(folder + QLatin1Char('/') + fileName))
        return programDir;
    return folder;
}

void PrepareLastFileFolder(const QString &folder)
{
    QDir().mkpath(folder);
}

} // namespace platform
