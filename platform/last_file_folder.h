#pragma once
// Where the console keeps its last-file memory. Its designed place is beside
// the program; an installed program's folder cannot be written by its user,
// so the memory then lives in the user's config folder
// ($XDG_CONFIG_HOME/quorbel).

#include <QString>

namespace platform {

// The folder the memory file is written to: programDir when fileName there
// can be written (or created), else the user's config folder.
QString LastFileFolder(const QString &programDir, const QString &fileName);

// The folder start-up reads it from: the folder above, or programDir while
// the config folder holds none (a file put beside the program stays in use
// until the first load writes the user's own).
QString LastFileReadFolder(const QString &programDir, const QString &fileName);

// Makes sure the folder exists before the memory is written into it; a
// failure only means the write fails and is reported there.
void PrepareLastFileFolder(const QString &folder);

} // namespace platform
