#include "quorbel/definitions/addition_lines.h"

namespace definitions::detail {

void ReadChecksumLine(std::string_view, std::size_t line, Definitions &into)
{
    into.Problems.push_back({line, "\"#checksum\" is not read yet"});
}

} // namespace definitions::detail
