/*
 * Chooses between the program's own folder and the user's config folder by looking at paths and
 * permissions; nothing is created until PrepareLastFileFolder is called. The write folder is
 * worked out first and the read folder derived from it, so the two differ only while the config
 * folder is chosen but lacks the file. No answer is kept between calls, so a change on disk can
 * change the next one.
 */
#include "platform/last_file_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

// Never empty and never relative: a relative XDG_CONFIG_HOME is invalid by
// the base-directory rules, and would let the working directory (the
// program's own folder, say) decide where the memory goes.
QString ConfigFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(QFileInfo(base).absoluteFilePath() + QStringLiteral("/quorbel"));
}

bool CanWrite(const QString &folder, const QString &fileName)
{
    const QFileInfo file(folder + QLatin1Char('/') + fileName);
    // exists() follows links and is false for a dangling one, so isSymLink() catches that case: it
    // is refused here instead of passing as a free name in a writable folder.
    if (file.exists() || file.isSymLink())
        return file.isFile() && file.isWritable();
    const QFileInfo dir(folder);
    return dir.isDir() && dir.isWritable();
}

// The path as named and as resolved; the resolved one only when it exists.
QStringList Spellings(const QString &path)
{
    const QFileInfo info(path);
    QStringList names{QDir::cleanPath(info.absoluteFilePath())};
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty() && resolved != names.first())
        names << resolved;
    return names;
}

bool IsAtOrBelow(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    // The slash keeps /usr from matching /usrlocal; a folder of "/" already ends in one, and "//"
    // would match nothing.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

QStringList SystemFolders(const QString &root)
{
    QStringList folders;
    for (const char *name : {"usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "opt"})
        folders << QDir::cleanPath(root + QLatin1Char('/') + QLatin1String(name));
    return folders;
}

bool IsSystemFolder(const QString &folder, const QStringList &systemFolders)
{
    // Both sides are resolved, so where /bin links to /usr/bin, a program named by either path is
    // found.
    const QStringList paths = Spellings(folder);
    for (const QString &system : systemFolders)
        for (const QString &prefix : Spellings(system))
            for (const QString &path : paths)
                if (IsAtOrBelow(path, prefix))
                    return true;
    return false;
}

QString LastFileFolder(const QString &programDir, const QString &fileName)
{
    return LastFileFolder(programDir, fileName, SystemFolders());
}

QString LastFileFolder(const QString &programDir, const QString &fileName, const QStringList &systemFolders)
{
    if (!IsSystemFolder(programDir, systemFolders) && CanWrite(programDir, fileName))
        return programDir;
    return ConfigFolder();
}

QString LastFileReadFolder(const QString &programDir, const QString &fileName)
{
    return LastFileReadFolder(programDir, fileName, SystemFolders());
}

QString LastFileReadFolder(const QString &programDir, const QString &fileName, const QStringList &systemFolders)
{
    const QString folder = LastFileFolder(programDir, fileName, systemFolders);
    // programDir is returned even when it holds no such file either, so the caller must cope with
    // a missing file.
    if (folder != programDir && !IsSystemFolder(programDir, systemFolders) &&
        !QFileInfo::exists(folder + QLatin1Char('/') + fileName))
        return programDir;
    return folder;
}

void PrepareLastFileFolder(const QString &folder)
{
    QDir().mkpath(folder);
}

} // namespace platform
