// The settings file's INI reader and writer on arbitrary bytes. Reading
// never fails or recurses, whatever a value claims to be. Setting a value
// (one the file has, or one of the console's own) reads back as exactly
// that text; taking one out leaves none; and either way every other key
// reads as before. The first bytes choose the edit and its text.
#include "platform/settings_ini.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace platform;

namespace {

bool Same(const std::optional<IniValue> &a, const std::optional<IniValue> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->Parts == b->Parts && a->IsList == b->IsList && a->Typed == b->Typed);
}

// Every key of either reads the same in both, but the one edited.
void CheckOthers(const SettingsIni &before, const SettingsIni &after, const QString &edited)
{
    for (const QString &key : before.Keys() + after.Keys())
        if (key != edited)
            Check(Same(before.Value(key), after.Value(key)));
}

const char *const kNames[] = {"ComPort/Port", "View/ShowTimeColumns", "Texts/CodePage", "ComPort/RS485",
                              "General/x", "general/y", "a b/c/d", "root"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t how = data[0];
    const std::size_t textLength = std::min<std::size_t>(data[1] % 32, size - 2);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(textLength));
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2 + textLength), qsizetype(size - 2 - textLength));

    const SettingsIni ini(bytes);
    const QStringList keys = ini.Keys();
    for (const QString &key : keys) {
        const std::optional<IniValue> v = ini.Value(key);
        if (v)
            Check(!v->Parts.isEmpty() && (v->IsList || v->Parts.size() == 1));
        // Every key it names is on a line of the file.
        Check(ini.Line(key) >= 1 && ini.Line(key) <= bytes.count('\n') + 1);
    }
    Check(ini.StrayLine() >= 0 && ini.StrayLine() <= bytes.count('\n') + 1);
    Check(ini.Bytes() == bytes);

    // An edit on a key of the file's own or one of the console's.
    const QString key = (how & 1) && !keys.isEmpty() ? keys.at((how >> 2) % keys.size())
                                                     : QString::fromLatin1(kNames[(how >> 2) % std::size(kNames)]);
    SettingsIni edited = ini;
    if (how & 2) {
        edited.Remove(key);
        const SettingsIni again(edited.Bytes());
        Check(!again.Value(key));
        CheckOthers(ini, again, key);
        return 0;
    }
    // After an open quote at the end nothing can be added (the store
    // refuses such a file); a group line without "]" is written past.
    if (ini.OpenQuoteLine() != 0 && !ini.Value(key))
        return 0;
    edited.SetText(key, text);
    const SettingsIni again(edited.Bytes());
    const std::optional<IniValue> v = again.Value(key);
    Check(v && !v->IsList && !v->Typed && v->Text() == text);
    CheckOthers(ini, again, key);
    // Written once more, the same text changes nothing.
    SettingsIni twice = again;
    twice.SetText(key, text);
    Check(twice.Bytes() == again.Bytes());
    return 0;
}
