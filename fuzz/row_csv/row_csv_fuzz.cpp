// Rows of every kind (lengths up to 255, "ASCII" on or off, timed or not,
// operation-code names and cell texts the user typed, from the input) are
// exported and logged; the text read back with a plain RFC 4180 reader must
// give one record a row, 11 export and 6 log fields, each cell's text (a
// formula-like one behind a ', and no other field starting like a formula),
// and the exact hexadecimal of the row's bytes. Sent frames of 0 to 256
// bytes go to the log as well. Answer fields from the input (any names,
// units and labels) add a Values column to the export and the log, and the
// export of one answer with a column per field must read back with one
// field a column in every record, each cell the field's text (a number as
// it is, any other text neutral like the cells).
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_store.h"
#include "quorbel/receive/row_values.h"
#include "tests/support/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

#include "quorbel/protocol/catalogue.h"

using namespace receive;

namespace {

// Stamps from the epoch to the end of year 9999: the clock's range, with room.
constexpr std::int64_t kLatestUs = 253402300799999999;

// A spreadsheet may take a cell that begins with one of these as a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

bool LooksLikeFormula(std::string_view field)
{
    return !field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos;
}

// The expected form of a text cell: =1+1 becomes '=1+1, other text stays as it is. A second pass
// adds nothing, because the result then begins with the quote.
std::string Neutral(std::string_view text)
{
    return LooksLikeFormula(text) ? "'" + std::string(text) : std::string(text);
}

std::string HexByte(std::uint8_t b)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
}

std::string HexBytes(const std::uint8_t *bytes, std::size_t count)
{
    std::string s;
    // Spaces go between the bytes only, so there is none at the end and a count of 0 gives an
    // empty text.
    for (std::size_t i = 0; i < count; ++i)
        s += (i > 0 ? " " : "") + HexByte(bytes[i]);
    return s;
}

// The checksum result matters only for a complete frame. The views point at literals, so they can
// be kept for the whole run.
std::string_view StatusOf(FrameKind kind, bool crcOk)
{
    switch (kind) {
    case FrameKind::Complete:
        return crcOk ? "CRC OK" : "CRC FAIL";
    case FrameKind::Timeout:
        return "Timeout";
    case FrameKind::Short:
        return "Too short";
    case FrameKind::ShortTimeout:
        break;
    }
    return "Too short/timeout";
}

struct Input {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    std::uint64_t Bytes(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | Next();
        return v;
    }
    // Stops at the end of the input where Next would give zeros, so the text may be shorter than
    // n. The bytes are taken raw, so quotes, commas and line breaks reach the CSV writer.
    std::string Text(std::size_t n)
    {
        std::string s;
        for (std::size_t i = 0; i < n && !Done(); ++i)
            s.push_back(static_cast<char>(Next()));
        return s;
    }
    bool Done() const { return at >= size; }
};

// A row as the model keeps it: the bytes it reads and what it was written with.
struct RowModel {
    FrameKind kind;
    std::vector<std::uint8_t> bytes; // the received part the row reads
    // For a timed-out frame buffered is below length; for a complete one it may be above, when
    // bytes of later frames follow.
    int length, buffered;
    protocol::ChecksumValue crc;
    bool crcOk, ascii;
    std::int64_t wallUs;
    std::uint32_t responseUs;
    // Looked up when the row is cut and kept as a copy, so a later change of the names does not
    // alter what this row is expected to show.
    std::optional<std::string> name;
    // One entry a column from the left. No value means the table's own text; an empty string is
    // typed text and replaces it. The list may be shorter or longer than the columns.
    std::vector<std::optional<std::string>> shown;
    protocol::ChecksumLayout checksum; // the one the row was cut with

    // Worked out from the row's own checksum layout, so a later change of layout leaves this row
    // as it was.
    protocol::Envelope Frame() const { return protocol::LayoutEnvelope(checksum); }

