#pragma once
// Where the console keeps its last-file memory. Its designed place is beside
// the program; an installed program's folder cannot be written by its user,
// so the memory then lives in the user's config folder
// ($XDG_CONFIG_HOME/quorbel). A program in a system folder is shared by
// every user and its folder belongs to the package manager: its memory lives
// in the config folder of whoever runs it, root included, and nothing is
// read or written beside it.

#include <QString>
#include <QStringList>

namespace platform {

// The folders below root whose programs the package manager (or the
// administrator, for /usr/local and /opt) installs: /usr, /bin, /sbin, the
// /lib folders and /opt. Tests pass a root of their own.
QStringList SystemFolders(const QString &root = QStringLiteral("/"));

// Whether folder is one of systemFolders or lies below one, as named or with
// its symbolic links resolved.
bool IsSystemFolder(const QString &folder, const QStringList &systemFolders);

// The folder the memory file is written to: the user's config folder for a
// program in a system folder; otherwise programDir when fileName there can
// be written (or created), else the user's config folder.
QString LastFileFolder(const QString &programDir, const QString &fileName);
QString LastFileFolder(const QString &programDir, const QString &fileName, const QStringList &systemFolders);

// The folder start-up reads it from: the folder above, or, outside the
// system folders, programDir while the config folder holds none (a file put
// beside the program stays in use until the first load writes the user's
// own).
QString LastFileReadFolder(const QString &programDir, const QString &fileName);
QString LastFileReadFolder(const QString &programDir, const QString &fileName, const QStringList &systemFolders);

// Makes sure the folder exists before the memory is written into it; a
// failure only means the write fails and is reported there.
void PrepareLastFileFolder(const QString &folder);

} // namespace platform
