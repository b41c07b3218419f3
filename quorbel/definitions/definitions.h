#pragma once
// Command definition files: the records they name and the reader that turns
// their lines into those records. Plain C++; the window shows the results.
//
// Texts are single-byte strings: every byte of the file is kept as it stands.

#include "quorbel/definitions/fields.h"
#include "quorbel/protocol/frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace definitions {

// Field widths of the file format.
inline constexpr std::size_t MaxLineLength = 255;
inline constexpr std::size_t MaxNameLength = 64;
inline constexpr std::size_t MaxCodeTextLength = 5;
inline constexpr std::size_t MaxParamDescriptionLength = 200;
inline constexpr std::size_t MaxCommentLength = 255;
// The command box and its item index hold no more.
inline constexpr std::size_t MaxCommands = 255;

struct Command {
    std::string Name;
    std::uint8_t Code = 0;
    std::optional<std::string> ParamDescription; // none: shown as empty
    std::optional<std::string> Comment;          // none: shown as empty
    bool operator==(const Command &) const = default;
};

struct Operationcode {
    std::string Name;
    std::uint8_t Code = 0;
    bool operator==(const Operationcode &) const = default;
};

using CommandListType = std::vector<Command>;
using OperationcodeListType = std::vector<Operationcode>;

// Space, tab, line feed, vertical tab, form feed, carriage return; nothing
// else, whatever the locale.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A hexadecimal field read as C's "%x" does (optional 0x/0X, then digits of
// either case up to the first other character); the low 8 bits. A text that
// holds no hexadecimal number gives 0.
std::uint8_t ParseHexCode(std::string_view text);

// "0x1F  RESET": the command box item of a command.
std::string CommandBoxItemText(const Command &command);

enum class ReadOutcome {
    EndOfFile,   // the whole file was read
    SyntaxError, // a "#cmdcomment" line came before any command
};

// A line of one of the additions ("#checksum", "#field") that could not be
// used. The line is passed over; the rest of the file reads as it would
// without it.
struct LineProblem {
    std::size_t Line = 0; // 1 first
    std::string Text;     // what is wrong, without the line number
    bool operator==(const LineProblem &) const = default;
};

struct Definitions {
    ReadOutcome Outcome = ReadOutcome::EndOfFile;
    CommandListType Commands;
    OperationcodeListType Operationcodes;
    // "#define" lines of the command section beyond MaxCommands.
    std::size_t IgnoredCommands = 0;

    // Additions; a file without their lines leaves them empty.
    // The checksum that the file's "#checksum" line chose; none: the designed
    // one. ChecksumLine: the line of the first "#checksum" line (0: none),
    // the one that counts even when it could not be used.
    std::optional<protocol::Checksum> Checksum;
    std::size_t ChecksumLine = 0;
    fields::FieldTable Fields;
    std::vector<LineProblem> Problems; // in line order
};

// Keywords of the additions. They are recognised only at the start of a
// line (after blanks) that holds none of the designed keywords, so every
// file reads as it did before they existed.
inline constexpr std::string_view ChecksumKeyword = "#checksum";
inline constexpr std::string_view FieldKeyword = "#field";

// Reads a file one line at a time (lines without their line end, at most
// MaxLineLength characters, as LineSplitter gives them).
class DefinitionReader {
public:
    // False once reading has stopped (the syntax error); later lines are
    // not looked at.
    bool Line(std::string_view line);
    bool Stopped() const { return section_ == Section::Stopped; }
    // After the last line: ties the additions to the commands and operation
    // codes they name. Take() calls it.
    void Finish();
    const Definitions &Result() const { return result_; }
    Definitions Take()
    {
        Finish();
        return std::move(result_);
    }

    // Lines of the additions, kept until the whole file is read.
    struct PendingField {
        std::size_t line = 0;
        bool answer = false;
        std::string target; // a name, or a code written 0x..
        fields::Field field;
    };

private:
    // A line that holds none of the designed keywords: one of the additions,
    // or ignored as designed.
    void AdditionLine(std::string_view line);

    std::size_t lineNumber_ = 0;
    bool finished_ = false;
    std::vector<PendingField> pendingFields_;

    enum class Section { Commands, Operationcodes, Stopped };
    Section section_ = Section::Commands;
    Definitions result_;
    // Comments belong to the command defined last; one that was not kept
    // (beyond MaxCommands) takes its comments with it.
    bool lastCommandKept_ = false;
};

// Cuts a byte stream into lines: a line ends at a line feed, a carriage
// return right before it belongs to the line end. Only the first
// MaxLineLength characters of a line are kept; the rest of that line is
// dropped, never read as a line of its own. Chunks may split lines anywhere.
class LineSplitter {
public:
    using Sink = std::function<bool(std::string_view line)>; // false: stop

    // False once the sink asked to stop.
    bool Feed(std::string_view chunk, const Sink &sink);
    // Hands over a last line that had no line end.
    bool Finish(const Sink &sink);

private:
    char line_[MaxLineLength];
    std::size_t kept_ = 0;
    bool pending_ = false;   // the current line has at least one character
    bool crKeptLast_ = false; // the last character read was a kept CR
};

// The whole reading of a file held in memory.
Definitions ReadDefinitions(std::string_view fileText);

} // namespace definitions