    // A position that was not received reads as 0.
    std::uint8_t Byte(int i) const { return i >= 0 && i < int(bytes.size()) ? bytes[std::size_t(i)] : 0; }

    // The ASCII form has one character a byte, the hexadecimal form a space after each byte, the
    // last one included.
    std::string Parameters() const
    {
        std::string s;
        const int first = Frame().parametersOffset;
        if (ascii) {
            // Runs over all the parameters the length calls for, even in a timed-out row; the ones
            // not received read as 0 and show as a point.
            for (int i = 0; i < Frame().AnswerParameters(length); ++i) {
                const std::uint8_t b = Byte(first + i);
                // A space, 0x20, lies outside this range and shows as a point as well.
                s.push_back(b >= 0x21 && b <= 0x7E ? char(b) : '.');
            }
        } else {
            // A timed-out row shows only the parameters that arrived. When none did, the count is
            // zero or negative and the loop does not run.
            const int n = std::min(kind == FrameKind::Timeout ? buffered - first : Frame().AnswerParameters(length),
                                   Frame().maxCommandLength - first);
            for (int i = 0; i < n; ++i)
                s += HexByte(Byte(first + i)) + " ";
        }
        return s;
    }

    // The computed checksum as its bytes lie in a frame.
    std::string Checksum() const
    {
        std::uint8_t b[protocol::kMaxChecksumWidth];
        // Put lays the value out in the byte order of the frame. The buffer has room for the
        // widest checksum, and width tells how much of it counts.
        checksum.Put(crc, b);
        return HexBytes(b, std::size_t(checksum.width));
    }

    // The ten columns as the table shows them.
    std::array<std::string, ColumnCountWithTimes> Cells(std::size_t nr) const
    {
        // The answer code and the parameters can be shown only for complete and timed-out frames;
        // the two short kinds get a question mark.
        const bool complete = kind == FrameKind::Complete, body = complete || kind == FrameKind::Timeout;
        std::string op = "?";
        if (complete) {
            op = "0x" + HexByte(Byte(Frame().OperationCodeAt(length)));
            // The code takes four characters and the gap three, so the name is cut to what is left
            // of a cell. Code 2A with the name Reset gives 0x2A, three spaces and Reset.
            if (name)
                op += "   " + name->substr(0, sizeof(CellBuffer) - op.size() - 3);
        }
        // Each formatter gets its own buffer, and the results are copied into strings because both
        // buffers end with this function.
        TimeText t, r;
        return {std::to_string(nr),
                HexByte(Byte(Frame().addressOffset)),
                kind == FrameKind::ShortTimeout ? "?" : HexByte(Byte(Frame().lengthOffset)),
                body ? HexByte(Byte(Frame().codeOffset)) : "?",
                body ? Parameters() : "?",
                op,
                complete ? Checksum() : "?",
                std::string(StatusOf(kind, crcOk)),
                std::string(FormatTimeStamp(wallUs, t)),
                std::string(FormatResponseMs(responseUs, 3, r))};
    }
};

// Holds the texts and the list made from them together, so the texts live as long as the list.
// Reading again replaces both, so the store has to be given the new list right after.
struct Names {
    std::vector<std::string> texts;
    std::vector<OperationCodeName> list;

    void Read(Input &in)
    {
        texts.clear();
        list.clear();
        const int count = in.Next() % 6;
        std::vector<std::uint8_t> codes;
        for (int i = 0; i < count; ++i) {
            codes.push_back(in.Next());
            const std::uint8_t n = in.Next();
            // Now and then longer than a cell can hold.
            texts.push_back(in.Text(n == 0xFF ? 1100 : n));
        }
        // Built in a second loop, once texts has stopped growing: a growing vector moves its
        // strings, and views into short ones would no longer hold.
        for (std::size_t i = 0; i < texts.size(); ++i)
            list.push_back({codes[i], texts[i]});
    }
    std::optional<std::string> Of(std::uint8_t code) const
    {
        // With the same code in the list twice the first entry wins, and the store has to choose
        // the same one.
        for (const auto &entry : list)
            if (entry.Code == code)
                return std::string(entry.Name);
        return std::nullopt;
    }
};

