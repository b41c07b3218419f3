// The [View] and [Texts] readers of the settings file on arbitrary bytes,
// on files made of a group that the input fills with junk plus the two
// values written from the input, and on a settings path that is a link, a
// FIFO, a folder, a link loop or nothing. ShowTimeColumns is true, false or
// the fallback; CodePage gives one of the known code pages or the default;
// only a regular file is read, nothing is ever created by reading, and
// storing ShowTimeColumns reads back as stored and leaves CodePage as it
// was. Where the input wrote the values itself, a plain model of the
// documented rules gives the exact outcome.
#include "platform/comport.h"
#include "platform/settings_store.h"
#include "quorbel/codepage/codepage.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace platform;
using namespace serial;

namespace {

const QString kFlag = QStringLiteral("View/ShowTimeColumns");

struct Read {
    bool flagWhenFalse, flagWhenTrue; // read with either fallback
    QString name;
    codepage::CodePage page;
};

// What the console takes from the file: the flag, and the code page as its
// start-up applies the name.
Read ReadBoth(const QString &key)
{
    Read r{LoadSettingsFlag(key, kFlag, false), LoadSettingsFlag(key, kFlag, true), LoadTextCodePageName(key),
           codepage::DefaultCodePage};
    if (!r.name.isNull())
        r.page = codepage::CodePageNamed(r.name.toStdString()).value_or(codepage::DefaultCodePage);
    return r;
}

bool Same(const Read &a, const Read &b)
{
    return a.flagWhenFalse == b.flagWhenFalse && a.flagWhenTrue == b.flagWhenTrue && a.name == b.name &&
           a.name.isNull() == b.name.isNull() && a.page == b.page;
}

void CheckNothingRead(const Read &r)
{
    Check(!r.flagWhenFalse && r.flagWhenTrue);
    Check(r.name.isNull() && r.page == codepage::DefaultCodePage);
}

// A few names in turn, each file written afresh.
QString NewKey(const char *kind)
{
    static unsigned n = 0;
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\%1%2").arg(QLatin1String(kind)).arg(++n % 4);
}

void Write(const QString &path, const std::string &bytes)
{
    QFile f(path);
    Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
}

std::string Contents(const QString &path)
{
    QFile f(path);
    Check(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

std::string Std(const QString &s)
{
    return QFile::encodeName(s).toStdString();
}

// Storing the flag reads back and keeps the code page; a file whose lines
// cannot all be placed (a group line without "]", a quote never closed) is
// refused with the settings error and left as it was.
void CheckStore(const QString &key, const Read &before, std::string_view bytes)
{
    const bool value = !before.flagWhenFalse;
    try {
        StoreSettingsFlag(key, kFlag, value);
    } catch (const EComPort &) {
        Check(Contents(SettingsFilePath(key)) == bytes);
        return;
    }
    const Read after = ReadBoth(key);
    Check(after.flagWhenFalse == value && after.flagWhenTrue == value);
    Check(after.name == before.name && after.name.isNull() == before.name.isNull() && after.page == before.page);
}

// Letters, digits, blanks and a few marks: what is read as written.
std::string Plain(std::string_view bytes)
{
    std::string s;
    for (const char c : bytes)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
            c == '_' || c == '.')
            s.push_back(c);
    return s;
}

std::string Trimmed(const std::string &s)
{
    const std::size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::optional<codepage::CodePage> ModelPage(const std::string &name)
{
    using codepage::CodePage;
    static const std::pair<const char *, CodePage> names[] = {
        {"windows-1250", CodePage::Windows1250}, {"cp1250", CodePage::Windows1250},
        {"windows-1252", CodePage::Windows1252}, {"cp1252", CodePage::Windows1252},
        {"iso-8859-1", CodePage::Iso8859_1},     {"latin1", CodePage::Iso8859_1},
        {"iso-8859-2", CodePage::Iso8859_2},     {"latin2", CodePage::Iso8859_2}};
    for (const auto &[n, page] : names)
        if (Lower(name) == n)
            return page;
    return std::nullopt;
}

struct Input {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    std::string_view Take(std::size_t n)
    {
        n = std::min(n, size - at);
        const std::string_view s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
    std::string_view Rest() { return Take(size - at); }
};

void RawFile(std::string_view bytes)
{
    const QString key = NewKey("Raw");
    const QString path = SettingsFilePath(key);
    Write(path, std::string(bytes));
    const Read r = ReadBoth(key);
    Check(Contents(path) == bytes); // reading never writes
    CheckStore(key, r, bytes);
    QFile::remove(path);
}

// [Junk] with anything but a group or a quote or escape that would reach
// past it, then the two values in their groups, the names maybe misspelt.
void WrittenValues(Input &in)
{
    const std::uint8_t how = in.Next();
    const std::string flagText = Plain(in.Take(in.Next() % 24));
    const std::string pageText = Plain(in.Take(in.Next() % 24));
    std::string junk;
    for (const char c : in.Rest())
        if (c != '[' && c != '"' && c != '\\')
            junk.push_back(c);
    const bool viewGroup = !(how & 1), flagKey = !(how & 2), textsGroup = !(how & 4), pageKey = !(how & 8);
    const std::string view = std::string(viewGroup ? "[View]" : "[view]") + "\n" +
                             (flagKey ? "ShowTimeColumns=" : "showTimeColumns=") + flagText + "\n";
    const std::string texts = std::string(textsGroup ? "[Texts]" : "[Text]") + "\n" +
                              (pageKey ? "CodePage=" : "Codepage=") + pageText + "\n";
    const std::string file = "[Junk]\n" + junk + "\n" + (how & 16 ? texts + view : view + texts);

    const QString key = NewKey("Written");
    const QString path = SettingsFilePath(key);
    Write(path, file);
    const Read r = ReadBoth(key);

    // A binary spelling anywhere in the junk ("@Variant(" ...) is a text
    // like any other: the values below read as written.
    const std::string flag = Lower(Trimmed(flagText));
    if (viewGroup && flagKey && (flag == "true" || flag == "1")) {
        Check(r.flagWhenFalse && r.flagWhenTrue);
    } else if (viewGroup && flagKey && (flag == "false" || flag == "0")) {
        Check(!r.flagWhenFalse && !r.flagWhenTrue);
    } else {
        Check(!r.flagWhenFalse && r.flagWhenTrue);
    }
    if (textsGroup && pageKey) {
        Check(!r.name.isNull() && r.name.toStdString() == Trimmed(pageText));
        Check(r.page == ModelPage(Trimmed(pageText)).value_or(codepage::DefaultCodePage));
    } else {
        Check(r.name.isNull() && r.page == codepage::DefaultCodePage);
    }
    CheckStore(key, r, file);
    QFile::remove(path);
}

// The same bytes read through a link read as they do from the file itself.
void LinkedFile(std::string_view bytes)
{
    const QString direct = NewKey("Direct");
    const QString linked = NewKey("Linked");
    const QString target = SettingsFilePath(direct);
    const QString link = SettingsFilePath(linked);
    Write(target, std::string(bytes));
    Check(::symlink(Std(target).c_str(), Std(link).c_str()) == 0);
    const Read viaFile = ReadBoth(direct);
    const Read viaLink = ReadBoth(linked);
    Check(Same(viaFile, viaLink));
    Check(QFileInfo(link).isSymLink());
    QFile::remove(link);
    QFile::remove(target);
}

// Whatever is not a regular file is not read, and reading makes nothing.
void NoFile(std::uint8_t what)
{
    const QString key = NewKey("Odd");
    const std::string path = Std(SettingsFilePath(key));
    switch (what % 5) {
    case 0:
        Check(::mkfifo(path.c_str(), 0600) == 0);
        break;
    case 1:
        Check(::mkdir(path.c_str(), 0700) == 0);
        break;
    case 2: // a loop of links
        Check(::symlink((path + ".b").c_str(), path.c_str()) == 0 && ::symlink(path.c_str(), (path + ".b").c_str()) == 0);
        break;
    case 3: // a link to nothing
        Check(::symlink((path + ".gone").c_str(), path.c_str()) == 0);
        break;
    case 4:
        break;
    }
    CheckNothingRead(ReadBoth(key));
    struct stat st;
    Check((what % 5 == 4) == (::lstat(path.c_str(), &st) != 0));
    Check(::lstat((path + ".gone").c_str(), &st) != 0);
    std::filesystem::remove_all(path);
    std::filesystem::remove(path + ".b");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A config folder of its own, never the user's; in memory where there is
    // one, since every store syncs the file to its disk.
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    static std::string dir = (base / "quorbel-view-settings-fuzz-XXXXXX").string();
    Check(::mkdtemp(dir.data()) != nullptr);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    switch (in.Next() % 4) {
    case 0:
        RawFile(in.Rest());
        break;
    case 1:
        WrittenValues(in);
        break;
    case 2:
        LinkedFile(in.Rest());
        break;
    case 3:
        NoFile(in.Next());
        break;
    }
    return 0;
}
