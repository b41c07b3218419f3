/*
 * Checks how a received frame becomes the eight texts of a table row, and that a store of rows
 * gives the same texts back later. Held turns raw bytes into a frame, FactsOf takes from it what
 * the cells need, and the cell functions format into a buffer the caller owns. For the store,
 * StoringSink sits behind a StreamAssembler and keeps each row twice, as text at once and as a
 * stored frame, so the two can be compared after the settings have changed.
 */
#include "fake_sink.h"

#include "quorbel/receive/row_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <array>
#include <random>

using namespace testing_receive;
using receive::FrameKind;
using receive::ReceivedFrame;
using receive::TextColour;

namespace {

// A frame as the stream would hand it over: positions not received read 0.
struct Held {
    std::array<std::uint8_t, 256> bytes{};
    ReceivedFrame frame{};

    // The frame points into this object's own array, so a copied Held would still refer to the
    // bytes of the one it came from. At most 256 bytes fit.
    Held(const Bytes &b, FrameKind kind, int buffered)
    {
        std::copy(b.begin(), b.end(), bytes.begin());
        // The length is the second byte as sent, not the count that came: 01 0A 00 has length 10
        // with 3 bytes buffered. A lone byte has no length yet and gets 0.
        frame = {kind, bytes.data(), buffered, b.size() > 1 ? b[1] : 0};
        // Only a complete frame has CRC bytes to check. Check also fills in the computed CRC,
        // which the CRC cell shows even when other bytes were received.
        if (kind == FrameKind::Complete)
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
    }
};

struct RowCase {
    const char *name;
    Bytes bytes; // what came, from the source address on
    FrameKind kind;
    bool ascii;
    std::vector<receive::OperationCodeName> ops;
    std::string row; // Nr|SAddr|Length|Answer|Parameters|Operation code|CRC|Status
    TextColour crcColour;
};

// The length byte counts the whole frame, address to CRC. In kB, 08 means 8 bytes: 41 42 are the
// parameters, 10 at L-3 is the operation code and 14 8F the CRC. In kA, 06 leaves no room for
// parameters.
const Bytes kA{0x01, 0x06, 0x00, 0x10, 0xD6, 0x25};
const Bytes kB{0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x8F};
// Only the last byte differs from kB, so the computed CRC stays 14 8F.
const Bytes kBBad{0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00};
// Tries both ends of the printable range: 21 and 7E show as themselves, 20 and 7F as dots. Seven
// parameters make the length 6 + 7 = 13, with the CRC at 11 and 12. It must stay above kRows,
// which reads it while being initialised, and globals of one source file are initialised in order
// of definition.
const Bytes kChars = Answer(0x03, 0x00, {0x20, 0x7E, 0x80, 0x21, 0x7F, 0x00, 0xFF}, 0x10);

// Hex puts a space after each byte, the last one too, hence "41 42 ". A "?" is a cell that cannot
// be told for that kind of frame; an empty one means no parameters to show. In characters a
// time-out shows L-6 places, received or not: length 10 gives four, which read 0 and become dots.
// In hex it shows just the bytes that came after the answer.
const RowCase kRows[] = {
    {"answer without parameters", kA, FrameKind::Complete, false, {}, "0|01|06|00||0x10|D6 25|CRC OK", TextColour::Green},
    {"answer without parameters, characters", kA, FrameKind::Complete, true, {}, "0|01|06|00||0x10|D6 25|CRC OK",
     TextColour::Green},
    {"two parameters, hex, named", kB, FrameKind::Complete, false, {{0x10, "Read"}},
     "0|01|08|00|41 42 |0x10   Read|14 8F|CRC OK", TextColour::Green},
    {"two parameters, characters", kB, FrameKind::Complete, true, {{0x11, "Other"}},
     "0|01|08|00|AB|0x10|14 8F|CRC OK", TextColour::Green},
    {"bad CRC shows the computed one", kBBad, FrameKind::Complete, false, {}, "0|01|08|00|41 42 |0x10|14 8F|CRC FAIL",
     TextColour::Red},
    {"first of two entries with one code", kA, FrameKind::Complete, false,
     {{0x0F, "Before"}, {0x10, "First"}, {0x10, "Second"}}, "0|01|06|00||0x10   First|D6 25|CRC OK", TextColour::Green},
    {"short frame", {0x01, 0x03, 0x07}, FrameKind::Short, false, {}, "0|01|03|?|?|?|?|Too short", TextColour::Black},
    {"short frame by time-out", {0x01}, FrameKind::ShortTimeout, true, {}, "0|01|?|?|?|?|?|Too short/timeout",
     TextColour::Black},
    {"time-out of length 10 after three bytes, hex", {0x01, 0x0A, 0x00}, FrameKind::Timeout, false, {},
     "0|01|0A|00||?|?|Timeout", TextColour::Black},
    {"time-out of length 10 after three bytes, characters", {0x01, 0x0A, 0x00}, FrameKind::Timeout, true, {},
     "0|01|0A|00|....|?|?|Timeout", TextColour::Black},
    {"time-out after two bytes reads the answer as 00", {0x01, 0x0A}, FrameKind::Timeout, false, {},
     "0|01|0A|00||?|?|Timeout", TextColour::Black},
    {"time-out in hex shows every byte after the answer", {0x01, 0x0A, 0x05, 0x41, 0x42, 0x43, 0x44, 0x10, 0x99},
     FrameKind::Timeout, false, {}, "0|01|0A|05|41 42 43 44 10 99 |?|?|Timeout", TextColour::Black},
    {"time-out in characters stops at L-6", {0x01, 0x0A, 0x05, 0x41, 0x42, 0x43, 0x44, 0x10, 0x99},
     FrameKind::Timeout, true, {}, "0|01|0A|05|ABCD|?|?|Timeout", TextColour::Black},
    {"characters: space, DEL, high and control bytes are dots", kChars, FrameKind::Complete, true, {},
     "0|03|0D|00|.~.!...|0x10|" +
         [] {
             // Two hex pairs, a space and the terminator take 6 of the 8 characters.
             char t[8];
             std::snprintf(t, sizeof t, "%02X %02X", kChars[11], kChars[12]);
             return std::string(t);
         }() + "|CRC OK",
     TextColour::Green},
};

TEST(RowTexts, WorkedFramesCellsAndColours)
{
    for (const auto &c : kRows) {
        Held h(c.bytes, c.kind, static_cast<int>(c.bytes.size()));
        const auto facts = receive::FactsOf(h.frame, c.ascii);
        // The operation code sits at length - 3, just before the two CRC bytes. Other kinds must
        // not look it up: a lone byte has length 0, which would ask for position -3.
        const auto *entry = c.kind == FrameKind::Complete
                                ? receive::FindOperationCode(c.ops, h.frame.Byte(h.frame.length - 3))
                                : nullptr;
        EXPECT_EQ(JoinCells(facts, 0, entry ? &entry->Name : nullptr), c.row) << c.name;
        // The colour is chosen from the status text, not from the frame.
        EXPECT_EQ(receive::DataCellColour(receive::ColCrc, receive::StatusText(facts)), c.crcColour) << c.name;
        EXPECT_EQ(receive::DataCellColour(receive::ColStatus, receive::StatusText(facts)), TextColour::Blue);
    }
}

TEST(RowTexts, NrIsDecimal)
{
    Held h(kA, FrameKind::Complete, 6);
    receive::CellBuffer buf;
    EXPECT_EQ(receive::CellText(receive::FactsOf(h.frame, false), receive::ColNr, 1234567, nullptr, buf), "1234567");
}

TEST(RowTexts, LongestCellsFit)
{
    // Length byte 255 and a time-out with 254 bytes: the longest parameter texts.
    Bytes full(255, 0xAB);
    // L = 255 leaves 255 - 6 = 249 parameters, each taking three characters in hex ("AB ") and one
    // as a character.
    full[1] = 0xFF;
    Held complete(full, FrameKind::Complete, 255);
    receive::CellBuffer buf;
    EXPECT_EQ(receive::FormatParameters(receive::FactsOf(complete.frame, false), buf).size(), 249u * 3);
    EXPECT_EQ(receive::FormatParameters(receive::FactsOf(complete.frame, true), buf).size(), 249u);
    // One byte short of its length, this frame shows all that follows the first three bytes: 254 -
    // 3 = 251. That is two more than the complete one, as the operation code and the first CRC
    // byte are shown too.
    Held timeout(Bytes(full.begin(), full.end() - 1), FrameKind::Timeout, 254);
    EXPECT_EQ(receive::FormatParameters(receive::FactsOf(timeout.frame, false), buf).size(), 251u * 3);
    const std::string longName(2000, 'n');
    const std::string_view name = longName;
    // A name too long for the buffer is cut so that the cell fills it exactly.
    EXPECT_EQ(receive::CellText(receive::FactsOf(complete.frame, false), receive::ColOperationCode, 0, &name, buf).size(),
              buf.size());
}

// The parameters column gets what the table leaves after the other seven widths and a further 30,
// but at least 20. The usual seven sum to 430, so 700 gives 240, 481 gives 21 and 480 gives 20,
// the point where the minimum takes over.
struct WidthCase {
    int table;
    std::array<int, 8> widths;
    int parameters;
};

TEST(RowTexts, ParametersWidthRule)
{
    const WidthCase cases[] = {
        {700, {40, 50, 50, 50, 120, 110, 50, 80}, 240},
        {481, {40, 50, 50, 50, 120, 110, 50, 80}, 21},
        {480, {40, 50, 50, 50, 120, 110, 50, 80}, 20},
        {300, {40, 50, 50, 50, 999, 110, 50, 80}, 20}, // the old width does not count
        {700, {40, 150, 50, 50, 5, 110, 50, 80}, 140}, // a dragged column enters the sum
    };
    for (const auto &c : cases)
        EXPECT_EQ(receive::ParametersColumnWidth(c.table, c.widths), c.parameters) << c.table;
}

TEST(RowTexts, ColoursFollowTheStatusText)
{
    using receive::DataCellColour;
    EXPECT_EQ(DataCellColour(receive::ColCrc, "CRC OK"), TextColour::Green);
    EXPECT_EQ(DataCellColour(receive::ColCrc, "CRC FAIL"), TextColour::Red);
    // The match is exact: lower case or a trailing space is enough to lose the colour.
    for (const char *other : {"", "?", "Timeout", "Too short", "crc ok", "CRC OK "})
        EXPECT_EQ(DataCellColour(receive::ColCrc, other), TextColour::Black) << other;
    EXPECT_EQ(DataCellColour(receive::ColStatus, "edited"), TextColour::Blue);
    // The columns before the CRC keep the prepared colour, even when the status is a good one.
    for (int c : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(DataCellColour(c, "CRC OK"), TextColour::Prepared) << c;
    const auto blue = receive::ColourValue(TextColour::Blue);
    const auto green = receive::ColourValue(TextColour::Green);
    const auto red = receive::ColourValue(TextColour::Red);
    EXPECT_EQ((std::array<int, 9>{blue.r, blue.g, blue.b, green.r, green.g, green.b, red.r, red.g, red.b}),
              (std::array<int, 9>{0, 0, 255, 0, 128, 0, 255, 0, 0}));
}

TEST(RowTexts, AlignmentAndOffsets)
{
    using receive::CellAlign;
    for (int c = 0; c < receive::ColumnCount; ++c) {
        EXPECT_EQ(receive::CellAlignment(c, true), CellAlign::Centred) << c;
        EXPECT_EQ(receive::CellAlignment(c, false), c == receive::ColParameters ? CellAlign::Left2 : CellAlign::Centred);
    }
    // Left2 is a fixed offset, even for text wider than the cell.
    EXPECT_EQ(receive::HorizontalOffset(CellAlign::Left2, 120, 500), 2);
    EXPECT_EQ(receive::HorizontalOffset(CellAlign::Centred, 50, 20), 15);
    // An odd remainder rounds down: (51 - 20) / 2 = 15.
    EXPECT_EQ(receive::HorizontalOffset(CellAlign::Centred, 51, 20), 15);
    EXPECT_EQ(receive::HorizontalOffset(CellAlign::Centred, 50, 50), 0);
    // Text wider than its cell starts at 0, so its beginning stays in view. The vertical offset
    // has no such floor and can go negative.
    EXPECT_EQ(receive::HorizontalOffset(CellAlign::Centred, 50, 80), 0);
    EXPECT_EQ(receive::VerticalOffset(18, 13), 2);
    EXPECT_EQ(receive::VerticalOffset(18, 21), -1); // truncated toward zero
}

TEST(RowTexts, HeadersAndStartWidths)
{
    const char *headers[] = {"Nr", "SAddr", "Length", "Answer", "Parameters", "Operation code", "CRC", "Status"};
    const int widths[] = {40, 50, 50, 50, 120, 110, 50, 80};
    for (int c = 0; c < receive::ColumnCount; ++c) {
        EXPECT_EQ(receive::kColumns[c].header, headers[c]);
        EXPECT_EQ(receive::kColumns[c].startWidth, widths[c]);
    }
}

// A CRC FAIL row tells the CRC bytes that came beside the computed ones;
// every other row keeps its designed CRC cell.
struct CrcCase {
    const char *name;
    Bytes bytes;
    FrameKind kind;
    std::string cell;         // the designed cell
    std::string withReceived; // beside the time columns
    std::string tip;
};

TEST(RowTexts, CrcFailRowTellsTheBytesThatCame)
{
    // kBBad came with 14 00 where 14 8F was computed. Both pairs are shown whole, computed first,
    // although their first bytes agree.
    const CrcCase cases[] = {
        {"CRC OK", kB, FrameKind::Complete, "14 8F", "14 8F", ""},
        {"CRC FAIL", kBBad, FrameKind::Complete, "14 8F", "14 8F / 14 00", "CRC computed 14 8F, received 14 00"},
        {"no parameters, FAIL", {0x01, 0x06, 0x00, 0x10, 0x00, 0xFF}, FrameKind::Complete, "D6 25", "D6 25 / 00 FF",
         "CRC computed D6 25, received 00 FF"},
        {"time-out", {0x01, 0x0A, 0x00}, FrameKind::Timeout, "?", "?", ""},
        {"short", {0x01, 0x03, 0x07}, FrameKind::Short, "?", "?", ""},
        {"short by time-out", {0x01}, FrameKind::ShortTimeout, "?", "?", ""},
    };
    for (const auto &c : cases) {
        Held h(c.bytes, c.kind, static_cast<int>(c.bytes.size()));
        const auto facts = receive::FactsOf(h.frame, false);
        // One buffer serves all four calls, so each result is compared before the next call can
        // overwrite it.
        receive::CellBuffer buf;
        EXPECT_EQ(receive::CellText(facts, receive::ColCrc, 0, nullptr, buf), c.cell) << c.name;
        EXPECT_EQ(receive::CrcCellText(facts, false, buf), c.cell) << c.name;
        EXPECT_EQ(receive::CrcCellText(facts, true, buf), c.withReceived) << c.name;
        EXPECT_EQ(receive::CrcFailTip(facts, buf), c.tip) << c.name;
    }
}

TEST(RowTexts, HowCellsGiveWay)
{
    using receive::CellCut;
    // Indexed by column, the two time columns last. Only the parameters break at spaces; the
    // operation code and the status may be cut anywhere, and the rest widen instead.
    const CellCut cuts[] = {CellCut::Widen, CellCut::Widen,    CellCut::Widen,    CellCut::Widen,   CellCut::AtSpaces,
                            CellCut::Anywhere, CellCut::Widen, CellCut::Anywhere, CellCut::Widen, CellCut::Widen};
    for (int c = 0; c < receive::ColumnCountWithTimes; ++c)
        EXPECT_EQ(receive::CutOf(c), cuts[c]) << c;
}

// The widest spelling of the numbers shown, for the columns to widen to.
struct PatternCase {
    const char *name;
    receive::ShownNumbers shown;
    std::array<const char *, receive::ColumnCountWithTimes> patterns;
};

TEST(RowTexts, NumberPatternsFollowTheRowsShown)
{
    using N = receive::ShownNumbers;
    // D stands for a decimal digit and H for a hex digit. The row number gives one D per digit,
    // and the response follows its text in milliseconds with one decimal: 12345 us is 12.3, so
    // DD.D, and 900 us is 0.9, so D.D. Parameters and status have no pattern.
    const PatternCase cases[] = {
        {"no rows", N{}, {"", "", "", "", "", "", "", "", "", ""}},
        {"the first row", N{0, receive::kNoResponse, false, true},
         {"D", "HH", "HH", "HH", "", "0xHH", "HH HH", "", "DD:DD:DD.DDD", ""}},
        {"row 9999", N{9999, receive::kNoResponse, false, true},
         {"DDDD", "HH", "HH", "HH", "", "0xHH", "HH HH", "", "DD:DD:DD.DDD", ""}},
        {"row 100000", N{100000, receive::kNoResponse, false, true},
         {"DDDDDD", "HH", "HH", "HH", "", "0xHH", "HH HH", "", "DD:DD:DD.DDD", ""}},
        {"a response of 12.3 ms", N{3, 12345, false, true},
         {"D", "HH", "HH", "HH", "", "0xHH", "HH HH", "", "DD:DD:DD.DDD", "DD.D"}},
        {"a response of 71 minutes", N{3, receive::kMaxResponseUs, false, true},
         {"D", "HH", "HH", "HH", "", "0xHH", "HH HH", "", "DD:DD:DD.DDD", "DDDDDDD.D"}},
        {"a CRC FAIL row beside the time columns", N{12, 900, true, true},
         {"DD", "HH", "HH", "HH", "", "0xHH", "HH HH / HH HH", "", "DD:DD:DD.DDD", "D.D"}},
    };
    for (const auto &c : cases)
        for (int column = 0; column < receive::ColumnCountWithTimes; ++column) {
            receive::CellBuffer buf;
            EXPECT_EQ(receive::NumberPattern(column, c.shown, buf), c.patterns[column]) << c.name << ", " << column;
        }
}

TEST(RowStore, KnowsItsLongestResponseAndCrcFailures)
{
    receive::RowStore store;
    EXPECT_EQ(store.LongestResponseUs(), receive::kNoResponse);
    EXPECT_EQ(store.CrcFailRows(), 0u);
    Held ok(kB, FrameKind::Complete, 8);
    Held bad(kBBad, FrameKind::Complete, 8);
    // A time-out has no CRC result, so this row counts towards the longest response but not among
    // the CRC failures.
    Held cut({0x01, 0x0A, 0x00}, FrameKind::Timeout, 3);
    store.Append(ok.frame, false, 500);
    store.Append(bad.frame, false); // no response time
    store.Append(cut.frame, false, 70000);
    // Shorter than the 70000 before it: the store must keep the longest, not the latest.
    store.Append(bad.frame, false, 900);
    EXPECT_EQ(store.LongestResponseUs(), 70000u);
    EXPECT_EQ(store.CrcFailRows(), 2u);
    store.Clear();
    EXPECT_EQ(store.LongestResponseUs(), receive::kNoResponse);
    EXPECT_EQ(store.CrcFailRows(), 0u);
    // 0 is a measured time and not the same as kNoResponse, so it must replace it as the longest.
    store.Append(ok.frame, false, 0);
    EXPECT_EQ(store.LongestResponseUs(), 0u);
}

// The store gives back exactly the texts a row had when it was written,
// whatever "ASCII" and the operation-code list do afterwards.
class StoringSink : public FakeSink {
public:
    receive::RowStore store;
    std::vector<receive::OperationCodeName> ops{{0x10, "Read"}, {0x22, "Write"}, {0x10, "Shadowed"}};

    StoringSink()
    {
        // Both sides get the same list, so a row that differs later points to the storing and not
        // to the names.
        opcodes = ops;
        store.SetOperationCodes(ops);
    }
    void AddReceivedRow(const ReceivedFrame &f) override
    {
        // The logged text and the stored row are both made under the "ASCII" setting of this
        // moment; the test changes it only between calls into the stream.
        FakeSink::AddReceivedRow(f); // the text at write time
        store.Append(f, ascii);
    }
    void ClearRXFrames() override
    {
        // Both sides are emptied together, or the row numbers would no longer match.
        FakeSink::ClearRXFrames();
        store.Clear();
    }
};

std::string StoredRow(const receive::RowStore &store, std::size_t row)
{
    std::string text;
    receive::CellBuffer buf;
    for (int c = 0; c < receive::ColumnCount; ++c) {
        if (c)
            text += '|';
        // Copied at once, since the next column is written to the same buffer.
        text += store.CellText(row, c, buf);
    }
    return text;
}

TEST(RowStore, KeepsTheTextOfWriteTime)
{
    StoringSink sink;
    receive::StreamAssembler stream(sink);
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(3);
    // Garbage and good frames, with time-outs and "ASCII" toggled on the way.
    for (int round = 0; round < 400; ++round) {
        Bytes chunk(1 + rng() % 40);
        // About a third of the bytes are below 12, so small length bytes turn up often and frames
        // end soon.
        for (auto &b : chunk)
            b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 12 : rng());
        switch (rng() % 4) {
        case 0:
            // A good frame with 0 to 9 parameters and one of the two named codes. It may land
            // behind leftover bytes and then be read differently.
            chunk = Answer(0x01, 0x00, Bytes(rng() % 10, 0x41), rng() % 2 ? 0x10 : 0x22);
            break;
        case 1:
            chunk.resize(1); // a lone byte, or one more of a short frame
            break;
        }
        sink.ascii = rng() % 2;
        stream.Receive(chunk.data(), static_cast<int>(chunk.size()));
        // Silence after about a quarter of the chunks turns unfinished frames into time-out rows.
        if (rng() % 4 == 0)
            stream.UARTTimeoutTimer();
    }
    // If the store formatted its rows by the settings of the moment, flipping "ASCII" and emptying
    // the list would change them now.
    sink.ascii = !sink.ascii;
    sink.store.SetOperationCodes({});
    ASSERT_EQ(sink.store.Size(), sink.rows());
    std::vector<std::string> rows;
    // A "purge" entry is not a row; without it, index r means the same row in the log and in the
    // store.
    for (const auto &entry : sink.log)
        if (entry != "purge")
            rows.push_back(entry);
    // One counter per FrameKind, indexed by its value, so a new kind needs a larger array.
    std::size_t seen[4] = {};
    for (std::size_t r = 0; r < sink.rows(); ++r) {
        ASSERT_EQ(StoredRow(sink.store, r), rows[r]) << r;
        ++seen[static_cast<int>(sink.kinds[r])];
    }
    for (auto n : seen)
        EXPECT_GT(n, 0u); // every kind came
}

TEST(RowStore, ClearRestartsNumberingAndGivesMemoryBack)
{
    receive::RowStore store;
    const std::size_t empty = store.HeldBytes();
    Held b(kB, FrameKind::Complete, 8);
    // Odd rows are stored in characters, which is why row 199999 reads AB.
    for (int i = 0; i < 200000; ++i)
        store.Append(b.frame, i % 2);
    EXPECT_EQ(store.FrameBytes(), 200000u * 8);
    // Each row costs more than its 8 frame bytes, as the store also keeps a record for it.
    EXPECT_GT(store.HeldBytes(), 200000u * 8);
    EXPECT_EQ(StoredRow(store, 199999), "199999|01|08|00|AB|0x10|14 8F|CRC OK");
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    // Over its empty size, a cleared store may keep about one arena block and one block of
    // records, allowed for at 32 bytes a record.
    EXPECT_LE(store.HeldBytes(), empty + receive::RowStore::kArenaBlockBytes +
                                     receive::RowStore::kRecordsPerBlock * 32 + 64);
    store.Append(b.frame, false);
    EXPECT_EQ(StoredRow(store, 0), "0|01|08|00|41 42 |0x10|14 8F|CRC OK");
    // The blocks go back on a thread of their own, and do go.
    for (int i = 0; i < 1000 && !receive::RowStore::ReleaseDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop has polled for up to 1000 times 10 ms, ten seconds in all, as the other thread
    // finishes at no fixed moment.
    EXPECT_TRUE(receive::RowStore::ReleaseDone());
}

TEST(RowStore, NamesOutliveTheirList)
{
    receive::RowStore store;
    Held a(kA, FrameKind::Complete, 6);
    {
        std::vector<std::string> names{"Read", "Write"};
        // The strings die with this block, so the store needs its own copy of each name.
        std::vector<receive::OperationCodeName> ops{{0x10, names[0]}};
        store.SetOperationCodes(ops);
        store.Append(a.frame, false);
        ops[0].Name = names[1];
        store.SetOperationCodes(ops);
        store.Append(a.frame, false);
    } // the list and its texts are gone
    // Clearing drops the rows but not the current list, so the next row is still named Write.
    store.Clear();
    store.Append(a.frame, false);
    EXPECT_EQ(StoredRow(store, 0), "0|01|06|00||0x10   Write|D6 25|CRC OK");
    // An empty list affects only rows written after it: row 0 keeps Write, row 1 has no name.
    store.SetOperationCodes({});
    store.Append(a.frame, false);
    EXPECT_EQ(StoredRow(store, 0), "0|01|06|00||0x10   Write|D6 25|CRC OK");
    EXPECT_EQ(StoredRow(store, 1), "1|01|06|00||0x10|D6 25|CRC OK");

    // Many reloads: old names are dropped at a clear, the current ones kept.
    for (int i = 0; i < 600; ++i) {
        // This string is gone at the end of each round, so the store cannot rely on it later.
        const std::string name = "Name" + std::to_string(i);
        const receive::OperationCodeName list[] = {{0x10, name}, {0x11, "Fixed"}};
        store.SetOperationCodes(list);
    }
    // The last list set must survive the clear, hence Name599 in the new row 0.
    store.Clear();
    store.Append(a.frame, false);
    EXPECT_EQ(StoredRow(store, 0), "0|01|06|00||0x10   Name599|D6 25|CRC OK");
}

} // namespace
