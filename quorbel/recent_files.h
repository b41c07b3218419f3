#pragma once
// The definition files opened last, newest first, as File > "Recent files"
// lists them. Kept in the user's settings beside the serial settings, group
// [RecentFiles] (File1 the newest); quorbel.ini, the last-file memory, is a
// separate thing and stays as it is.

#include <QString>
#include <QStringList>

namespace recent {

inline constexpr int MaxRecentFiles = 8;

// The list with path put first: an entry naming the same file goes, and
// the list keeps at most MaxRecentFiles.
QStringList WithFileAdded(const QStringList &files, const QString &path);

// The list stored under the settings key; a value that is missing, empty or
// not a plain text is passed over (the others stay), duplicates are dropped.
QStringList LoadRecentFiles(const QString &key);
// Stores the list (File1 to File8, the rest taken out), leaving every other
// line of the settings as it is. Throws serial::EComPort on failure.
void StoreRecentFiles(const QString &key, const QStringList &files);

// The menu item's text for entry index (from 0): "&1 /path/to/file.frm",
// with " (missing)" behind when the file is not there.
QString MenuText(int index, const QString &path, bool missing);

} // namespace recent
