#pragma once
// Per-user settings in place of the registry: a key text such as
// "HKEY_CURRENT_USER\Software\Quorbel" names an INI file in the user's
// config folder (XDG_CONFIG_HOME honoured), its subkeys are INI groups.

#include "platform/settings_ini.h"

#include <QString>

#include <optional>
#include <vector>

namespace platform {

// <config>/Quorbel.ini for "HKEY_CURRENT_USER\Software\Quorbel".
QString SettingsFilePath(const QString &key);
// Whether the key exists; never creates it.
bool SettingsKeyExists(const QString &key);
// Creates the key (an empty file) when missing; throws EComPort on failure.
void CreateSettingsKey(const QString &key);

// The file is read and written by the console's own INI code (settings_ini.h),
// never by QSettings: every value is a text, and a spelling that QSettings
// would make an object of is a text that matches nothing. A store rewrites
// only the lines of the values it changes.

// One value, "Group/Name", as the file holds it; none when there is none or
// the file cannot be read (only a regular file is read). Never creates it.
std::optional<IniValue> LoadSettingsValue(const QString &key, const QString &name);

// A value to store: its text, or none to take it out of the file.
struct SettingsChange {
    QString Name; // "Group/Name"
    std::optional<QString> Text;
};
// Stores them all in one write, leaving every other line of the file as it
// is; throws EComPort on failure, the file then unchanged.
void StoreSettingsValues(const QString &key, const std::vector<SettingsChange> &changes);

// The name stored as value CodePage of subkey Texts: the code page of
// single-byte texts. Null when there is none; never creates the key.
QString LoadTextCodePageName(const QString &key);

// A yes/no value such as "View/ShowTimeColumns" (subkey/value) of the key;
// fallback when there is none or it is not a yes/no value. Read only from a
// regular file; never creates the key.
bool LoadSettingsFlag(const QString &key, const QString &name, bool fallback);
// Stores it beside the serial settings; throws EComPort on failure.
void StoreSettingsFlag(const QString &key, const QString &name, bool value);

} // namespace platform
