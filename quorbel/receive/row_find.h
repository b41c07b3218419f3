#pragma once
// Finding rows of the received-frames table: a text in the cells as the
// table shows them (any column or one), or a run of bytes anywhere in the
// frame's bytes. Rows are searched in order and once each, so that a search
// can go on in steps while rows keep coming; nothing is allocated per row.

#include "quorbel/receive/row_store.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace receive {

// Reads bytes typed as hexadecimal: pairs of digits, separated by spaces,
// commas or nothing ("41 42", "4142", "41,42"), a lone digit between
// separators being one byte ("1 2" is 01 02). On bad input returns false with
// what is wrong and where (1-based character position) in error; out then
// holds nothing.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t> &out, std::string &error);

enum class FindMode { Text, HexBytes };

inline constexpr int kAllColumns = -1;

struct FindQuery {
    FindMode mode = FindMode::Text;
    std::string text; // as typed (UTF-8); text mode ignores ASCII case
    int column = kAllColumns; // text mode: an RxColumn or kAllColumns
    // The time columns are shown: "All columns" includes them, and the CRC
    // cell of a CRC FAIL row reads both CRCs, as the table shows it.
    bool timeColumns = false;
    // The Values column is shown: "All columns" includes it.
    bool values = false;
};

class RowFinder {
public:
    // Takes a new query and forgets every match. Returns an empty text when
    // it can be searched (an empty query finds nothing), else why not.
    std::string SetQuery(const FindQuery &query);
    const FindQuery &Query() const { return query_; }
    // A query that can match anything.
    bool Active() const { return active_; }

    // The table was emptied: no matches, the next search starts at row 0.
    void Reset();

    // Searches rows from Searched() on, at most maxRows of them and not past
    // rowCount; returns the number of matches found.
    std::size_t Search(const RowStore &rows, std::size_t rowCount,
                       std::size_t maxRows = std::numeric_limits<std::size_t>::max());
    // Rows searched so far: 0 to Searched() - 1.
    std::size_t Searched() const { return searched_; }
    // The matching rows in ascending order.
    const std::vector<std::size_t> &Matches() const { return matches_; }
    bool IsMatch(std::size_t row) const;

    // Whether the row matches, and whether one of its cells holds the text
    // (text mode; false in hex mode, which matches no cell but the row).
    bool RowMatches(const RowStore &rows, std::size_t row) const;
    bool CellMatches(const RowStore &rows, std::size_t row, int column) const;

private:
    bool TextIn(std::string_view text) const;
    // Whether the table shows the column (an RxColumn).
    bool ShownColumn(int column) const;
    std::string_view Cell(const RowStore &rows, const RowFacts &facts, std::size_t row, int column,
                          CellBuffer &buf) const;

    FindQuery query_;
    bool active_ = false;
    std::string folded_; // text mode: the query in lower case
    std::vector<std::uint8_t> bytes_; // hex mode
    std::size_t searched_ = 0;
    std::vector<std::size_t> matches_;
    mutable std::string values_; // the Values cell being looked at
};

} // namespace receive
