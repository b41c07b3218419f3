// The table's rows and the capture log's lines as CSV.
#include "fake_sink.h"

#include "quorbel/receive/row_csv.h"
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <cstdlib>
#include <ctime>

using namespace testing_receive;
using receive::FrameKind;
using receive::kNoResponse;
using receive::ReceivedFrame;

namespace {

// Local time is the zone's: the tests pin it.
class PinnedZone {
public:
    // The old value is copied before setenv, which may change or free the text getenv pointed to.
    // tzset makes the C library take up the new zone.
    PinnedZone()
    {
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~PinnedZone()
    {
        // An unset TZ and an empty one are different settings, so a variable that was not there is
        // removed again, not set to an empty text.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

constexpr std::int64_t kWhen = 1700000000123456; // 2023-11-14 22:13:20.123456 UTC

// A frame as the stream hands it over: positions not received read 0.
struct Held {
    // frame.bytes points into this object's own array, so a copied Held would still point at the
    // first one's bytes. The tests build it and use it in place.
    std::array<std::uint8_t, 256> bytes{};
    ReceivedFrame frame{};

    Held(const Bytes &b, FrameKind kind, int buffered, std::int64_t wallUs)
    {
        std::copy(b.begin(), b.end(), bytes.begin());
        frame.kind = kind;
        frame.bytes = bytes.data();
        frame.buffered = buffered;
        // The length is what the frame claims, not how much of it came: 01 0A 00 with 3 buffered
        // has length 10. With fewer than two bytes there is no length byte and it is 0.
        frame.length = b.size() > 1 ? b[1] : 0;
        frame.time = {wallUs, 1};
        // Check fills in the computed CRC and says whether the frame's own agrees. For the other
        // kinds crc and crcOk keep their zero values.
        if (kind == FrameKind::Complete)
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
    }
};

// Uses the same function as the code under test, so an expectation built with it proves nothing
// about the hex format itself; the cases with the bytes written out do that.
std::string Hex(const Bytes &bytes)
{
    std::string out;
    receive::AppendHexBytes(out, bytes.data(), bytes.size());
    return out;
}

} // namespace

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    // A comma, a quote, a line feed or a carriage return brings quotes around the field, and a
    // quote inside is doubled. A lone quote so becomes four: one to open, two for itself, one to
    // close.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"CRC OK", "CRC OK"},
        {" leading and trailing ", " leading and trailing "},
        {"0x10   OP_TEMP", "0x10   OP_TEMP"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"\r\n", "\"\r\n\""},
        {"ąę;|\t", "ąę;|\t"}, // UTF-8, semicolons and tabs go as they are
    };
    for (const auto &[field, expected] : cases) {
        std::string out;
        receive::AppendCsvField(out, field);
        EXPECT_EQ(out, expected) << field;
    }
    std::string line;
    const std::string_view fields[] = {"a", "", "b,c"};
    receive::AppendCsvRecord(line, fields);
    EXPECT_EQ(line, "a,,\"b,c\"\r\n");
}

TEST(Csv, ExportHasEveryColumnAndTheRawBytes)
{
    PinnedZone zone;
    receive::RowStore store;
    // Holds both a comma and quotes, so the operation code cell of the rows with code 0x10 has to
    // be quoted and its inner quotes doubled.
    const std::string name = "OP \"T\", main";
    const receive::OperationCodeName ops[] = {{0x10, name}};
    store.SetOperationCodes(ops);
    struct Case {
        Bytes bytes;
        FrameKind kind;
        int buffered;
        bool ascii;
        std::uint32_t response;
        std::string line;
    };
    // Characters that need quotes in the parameters' character form; its
    // CRC cell is the frame's own seal.
    const Bytes quoted = Answer(0x01, 0x00, {0x22, 0x2C, 0x41}, 0x11);
    const std::string seal = Hex(Bytes(quoted.end() - 2, quoted.end()));
    // Response times go in as microseconds and come out as milliseconds with three decimals: 30000
    // gives 30.000 and 5 gives 0.005, while kNoResponse leaves the cell empty. In the CRC FAIL row
    // the CRC cell shows the computed 14 8F and the last column the 14 00 that came. The Too short
    // row has 3 buffered but gives only its address and length.
    const std::vector<Case> cases = {
        {Answer(0x01, 0x00, {}, 0x10), FrameKind::Complete, 6, false, 30000,
         "0,01,06,00,,\"0x10   OP \"\"T\"\", main\",D6 25,CRC OK,2023-11-14 22:13:20.123456,30.000,01 06 00 10 D6 25\r\n"},
        {Bytes({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00}), FrameKind::Complete, 8, false, kNoResponse,
         "1,01,08,00,41 42 ,\"0x10   OP \"\"T\"\", main\",14 8F,CRC FAIL,2023-11-14 22:13:20.123456,,"
         "01 08 00 41 42 10 14 00\r\n"},
        {quoted, FrameKind::Complete, 9, true, 5,
         "2,01,09,00,\"\"\",A\",0x11," + seal + ",CRC OK,2023-11-14 22:13:20.123456,0.005," + Hex(quoted) + "\r\n"},
        {Bytes({0x01, 0x0A, 0x00}), FrameKind::Timeout, 3, false, kNoResponse,
         "3,01,0A,00,,?,?,Timeout,2023-11-14 22:13:20.123456,,01 0A 00\r\n"},
        {Bytes({0x01, 0x03}), FrameKind::Short, 3, false, kNoResponse,
         "4,01,03,?,?,?,?,Too short,2023-11-14 22:13:20.123456,,01 03\r\n"},
        {Bytes({0x01}), FrameKind::ShortTimeout, 1, false, kNoResponse,
         "5,01,?,?,?,?,?,Too short/timeout,2023-11-14 22:13:20.123456,,01\r\n"},
    };
    for (const auto &c : cases) {
        // Each Held is gone after its turn of the loop, so the rows read further down must come
        // from bytes the store has kept for itself.
        Held h(c.bytes, c.kind, c.buffered, kWhen);
        store.Append(h.frame, c.ascii, c.response);
    }
    std::string header;
    receive::AppendExportHeader(header);
    EXPECT_EQ(header, "Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes\r\n");
    for (std::size_t r = 0; r < cases.size(); ++r) {
        std::string line;
        receive::AppendExportRow(line, store, r);
        EXPECT_EQ(line, cases[r].line) << r;
    }
    // Texts the user typed into cells replace the row's own.
    std::array<std::optional<std::string_view>, receive::ColumnCountWithTimes> shown;
    // An entry without a value leaves the row's own text. An empty text is a value too: it blanks
    // the response, which would otherwise read 30.000.
    shown[receive::ColStatus] = "checked, fine";
    shown[receive::ColResponse] = "";
    std::string line;
    receive::AppendExportRow(line, store, 0, shown);
    EXPECT_EQ(line, "0,01,06,00,,\"0x10   OP \"\"T\"\", main\",D6 25,\"checked, fine\",2023-11-14 22:13:20.123456,,"
                    "01 06 00 10 D6 25\r\n");
}

TEST(Csv, LogLinesForEachDirectionAndRowKind)
{
    PinnedZone zone;
    struct Case {
        Bytes bytes;
        FrameKind kind;
        int buffered;
        std::uint32_t response;
        std::string line;
    };
    // The first case has 12 bytes buffered but a frame of 6, and the line counts and writes those
    // 6 only. The Too short one has 3 buffered and logs 2. The fields are direction, time,
    // response, status, count and bytes.
    const std::vector<Case> cases = {
        {Answer(0x01, 0x00, {}, 0x10), FrameKind::Complete, 12, 12345,
         "RX,2023-11-14 22:13:20.123456,12.345,CRC OK,6,01 06 00 10 D6 25\r\n"},
        {Bytes({0x01, 0x06, 0x00, 0x10, 0xD6, 0x00}), FrameKind::Complete, 6, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,CRC FAIL,6,01 06 00 10 D6 00\r\n"},
        {Bytes({0x01, 0x0A, 0x00}), FrameKind::Timeout, 3, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Timeout,3,01 0A 00\r\n"},
        {Bytes({0x01, 0x03, 0x07}), FrameKind::Short, 3, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Too short,2,01 03\r\n"},
        {Bytes({0x01}), FrameKind::ShortTimeout, 1, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Too short/timeout,1,01\r\n"},
    };
    for (const auto &c : cases) {
        Held h(c.bytes, c.kind, c.buffered, kWhen);
        std::string line;
        receive::AppendLogReceived(line, h.frame, c.response);
        EXPECT_EQ(line, c.line);
    }
    // A sent frame has neither response time nor status, so those two fields stay empty between
    // the commas.
    const Bytes sent = Answer(0x01, 0x01, {0xAB}, 0x20);
    std::string line;
    receive::AppendLogSent(line, kWhen, sent.data(), int(sent.size()));
    // Five bytes as hex take 14 characters, 5 pairs and 4 spaces. The check pins the text to known
    // bytes, because the expected line below is made with Hex too.
    ASSERT_EQ(Hex(sent).substr(0, 14), "01 07 01 AB 20");
    EXPECT_EQ(line, "TX,2023-11-14 22:13:20.123456,,,7," + Hex(sent) + "\r\n");
}

// A frame of any length the line can carry makes a whole log line: the
// longest sent (256 bytes) and received (255) ones included.
TEST(Csv, LogLinesOfEveryFrameLength)
{
    PinnedZone zone;
    for (const int count : {0, 1, 6, 152, 153, 154, 155, 200, 255, 256}) {
        Bytes bytes(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xFF - i);
        // Text already in the string must survive: the functions append and do not start afresh.
        std::string out = "before\r\n";
        receive::AppendLogSent(out, kWhen, bytes.data(), count);
        EXPECT_EQ(out, "before\r\nTX,2023-11-14 22:13:20.123456,,," + std::to_string(count) + "," + Hex(bytes) +
                           "\r\n")
            << count;
        // A complete frame has at least the 6 bytes around its parameters, and its length byte
        // cannot state more than 255, so 0, 1 and 256 are tried as sent frames only.
        if (count < 6 || count > 255)
            continue;
        // A received frame of that length, its CRC wrong or right.
        Bytes frame = bytes;
        frame[0] = 0x01;
        frame[1] = static_cast<std::uint8_t>(count);
        // The last two bytes are left from the counting pattern and need not be the right CRC.
        // That is why the status field is not compared below.
        Held h(frame, FrameKind::Complete, count, kWhen);
        std::string line;
        receive::AppendLogReceived(line, h.frame, 1234);
        const auto records = testsupport::ReadCsv(line);
        ASSERT_TRUE(records && records->size() == 1) << count;
        const auto &f = records->front();
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[4], std::to_string(count));
        EXPECT_EQ(f[5], Hex(frame));
    }
}

// Texts a spreadsheet would run as formulas stay text in the export, with
// a leading apostrophe; the raw bytes stay exact.
TEST(Csv, ExportedFieldsNeverStartAFormula)
{
    // Only the first character decides: =, +, -, @, a tab or a carriage return gets the
    // apostrophe, while "a=b" and " =space first" stay as they are. The apostrophe goes in before
    // the quoting, so =A1,B1 becomes '=A1,B1 inside the quotes.
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"=A1,B1", "\"'=A1,B1\""},
        {"", ""},
        {"'=already", "'=already"},
        {"a=b", "a=b"},
        {"0x10   OP_TEMP", "0x10   OP_TEMP"},
        {" =space first", " =space first"},
    };
    for (const auto &[field, expected] : fields) {
        std::string out;
        receive::AppendCsvDataField(out, field);
        EXPECT_EQ(out, expected) << field;
    }

    PinnedZone zone;
    receive::RowStore store;
    // Each text is sent as a frame's parameters and stored with the character form on, so a
    // device's bytes reach the cell as a would-be formula.
    const std::string_view texts[] = {"=HYPERLINK(\"http://x\",\"y\")", "+1+1", "-2+3", "@SUM(1+1)"};
    for (const std::string_view text : texts) {
        const Bytes frame = Answer(0x01, 0x00, Bytes(text.begin(), text.end()), 0x11);
        Held h(frame, FrameKind::Complete, int(frame.size()), kWhen);
        store.Append(h.frame, true, kNoResponse);
    }
    // A text the user typed into a cell goes the same way.
    std::array<std::optional<std::string_view>, receive::ColumnCountWithTimes> shown;
    shown[receive::ColStatus] = "=1+1";
    for (std::size_t r = 0; r < std::size(texts); ++r) {
        std::string line;
        // Row 0 alone gets the typed status; the others get an array without values and show CRC
        // OK.
        receive::AppendExportRow(line, store, r, r == 0 ? shown : decltype(shown){});
        const auto records = testsupport::ReadCsv(line);
        ASSERT_TRUE(records && records->size() == 1) << line;
        const auto &f = records->front();
        ASSERT_EQ(f.size(), 11u) << line;
        // ReadCsv has taken off the quoting, so what is left is the cell's text with its
        // apostrophe.
        EXPECT_EQ(f[receive::ColParameters], "'" + std::string(texts[r])) << line;
        EXPECT_EQ(f[receive::ColStatus], r == 0 ? "'=1+1" : "CRC OK");
        const Bytes frame = Answer(0x01, 0x00, Bytes(texts[r].begin(), texts[r].end()), 0x11);
        EXPECT_EQ(f[10], Hex(frame));
    }
}
