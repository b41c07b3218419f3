// The decoded values of the table's rows: the Values cell, the export with
// a column per field, and the field added to a CSV line.
#include "fake_sink.h"

#include "quorbel/protocol/catalogue.h"
#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_find.h"
#include "quorbel/receive/row_values.h"
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <array>

using namespace testing_receive;
using receive::FrameKind;
using receive::kNoResponse;
using receive::ReceivedFrame;

namespace {

// A frame as the stream hands it over: positions not received read 0.
struct Held {
    // The array starts as zeros, so a case may claim more buffered bytes than it lists: 01 03 with
    // 3 buffered has a third byte that reads 0.
    std::array<std::uint8_t, 256> bytes{};
    ReceivedFrame frame{};

    // The frame points into this object's own array. Keep the Held alive while its frame is used,
    // and don't copy it, since the copy's frame would still point at the first one's bytes.
    Held(const Bytes &b, FrameKind kind, int buffered)
    {
        std::copy(b.begin(), b.end(), bytes.begin());
        frame.kind = kind;
        frame.bytes = bytes.data();
        frame.buffered = buffered;
        // The length is the one the frame declares in its second byte, not the number of bytes
        // that came: the time-out case holds 8 bytes and still declares 9. A lone byte declares
        // nothing and gets 0.
        frame.length = b.size() > 1 ? b[1] : 0;
        frame.time = {0, 1};
        // The other kinds have no whole checksum to judge, so their crc and crcOk keep the
        // defaults.
        if (kind == FrameKind::Complete)
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
    }
};

// Answers of operation code 10 carry a temperature and a state; 11 a name
// whose text needs quotes in CSV, 12 a number that starts a formula.
fields::FieldTable Table()
{
    // Two bytes, high byte first and signed: 00 EB is 235 and reads 23.5, FF 9C is -100 and reads
    // -10.0.
    fields::Field temp;
    temp.name = "temp";
    temp.type = fields::Type::I16;
    temp.size = 2;
    temp.scale = 0.1;
    // The literal is split because C is a hex digit: in one piece it would be taken into the
    // escape before it.
    temp.unit = "\xC2\xB0"
                "C";
    fields::Field state;
    state.name = "state";
    // No size is set, and the default counts as one byte: with the two of temp that makes the 3
    // bytes the misfit texts name.
    state.type = fields::Type::Enum;
    state.labels = {{0, "STOP"}, {1, "RUN"}};
    fields::Field name;
    name.name = "name";
    // A size of 0 goes with a text that takes whatever bytes are left, so no parameter count is
    // ever wrong for it.
    name.type = fields::Type::AsciiRest;
    name.size = 0;
    fields::Field level;
    level.name = "level";
    level.type = fields::Type::I8;
    fields::FieldTable table;
    table.answers = {{0x10, {temp, state}}, {0x11, {name}}, {0x12, {level}}};
    // A command's fields never read an answer.
    table.commands = {{0x13, {temp}}};
    return table;
}

// Goes straight from a frame to the text of its cell, without a RowStore, so these cases test the
// decoding alone.
std::string Values(const Bytes &bytes, FrameKind kind, int buffered, const fields::FieldTable &table)
{
    const Held h(bytes, kind, buffered);
    std::string out;
    receive::AppendRowValues(receive::FactsOf(h.frame, false), table, out);
    return out;
}

Bytes WithBadCrc(Bytes frame)
{
    // Inverting every bit makes the last byte differ from the right one whatever its value. The
    // frame is taken by value, so the caller's stays good.
    frame.back() ^= 0xFF;
    return frame;
}

} // namespace

