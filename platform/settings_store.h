#pragma once
// Per-user settings in place of the registry: a key text such as
// "HKEY_CURRENT_USER\Software\Quorbel" names an INI file in the user's
// config folder (XDG_CONFIG_HOME honoured), its subkeys are INI groups.

#include <QString>

namespace platform {

// <config>/Quorbel.ini for "HKEY_CURRENT_USER\Software\Quorbel".
QString SettingsFilePath(const QString &key);
// Whether the key exists; never creates it.
bool SettingsKeyExists(const QString &key);
// Creates the key (an empty file) when missing; throws EComPort on failure.
void CreateSettingsKey(const QString &key);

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
