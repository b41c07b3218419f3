/*
 * Turns table rows and capture log entries into CSV text appended to a caller's string, so one
 * buffer can gather many lines before it is written out. A table row is collected as views on its
 * cell texts, and each column then passes through formula marking and quoting on its way to the
 * buffer. Log lines take a shorter path that writes straight into the string without quoting. In
 * both cases the order of the writes has to match the header function beside them.
 */
#include "quorbel/receive/row_csv.h"

#include <array>
#include <charconv>

namespace receive {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void AppendCsvField(std::string &out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    // A quote inside the field is doubled, so a"b goes out as "a""b".
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

bool StartsFormula(std::string_view field)
{
    // An empty field has no first character and is no formula. A plain negative number such as -5
    // does count as one.
    return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

void AppendCsvDataField(std::string &out, std::string_view field)
{
    if (!StartsFormula(field)) {
        AppendCsvField(out, field);
        return;
    }
    // The apostrophe goes in before the quoting so that it ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1".
    std::string text;
    text.reserve(field.size() + 1);
    text.push_back('\'');
    text.append(field);
    AppendCsvField(out, text);
}

void AppendCsvRecord(std::string &out, std::span<const std::string_view> fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        AppendCsvField(out, fields[i]);
    }
    out.append(kCsvLineEnd);
}

void AppendHexBytes(std::string &out, const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back(' ');
        out.push_back(kHexDigits[bytes[i] >> 4]);
        out.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
}

void AppendExportHeader(std::string &out)
{
    // One slot more than the table's columns, for the bytes that AppendExportRow puts behind its
    // last comma.
    std::array<std::string_view, ColumnCountWithTimes + 1> fields;
    for (int c = 0; c < ColumnCountWithTimes; ++c)
        fields[static_cast<std::size_t>(c)] = ColumnOf(c).header;
    fields[ColumnCountWithTimes] = "Bytes";
    AppendCsvRecord(out, fields);
}

void AppendExportRow(std::string &out, const RowStore &store, std::size_t row,
                     std::span<const std::optional<std::string_view>> shown)
{
    const RowFacts facts = store.Facts(row);
    // The views in fields may point into these buffers, so each column has its own and they must
    // live until the row is written.
    std::array<CellBuffer, ColumnCount> cells;
    TimeText time, response;
    std::array<std::string_view, ColumnCountWithTimes> fields;
    for (int c = 0; c < ColumnCount; ++c)
        fields[static_cast<std::size_t>(c)] = store.CellText(row, c, cells[static_cast<std::size_t>(c)]);
    fields[ColTime] = FormatTimeStamp(facts.wallUs, time);
    fields[ColResponse] = FormatResponseMs(facts.responseUs, 3, response);
    // An empty replacement still replaces the cell, as only nullopt keeps the row's own text.
    // Entries past the last column are ignored.
    for (std::size_t c = 0; c < shown.size() && c < fields.size(); ++c)
        if (shown[c])
            fields[c] = *shown[c];
    for (const std::string_view field : fields) {
        AppendCsvDataField(out, field);
        out.push_back(',');
    }
    // Hex digits and spaces never need quotes.
    AppendHexBytes(out, facts.bytes, static_cast<std::size_t>(facts.stored));
    out.append(kCsvLineEnd);
}

void AppendLogHeader(std::string &out)
{
    static constexpr std::array<std::string_view, 6> fields{"Direction", "Time", "Response (ms)",
                                                            "Status",    "Length", "Bytes"};
    AppendCsvRecord(out, fields);
}

namespace {

void AppendLogLine(std::string &out, std::string_view direction, std::int64_t wallUs, std::uint32_t responseUs,
                   std::string_view status, const std::uint8_t *bytes, int count)
{
    // No field of a log line can hold a comma, a quote or a line end, nor
    // start a spreadsheet formula. Built in place in `out`, sized for this
    // line's own bytes: at a flood this runs a million times a second.
    if (count < 0)
        count = 0;
    TimeText time, response;
    const std::string_view stamp = FormatTimeStamp(wallUs, time);
    const std::string_view ms = FormatResponseMs(responseUs, 3, response);
    constexpr std::size_t kCountDigits = 11; // an int with its sign
    // An upper bound: five commas and the line end take 7 of the 8, and each byte takes two digits
    // and a space.
    const std::size_t most = direction.size() + stamp.size() + ms.size() + status.size() + kCountDigits +
                             3 * static_cast<std::size_t>(count) + 8;
    const std::size_t start = out.size();
    // The string grows once, before p is taken from it. Growing it again while the line is being
    // written could move the buffer and leave p dangling.
    out.resize(start + most);
    char *const line = out.data() + start;
    char *p = std::copy(direction.begin(), direction.end(), line);
    *p++ = ',';
    p = std::copy(stamp.begin(), stamp.end(), p);
    *p++ = ',';
    p = std::copy(ms.begin(), ms.end(), p);
    *p++ = ',';
    p = std::copy(status.begin(), status.end(), p);
    *p++ = ',';
    p = std::to_chars(p, p + kCountDigits, count).ptr;
    *p++ = ',';
    // The bytes 01 and 06 give "01 06 " here, and the step back afterwards drops the last space.
    for (int i = 0; i < count; ++i) {
        *p++ = kHexDigits[bytes[i] >> 4];
        *p++ = kHexDigits[bytes[i] & 0x0F];
        *p++ = ' ';
    }
    if (count > 0)
        --p; // no space after the last byte
    *p++ = '\r';
    *p++ = '\n';
    // Cuts off what the bound reserved beyond the characters really written.
    out.resize(start + static_cast<std::size_t>(p - line));
}

} // namespace

void AppendLogSent(std::string &out, std::int64_t wallUs, const std::uint8_t *bytes, int count)
{
    // The empty status still gets its comma, so the length stays in its own column.
    AppendLogLine(out, "TX", wallUs, kNoResponse, {}, bytes, count);
}

void AppendLogReceived(std::string &out, const ReceivedFrame &frame, std::uint32_t responseUs)
{
    const RowFacts facts = FactsOf(frame, false, responseUs);
    AppendLogLine(out, "RX", frame.time.wallUs, responseUs, StatusText(facts), frame.bytes, RowByteCount(frame));
}

} // namespace receive