// Answer fields of up to four operation codes, of every type, with texts
// from the input.
fields::FieldTable ReadFields(Input &in)
{
    // The order matters: the type that takes the rest stands last, so a remainder by 10 leaves it
    // out and a remainder by 11 lets it in.
    static constexpr fields::Type kTypes[] = {
        fields::Type::U8,  fields::Type::I8,    fields::Type::U16,       fields::Type::I16,
        fields::Type::U32, fields::Type::I32,   fields::Type::F32,       fields::Type::Ascii,
        fields::Type::Bits, fields::Type::Enum, fields::Type::AsciiRest,
    };
    static constexpr double kScales[] = {1, 0.1, 0.5, -2, 1000, 1e-7};
    fields::FieldTable table;
    // No sets up to four. Codes are not kept apart, so two sets may have the same one.
    const int sets = in.Next() % 5;
    for (int s = 0; s < sets; ++s) {
        fields::FieldSet set;
        set.code = in.Next();
        const int count = 1 + in.Next() % 6;
        for (int f = 0; f < count; ++f) {
            fields::Field field;
            const std::uint8_t kind = in.Next();
            field.type = kTypes[kind % (f + 1 == count ? 11 : 10)]; // the rest only last
            field.bigEndian = kind & 0x80;
            switch (field.type) {
            case fields::Type::U16:
            case fields::Type::I16:
                field.size = 2;
                break;
            case fields::Type::U32:
            case fields::Type::I32:
            case fields::Type::F32:
                field.size = 4;
                break;
            case fields::Type::Ascii:
                field.size = 1 + in.Next() % 16;
                break;
            case fields::Type::AsciiRest:
                field.size = 0;
                break;
            case fields::Type::Bits:
            case fields::Type::Enum: {
                static constexpr fields::Type kStorage[] = {fields::Type::U8, fields::Type::U16, fields::Type::U32};
                // Storage 0, 1 or 2 picks U8, U16 or U32, and the shift gives the matching size of
                // 1, 2 or 4 bytes.
                const int storage = (kind >> 4) % 3;
                field.storage = kStorage[storage];
                field.size = 1 << storage;
                const int labels = in.Next() % 4;
                for (int l = 0; l < labels; ++l) {
                    // Values run from 0 to 39 and may repeat within a field.
                    const std::uint32_t value = in.Next() % 40;
                    field.labels.push_back({value, in.Text(in.Next() % 12)});
                }
                break;
            }
            default:
                break;
            }
            // Scale, offset and byte order come from bits of the same byte as the type, so a field
            // costs little input. A kind of 0x40 gives the scale at index 4, 1000, and an offset
            // of -40.
            field.scale = kScales[(kind >> 4) % 6];
            field.offset = kind & 0x40 ? -40.0 : 0.0;
            field.name = in.Text(in.Next() % 12);
            field.unit = kind & 0x08 ? in.Text(in.Next() % 6) : std::string();
            set.fields.push_back(std::move(field));
        }
        table.answers.push_back(std::move(set));
    }
    return table;
}

// A number a field's column may hold as it is: "-10.0", "1e-07".
bool PlainNumber(std::string_view field)
{
    // One leading minus is skipped and a digit has to follow, so a lone minus, -=1 and a word such
    // as nan are no plain numbers. Nor is +5, as a plus is not skipped.
    const std::size_t d = !field.empty() && field[0] == '-' ? 1 : 0;
    return d < field.size() && field[d] >= '0' && field[d] <= '9' &&
           field.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
}

