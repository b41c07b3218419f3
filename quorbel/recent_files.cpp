/*
 * Keeps a short, duplicate-free list of file paths, newest first, in the settings. Nothing is held
 * between calls: a caller loads the list, passes it through WithFileAdded and stores the result.
 */
#include "quorbel/recent_files.h"

#include "platform/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace recent {

namespace {

QString KeyName(int index)
{
    return QStringLiteral("RecentFiles/File%1").arg(index + 1);
}

// Two spellings of one file count once: "./a.frm", "a.frm" and its full
// path are the same entry.
QString Normal(const QString &path)
{
    // Works on the text of the path, so a missing file keeps its entry and links are not followed.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QStringList WithFileAdded(const QStringList &files, const QString &path)
{
    const QString added = Normal(path);
    QStringList out{added};
    // The added path already takes one place, so with eight other files the last one drops out.
    for (const QString &f : files)
        if (out.size() < MaxRecentFiles && Normal(f) != added && !out.contains(Normal(f)))
            out << Normal(f);
    return out;
}

QStringList LoadRecentFiles(const QString &key)
{
    QStringList files;
    for (int i = 0; i < MaxRecentFiles; ++i) {
        const std::optional<platform::IniValue> v = platform::LoadSettingsValue(key, KeyName(i));
        if (!v || v->Typed)
            continue;
        // An unquoted comma in a hand-edited path splits it; joined, it is
        // still the path.
        const QString path = v->Text();
        // Tested before Normal, which would make a path under the current directory out of blanks.
        if (path.trimmed().isEmpty() || path.contains(QChar(0)))
            continue;
        if (!files.contains(Normal(path)))
            files << Normal(path);
    }
    return files;
}

void StoreRecentFiles(const QString &key, const QStringList &files)
{
    std::vector<platform::SettingsChange> changes;
    // Every slot is written: going from five files to three removes File4 and File5.
    for (int i = 0; i < MaxRecentFiles; ++i)
        changes.push_back({KeyName(i), i < files.size() ? std::optional<QString>(files[i]) : std::nullopt});
    platform::StoreSettingsValues(key, changes);
}

QString MenuText(int index, const QString &path, bool missing)
{
    QString shown = QDir::toNativeSeparators(path);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The path goes in last, so a "%1" inside it is not taken for a placeholder.
    QString text = QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
    if (missing)
        text += QStringLiteral(" (missing)");
    return text;
}

} // namespace recent
