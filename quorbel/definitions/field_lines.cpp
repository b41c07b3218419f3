#include "quorbel/definitions/addition_lines.h"

namespace definitions::detail {

void ReadFieldLine(std::string_view, std::size_t line, std::vector<DefinitionReader::PendingField> &, Definitions &into)
{
    into.Problems.push_back({line, "\"#field\" is not read yet"});
}

void ResolveFieldLines(std::vector<DefinitionReader::PendingField> &, Definitions &) {}

} // namespace definitions::detail
