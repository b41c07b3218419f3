#include "quorbel/definitions/loader.h"

#include "quorbel/codepage/codepage.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

namespace definitions {

namespace {

#ifdef _WIN32
constexpr const char *kLineEnd = "\r\n";
#else
constexpr const char *kLineEnd = "\n";
#endif

// Only a regular file is read: a directory would read as an empty file and a
// FIFO or device could block or never end.
bool IsReadableFile(const std::string &path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec) && !ec;
}

} // namespace

std::string LoadedStatus(const std::vector<LineProblem> &problems)
{
    std::string text = LoadedStatusText;
    if (problems.empty())
        return text;
    text += "; line " + std::to_string(problems.front().Line) + ": " + problems.front().Text;
    if (problems.size() > 1)
        text += " (and " + std::to_string(problems.size() - 1) + " more, see the standard error stream)";
    return text;
}

std::string IniFilePath(const std::string &programDir)
{
    std::string path = programDir;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + IniFileName;
}

std::optional<std::string> ReadLastFile(const std::string &programDir)
{
    const std::string iniPath = IniFilePath(programDir);
    if (!IsReadableFile(iniPath))
        return std::nullopt;
    std::ifstream in(iniPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    bool endedByLineFeed = false;
    // One more than the limit, so that a CR right before the line feed is
    // still seen as part of the line end.
    for (char c; line.size() <= MaxIniLineLength && in.get(c);) {
        if (c == '\n') {
            endedByLineFeed = true;
            break;
        }
        line.push_back(c);
    }
    if (in.bad())
        return std::nullopt;
    if (endedByLineFeed && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > MaxIniLineLength)
        line.resize(MaxIniLineLength);
    return line;
}

const char *LastFileRefusal(const std::string &path)
{
    // The reader ends the line at a line feed and drops a carriage return
    // before it, and reads no further than MaxIniLineLength: such a path
    // would come back as another one.
    if (path.find_first_of("\r\n") != std::string::npos)
        return IniLineBreakText;
    if (path.size() > MaxIniLineLength)
        return IniTooLongText;
    return nullptr;
}

bool WriteLastFile(const std::string &programDir, const std::string &path)
{
    if (LastFileRefusal(path))
        return false;
    const std::string iniPath = IniFilePath(programDir);
    // Opening a FIFO for writing would wait for a reader for ever.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(iniPath), ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return false;
    std::ofstream out(iniPath, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << path << kLineEnd;
    out.close();
    return !out.fail();
}

LoadResult LoadDefinitionFile(const std::string &path, const std::string &programDir, std::ostream &err)
{
    LoadResult result;

    std::ifstream in;
    if (IsReadableFile(path))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        err << CantOpenDefinitionFileText << std::endl;
        return result;
    }

    DefinitionReader reader;
    LineSplitter splitter;
    // The whole file decides, the parts of long lines that are dropped too.
    codepage::Utf8Check utf8;
    const LineSplitter::Sink sink = [&reader](std::string_view line) { return reader.Line(line); };
    char chunk[16384];
    bool more = true;
    while (more && in) {
        in.read(chunk, sizeof chunk);
        if (in.gcount() > 0) {
            const std::string_view bytes(chunk, static_cast<std::size_t>(in.gcount()));
            utf8.Feed(bytes);
            more = splitter.Feed(bytes, sink);
        }
    }
    if (in.bad()) {
        // Half a file would silently drop commands; treat it like a file
        // that cannot be read.
        err << CantOpenDefinitionFileText << std::endl;
        return result;
    }
    if (more)
        splitter.Finish(sink);

    Definitions read = reader.Take();
    result.ReplaceLists = true;

    if (read.Outcome == ReadOutcome::SyntaxError) {
        result.Outcome = LoadOutcome::SyntaxError;
        result.CommandControls = ControlChange::Disable;
        result.HexCheckBox = ControlChange::Disable;
        result.StatusText = SyntaxErrorStatusText;
        return result;
    }

    if (read.IgnoredCommands > 0)
        err << TooManyCommandsText << std::endl;
    for (const LineProblem &p : read.Problems)
        err << path << ':' << p.Line << ": " << p.Text << std::endl;

    result.Outcome = LoadOutcome::Loaded;
    result.RefillCommandBox = true;
    result.CommandBoxItems.reserve(read.Commands.size());
    for (const Command &c : read.Commands)
        result.CommandBoxItems.push_back(CommandBoxItemText(c));
    const bool any = !read.Commands.empty();
    result.CommandControls = any ? ControlChange::Enable : ControlChange::Disable;
    // A load read to its end clears an earlier "#cmdcomment" error here too;
    // otherwise the hexadecimal/ASCII switch would stay dead until a restart.
    result.HexCheckBox = ControlChange::Enable;
    result.SetDefinitionsLoaded = true;
    result.SelectFirstCommand = any;
    result.StatusText = LoadedStatus(read.Problems);
    result.Caption = path;
    result.Utf8 = utf8.Valid();
    result.Commands = std::move(read.Commands);
    result.Operationcodes = std::move(read.Operationcodes);
    result.Checksum = read.Checksum;
    result.Fields = std::move(read.Fields);
    result.Problems = std::move(read.Problems);

    if (const char *refusal = LastFileRefusal(path)) {
        err << refusal << std::endl;
    } else {
        result.IniWritten = WriteLastFile(programDir, path);
        if (!result.IniWritten)
            err << CantWriteIniText << std::endl;
    }
    return result;
}

} // namespace definitions
