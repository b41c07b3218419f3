/*
 * Reads a complete row's bytes as named field values, for the Values cell and for a CSV export
 * with one column per field. The row's own checksum gives the frame layout, the layout locates the
 * operation code, the code picks a field set from the table, and that set decodes the parameters.
 * The export skips the lookup and uses the set its caller passes, so header and rows must be given
 * the same set for the columns to line up.
 */
#include "quorbel/receive/row_values.h"

#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_csv.h"

#include <algorithm>
#include <vector>

namespace receive {

namespace {

bool IsNumber(fields::Type type)
{
    switch (type) {
    case fields::Type::U8:
    case fields::Type::I8:
    case fields::Type::U16:
    case fields::Type::I16:
    case fields::Type::U32:
    case fields::Type::I32:
    case fields::Type::F32:
        return true;
    // Listed without a default. Values of these types reach the export as data fields even when
    // their text looks like a number.
    case fields::Type::Ascii:
    case fields::Type::AsciiRest:
    case fields::Type::Bits:
    case fields::Type::Enum:
        break;
    }
    return false;
}

// The frame layout the row was cut with: another file's checksum moves its
// operation code and the end of its parameters.
constexpr protocol::Envelope EnvelopeOf(const RowFacts &row)
{
    return protocol::LayoutEnvelope(row.checksum);
}

// A spelling a spreadsheet reads as a number, never as a formula: "-10.0",
// "1e-07" (not "-inf" or "nan").
bool PlainNumber(std::string_view text)
{
    // Index of the first digit: 1 for "-10.0", 0 for "1e-07". In "-inf" it lands on 'i', and a
    // lone "-" has nothing there, so both are refused.
    const std::size_t digit = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digit >= text.size() || text[digit] < '0' || text[digit] > '9')
        return false;
    return text.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
}

} // namespace

std::span<const std::uint8_t> AnswerParametersOf(const RowFacts &row)
{
    if (row.kind != FrameKind::Complete)
        return {};
    const protocol::Envelope frame = EnvelopeOf(row);
    const int n = frame.AnswerParameters(row.length);
    const int first = frame.parametersOffset;
    // A complete row holds its whole frame; the bound only guards the rule.
    if (n <= 0 || first + n > row.stored)
        return {};
    // A view into the row's bytes, not a copy: use it only while those bytes stay in place.
    return {row.bytes + first, static_cast<std::size_t>(n)};
}

std::optional<std::uint8_t> OperationCodeOf(const RowFacts &row)
{
    if (row.kind != FrameKind::Complete)
        return std::nullopt;
    const protocol::Envelope frame = EnvelopeOf(row);
    const int at = frame.OperationCodeAt(row.length);
    // A position before the parameters means the frame has no room for a code; one at or past the
    // stored bytes must not be read.
    if (at < frame.parametersOffset || at >= row.stored)
        return std::nullopt;
    return row.bytes[at];
}

const fields::FieldSet *AnswerFieldsOf(const RowFacts &row, const fields::FieldTable &table)
{
    if (table.answers.empty())
        return nullptr;
    const std::optional<std::uint8_t> code = OperationCodeOf(row);
    return code ? table.Answer(*code) : nullptr;
}

void AppendRowValues(const RowFacts &row, const fields::FieldTable &table, std::string &out)
{
    if (const fields::FieldSet *set = AnswerFieldsOf(row, table))
        fields::AppendValuesText(*set, AnswerParametersOf(row), out);
}

void RowStore::SetFields(fields::FieldTable table)
{
    // Replaces the whole table. Rows already stored show the new fields the next time their text
    // is made, as AppendValuesText decodes from the bytes on each call.
    fields_ = std::move(table);
}

void RowStore::AppendValuesText(std::size_t row, std::string &out) const
{
    AppendRowValues(Facts(row), fields_, out);
}

void AppendFieldsExportHeader(std::string &out, const fields::FieldSet &set)
{
    AppendCsvDataField(out, ColumnOf(ColNr).header);
    // Same order as the cells in AppendFieldsExportRow; change both together.
    for (const int c : {ColTime, ColResponse, ColStatus}) {
        out.push_back(',');
        AppendCsvDataField(out, ColumnOf(c).header);
    }
    std::string header;
    for (const fields::Field &field : set.fields) {
        // Assigned, not appended, so each column starts afresh: "temp" with unit "°C" becomes
        // "temp (°C)".
        header = field.name;
        if (!field.unit.empty())
            header.append(" (").append(field.unit).append(")");
        out.push_back(',');
        AppendCsvDataField(out, header);
    }
    out.append(",Problem");
    out.append(kCsvLineEnd);
}

void AppendFieldsExportRow(std::string &out, const RowStore &store, std::size_t row, const fields::FieldSet &set)
{
    const RowFacts facts = store.Facts(row);
    CellBuffer buf;
    TimeText time, response;
    AppendCsvDataField(out, store.CellText(row, ColNr, buf));
    out.push_back(',');
    AppendCsvDataField(out, FormatTimeStamp(facts.wallUs, time));
    out.push_back(',');
    // 12345 us gives "12.345"; kNoResponse gives an empty cell.
    AppendCsvDataField(out, FormatResponseMs(facts.responseUs, 3, response));
    out.push_back(',');
    AppendCsvDataField(out, StatusText(facts));

    const std::span<const std::uint8_t> parameters = AnswerParametersOf(facts);
    std::vector<fields::Value> values;
    // Decode runs only for a complete row; for other kinds values stays empty.
    const bool fits = facts.kind == FrameKind::Complete && fields::Decode(set, parameters, values);
    std::string text;
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        out.push_back(',');
        // The comma is already out, so a skipped value leaves an empty cell and later columns keep
        // their place.
        if (!fits || i >= values.size())
            continue;
        text.clear();
        fields::AppendValueText(values[i], text);
        // A number is ours to spell and stays a number ("-10.0"); labels
        // and texts come from a file or a device.
        if (IsNumber(set.fields[i].type) && PlainNumber(text))
            AppendCsvField(out, text);
        else
            AppendCsvDataField(out, text);
    }
    out.push_back(',');
    // Only a complete row that failed to decode gets a reason; the comma above is written for
    // every row.
    if (!fits && facts.kind == FrameKind::Complete)
        AppendCsvDataField(out, fields::FitProblem(set, parameters));
    out.append(kCsvLineEnd);
}

void AddCsvField(std::string &out, std::string_view field)
{
    // Takes the line end off so that the field joins the last line, then puts it back below. Text
    // without a line end is simply continued.
    if (out.size() >= kCsvLineEnd.size() && out.ends_with(kCsvLineEnd))
        out.resize(out.size() - kCsvLineEnd.size());
    out.push_back(',');
    AppendCsvDataField(out, field);
    out.append(kCsvLineEnd);
}

} // namespace receive
