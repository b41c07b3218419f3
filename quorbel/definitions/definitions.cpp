#include "quorbel/definitions/definitions.h"

#include "quorbel/definitions/addition_lines.h"
#include "quorbel/protocol/hex.h"

#include <algorithm>

namespace definitions {

namespace {

constexpr std::string_view kDefine = "#define";
constexpr std::string_view kCmdComment = "#cmdcomment";
constexpr std::string_view kOperationCode = "#operationcode";

// The line with the first occurrence of keyword cut out; what stood before
// it is then read as if it followed it.
std::string CutKeyword(std::string_view line, std::size_t at, std::string_view keyword)
{
    std::string rest;
    rest.reserve(line.size() - keyword.size());
    rest.append(line.substr(0, at));
    rest.append(line.substr(at + keyword.size()));
    return rest;
}

std::size_t SkipBlanks(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    return pos;
}

// Takes a run of non-blank characters, at most width of them. A run that
// reaches the width leaves the position on its last character, so the next
// field starts there (a code text of five characters may end on the first
// of two slashes). When the full-width run ends right there anyway, the
// position moves past it as after a shorter run, so a name of exactly 64
// characters or a code text of exactly 5 does not spill into the next field.
std::string TakeField(std::string_view s, std::size_t &pos, std::size_t width)
{
    std::string field;
    while (pos < s.size() && !IsBlank(s[pos])) {
        field.push_back(s[pos]);
        if (field.size() == width) {
            if (pos + 1 >= s.size() || IsBlank(s[pos + 1]))
                ++pos;
            break;
        }
        ++pos;
    }
    return field;
}

struct DefinitionLine {
    std::string Name;
    std::uint8_t Code = 0;
    std::optional<std::string> ParamDescription;
};

DefinitionLine ReadDefinitionLine(std::string_view line, std::size_t keywordAt, bool withDescription)
{
    const std::string s = CutKeyword(line, keywordAt, kDefine);
    DefinitionLine d;
    std::size_t pos = SkipBlanks(s, 0);
    d.Name = TakeField(s, pos, MaxNameLength);
    pos = SkipBlanks(s, pos);
    d.Code = ParseHexCode(TakeField(s, pos, MaxCodeTextLength));
    if (withDescription) {
        pos = SkipBlanks(s, pos);
        if (s.size() - pos >= 2 && s[pos] == '/' && s[pos + 1] == '/')
            d.ParamDescription = s.substr(pos + 2, MaxParamDescriptionLength);
    }
    return d;
}

} // namespace

std::uint8_t ParseHexCode(std::string_view text)
{
    std::size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    unsigned value = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigitValue(text[i]);
        if (d < 0)
            break;
        value = ((value << 4) | unsigned(d)) & 0xFFu; // low 8 bits of any length
    }
    return static_cast<std::uint8_t>(value);
}

std::string CommandBoxItemText(const Command &command)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text.push_back(digits[command.Code >> 4]);
    text.push_back(digits[command.Code & 0x0F]);
    text.append("  ");
    text.append(command.Name);
    return text;
}

bool DefinitionReader::Line(std::string_view line)
{
    if (section_ != Section::Stopped)
        ++lineNumber_;
    switch (section_) {
    case Section::Stopped:
        return false;

    case Section::Commands:
        if (const auto at = line.find(kDefine); at != std::string_view::npos) {
            if (result_.Commands.size() >= MaxCommands) {
                ++result_.IgnoredCommands;
                lastCommandKept_ = false;
                return true;
            }
            DefinitionLine d = ReadDefinitionLine(line, at, true);
            result_.Commands.push_back(Command{std::move(d.Name), d.Code, std::move(d.ParamDescription), {}});
            lastCommandKept_ = true;
        } else if (const auto at = line.find(kCmdComment); at != std::string_view::npos) {
            if (result_.Commands.empty()) {
                result_.Outcome = ReadOutcome::SyntaxError;
                result_.Commands.clear();
                result_.Operationcodes.clear();
                section_ = Section::Stopped;
                return false;
            }
            if (!lastCommandKept_)
                return true;
            const std::string rest = CutKeyword(line, at, kCmdComment);
            const std::size_t start = SkipBlanks(rest, 0);
            result_.Commands.back().Comment = rest.substr(start, MaxCommentLength);
        } else if (line.find(kOperationCode) != std::string_view::npos) {
            section_ = Section::Operationcodes;
        } else {
            AdditionLine(line);
        }
        return true;

    case Section::Operationcodes:
        if (const auto at = line.find(kDefine); at != std::string_view::npos) {
            DefinitionLine d = ReadDefinitionLine(line, at, false);
            result_.Operationcodes.push_back(Operationcode{std::move(d.Name), d.Code});
        } else if (line.find(kCmdComment) == std::string_view::npos &&
                   line.find(kOperationCode) == std::string_view::npos) {
            AdditionLine(line);
        }
        return true;
    }
    return true;
}

namespace {

// The rest of the line after keyword when the line starts with it (after
// blanks) and the keyword ends there, at a blank or the line's end.
std::optional<std::string_view> AfterKeyword(std::string_view line, std::string_view keyword)
{
    const std::size_t start = SkipBlanks(line, 0);
    if (line.substr(start, keyword.size()) != keyword)
        return std::nullopt;
    const std::size_t end = start + keyword.size();
    if (end < line.size() && !IsBlank(line[end]))
        return std::nullopt;
    return line.substr(end);
}

} // namespace

void DefinitionReader::AdditionLine(std::string_view line)
{
    if (const auto rest = AfterKeyword(line, ChecksumKeyword))
        detail::ReadChecksumLine(*rest, lineNumber_, result_);
    else if (const auto rest = AfterKeyword(line, FieldKeyword))
        detail::ReadFieldLine(*rest, lineNumber_, pendingFields_, result_);
}

void DefinitionReader::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    // A file stopped by the syntax error has no lists for its additions.
    if (section_ == Section::Stopped) {
        pendingFields_.clear();
        return;
    }
    detail::ResolveFieldLines(pendingFields_, result_);
    pendingFields_.clear();
    std::stable_sort(result_.Problems.begin(), result_.Problems.end(),
                     [](const LineProblem &a, const LineProblem &b) { return a.Line < b.Line; });
}

bool LineSplitter::Feed(std::string_view chunk, const Sink &sink)
{
    for (const char c : chunk) {
        if (c == '\n') {
            if (crKeptLast_)
                --kept_; // CR LF: the CR is part of the line end
            const bool more = sink(std::string_view(line_, kept_));
            kept_ = 0;
            pending_ = false;
            crKeptLast_ = false;
            if (!more)
                return false;
            continue;
        }
        pending_ = true;
        if (kept_ < MaxLineLength) {
            line_[kept_++] = c;
            crKeptLast_ = c == '\r';
        } else {
            crKeptLast_ = false;
        }
    }
    return true;
}

bool LineSplitter::Finish(const Sink &sink)
{
    if (!pending_)
        return true;
    const bool more = sink(std::string_view(line_, kept_));
    kept_ = 0;
    pending_ = false;
    crKeptLast_ = false;
    return more;
}

Definitions ReadDefinitions(std::string_view fileText)
{
    DefinitionReader reader;
    LineSplitter splitter;
    const LineSplitter::Sink sink = [&reader](std::string_view line) { return reader.Line(line); };
    if (splitter.Feed(fileText, sink))
        splitter.Finish(sink);
    return reader.Take();
}

} // namespace definitions
