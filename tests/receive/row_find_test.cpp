/*
 * Checks the search over received rows, by text in the cells as shown or by bytes in the frame.
 * The fixture fills a RowStore with eight rows, and the expected matches are their indexes, so the
 * order in which they are added matters. A query is handed to a RowFinder with SetQuery, which
 * returns an error text or an empty one; Search then goes through rows not yet looked at and
 * Matches lists the hits. The finder keeps its place between calls, so once the store is cleared
 * it has to be reset. The parser of hex queries is also tested by itself.
 */
#include "fake_sink.h"

#include "quorbel/receive/row_find.h"
#include "quorbel/receive/row_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace testing_receive;
using receive::FindMode;
using receive::FindQuery;
using receive::FrameKind;
using receive::kAllColumns;
using receive::ReceivedFrame;
using receive::RowFinder;
using receive::RowStore;

namespace {

// Rows of every kind, as the table would show them (TZ is UTC):
//  0  0|01|06|00||0x10   Read|D6 25|CRC OK
//  1  1|01|08|00|41 42 |0x10   Read|14 8F|CRC OK         time 22:13:20.123, response 12.3
//  2  2|01|08|00|41 42 |0x10   Read|14 8F|CRC FAIL       (came: 14 00)
//  3  3|01|08|00|AB|0x10   Read|14 8F|CRC OK             characters
//  4  4|01|03|?|?|?|?|Too short
//  5  5|01|?|?|?|?|?|Too short/timeout
//  6  6|01|0A|05|41 42 43 44 10 99 |?|?|Timeout
//  7  7|02|07|00|C3 |0x22|..|CRC OK                      (0x22 has no name)
class RowFindTest : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, as the zone belongs to the whole process.
    // The old value is copied before setenv can overwrite it, and hadTz_ tells an unset variable
    // from an empty one.
    static void SetUpTestSuite()
    {
        const char *old = std::getenv("TZ");
        savedTz_ = old ? old : "";
        hadTz_ = old != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static void TearDownTestSuite()
    {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Runs before each test on a fresh fixture, so rows that one test adds or clears do not reach
    // the next.
    void SetUp() override
    {
        const std::vector<receive::OperationCodeName> ops{{0x10, "Read"}};
        rows.SetOperationCodes(ops);
        Add({0x01, 0x06, 0x00, 0x10, 0xD6, 0x25}, FrameKind::Complete, false);
        // The one row with a time and a response. 12345 microseconds are found as 12.3; the other
        // rows have time 0, which in UTC is midnight and cannot match 22:13:20.
        Add({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x8F}, FrameKind::Complete, false, 1700000000123456, 12345);
        Add({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00}, FrameKind::Complete, false);
        Add({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x8F}, FrameKind::Complete, true);
        // The third byte, 07, is there to be dropped: a short row keeps two bytes, and the hex
        // cases check that 07 is not found in it.
        Add({0x01, 0x03, 0x07}, FrameKind::Short, false);
        Add({0x01}, FrameKind::ShortTimeout, false);
        Add({0x01, 0x0A, 0x05, 0x41, 0x42, 0x43, 0x44, 0x10, 0x99}, FrameKind::Timeout, false);
        Add(Answer(0x02, 0x00, {0xC3}, 0x22), FrameKind::Complete, false);
    }

    void Add(const Bytes &b, FrameKind kind, bool ascii, std::int64_t wallUs = 0,
             std::uint32_t responseUs = receive::kNoResponse)
    {
        // The array ends with this call, so the store has to keep its own copy of the bytes. Those
        // beyond the ones given are 0, and a search must not take them for received ones.
        std::array<std::uint8_t, 256> bytes{};
        std::copy(b.begin(), b.end(), bytes.begin());
        ReceivedFrame frame{kind, bytes.data(), int(b.size()), b.size() > 1 ? b[1] : 0, 0, false, {}};
        if (kind == FrameKind::Complete)
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
        frame.time.wallUs = wallUs;
        rows.Append(frame, ascii, responseUs);
    }

    // Takes a new finder for each query, so no earlier matches are left in it. All rows count as
    // searched even when the query is empty and can find nothing.
    std::vector<std::size_t> Find(const FindQuery &query)
    {
        RowFinder finder;
        EXPECT_EQ(finder.SetQuery(query), "");
        finder.Search(rows, rows.Size());
        EXPECT_EQ(finder.Searched(), rows.Size());
        return finder.Matches();
    }

    RowStore rows;
    static inline std::string savedTz_;
    static inline bool hadTz_ = false;
};

using Rows = std::vector<std::size_t>;

// One query and the indexes of the rows it must find, in ascending order. timeColumns says whether
// the time columns are shown, and with that whether they are searched.
struct FindCase {
    const char *name;
    FindMode mode;
    const char *text;
    int column;
    bool timeColumns;
    Rows matches;
};

// Text is compared with what a cell shows, bytes with what the frame holds. Row 3 shows its
// parameters as AB, so the text "41 42 " misses it while the bytes 41 42 find it. The bytes 01 00
// find nothing: row 5 is a lone 01, and the 00 after it in the buffer never came. The byte 7 finds
// only row 7, by its length byte.
const FindCase kCases[] = {
    // Text in the cells as shown, any column.
    {"status text", FindMode::Text, "CRC OK", kAllColumns, false, {0, 1, 3, 7}},
    {"case does not matter", FindMode::Text, "crc fail", kAllColumns, false, {2}},
    {"upper case query, lower case cell", FindMode::Text, "READ", kAllColumns, false, {0, 1, 2, 3}},
    {"a status that is part of another", FindMode::Text, "too short", kAllColumns, false, {4, 5}},
    {"time-out rows", FindMode::Text, "timeout", kAllColumns, false, {5, 6}},
    {"parameters as hex text, its space included", FindMode::Text, "41 42 ", kAllColumns, false, {1, 2, 6}},
    {"parameters as characters", FindMode::Text, "ab", kAllColumns, false, {3}},
    {"question marks of short and time-out rows", FindMode::Text, "?", kAllColumns, false, {4, 5, 6}},
    {"operation code with its prefix", FindMode::Text, "0x22", kAllColumns, false, {7}},
    {"row number", FindMode::Text, "5", receive::ColNr, false, {5}},
    {"no match", FindMode::Text, "nothing like it", kAllColumns, false, {}},
    {"empty text finds nothing", FindMode::Text, "", kAllColumns, false, {}},
    // One column.
    {"one column: address", FindMode::Text, "02", receive::ColSAddr, false, {7}},
    {"one column: length 08", FindMode::Text, "08", receive::ColLength, false, {1, 2, 3}},
    {"one column keeps out the others", FindMode::Text, "41", receive::ColStatus, false, {}},
    {"one column: the name", FindMode::Text, "ead", receive::ColOperationCode, false, {0, 1, 2, 3}},
    {"one column: CRC as the table shows it", FindMode::Text, "14 8f", receive::ColCrc, false, {1, 2, 3}},
    {"CRC FAIL row reads only the computed CRC without the time columns", FindMode::Text, "14 00",
     receive::ColCrc, false, {}},
    // The time columns, only where shown.
    {"CRC FAIL row reads both CRCs beside the time columns", FindMode::Text, "14 8F / 14 00", receive::ColCrc, true,
     {2}},
    {"time of day beside the time columns", FindMode::Text, "22:13:20", kAllColumns, true, {1}},
    {"time of day not searched while hidden", FindMode::Text, "22:13:20", kAllColumns, false, {}},
    {"response time column", FindMode::Text, "12.3", receive::ColResponse, true, {1}},
    // Bytes anywhere in the frame.
    {"hex pair with a space", FindMode::HexBytes, "41 42", kAllColumns, false, {1, 2, 3, 6}},
    {"hex run without spaces", FindMode::HexBytes, "4142", kAllColumns, false, {1, 2, 3, 6}},
    {"hex lower case and commas", FindMode::HexBytes, "43,44", kAllColumns, false, {6}},
    {"hex as the console writes codes", FindMode::HexBytes, "0x10", kAllColumns, false, {0, 1, 2, 3, 6}},
    {"hex across parameters and code", FindMode::HexBytes, "42 10 14", kAllColumns, false, {1, 2, 3}},
    {"hex received CRC of a CRC FAIL row", FindMode::HexBytes, "14 00", kAllColumns, false, {2}},
    {"hex address at position 0", FindMode::HexBytes, "02 07", kAllColumns, false, {7}},
    {"hex last byte of a time-out", FindMode::HexBytes, "99", kAllColumns, false, {6}},
    {"hex lone digit is one byte", FindMode::HexBytes, "7", kAllColumns, false, {7}},
    // A short row keeps its address and length only, as it shows them.
    {"hex short row beyond its length byte", FindMode::HexBytes, "03 07", kAllColumns, false, {}},
    {"hex short row address and length", FindMode::HexBytes, "01 03", kAllColumns, false, {4}},
    {"hex only the bytes that came", FindMode::HexBytes, "01 00", kAllColumns, false, {}},
    {"hex longer than any frame", FindMode::HexBytes, "01 08 00 41 42 10 14 8F 00", kAllColumns, false, {}},
    {"hex empty finds nothing", FindMode::HexBytes, "  ", kAllColumns, false, {}},
};

TEST_F(RowFindTest, Cases)
{
    for (const FindCase &c : kCases) {
        FindQuery query;
        query.mode = c.mode;
        query.text = c.text;
        query.column = c.column;
        query.timeColumns = c.timeColumns;
        // EXPECT rather than ASSERT, so one failing case does not hide those after it; the name
        // tells which it was.
        EXPECT_EQ(Find(query), c.matches) << c.name;
    }
}

TEST_F(RowFindTest, CellsThatHoldTheText)
{
    RowFinder finder;
    FindQuery query;
    query.text = "14 8f";
    ASSERT_EQ(finder.SetQuery(query), "");
    EXPECT_TRUE(finder.CellMatches(rows, 1, receive::ColCrc));
    EXPECT_FALSE(finder.CellMatches(rows, 1, receive::ColParameters));
    EXPECT_FALSE(finder.CellMatches(rows, 99, receive::ColCrc)); // no such row
    // The finder is given the query again after each change to this local one.
    query.column = receive::ColParameters;
    ASSERT_EQ(finder.SetQuery(query), "");
    EXPECT_FALSE(finder.CellMatches(rows, 1, receive::ColCrc)); // not the column chosen
    query.mode = FindMode::HexBytes;
    query.text = "14 8F";
    ASSERT_EQ(finder.SetQuery(query), "");
    // The column is still ColParameters, yet the CRC bytes 14 8F are found: a search for bytes
    // covers the whole frame whatever column is chosen.
    EXPECT_TRUE(finder.RowMatches(rows, 1));
    EXPECT_FALSE(finder.CellMatches(rows, 1, receive::ColCrc)); // bytes are the row's, not a cell's
}

TEST_F(RowFindTest, SearchesInStepsAndOnlyNewRows)
{
    RowFinder finder;
    FindQuery query;
    query.text = "crc";
    ASSERT_EQ(finder.SetQuery(query), "");
    // The third argument limits how many rows one call looks at, and the result is the number of
    // new matches. Rows 0 to 2 all show CRC OK or CRC FAIL, which gives 3.
    EXPECT_EQ(finder.Search(rows, rows.Size(), 3), 3u); // rows 0 to 2
    EXPECT_EQ(finder.Searched(), 3u);
    // The second argument is the end of the rows to search, so the limit of 100 is not reached:
    // rows 3 and 4 are looked at and only row 3 matches.
    EXPECT_EQ(finder.Search(rows, 5, 100), 1u); // not past the rows shown
    EXPECT_EQ(finder.Searched(), 5u);
    EXPECT_EQ(finder.Search(rows, rows.Size()), 1u);
    EXPECT_EQ(finder.Matches(), (Rows{0, 1, 2, 3, 7}));
    EXPECT_EQ(finder.Search(rows, rows.Size()), 0u); // nothing searched twice

    // A new row is searched once, on its own.
    Add({0x01, 0x06, 0x00, 0x10, 0xD6, 0x25}, FrameKind::Complete, false);
    EXPECT_EQ(finder.Search(rows, rows.Size()), 1u);
    EXPECT_EQ(finder.Matches().back(), 8u);
    EXPECT_TRUE(finder.IsMatch(8));
    EXPECT_FALSE(finder.IsMatch(4));

    // The table emptied: nothing found, the next rows from row 0.
    rows.Clear();
    // Clearing the store does not reach the finder, which would go on counting nine rows as
    // searched and pass over the next ones. Reset drops the matches and the place but keeps the
    // query: "crc" is found again below without another SetQuery.
    finder.Reset();
    EXPECT_TRUE(finder.Matches().empty());
    Add({0x01, 0x03, 0x07}, FrameKind::Short, false);
    Add({0x01, 0x06, 0x00, 0x10, 0xD6, 0x25}, FrameKind::Complete, false);
    EXPECT_EQ(finder.Search(rows, rows.Size()), 1u);
    EXPECT_EQ(finder.Matches(), (Rows{1}));
}

TEST(HexQuery, Parse)
{
    struct Case {
        const char *text;
        Bytes bytes;
        const char *error;
    };
    // Spaces, tabs and commas part the groups. A group is a single digit, read as one byte, or an
    // even number of digits; 414 could be split in two ways and is refused. Positions in the
    // errors count from 1, the prefix included, so the G of "41 4G" is at 5. Beyond ASCII they go
    // by bytes: of the two bytes of an accented letter, the first is named.
    const Case cases[] = {
        {"41 42", {0x41, 0x42}, ""},
        {"4142", {0x41, 0x42}, ""},
        {"  41\t42 ,43,", {0x41, 0x42, 0x43}, ""},
        {"ab CD eF", {0xAB, 0xCD, 0xEF}, ""},
        {"1 2 f", {0x01, 0x02, 0x0F}, ""},
        {"0x10 0XFF", {0x10, 0xFF}, ""},
        {"0x1234", {0x12, 0x34}, ""},
        {"00", {0x00}, ""},
        {"", {}, ""},
        {"   ", {}, ""},
        {"414", {}, "odd number of hex digits in \"414\" at character 1"},
        {"41 4G", {}, "not a hex digit: \"G\" at character 5"},
        {"0x", {}, "not a hex digit: \"x\" at character 2"},
        {"0xG1", {}, "not a hex digit: \"G\" at character 3"},
        {"41-42", {}, "not a hex digit: \"-\" at character 3"},
        {"\xC3\xA9", {}, "not a hex digit: \"\xC3\" at character 1"},
    };
    for (const Case &c : cases) {
        // Both start with leftovers, so the test sees that the parser overwrites them: a good
        // query leaves no old error, and a bad one leaves no bytes.
        Bytes out{0x99};
        std::string error = "stale";
        const bool ok = receive::ParseHexBytes(c.text, out, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(HexQuery, BadQueryFindsNothingAndSaysWhy)
{
    RowStore rows;
    RowFinder finder;
    FindQuery query;
    query.mode = FindMode::HexBytes;
    query.text = "41 4";
    // Good, since the lone 4 is the byte 04. It comes first so that the bad query after it has an
    // active one to replace, and the finder must not go on with the old one.
    EXPECT_EQ(finder.SetQuery(query), "");
    query.text = "41 4x";
    EXPECT_EQ(finder.SetQuery(query), "not a hex digit: \"x\" at character 5");
    EXPECT_FALSE(finder.Active());
    EXPECT_EQ(finder.Search(rows, 0), 0u);
    // A column the table does not show.
    query.mode = FindMode::Text;
    query.text = "x";
    // timeColumns has not been set, so the time column counts as hidden and choosing it is an
    // error. Only the presence of a message is checked, not its wording.
    query.column = receive::ColTime;
    EXPECT_NE(finder.SetQuery(query), "");
    EXPECT_FALSE(finder.Active());
}

} // namespace