TEST(RowValues, CellOfEveryKindOfRow)
{
    const fields::FieldTable table = Table();
    struct Case {
        const char *what;
        Bytes bytes;
        FrameKind kind;
        int buffered;
        std::string values;
    };
    // Three parameters with six bytes around them make 9, the buffered count of the complete cases
    // that use it; 8 and 10 go with one parameter less or more.
    const Bytes temp = Answer(0x01, 0x00, {0x00, 0xEB, 0x01}, 0x10);
    const std::vector<Case> cases = {
        {"fields of its code", temp, FrameKind::Complete, 9, "temp=23.5 \xC2\xB0" "C, state=RUN"},
        {"a negative number, an enum value without a label", Answer(0x01, 0x00, {0xFF, 0x9C, 0x07}, 0x10),
         FrameKind::Complete, 9, "temp=-10.0 \xC2\xB0" "C, state=7"},
        {"a CRC FAIL row is read as its operation code is", WithBadCrc(temp), FrameKind::Complete, 9,
         "temp=23.5 \xC2\xB0" "C, state=RUN"},
        {"too few bytes", Answer(0x01, 0x00, {0x00, 0xEB}, 0x10), FrameKind::Complete, 8,
         "(does not fit: 2 bytes, the fields take 3)"},
        {"too many bytes", Answer(0x01, 0x00, {0x00, 0xEB, 0x01, 0x00}, 0x10), FrameKind::Complete, 10,
         "(does not fit: 4 bytes, the fields take 3)"},
        {"no parameters", Answer(0x01, 0x00, {}, 0x10), FrameKind::Complete, 6,
         "(does not fit: 0 bytes, the fields take 3)"},
        {"the rest as text", Answer(0x01, 0x00, {'o', 'v', 'e', 'n'}, 0x11), FrameKind::Complete, 10, "name=oven"},
        {"a code without fields", Answer(0x01, 0x00, {0x00, 0xEB, 0x01}, 0x14), FrameKind::Complete, 9, ""},
        {"a code with command fields only", Answer(0x01, 0x00, {0x00, 0xEB}, 0x13), FrameKind::Complete, 8, ""},
        {"a time-out, though its bytes would fit", Bytes(temp.begin(), temp.end() - 1), FrameKind::Timeout, 8, ""},
        {"too short", Bytes({0x01, 0x03}), FrameKind::Short, 3, ""},
        {"too short and timed out", Bytes({0x01}), FrameKind::ShortTimeout, 1, ""},
    };
    // Each kind of row passes through the same call, so an empty expectation means that nothing
    // was appended, not even a note about a misfit.
    for (const Case &c : cases)
        EXPECT_EQ(Values(c.bytes, c.kind, c.buffered, table), c.values) << c.what;
    // A file without fields leaves every cell empty.
    for (const Case &c : cases)
        EXPECT_EQ(Values(c.bytes, c.kind, c.buffered, {}), "") << c.what;
}

// A row cut with a checksum of another width has its operation code and the
// end of its parameters elsewhere; the values are read where they lie.
TEST(RowValues, RowsOfOtherChecksumWidthsAreReadWhereTheirBytesLie)
{
    const fields::FieldTable table = Table();
    for (const char *name : {"CRC-8/SMBUS", "CRC-32/ISO-HDLC", "CRC-16/MODBUS"}) {
        const protocol::Checksum &checksum = protocol::FindCatalogued(name)->checksum;
        const protocol::Envelope envelope = protocol::MakeEnvelope(checksum);
        // Seven bytes come before the checksum: address, length, answer, three parameters and the
        // operation code. Widths of 1, 4 and 2 bytes make frames of 8, 11 and 9.
        Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0xEB, 0x01, 0x10};
        bytes.resize(bytes.size() + static_cast<std::size_t>(checksum.width));
        // The length byte must be final before Seal, as the frame is checked below with this
        // length.
        bytes[1] = static_cast<std::uint8_t>(bytes.size());
        envelope.Seal(bytes.data());
        Held h(bytes, FrameKind::Complete, static_cast<int>(bytes.size()));
        // Held judged the frame by the default check, so the checksum and its verdict are replaced
        // before the facts are taken.
        h.frame.checksum = checksum;
        h.frame.crcOk = envelope.Check(bytes.data(), bytes[1]).ok;
        ASSERT_TRUE(h.frame.crcOk) << name;
        std::string out;
        receive::AppendRowValues(receive::FactsOf(h.frame, false), table, out);
        EXPECT_EQ(out, "temp=23.5 \xC2\xB0" "C, state=RUN") << name;
    }
}

TEST(RowValues, StoreReadsItsRowsByTheFieldsGivenLast)
{
    receive::RowStore store;
    const Held h(Answer(0x01, 0x00, {0x00, 0xEB, 0x01}, 0x10), FrameKind::Complete, 9);
    // The row is stored before any fields are known. That it reads correctly later shows that
    // values are decoded when asked for, not when appended.
    store.Append(h.frame, false);
    std::string out;
    store.AppendValuesText(0, out);
    EXPECT_EQ(out, "");
    store.SetFields(Table());
    // The text is appended to out, which is still empty from the first call, so the comparison
    // sees this call's text alone.
    store.AppendValuesText(0, out);
    EXPECT_EQ(out, "temp=23.5 \xC2\xB0" "C, state=RUN");
    // The designed cells do not change with the fields.
    receive::CellBuffer buf;
    EXPECT_EQ(store.CellText(0, receive::ColParameters, buf), "00 EB 01 ");
    EXPECT_EQ(store.CellText(0, receive::ColValues, buf), "");
}

