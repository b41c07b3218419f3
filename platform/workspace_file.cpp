/*
 * Turns a workspace file into a Workspace and back. Reading goes from ReadBytes, which bounds what
 * is taken in, through SettingsIni, which splits the text into keys, to Parse, which fetches the
 * values through one Reader. The Reader keeps the first fault and answers later lookups with none,
 * so Parse runs straight through and settles the result at the end. Writing goes from
 * WorkspaceText to a ReplaceFile that is committed last. Both directions share the key names and
 * the rule that paths are relative to the workspace's folder.
 */
#include "platform/workspace_file.h"

#include "platform/record_files.h"
#include "platform/settings_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace serial;

namespace {

// Both end in the slash that parts group from name, so a prefix test with kWorkspace does not
// match a longer group name such as "Workspace2".
const QString kWorkspace = QStringLiteral("Workspace/");
const QString kComPort = QStringLiteral("ComPort/");

// A key outside this list refuses the file, so a new setting has to be added here as well as in
// Parse and WorkspaceText. The comparison minds upper and lower case.
const char *const kKnownKeys[] = {
    "Workspace/DefinitionFile", "Workspace/RepeatPeriod", "Workspace/DeleteAutomatically", "Workspace/ASCII",
    "Workspace/AutoRepeat",     "Workspace/ShowTimeColumns", "Workspace/LogFile",          "Workspace/Geometry",
    "Workspace/ShowValuesColumn",
    "ComPort/Port",             "ComPort/BaudRate",          "ComPort/DataBits",           "ComPort/StopBits",
    "ComPort/Parity",           "ComPort/FlowControl"};

// A text of the file as a message quotes it: on one line, control
// characters as \xNN, and no longer than a line of a box.
QString Visible(const QString &text, qsizetype kMost = 80)
{
    QString out;
    // The cut counts characters before escaping: 80 tabs come out as 80 times \x09, which is 320
    // characters, and get no dots.
    for (const QChar c : text.left(kMost)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > kMost)
        out += QStringLiteral("...");
    return out;
}

// How a key is named to the user: "[Group] Name".
QString Shown(const QString &key)
{
    // The first slash divides: "ComPort/BaudRate" becomes "[ComPort] BaudRate", and a further
    // slash stays in the name.
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return Visible(key);
    return QStringLiteral("[%1] %2").arg(Visible(key.left(slash)), Visible(key.mid(slash + 1)));
}

// Plain digits (an optional minus for signed values) within [lo, hi].
std::optional<long long> Number(const QString &text, long long lo, long long hi)
{
    QString digits = text;
    bool negative = false;
    // A minus is taken only where the range reaches below zero. Elsewhere it meets the digit test
    // and refuses the text, as a plus sign does everywhere.
    if (lo < 0 && digits.startsWith(u'-')) {
        negative = true;
        digits.remove(0, 1);
    }
    // Twelve digits give at most 999999999999, so v cannot overflow and the range check can wait
    // until the end. Leading zeros count towards the twelve.
    if (digits.isEmpty() || digits.size() > 12)
        return std::nullopt;
    long long v = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Compares with the text each value is written as, so what WorkspaceText writes for a listed value
// reads back, in whatever letter case.
template <typename E, std::size_t N>
std::optional<E> Lookup(const QString &text, const E (&all)[N], QString (*textOf)(E))
{
    for (E e : all)
        if (text.compare(textOf(e), Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

QString JoinedTexts(const QStringList &texts)
{
    QString all;
    for (const QString &t : texts) {
        if (!all.isEmpty())
            all += QStringLiteral(", ");
        all += QLatin1Char('"') + t + QLatin1Char('"');
    }
    return all;
}

// Reads one file's keys, the first fault ending it.
class Reader {
public:
    Reader(const SettingsIni &ini, const QString &path) : ini_(ini), path_(path) {}

    // Fail puts at least a colon and a space into the message, so an empty error_ reliably means
    // that no fault was recorded.
    bool Failed() const { return !error_.isEmpty(); }
    const QString &Error() const { return error_; }

    // Only the first call counts, so the order of the checks in Parse decides which fault the user
    // is told of. A line of 0 or less gives the form without a line number.
    void Fail(int line, const QString &what)
    {
        if (Failed())
            return;
        error_ = line > 0 ? QStringLiteral("%1:%2: %3").arg(path_).arg(line).arg(what)
                          : QStringLiteral("%1: %2").arg(path_, what);
    }
    int LineOf(const QString &key) const { return ini_.Line(key); }

    // The value of key as one text; none when it is not there.
    std::optional<QString> Text(const QString &key, bool listAllowed)
    {
        // None has three causes: an earlier fault, a missing key, or a value refused just now.
        // Only Failed() tells a fault from a missing key.
        if (Failed())
            return std::nullopt;
        const std::optional<IniValue> v = ini_.Value(key);
        if (!v)
            return std::nullopt;
        // Paths and the port's name allow a list, since a comma may be part of them; for the other
        // settings a list is a fault.
        if (v->Typed || (v->IsList && !listAllowed)) {
            Fail(LineOf(key), QStringLiteral("%1 is not a plain value").arg(Shown(key)));
            return std::nullopt;
        }
        // An unquoted comma (a hand-written path) splits the value; it is
        // still the text the user wrote.
        QString text = v->Text();
        return text.isNull() ? QLatin1String("") : text;
    }

    std::optional<bool> Flag(const QString &key)
    {
        const std::optional<QString> text = Text(key, false);
        if (!text)
            return std::nullopt;
        // Only the words ignore letter case. Anything but the two words, 1 and 0 is a fault, an
        // empty value included, and is not taken as false.
        const QString t = text->trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
            return false;
        Fail(LineOf(key), QStringLiteral("%1 must be true or false, not \"%2\"").arg(Shown(key), Visible(*text)));
        return std::nullopt;
    }

    // A path; relative to the workspace's folder. Empty stays empty.
    std::optional<QString> Path(const QString &key)
    {
        const std::optional<QString> text = Text(key, true);
        // An empty path must not reach the join below, where it would turn into the workspace's
        // own folder.
        if (!text || text->isEmpty())
            return text;
        // The C calls that later take the name stop at a NUL, so they would look at a different
        // file from the one named.
        if (text->contains(QChar(0))) {
            Fail(LineOf(key), QStringLiteral("%1 holds a NUL character").arg(Shown(key)));
            return std::nullopt;
        }
        // Joined by hand: QDir takes a name beginning with ':' for one of
        // Qt's resources, never a file beside the workspace.
        if (text->startsWith(QLatin1Char('/')))
            return QDir::cleanPath(*text);
        // For a workspace at /home/me/w/a.ini, "../logs/b.csv" becomes /home/me/logs/b.csv.
        // cleanPath folds the dots by text alone and does not look at symbolic links.
        return QDir::cleanPath(QFileInfo(path_).absolutePath() + QLatin1Char('/') + *text);
    }

    template <typename E, std::size_t N>
    std::optional<E> Choice(const QString &key, const E (&all)[N], QString (*textOf)(E))
    {
        const std::optional<QString> text = Text(key, false);
        if (!text)
            return std::nullopt;
        if (const auto e = Lookup(text->trimmed(), all, textOf))
            return e;
        // The names in the message come from the same list that the lookup used, so the two cannot
        // disagree.
        QStringList names;
        for (E e : all)
            names << textOf(e);
        Fail(LineOf(key), QStringLiteral("%1 must be one of %2, not \"%3\"").arg(Shown(key), JoinedTexts(names), Visible(*text)));
        return std::nullopt;
    }

private:
    // Held by reference: the SettingsIni must outlive the Reader, as it does in Parse, where it is
    // declared first.
    const SettingsIni &ini_;
    QString path_;
    QString error_;
};

// These three give Choice a plain function of the exact pointer type it takes, from the value to a
// QString.
QString ParityName(TParityBits p) { return ParityText(p); }
QString DataName(TDataBits d) { return DataBitsText(d); }
QString StopName(TStopBits s) { return StopBitsText(s); }

// Only a regular file is read, opened without waiting so that nothing put
// at the path meanwhile can hold the window.
QString ReadBytes(const QString &path, QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    // Devices and FIFOs are turned away before open, because opening a device can have effects of
    // its own. A failing stat is passed over here, so that open reports the reason.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file")
                                   : QStringLiteral("it is not a regular file");
    // O_NONBLOCK lets the opening of a FIFO return without waiting for a writer, O_NOCTTY keeps a
    // terminal from becoming the process's controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QString why;
    // Asked again of the open descriptor: the path may name something else since the first stat,
    // while this answer holds for the very file that is read.
    if (::fstat(fd, &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is not a regular file");
    } else if (st.st_size > MaxWorkspaceBytes) {
        why = QStringLiteral("it is larger than a workspace can be (%1 bytes)").arg(MaxWorkspaceBytes);
    } else {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, qsizetype(n));
                // The file may grow after fstat, so the limit is checked again on what has
                // arrived. Exactly 1048576 bytes still pass, and the buffer runs past that by no
                // more than one chunk.
                if (bytes.size() > MaxWorkspaceBytes) {
                    why = QStringLiteral("it is larger than a workspace can be (%1 bytes)").arg(MaxWorkspaceBytes);
                    break;
                }
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                // Reached only for real errors. A read broken off by a signal gives EINTR, takes
                // no branch, and the loop tries again.
                why = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
        }
    }
    ::close(fd);
    // Empty means success. After a fault bytes may hold part of the file, so the caller has to
    // look at the reason first, as ReadWorkspaceFile does.
    return why;
}

// Why a file named by the workspace cannot be used: the definition file
// must be a readable regular file, the log anything but a FIFO, a device
// or a folder (a missing log is created when it starts).
QString DefinitionFileProblem(const QString &file)
{
    const QFileInfo info(file);
    // exists() follows symbolic links, so a link whose target is gone is also reported as no such
    // file.
    if (!info.exists())
        return QStringLiteral("no such file");
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file")
                                   : QStringLiteral("it is not a regular file");
    if (!info.isReadable())
        return QStringLiteral("it cannot be read");
    return {};
}

QString LogFileProblem(const QString &file)
{
    struct stat st;
    // Each failure of stat passes, a missing folder on the way included: the log is judged only by
    // what already stands at its path.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    return {};
}

// The checks run from the general to the particular: the structure of the text, unknown keys, the
// group mark, the values, and last the named files. As the first fault wins, a broken line is
// reported before the faults that may follow from it. periodAcceptable may be empty; the number
// range then decides alone.
WorkspaceReading Parse(const QByteArray &bytes, const QString &path, const PeriodRule &periodAcceptable,
                       bool checkFiles)
{
    const SettingsIni ini(bytes);
    Reader r(ini, path);
    if (ini.UnclosedGroupLine() != 0)
        r.Fail(ini.UnclosedGroupLine(), QStringLiteral("a group without \"]\""));
    if (ini.OpenQuoteLine() != 0)
        r.Fail(ini.OpenQuoteLine(), QStringLiteral("a quote that is never closed"));
    if (ini.StrayLine() != 0)
        r.Fail(ini.StrayLine(), QStringLiteral("neither a [group] nor a Name=value line"));
    const QStringList keys = ini.Keys();
    bool marked = false;
    for (const QString &key : keys) {
        if (key.startsWith(kWorkspace))
            marked = true;
        bool known = false;
        for (const char *k : kKnownKeys)
            known = known || key == QLatin1String(k);
        if (!known)
            r.Fail(ini.Line(key), QStringLiteral("%1 is not a setting of a workspace").arg(Shown(key)));
    }
    // A group without keys adds nothing to the list walked above, so the raw text is searched for
    // its heading, in exactly this spelling.
    if (!marked && !r.Failed()) {
        // An empty [Workspace] group still marks the file.
        if (!bytes.contains("[Workspace]"))
            r.Fail(1, QStringLiteral("not a workspace file: it has no [Workspace] group"));
    }

    Workspace w;
    w.DefinitionFile = r.Path(kWorkspace + QStringLiteral("DefinitionFile"));
    // An empty definition file counts as left out. WorkspaceText writes this key even when the
    // setting is none, and without the reset a file written and read back would turn none into an
    // empty path.
    if (w.DefinitionFile && w.DefinitionFile->isEmpty())
        w.DefinitionFile.reset();
    if (const auto text = r.Text(kWorkspace + QStringLiteral("RepeatPeriod"), false)) {
        // The upper bound is the largest int, 2147483647, so the casts below lose nothing. The
        // rule is asked only about a number that passed this range.
        const auto ms = Number(text->trimmed(), 1, 0x7fffffff);
        if (!ms || (periodAcceptable && !periodAcceptable(int(*ms))))
            r.Fail(r.LineOf(kWorkspace + QStringLiteral("RepeatPeriod")),
                   QStringLiteral("[Workspace] RepeatPeriod \"%1\" is not a repeat period the console takes").arg(Visible(*text)));
        else
            w.RepeatPeriod = int(*ms);
    }
    w.DeleteAutomatically = r.Flag(kWorkspace + QStringLiteral("DeleteAutomatically"));
    w.Ascii = r.Flag(kWorkspace + QStringLiteral("ASCII"));
    w.AutoRepeat = r.Flag(kWorkspace + QStringLiteral("AutoRepeat"));
    w.ShowTimeColumns = r.Flag(kWorkspace + QStringLiteral("ShowTimeColumns"));
    w.ShowValuesColumn = r.Flag(kWorkspace + QStringLiteral("ShowValuesColumn"));
    // An empty text is kept here, unlike for the definition file: it asks for no capture log,
    // whereas a missing key leaves the log alone.
    w.LogFile = r.Path(kWorkspace + QStringLiteral("LogFile"));
    if (const auto text = r.Text(kWorkspace + QStringLiteral("Geometry"), false)) {
        // simplified() turns tabs and runs of blanks into single spaces, so numbers lined up with
        // extra blanks still give four parts.
        const QStringList parts = text->simplified().split(u' ', Qt::SkipEmptyParts);
        std::optional<long long> v[4];
        if (parts.size() == 4) {
            // The corner may be negative, as on a screen to the left of the main one, while width
            // and height start at 1, which rules out an empty rectangle. With a wrong count of
            // parts v stays unset, and the test below refuses the text.
            v[0] = Number(parts[0], -100000, 100000);
            v[1] = Number(parts[1], -100000, 100000);
            v[2] = Number(parts[2], 1, 100000);
            v[3] = Number(parts[3], 1, 100000);
        }
        if (parts.size() != 4 || !v[0] || !v[1] || !v[2] || !v[3])
            r.Fail(r.LineOf(kWorkspace + QStringLiteral("Geometry")),
                   QStringLiteral("[Workspace] Geometry must be four whole numbers, x y width height, not \"%1\"")
                       .arg(Visible(*text)));
        else
            w.Geometry = QRect(int(*v[0]), int(*v[1]), int(*v[2]), int(*v[3]));
    }

    w.Port = r.Text(kComPort + QStringLiteral("Port"), true);
    // Only this test trims: the port keeps its text as written. A missing Port is accepted, a
    // blank one is a fault.
    if (w.Port && w.Port->trimmed().isEmpty())
        r.Fail(r.LineOf(kComPort + QStringLiteral("Port")), QStringLiteral("[ComPort] Port is empty"));
    if (const auto text = r.Text(kComPort + QStringLiteral("BaudRate"), false)) {
        // Any whole rate in the range passes, not just the usual ones; whether the port can run at
        // it is not asked here.
        const auto rate = Number(text->trimmed(), 50, 4000000);
        if (!rate)
            r.Fail(r.LineOf(kComPort + QStringLiteral("BaudRate")),
                   QStringLiteral("[ComPort] BaudRate must be a rate from 50 to 4000000 bit/s, not \"%1\"").arg(Visible(*text)));
        else
            w.BaudRate = int(*rate);
    }
    // These lists are what may be chosen, in the order the message names them. A value left out of
    // its list could be written by WorkspaceText but not read back.
    static constexpr TDataBits datas[] = {TDataBits::dbFive, TDataBits::dbSix, TDataBits::dbSeven, TDataBits::dbEight};
    static constexpr TStopBits stops[] = {TStopBits::sbOneStopBit, TStopBits::sbOne5StopBits,
                                          TStopBits::sbTwoStopBits};
    static constexpr TParityBits parities[] = {TParityBits::prNone, TParityBits::prOdd, TParityBits::prEven,
                                               TParityBits::prMark, TParityBits::prSpace};
    w.DataBits = r.Choice(kComPort + QStringLiteral("DataBits"), datas, DataName);
    w.StopBits = r.Choice(kComPort + QStringLiteral("StopBits"), stops, StopName);
    w.Parity = r.Choice(kComPort + QStringLiteral("Parity"), parities, ParityName);
    if (const auto text = r.Text(kComPort + QStringLiteral("FlowControl"), false)) {
        static const char *const flows[] = {"Hardware", "Software", "None", "Custom"};
        // The spelling from the table is stored, not the user's: "hardware" is kept as "Hardware",
        // so later comparisons need not mind letter case. Without a match FlowControl is still
        // none, which the next test takes as the fault.
        for (const char *f : flows)
            if (text->trimmed().compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
                w.FlowControl = QString::fromLatin1(f);
        if (!w.FlowControl)
            r.Fail(r.LineOf(kComPort + QStringLiteral("FlowControl")),
                   QStringLiteral("[ComPort] FlowControl must be one of \"Hardware\", \"Software\", \"None\", "
                                  "\"Custom\", not \"%1\"")
                       .arg(Visible(*text)));
    }

    // The named files are looked at only when the text holds no fault, so a wrong value is
    // reported before a missing file.
    if (checkFiles && !r.Failed()) {
        if (w.DefinitionFile)
            if (const QString why = DefinitionFileProblem(*w.DefinitionFile); !why.isEmpty())
                r.Fail(r.LineOf(kWorkspace + QStringLiteral("DefinitionFile")),
                       QStringLiteral("definition file %1: %2").arg(Visible(QDir::toNativeSeparators(*w.DefinitionFile), 1024), why));
        if (w.LogFile && !w.LogFile->isEmpty())
            if (const QString why = LogFileProblem(*w.LogFile); !why.isEmpty())
                r.Fail(r.LineOf(kWorkspace + QStringLiteral("LogFile")),
                       QStringLiteral("log file %1: %2").arg(Visible(QDir::toNativeSeparators(*w.LogFile), 1024), why));
    }
    // w may be partly filled by now. On a fault it is dropped whole, so the caller gets a
    // workspace or a message, not both.
    if (r.Failed())
        return {std::nullopt, r.Error()};
    return {w, {}};
}

// A path as the workspace at path keeps it: relative when below its folder.
QString Kept(const QString &file, const QString &path)
{
    // For a workspace at /home/me/w/a.ini, /home/me/w/dev/board.frm is kept as dev/board.frm.
    // /home/me/logs/b.csv would become ../logs/b.csv, which leads out of the folder, so the
    // absolute path is kept. A relative file is first made absolute from the current folder.
    const QString absolute = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString relative = QDir(QFileInfo(path).absolutePath()).relativeFilePath(absolute);
    // A name beginning with ':' is a file here, whatever QDir takes it for.
    if (relative.startsWith(QLatin1String("../")) || relative == QLatin1String("..") || relative.startsWith(QLatin1Char('/')))
        return absolute;
    // A name that merely begins with two dots, such as "..notes", lies in the folder and stays
    // relative.
    return relative;
}

QString FlagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

WorkspaceReading ParseWorkspace(const QByteArray &bytes, const QString &path, const PeriodRule &periodAcceptable)
{
    // The definition file and the log are not looked at here, so the text may name files that do
    // not exist.
    return Parse(bytes, path, periodAcceptable, false);
}

WorkspaceReading ReadWorkspaceFile(const QString &path, const PeriodRule &periodAcceptable)
{
    QByteArray bytes;
    if (const QString why = ReadBytes(path, bytes); !why.isEmpty())
        return {std::nullopt, QStringLiteral("%1: %2").arg(path, why)};
    return Parse(bytes, path, periodAcceptable, true);
}

QByteArray WorkspaceText(const Workspace &w, const QString &path)
{
    SettingsIni ini;
    // A setting that is none gets no line, so that reading the text back leaves it none again.
    const auto set = [&ini](const QString &key, const std::optional<QString> &text) {
        if (text)
            ini.SetText(key, *text);
    };
    const auto flag = [&set](const QString &key, std::optional<bool> on) {
        if (on)
            set(key, FlagText(*on));
    };
    // The group's line goes first even when nothing of it is kept.
    ini.SetText(kWorkspace + QStringLiteral("DefinitionFile"),
                w.DefinitionFile ? Kept(*w.DefinitionFile, path) : QString());
    if (w.RepeatPeriod)
        set(kWorkspace + QStringLiteral("RepeatPeriod"), QString::number(*w.RepeatPeriod));
    flag(kWorkspace + QStringLiteral("DeleteAutomatically"), w.DeleteAutomatically);
    flag(kWorkspace + QStringLiteral("ASCII"), w.Ascii);
    flag(kWorkspace + QStringLiteral("AutoRepeat"), w.AutoRepeat);
    flag(kWorkspace + QStringLiteral("ShowTimeColumns"), w.ShowTimeColumns);
    flag(kWorkspace + QStringLiteral("ShowValuesColumn"), w.ShowValuesColumn);
    // An empty log path is written as it is and not sent through Kept, so that it reads back as no
    // capture log.
    if (w.LogFile)
        set(kWorkspace + QStringLiteral("LogFile"), w.LogFile->isEmpty() ? QString() : Kept(*w.LogFile, path));
    // Blanks part the numbers, in the order Parse takes them. Commas would make the value a list,
    // which Parse refuses for this key.
    if (w.Geometry)
        set(kWorkspace + QStringLiteral("Geometry"), QStringLiteral("%1 %2 %3 %4")
                                                         .arg(w.Geometry->x())
                                                         .arg(w.Geometry->y())
                                                         .arg(w.Geometry->width())
                                                         .arg(w.Geometry->height()));
    set(kComPort + QStringLiteral("Port"), w.Port);
    if (w.BaudRate)
        set(kComPort + QStringLiteral("BaudRate"), QString::number(*w.BaudRate));
    if (w.DataBits)
        set(kComPort + QStringLiteral("DataBits"), DataBitsText(*w.DataBits));
    if (w.StopBits)
        set(kComPort + QStringLiteral("StopBits"), StopBitsText(*w.StopBits));
    if (w.Parity)
        set(kComPort + QStringLiteral("Parity"), ParityText(*w.Parity));
    set(kComPort + QStringLiteral("FlowControl"), w.FlowControl);
    return ini.Bytes();
}

QString WriteWorkspaceFile(const Workspace &workspace, const QString &path)
{
    // The text is made for the path it is written to, because its relative paths hold only from
    // that folder. Copied to another folder, the file would name other files.
    const QByteArray text = WorkspaceText(workspace, path);
    ReplaceFile file(path);
    if (const QString why = file.Open(); !why.isEmpty())
        return why;
    if (!file.Write(text.constData(), text.size()))
        return file.Error();
    // A complete Write is not yet success: the result of Commit is the function's own answer,
    // empty when the file is in place.
    return file.Commit();
}

} // namespace platform
