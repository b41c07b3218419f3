#pragma once
// The readers of the definition file's additions, one per keyword; the
// DefinitionReader hands them the rest of the line after the keyword.
// Whatever they cannot use goes to Definitions::Problems with its line.

#include "quorbel/definitions/definitions.h"

#include <string_view>
#include <vector>

namespace definitions::detail {

// "#checksum ...".
void ReadChecksumLine(std::string_view rest, std::size_t line, Definitions &into);

// "#field ...": kept in pending until the whole file is read.
void ReadFieldLine(std::string_view rest, std::size_t line, std::vector<DefinitionReader::PendingField> &pending,
                   Definitions &into);
// Looks the targets of the pending fields up among into's commands and
// operation codes and files them into into.Fields.
void ResolveFieldLines(std::vector<DefinitionReader::PendingField> &pending, Definitions &into);

} // namespace definitions::detail
