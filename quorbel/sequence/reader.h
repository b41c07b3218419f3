#pragma once
// Reads a sequence file (YAML). Every fault gives one error naming the file,
// the line and column and what was expected there; a command or operation
// code the definition file does not name lists its nearest names. Plain C++.

#include "quorbel/sequence/sequence.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sequence {

struct ReadError {
    std::string file; // as given
    Place place;      // 0: the file as a whole
    std::string message;
    // "FILE:LINE:COLUMN: MESSAGE" (without the place when it is not known).
    std::string Text() const;
};

struct ReadResult {
    std::optional<Sequence> sequence; // none: error says why
    ReadError error;
};

// Files larger than this are refused before they are parsed.
inline constexpr std::size_t MaxSequenceFileBytes = 16u << 20;

// Gives a file's bytes, or none with why (for the definition file).
using FileSource = std::function<std::optional<std::string>(const std::string &path, std::string &why)>;
// The file system: regular files only, at most MaxSequenceFileBytes.
std::optional<std::string> ReadRegularFile(const std::string &path, std::string &why);

// The sequence in `text`, read from `path` (which names it in errors and
// is where a relative definition path starts from).
ReadResult ReadSequenceText(std::string_view text, const std::string &path,
                            const FileSource &files = ReadRegularFile);
// The sequence in the file at `path`.
ReadResult ReadSequenceFile(const std::string &path, const FileSource &files = ReadRegularFile);

} // namespace sequence
