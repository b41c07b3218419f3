#pragma once
// The table's rows and the capture log's lines as CSV (RFC 4180: fields
// quoted when they hold a comma, a quote, CR or LF; CRLF line ends). Texts
// are UTF-8.

#include "quorbel/receive/row_store.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace receive {

inline constexpr std::string_view kCsvLineEnd = "\r\n";

// One field, quoted when it must be.
void AppendCsvField(std::string &out, std::string_view field);
// A field a spreadsheet would take for a formula (it begins with =, +, -,
// @, a tab or a carriage return) gets a leading ' so that it stays text;
// any other field goes as AppendCsvField puts it.
bool StartsFormula(std::string_view field);
void AppendCsvDataField(std::string &out, std::string_view field);
// Fields joined by commas, then the line end.
void AppendCsvRecord(std::string &out, std::span<const std::string_view> fields);
// "01 06 00 10 D6 25": two upper-case digits a byte, one space between.
void AppendHexBytes(std::string &out, const std::uint8_t *bytes, std::size_t count);

// Export of the table: the ten columns (the time columns as a full local
// date and time with microseconds, the response in milliseconds with three
// decimals), then the frame's bytes. Every column is a data field: no text
// of a device, a definition file or the user becomes a formula.
void AppendExportHeader(std::string &out);
// Row `row` of the store; `shown`, when not empty, holds for each of the ten
// columns the text the user gave the cell instead (nullopt: the row's own).
void AppendExportRow(std::string &out, const RowStore &store, std::size_t row,
                     std::span<const std::optional<std::string_view>> shown = {});

// Capture log: direction, time, response, status, length (bytes that
// came or went) and the bytes.
void AppendLogHeader(std::string &out);
void AppendLogSent(std::string &out, std::int64_t wallUs, const std::uint8_t *bytes, int count);
void AppendLogReceived(std::string &out, const ReceivedFrame &frame, std::uint32_t responseUs);

} // namespace receive
