// Where the last-file memory is read and written: beside a program in a
// folder of the user's, in the user's config folder for a program in a
// system folder, whoever runs it, and never beside the latter.
#include "platform/last_file_folder.h"
#include "quorbel/definitions/loader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

using namespace platform;

namespace {

const QString kIni = QString::fromLatin1(definitions::IniFileName);

std::string Bytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Sets an environment variable (or removes it) for one scope.
class EnvGuard {
public:
    EnvGuard(const char *name, const std::optional<QByteArray> &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// Every file below folder with its bytes, links followed: what a run may
// not change.
std::map<QString, QByteArray> Tree(const QString &folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[path] = it.fileInfo().isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>");
    }
    return files;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

enum class Place { Beside, Config };

struct FolderCase {
    const char *name;         // the test's name
    const char *programDir;   // below the test's folder; "root" stands for "/"
    const char *linkTo;       // programDir is a link to this folder, or null
    const char *systemRoot;   // what the system folders are looked for below
    bool belowAFile;          // programDir cannot exist: not writable, even by root
    bool staleBeside;         // a memory left beside the program earlier
    Place write;
    Place read;               // where start-up looks before the first write
};

const FolderCase kFolderCases[] = {
    // A system folder: the config folder, whatever can be written, and a
    // memory left beside the program is another user's and never read.
    {"UsrBin", "root/usr/bin", nullptr, "root", false, true, Place::Config, Place::Config},
    {"UsrLocalBin", "root/usr/local/bin", nullptr, "root", false, false, Place::Config, Place::Config},
    {"OptPackage", "root/opt/quorbel/bin", nullptr, "root", false, true, Place::Config, Place::Config},
    {"Bin", "root/bin", nullptr, "root", false, false, Place::Config, Place::Config},
    {"Sbin", "root/sbin", nullptr, "root", false, false, Place::Config, Place::Config},
    {"BelowLib", "root/lib/quorbel", nullptr, "root", false, false, Place::Config, Place::Config},
    {"UsrItself", "root/usr", nullptr, "root", false, false, Place::Config, Place::Config},
    {"UserLinkToSystemFolder", "home/me/bin", "root/usr/bin", "root", false, true, Place::Config,
     Place::Config},
    {"SystemFoldersNamedThroughALink", "root/usr/bin", nullptr, "root-link", false, true, Place::Config,
     Place::Config},
    // A folder of the user's: the designed place beside the program.
    {"UserFolder", "home/me/bin", nullptr, "root", false, false, Place::Beside, Place::Beside},
    {"UserFolderWithAMemory", "home/me/bin", nullptr, "root", false, true, Place::Beside, Place::Beside},
    {"NameOnlyBeginsLikeUsr", "root/usrlocal/bin", nullptr, "root", false, false, Place::Beside, Place::Beside},
    {"NameOnlyBeginsLikeOpt", "root/optional", nullptr, "root", false, false, Place::Beside, Place::Beside},
    {"NamedThroughUsrButOutsideIt", "root/usr/../home/me/bin", nullptr, "root", false, false, Place::Beside,
     Place::Beside},
    // A user's folder that cannot be written: the config folder, read
    // beside the program while that holds none.
    {"UserFolderNotWritable", "home/me/file/bin", nullptr, "root", true, false, Place::Config, Place::Beside},
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class LastFileFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(LastFileFolderTest, MemoryGoesWhereItBelongs)
{
    const FolderCase &c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    const QString config = base + QStringLiteral("/config");
    const EnvGuard xdg("XDG_CONFIG_HOME", QFile::encodeName(config));

    const QString root = base + QStringLiteral("/root");
    for (const char *f : {"usr/bin", "usr/local/bin", "opt/quorbel/bin", "bin", "sbin", "lib/quorbel"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(f)));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/home/me")));
    ASSERT_TRUE(QFile::link(root, base + QStringLiteral("/root-link")));

    const QString programDir = base + QLatin1Char('/') + QLatin1String(c.programDir);
    if (c.belowAFile) {
        ASSERT_TRUE(WriteFile(base + QStringLiteral("/home/me/file"), "x"));
    } else if (c.linkTo) {
        ASSERT_TRUE(QFile::link(base + QLatin1Char('/') + QLatin1String(c.linkTo), programDir));
    } else {
        ASSERT_TRUE(QDir().mkpath(programDir));
    }
    const QString beside = programDir + QLatin1Char('/') + kIni;
    if (c.staleBeside) {
        ASSERT_TRUE(WriteFile(beside, "/earlier/left-beside.frm\n"));
    }
    const auto rootBefore = Tree(root);
    const auto programBefore = Tree(programDir);

    const QStringList systemFolders = SystemFolders(base + QLatin1Char('/') + QLatin1String(c.systemRoot));
    const QString userFolder = config + QStringLiteral("/quorbel");
    const QString expectedWrite = c.write == Place::Beside ? programDir : userFolder;
    const QString expectedRead = c.read == Place::Beside ? programDir : userFolder;

    // Start-up, then a load that rewrites the memory, as the console does.
    EXPECT_EQ(LastFileReadFolder(programDir, kIni, systemFolders), expectedRead);
    const QString folder = LastFileFolder(programDir, kIni, systemFolders);
    ASSERT_EQ(folder, expectedWrite);
    if (folder != programDir)
        PrepareLastFileFolder(folder);
    ASSERT_TRUE(definitions::WriteLastFile(Bytes(folder), "/work/now.frm"));

    // The next start reads it back.
    EXPECT_EQ(LastFileReadFolder(programDir, kIni, systemFolders), expectedWrite);
    EXPECT_EQ(definitions::ReadLastFile(Bytes(LastFileReadFolder(programDir, kIni, systemFolders))),
              std::optional<std::string>("/work/now.frm"));

    if (c.write == Place::Config) {
        EXPECT_EQ(Tree(programDir), programBefore) << "a file was written under the program's folder";
        EXPECT_EQ(Tree(root), rootBefore) << "a file was written under a system folder";
    } else {
        EXPECT_FALSE(QFile::exists(userFolder + QLatin1Char('/') + kIni));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, LastFileFolderTest, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

// The real system folders, by name only: nothing is written.
TEST(SystemFolders, NamesThePackageManagersPrefixes)
{
    const struct {
        const char *folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},          {"/usr/local/bin", true}, {"/usr/games", true},
        {"/bin", true},              {"/sbin", true},          {"/opt/quorbel/bin", true},
        {"/usr/lib/quorbel", true},  {"/usr", true},           {"/home/me/bin", false},
        {"/tmp/quorbel-run", false}, {"/usr2/bin", false},     {"/srv/tools", false},
        {"/", false},
    };
    const QStringList folders = SystemFolders();
    for (const auto &c : cases)
        EXPECT_EQ(IsSystemFolder(QString::fromLatin1(c.folder), folders), c.system) << c.folder;
}

// The config folder comes from XDG_CONFIG_HOME when it is a full path; a
// relative one is ignored rather than taken from the working directory.
TEST(LastFileFolderConfig, ComesFromAnAbsoluteConfigHomeOnly)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString home = tmp.path() + QStringLiteral("/home");
    const QString system = tmp.path() + QStringLiteral("/root/usr/bin");
    ASSERT_TRUE(QDir().mkpath(system));
    const EnvGuard homeGuard("HOME", QFile::encodeName(home));
    const struct {
        const char *name;
        std::optional<QByteArray> xdg;
        QString expected;
    } cases[] = {
        {"absolute", QFile::encodeName(tmp.path() + QStringLiteral("/xdg")), tmp.path() + QStringLiteral("/xdg/quorbel")},
        {"unset", std::nullopt, home + QStringLiteral("/.config/quorbel")},
        {"relative", QByteArray("usr/bin"), home + QStringLiteral("/.config/quorbel")},
        {"parent of the working folder", QByteArray(".."), home + QStringLiteral("/.config/quorbel")},
    };
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(system));
    for (const auto &c : cases) {
        const EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(LastFileFolder(system, kIni, SystemFolders(tmp.path() + QStringLiteral("/root"))), c.expected)
            << c.name;
    }
    QDir::setCurrent(saved);
}

} // namespace