// The export of one answer's rows with a column per field.
void CheckFieldsExport(const RowStore &store, const fields::FieldSet &set)
{
    std::string out;
    AppendFieldsExportHeader(out, set);
    std::vector<std::size_t> exported;
    for (std::size_t row = 0; row < store.Size(); ++row) {
        // Any row, of any code or kind, is read by the set without harm.
        AppendFieldsExportRow(out, store, row, set);
        exported.push_back(row);
    }
    const auto records = testsupport::ReadCsv(out);
    Check(records.has_value());
    Check(records->size() == exported.size() + 1);
    // Four columns lead, then one for each field, then Problem: a set of three fields gives eight.
    const std::size_t columns = 4 + set.fields.size() + 1;
    const testsupport::CsvRecord &header = (*records)[0];
    Check(header.size() == columns);
    for (std::size_t f = 0; f < set.fields.size(); ++f) {
        const fields::Field &field = set.fields[f];
        // Name and unit are joined first and the whole is made neutral, so a name that begins with
        // an equals sign gets its quote in front of the full heading.
        Check(header[4 + f] == Neutral(field.unit.empty() ? field.name : field.name + " (" + field.unit + ")"));
    }
    Check(header.back() == "Problem");
    std::vector<fields::Value> values;
    for (std::size_t i = 0; i < exported.size(); ++i) {
        const testsupport::CsvRecord &record = (*records)[i + 1];
        Check(record.size() == columns);
        const RowFacts facts = store.Facts(exported[i]);
        Check(record[3] == StatusText(facts));
        const auto parameters = AnswerParametersOf(facts);
        // Decode is not called for a frame that is not complete. The vector may then still hold
        // the values of an earlier row, so it is read only when fits is true.
        const bool fits = facts.kind == FrameKind::Complete && fields::Decode(set, parameters, values);
        for (std::size_t f = 0; f < set.fields.size(); ++f) {
            std::string text;
            if (fits)
                fields::AppendValueText(values[f], text);
            const fields::Type type = set.fields[f].type;
            const bool number = type != fields::Type::Ascii && type != fields::Type::AsciiRest &&
                                type != fields::Type::Bits && type != fields::Type::Enum;
            // A number field keeps -10.0 as it is, so a spreadsheet can calculate with it; the
            // same characters in a text field get the quote. Text in a number field that is no
            // plain number gets it too.
            Check(record[4 + f] == (number && PlainNumber(text) ? text : Neutral(text)));
            Check(!LooksLikeFormula(record[4 + f]) || PlainNumber(record[4 + f]));
        }
        // A problem is given only for a complete row the set does not fit. Rows that fit and rows
        // of the other kinds leave the column empty.
        Check(record.back() == (fits || facts.kind != FrameKind::Complete ? std::string()
                                                                          : Neutral(fields::FitProblem(set, parameters))));
        for (std::size_t c = 0; c < 4; ++c)
            Check(!LooksLikeFormula(record[c]));
    }
}

// Expects one header and one record a row, in the order the rows were appended. The expected cells
// come from the model alone, not from the store.
void CheckExport(std::string_view out, const std::vector<RowModel> &rows)
{
    const auto records = testsupport::ReadCsv(out);
    Check(records.has_value());
    Check(records->size() == rows.size() + 1);
    const testsupport::CsvRecord header{"Nr",  "SAddr",  "Length", "Answer",        "Parameters", "Operation code",
                                        "CRC", "Status", "Time",   "Response (ms)", "Bytes"};
    Check((*records)[0] == header);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowModel &row = rows[i];
        const testsupport::CsvRecord &record = (*records)[i + 1];
        Check(record.size() == ColumnCountWithTimes + 1);
        // Rows are numbered from 0, so the first record after the header shows 0.
        auto cells = row.Cells(i);
        // Typed texts replace the model's cells before the comparison; entries past the last
        // column have no effect.
        for (std::size_t c = 0; c < row.shown.size() && c < cells.size(); ++c)
            if (row.shown[c])
                cells[c] = *row.shown[c];
        for (std::size_t c = 0; c < cells.size(); ++c) {
            Check(record[c] == Neutral(cells[c]));
            Check(!LooksLikeFormula(record[c]));
        }
        // The bytes stay those of the row, whatever was typed into the other cells.
        Check(record.back() == HexBytes(row.bytes.data(), row.bytes.size()));
    }
}