TEST(RowValues, FoundInTheValuesColumnOnlyWhenItIsShown)
{
    receive::RowStore store;
    store.SetFields(Table());
    const Held h(Answer(0x01, 0x00, {0x00, 0xEB, 0x01}, 0x10), FrameKind::Complete, 9);
    store.Append(h.frame, false);
    for (const bool shown : {false, true}) {
        receive::RowFinder finder;
        receive::FindQuery query;
        // The cell says RUN, so the match also relies on the search ignoring case by default.
        query.text = "state=run";
        query.values = shown;
        EXPECT_EQ(finder.SetQuery(query), "");
        EXPECT_EQ(finder.Search(store, store.Size()), shown ? 1u : 0u);
        EXPECT_EQ(finder.CellMatches(store, 0, receive::ColValues), shown);
        // Restricting the search to a column that is not shown is refused: SetQuery then returns a
        // message, and an empty string when it accepts the query.
        query.column = receive::ColValues;
        EXPECT_EQ(finder.SetQuery(query).empty(), shown);
    }
}

TEST(RowValues, AFieldAddedToACsvLine)
{
    struct Case {
        std::string line, field, expected;
    };
    // The field goes before the final line end, also when out holds earlier lines. An empty field
    // still adds its comma, which keeps the columns aligned.
    const Case cases[] = {
        {"a,b\r\n", "temp=23.5, state=RUN", "a,b,\"temp=23.5, state=RUN\"\r\n"},
        {"a,b\r\n", "", "a,b,\r\n"},
        {"a,b\r\n", "-4", "a,b,'-4\r\n"}, // never a formula
        {"first\r\na,b\r\n", "x", "first\r\na,b,x\r\n"},
    };
    for (const Case &c : cases) {
        std::string out = c.line;
        receive::AddCsvField(out, c.field);
        EXPECT_EQ(out, c.expected) << c.line;
    }
}

TEST(RowValues, ExportWithAColumnPerField)
{
    receive::RowStore store;
    store.SetFields(Table());
    // One row that fits, one a byte short, and one whose checksum is wrong but whose values still
    // decode.
    const std::vector<std::pair<Bytes, int>> rows = {
        {Answer(0x01, 0x00, {0x00, 0xEB, 0x01}, 0x10), 9},
        {Answer(0x01, 0x00, {0x00, 0xEB}, 0x10), 8},
        {WithBadCrc(Answer(0x01, 0x00, {0xFF, 0x9C, 0x00}, 0x10)), 9},
    };
    for (const auto &[bytes, buffered] : rows) {
        const Held h(bytes, FrameKind::Complete, buffered);
        // The 9-byte rows get a response time of 1500, exported as 1.500 ms; the short one gets
        // none and leaves that cell empty.
        store.Append(h.frame, false, buffered == 9 ? 1500 : kNoResponse);
    }
    // A reference into the store's own table, so the fields must not be set again while it is in
    // use.
    const fields::FieldSet &set = *store.Fields().Answer(0x10);
    std::string csv;
    receive::AppendFieldsExportHeader(csv, set);
    for (std::size_t r = 0; r < store.Size(); ++r)
        receive::AppendFieldsExportRow(csv, store, r, set);
    // No wall-clock time was given to these rows.
    EXPECT_EQ(csv, "Nr,Time,Response (ms),Status,temp (\xC2\xB0" "C),state,Problem\r\n"
                   "0,,1.500,CRC OK,23.5,RUN,\r\n"
                   "1,,,CRC OK,,,\"2 bytes, the fields take 3\"\r\n"
                   "2,,1.500,CRC FAIL,-10.0,STOP,\r\n"); // a number stays a number
    const auto records = testsupport::ReadCsv(csv);
    ASSERT_TRUE(records);
    // Four fixed columns, two fields and Problem make 7. A row that does not fit leaves its field
    // cells empty rather than dropping them.
    for (const auto &record : *records)
        EXPECT_EQ(record.size(), 7u);

    // Names, labels and texts of a file or a device that need quotes or
    // would start a formula stay text.
    fields::Field odd;
    // The name holds a comma and quotes and begins with an equals sign, so the header cell needs
    // an apostrophe, doubled quotes and quotes around it.
    odd.name = "=a, \"b\"";
    odd.unit = "-";
    odd.type = fields::Type::Enum;
    odd.labels = {{1, "-1+1"}};
    fields::Field text;
    text.name = "text";
    text.type = fields::Type::AsciiRest;
    text.size = 0;
    receive::RowStore oddStore;
    oddStore.SetFields({{}, {{0x20, {odd, text}}}});
    // The first byte, 1, picks the label -1+1; the other two are left for the text and read @x.
    const Held h(Answer(0x01, 0x00, {0x01, '@', 'x'}, 0x20), FrameKind::Complete, 9);
    oddStore.Append(h.frame, false);
    const fields::FieldSet &quoted = *oddStore.Fields().Answer(0x20);
    std::string lines;
    receive::AppendFieldsExportHeader(lines, quoted);
    receive::AppendFieldsExportRow(lines, oddStore, 0, quoted);
    EXPECT_EQ(lines, "Nr,Time,Response (ms),Status,\"'=a, \"\"b\"\" (-)\",text,Problem\r\n"
                     "0,,,CRC OK,'-1+1,'@x,\r\n");
}
