#pragma once
// The decoded values of the table's rows: which answer fields a row is read
// by, the Values cell, and the export with one column per field. A row's
// values are made only when asked for (a cell painted, copied, found or
// exported), from the fields of the definition file loaded now.

#include "quorbel/definitions/fields.h"
#include "quorbel/receive/row_store.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace receive {

// A complete row's operation code; none for other rows.
std::optional<std::uint8_t> OperationCodeOf(const RowFacts &row);
// A complete row's answer parameters (offset 3 up to the operation code);
// empty for other rows.
std::span<const std::uint8_t> AnswerParametersOf(const RowFacts &row);
// The fields of a complete row's operation code; null for other rows and for
// codes the file describes no fields for.
const fields::FieldSet *AnswerFieldsOf(const RowFacts &row, const fields::FieldTable &table);
// The Values cell: "temp=23.5 °C, state=RUN", the library's "(does not
// fit: ...)" for bytes that do not fit; nothing for a row without fields.
void AppendRowValues(const RowFacts &row, const fields::FieldTable &table, std::string &out);

// Export of the rows of one answer with a column per field: Nr, Time,
// Response (ms), Status, a column per field (its name, its unit in
// brackets), then "Problem", which says why a row's bytes do not fit
// (their field columns then stay empty).
void AppendFieldsExportHeader(std::string &out, const fields::FieldSet &set);
// Row `row` of the store, read by set, whatever its operation code.
void AppendFieldsExportRow(std::string &out, const RowStore &store, std::size_t row, const fields::FieldSet &set);

// Adds one more field (a data field, see row_csv.h) to the CSV line last
// appended to out, before its line end: the Values column of the export
// and of the capture log, behind their own columns.
void AddCsvField(std::string &out, std::string_view field);

} // namespace receive