// Serves both directions: a sent frame comes with an empty status and no response time.
void CheckLogLine(const testsupport::CsvRecord &record, std::string_view direction, std::int64_t wallUs,
                  std::uint32_t responseUs, std::string_view status, const std::vector<std::uint8_t> &bytes)
{
    Check(record.size() == 6);
    TimeText t, r;
    Check(record[0] == direction);
    Check(record[1] == FormatTimeStamp(wallUs, t));
    Check(record[2] == FormatResponseMs(responseUs, 3, r));
    Check(record[3] == status);
    // The count of bytes logged, not the length the frame claims; for a frame cut short the two
    // differ.
    Check(record[4] == std::to_string(bytes.size()));
    Check(record[5] == HexBytes(bytes.data(), bytes.size()));
    for (const std::string &field : record)
        Check(!LooksLikeFormula(field));
}

} // namespace

// Builds the store, the two logs and the model side by side from one input, then reads every text
// back and compares. Checking waits until the last row is in, so each row has to outlast the
// changes of names, fields and checksum made after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    RowStore store;
    Names names;
    protocol::ChecksumLayout layout = protocol::kDefaultChecksum;
    names.Read(in);
    store.SetOperationCodes(names.list);
    store.SetFields(ReadFields(in));

    std::vector<RowModel> rows;
    std::string log;
    AppendLogHeader(log);
    // The same log with a Values column, as a log begun with fields is.
    std::string valuesLog = log;
    // The field joins the record written last, so it has to come right after the header, and later
    // right after each line.
    AddCsvField(valuesLog, "Values");
    // Kept in step with logged: each line adds one entry to both, an empty one for a sent frame.
    std::vector<std::string> loggedValues;
    // Each log line with what it must read back as.
    struct LogModel {
        // Chooses between TX and RX when the line is read back.
        bool sent;
        std::int64_t wallUs;
        std::uint32_t responseUs;
        std::string_view status;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<LogModel> logged;

    // Rows and sent frames together stop at 256, which bounds the work for a long input.
    while (!in.Done() && rows.size() + logged.size() < 256) {
        const std::uint8_t op = in.Next();
        // The remainder keeps the stamp between 0 and the latest one the clock can show.
        const std::int64_t wallUs = op & 0x80 ? static_cast<std::int64_t>(in.Bytes(8) % (kLatestUs + 1)) : 0;
        if (op & 0x20) { // a sent frame
            // One byte reaches 255; the extra one makes a frame of 256 possible.
            const int count = in.Next() + (op & 0x40 ? 1 : 0);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            for (auto &b : bytes)
                b = in.Next();
            AppendLogSent(log, wallUs, bytes.data(), count);
            AppendLogSent(valuesLog, wallUs, bytes.data(), count);
            // A sent frame has no values, yet the empty field is needed to give its line seven
            // columns like the others.
            AddCsvField(valuesLog, {});
            loggedValues.emplace_back();
            logged.push_back({true, wallUs, kNoResponse, "", bytes});
            continue;
        }
        if (op & 0x40) { // the definition file changed
            names.Read(in);
            store.SetOperationCodes(names.list);
            // and with it the checksum: the rows cut before keep theirs
            const auto catalogue = protocol::Catalogue();
            // The new layout holds for this row and the ones after it; each model row keeps a copy
            // of its own.
            layout = catalogue[in.Next() % catalogue.size()].checksum;
            store.SetFields(ReadFields(in));
        }

        // The frame where it lies in the stream: received positions, then zeros.
        std::array<std::uint8_t, 512> stream{};
        const auto kind = static_cast<FrameKind>(op & 3);
        const protocol::Envelope kFrame = protocol::LayoutEnvelope(layout);
        int length = 0, buffered = 1;
        switch (kind) {
        case FrameKind::Complete:
            // Gives the shortest answer up to 255, the most the one length byte can hold: the
            // largest remainder is 255 less the minimum.
            length = kFrame.minAnswerLength + in.Next() % (256 - kFrame.minAnswerLength);
            // At most 255 + 255 = 510, which still fits the 512 bytes of stream.
            buffered = length + in.Next(); // the next frames may follow
            break;
        case FrameKind::Timeout:
            length = kFrame.minAnswerLength + in.Next() % (256 - kFrame.minAnswerLength);
            // From the bare head up to one byte less than the frame, so it is never whole. This
            // needs the shortest answer to be longer than the head, or the remainder would be
            // taken by zero.
            buffered = kFrame.HeadSize() + in.Next() % (length - kFrame.HeadSize());
            break;
        case FrameKind::Short:
            // Always below the shortest answer, which is what makes the frame too short.
            length = in.Next() % kFrame.minAnswerLength;
            buffered = kFrame.HeadSize() + in.Next();
            break;
        case FrameKind::ShortTimeout:
            break;
        }
        // At most 256 positions are filled from the input; whatever lies behind them stays zero.
        for (int i = 0; i < std::min(buffered, 256); ++i)
            stream[std::size_t(i)] = in.Next();
        // Written after the fill, so the length byte in the stream agrees with the frame's length.
        // With less than a head received there is no such byte to set.
        if (buffered >= kFrame.HeadSize())
            stream[std::size_t(kFrame.lengthOffset)] = static_cast<std::uint8_t>(length);
        const std::uint8_t flags = in.Next();
        // Read for every kind but used only for complete frames. It is not worked out from the
        // bytes, since only its display is checked here.
        const auto crc = static_cast<std::uint16_t>(in.Bytes(2));
        const std::uint32_t responseUs = op & 0x08 ? static_cast<std::uint32_t>(in.Bytes(4)) : kNoResponse;
        // The frame points into stream, which lasts for this pass only, while the store is read
        // after the loop.
        ReceivedFrame frame{kind, stream.data(), buffered, length, 0, false, {wallUs, 1}, layout};
        if (kind == FrameKind::Complete) {
            frame.crc = crc;
            frame.crcOk = flags & 1;
        }
        const bool ascii = op & 0x04;
        store.Append(frame, ascii, responseUs);
        AppendLogReceived(log, frame, responseUs);
        AppendLogReceived(valuesLog, frame, responseUs);
        std::string values;
        // Worked out with the fields in force now, as a log line is written once and does not
        // follow later changes.
        AppendRowValues(FactsOf(frame, ascii, responseUs), store.Fields(), values);
        AddCsvField(valuesLog, values);
        loggedValues.push_back(values);

        // The model's own count of the bytes a row reads.
        const int count = kind == FrameKind::Complete  ? length
                          : kind == FrameKind::Timeout ? std::min(buffered, length)
                                                       : std::min(buffered, kFrame.HeadSize());
        // Only the row's own bytes go into the model. A complete frame of 10 bytes with 30
        // buffered keeps 10, and the two short kinds keep no more than the head.
        RowModel row{kind, std::vector<std::uint8_t>(stream.begin(), stream.begin() + count),
                     length, buffered, frame.crc, frame.crcOk, ascii, wallUs, responseUs,
                     kind == FrameKind::Complete ? names.Of(stream[std::size_t(kFrame.OperationCodeAt(length))]) : std::nullopt, {}, layout};
        if (op & 0x10) { // cells the user typed over
            // Up to one entry more than there are columns, so a surplus one is tried as well.
            const int n = in.Next() % (ColumnCountWithTimes + 2);
            for (int c = 0; c < n; ++c) {
                const std::uint8_t b = in.Next();
                // The low bit tells whether the cell was typed over, the other seven give the
                // length, 0 to 127. Length 0 is a cell typed empty.
                row.shown.push_back(b & 1 ? std::optional<std::string>(in.Text(b >> 1)) : std::nullopt);
            }
        }
        // Has to come before the next line, which moves the row and its bytes away.
        logged.push_back({false, wallUs, responseUs, StatusOf(kind, frame.crcOk), row.bytes});
        rows.push_back(std::move(row));
    }

    std::string out;
    AppendExportHeader(out);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Views into the typed texts of the model, taken only now that rows no longer grows.
        std::vector<std::optional<std::string_view>> shown;
        for (const auto &s : rows[i].shown)
            shown.push_back(s ? std::optional<std::string_view>(*s) : std::nullopt);
        AppendExportRow(out, store, i, shown);
    }
    CheckExport(out, rows);

    // With the Values column: the same records, and the values behind them.
    std::string withValues;
    AppendExportHeader(withValues);
    AddCsvField(withValues, "Values");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // No typed cells are passed here, so the cells are the store's own.
        AppendExportRow(withValues, store, i);
        std::string values;
        store.AppendValuesText(i, values);
        AddCsvField(withValues, values);
    }
    {
        const auto records = testsupport::ReadCsv(withValues);
        // The same export without the added column, to show that the column leaves the others
        // untouched.
        std::string plain;
        AppendExportHeader(plain);
        for (std::size_t i = 0; i < rows.size(); ++i)
            AppendExportRow(plain, store, i);
        const auto plainRecords = testsupport::ReadCsv(plain);
        Check(records.has_value() && plainRecords.has_value() && records->size() == plainRecords->size());
        Check((*records)[0].back() == "Values");
        for (std::size_t i = 0; i < records->size(); ++i) {
            const testsupport::CsvRecord &record = (*records)[i];
            Check(record.size() == ColumnCountWithTimes + 2);
            // The header goes through this comparison too; only its last field is checked apart,
            // above.
            Check(testsupport::CsvRecord(record.begin(), record.end() - 1) == (*plainRecords)[i]);
            if (i == 0)
                continue;
            std::string values;
            // Record i belongs to row i - 1, as the header takes record 0.
            store.AppendValuesText(i - 1, values);
            Check(record.back() == Neutral(values));
        }
    }
    // Each set reads all the rows, also those with another operation code or cut before the fields
    // changed.
    for (const fields::FieldSet &set : store.Fields().answers)
        CheckFieldsExport(store, set);

    const auto records = testsupport::ReadCsv(log);
    Check(records.has_value() && records->size() == logged.size() + 1);
    const testsupport::CsvRecord header{"Direction", "Time", "Response (ms)", "Status", "Length", "Bytes"};
    Check((*records)[0] == header);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const LogModel &m = logged[i];
        // Record 0 is the header, so line i of the model is record i + 1.
        CheckLogLine((*records)[i + 1], m.sent ? "TX" : "RX", m.wallUs, m.responseUs, m.status, m.bytes);
    }
    const auto valueRecords = testsupport::ReadCsv(valuesLog);
    Check(valueRecords.has_value() && valueRecords->size() == logged.size() + 1);
    Check((*valueRecords)[0] == testsupport::CsvRecord({"Direction", "Time", "Response (ms)", "Status", "Length",
                                                         "Bytes", "Values"}));
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const testsupport::CsvRecord &record = (*valueRecords)[i + 1];
        Check(record.size() == 7);
        // The first six fields have to equal the plain log, which was checked against the model
        // just above, so only the last one is left to compare.
        Check(testsupport::CsvRecord(record.begin(), record.end() - 1) == (*records)[i + 1]);
        Check(record.back() == Neutral(loggedValues[i]));
    }
    return 0;
}
