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

} // namespace platform
