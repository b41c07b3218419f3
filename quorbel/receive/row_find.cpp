/*
 * Finds rows of the table by text or by a run of hex bytes. SetQuery checks and prepares the query
 * and drops earlier results; Search then works through the rows in slices, continuing where the
 * last call stopped, and collects the matching row numbers in ascending order. IsMatch looks a row
 * up in that list, while RowMatches and CellMatches test the row itself. Text is compared with
 * what the cells show, bytes with what the row stores.
 */
#include "quorbel/receive/row_find.h"

#include "quorbel/receive/row_values.h"

#include "quorbel/protocol/hex.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace receive {

namespace {

constexpr std::array<unsigned char, 256> MakeFold()
{
    std::array<unsigned char, 256> fold{};
    for (int c = 0; c < 256; ++c)
        fold[std::size_t(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return fold;
}
// ASCII only: the names of a definition file may hold UTF-8, whose bytes
// must stay as they are.
constexpr std::array<unsigned char, 256> kFold = MakeFold();

// Line ends are not separators, so ParseHexBytes refuses them as characters that are no hex
// digits.
bool Separator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

// Splits the text into tokens and reads each as one or more bytes: "0x10 a,D625" gives 10 0A D6
// 25. On an error it returns false with out empty and a message whose position counts from 1. Text
// holding nothing but separators succeeds with no bytes.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t> &out, std::string &error)
{
    out.clear();
    error.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (Separator(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !Separator(text[i]))
            ++i;
        std::string_view token = text.substr(start, i - start);
        // Where the digits begin in the whole text, so that an error still points at the right
        // character once the prefix is cut off: in "0xG1" the G is reported at character 3.
        std::size_t digitsAt = start;
        // The console writes codes as "0x10"; typed so, it is the same byte.
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            token.remove_prefix(2);
            digitsAt += 2;
        }
        for (std::size_t k = 0; k < token.size(); ++k) {
            if (HexDigitValue(token[k]) < 0) {
                error = "not a hex digit: " + Quoted(token.substr(k, 1)) + " at character " +
                        std::to_string(digitsAt + k + 1);
                out.clear();
                return false;
            }
        }
        // A lone digit is a whole byte, so "a" is 0A; longer tokens need two digits for each byte.
        if (token.size() == 1) {
            out.push_back(static_cast<std::uint8_t>(HexDigitValue(token[0])));
            continue;
        }
        if (token.size() % 2 != 0) {
            error = "odd number of hex digits in " + Quoted(text.substr(start, i - start)) + " at character " +
                    std::to_string(start + 1);
            out.clear();
            return false;
        }
        for (std::size_t k = 0; k < token.size(); k += 2)
            out.push_back(static_cast<std::uint8_t>(HexDigitValue(token[k]) * 16 + HexDigitValue(token[k + 1])));
    }
    return true;
}

// Returns an error text, or an empty string when the query was accepted. An empty query is
// accepted too but stays inactive, and an inactive finder matches no row.
std::string RowFinder::SetQuery(const FindQuery &query)
{
    query_ = query;
    active_ = false;
    folded_.clear();
    bytes_.clear();
    Reset();
    if (query.mode == FindMode::HexBytes) {
        std::string error;
        if (!ParseHexBytes(query.text, bytes_, error))
            return error;
        active_ = !bytes_.empty();
        return {};
    }
    folded_.resize(query.text.size());
    std::transform(query.text.begin(), query.text.end(), folded_.begin(),
                   [](char c) { return static_cast<char>(kFold[static_cast<unsigned char>(c)]); });
    // ShownColumn reads query_, so the new query must be stored before this check.
    if (query.column != kAllColumns && !ShownColumn(query.column))
        return "no such column: " + std::to_string(query.column);
    active_ = !folded_.empty();
    return {};
}

bool RowFinder::ShownColumn(int column) const
{
    if (column == ColValues)
        return query_.values;
    return column >= 0 && column < (query_.timeColumns ? ColumnCountWithTimes : ColumnCount);
}

// Rows already searched are not looked at again until this runs, so changed or renumbered rows
// need it before the next Search.
void RowFinder::Reset()
{
    searched_ = 0;
    matches_.clear();
}

bool RowFinder::TextIn(std::string_view text) const
{
    const std::size_t m = folded_.size();
    // Also keeps last below from wrapping around when the text is shorter than the query.
    if (m == 0 || text.size() < m)
        return false;
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    const auto *q = reinterpret_cast<const unsigned char *>(folded_.data());
    const std::size_t last = text.size() - m;
    // Only the text is folded here, as folded_ already is: "fail" is found in "CRC FAIL" at i = 4,
    // the last possible start.
    for (std::size_t i = 0; i <= last; ++i) {
        if (kFold[t[i]] != q[0])
            continue;
        std::size_t k = 1;
        while (k < m && kFold[t[i + k]] == q[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

// The result may point into buf or values_, so it must be used before either is filled again. As
// values_ is shared by the calls, two threads must not search text with one finder at the same
// time.
std::string_view RowFinder::Cell(const RowStore &rows, const RowFacts &facts, std::size_t row, int column,
                                 CellBuffer &buf) const
{
    switch (column) {
    case ColCrc:
        // A CRC FAIL row shows both CRCs beside the time columns.
        return CrcCellText(facts, query_.timeColumns, buf);
    case ColOperationCode: {
        std::string_view name;
        const bool named = rows.OperationName(row, name);
        return CellText(facts, column, row, named ? &name : nullptr, buf);
    }
    case ColValues:
        values_.clear();
        AppendRowValues(facts, rows.Fields(), values_);
        return values_;
    default:
        return CellText(facts, column, row, nullptr, buf);
    }
}

bool RowFinder::RowMatches(const RowStore &rows, std::size_t row) const
{
    if (!active_ || row >= rows.Size())
        return false;
    const RowFacts facts = rows.Facts(row);
    if (query_.mode == FindMode::HexBytes) {
        const std::size_t n = bytes_.size();
        // The byte count is kept from going negative, and the length test after it keeps stored -
        // n from wrapping around.
        const std::size_t stored = static_cast<std::size_t>(std::max(0, facts.stored));
        if (n > stored)
            return false;
        const std::uint8_t *p = facts.bytes;
        // With 6 stored bytes and a query of 2 there are 5 starts, 0 to 4. A full compare from any
        // of them stays within the stored bytes.
        const std::uint8_t *end = facts.bytes + (stored - n + 1); // where a match may start
        while (p < end) {
            p = static_cast<const std::uint8_t *>(std::memchr(p, bytes_[0], std::size_t(end - p)));
            if (!p)
                return false;
            if (std::memcmp(p, bytes_.data(), n) == 0)
                return true;
            ++p;
        }
        return false;
    }
    CellBuffer buf;
    if (query_.column != kAllColumns)
        return TextIn(Cell(rows, facts, row, query_.column, buf));
    // Cells are searched one by one, so a match cannot run from one column into the next.
    for (int c = 0; c < ColumnCountWithValues; ++c)
        if (ShownColumn(c) && TextIn(Cell(rows, facts, row, c, buf)))
            return true;
    return false;
}

bool RowFinder::CellMatches(const RowStore &rows, std::size_t row, int column) const
{
    // Byte matches belong to the row as a whole, so in hex mode no single cell matches.
    if (!active_ || query_.mode != FindMode::Text || row >= rows.Size())
        return false;
    if (query_.column != kAllColumns && column != query_.column)
        return false;
    if (!ShownColumn(column))
        return false;
    CellBuffer buf;
    return TextIn(Cell(rows, rows.Facts(row), row, column, buf));
}

std::size_t RowFinder::Search(const RowStore &rows, std::size_t rowCount, std::size_t maxRows)
{
    // Limiting maxRows to the row count keeps the sum from overflowing when a caller passes a huge
    // number to mean no limit. With 100 rows searched, maxRows 50 and rowCount 120, the slice ends
    // at 120.
    const std::size_t end = std::min({rowCount, rows.Size(), searched_ + std::min(maxRows, rows.Size())});
    if (!active_) {
        // Without an active query the position still advances, so a caller waiting for the end
        // gets there.
        searched_ = std::max(searched_, end);
        return 0;
    }
    const std::size_t before = matches_.size();
    for (std::size_t row = searched_; row < end; ++row)
        if (RowMatches(rows, row))
            matches_.push_back(row);
    // A rowCount below the rows already searched must not move the position back, or later calls
    // would add the same rows twice.
    searched_ = std::max(searched_, end);
    return matches_.size() - before;
}

bool RowFinder::IsMatch(std::size_t row) const
{
    // Relies on Search adding rows in ascending order. A row not searched yet gives false even if
    // it would match.
    return std::binary_search(matches_.begin(), matches_.end(), row);
}

} // namespace receive
