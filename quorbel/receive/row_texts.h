#pragma once
// The received-frames table without a widget: columns, the text of every
// cell, and the painting and width rules as data.

#include "quorbel/receive/row_times.h"
#include "quorbel/receive/stream_assembler.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace receive {

// The eight designed columns, then two that the user may add behind them,
// then the decoded values, which the user may add behind those. A column's
// number here is its place with every column shown.
enum RxColumn : int {
    ColNr, ColSAddr, ColLength, ColAnswer, ColParameters, ColOperationCode, ColCrc, ColStatus,
    ColumnCount,
    ColTime = ColumnCount, ColResponse,
    ColumnCountWithTimes,
    ColValues = ColumnCountWithTimes,
    ColumnCountWithValues
};

struct ColumnInfo {
    std::string_view header;
    int startWidth; // pixels
};

inline constexpr std::array<ColumnInfo, ColumnCount> kColumns{{
    {"Nr", 40},
    {"SAddr", 50},
    {"Length", 50},
    {"Answer", 50},
    {"Parameters", 120},
    {"Operation code", 110},
    {"CRC", 50},
    {"Status", 80},
}};

inline constexpr std::array<ColumnInfo, ColumnCountWithTimes - ColumnCount> kTimeColumns{{
    {"Time", 100},
    {"Response (ms)", 95},
}};

inline constexpr ColumnInfo kValuesColumn{"Values", 220};

// Header and start-up width of any column, time and values columns included.
inline constexpr const ColumnInfo &ColumnOf(int column)
{
    if (column == ColValues)
        return kValuesColumn;
    return column < ColumnCount ? kColumns[static_cast<std::size_t>(column)]
                                : kTimeColumns[static_cast<std::size_t>(column - ColumnCount)];
}

inline constexpr int RowHeight = 18;
inline constexpr int MinParametersWidth = 20;

inline constexpr std::string_view kStatusCrcOk = "CRC OK";
inline constexpr std::string_view kStatusCrcFail = "CRC FAIL";
inline constexpr std::string_view kStatusTimeout = "Timeout";
inline constexpr std::string_view kStatusTooShort = "Too short";
inline constexpr std::string_view kStatusTooShortTimeout = "Too short/timeout";

// FormResize: the Parameters column takes what the other columns leave of
// the table's outer width, minus 30, and never less than 20. widths holds
// the current width of every column shown (the designed eight, or ten with
// the time columns); the Parameters entry is not read.
int ParametersColumnWidth(int tableWidth, std::span<const int> widths);

// An entry of the definition file's operation-code list, as a plain view.
struct OperationCodeName {
    std::uint8_t Code;
    std::string_view Name;
};

// The first entry with that code, or null.
const OperationCodeName *FindOperationCode(std::span<const OperationCodeName> list, std::uint8_t code);

// What a row is made from. Positions at or past `stored` read as zero, which
// is what the stream shows for bytes never received.
struct RowFacts {
    FrameKind kind;
    const std::uint8_t *bytes;
    int stored;
    int length;
    int buffered;
    protocol::ChecksumValue crc;
    bool crcOk;
    bool ascii; // "ASCII" as it was when the row was written
    std::int64_t wallUs = 0;                // first byte's wall-clock time; 0: not known
    std::uint32_t responseUs = kNoResponse; // see AnswerTimer
    protocol::ChecksumLayout checksum = protocol::kDefaultChecksum; // the one the frame was cut with

    std::uint8_t Byte(int i) const { return i < stored ? bytes[i] : 0; }
};

// Reads the frame where it lies in the stream.
RowFacts FactsOf(const ReceivedFrame &frame, bool ascii, std::uint32_t responseUs = kNoResponse);

// How many leading bytes of a frame its row reads, besides positions that
// read as zero: the whole frame, the received part of a time-out, address and
// length of a short one.
int RowByteCount(const ReceivedFrame &frame);

// Room for the longest cell: 251 parameter bytes as hex pairs, or a name.
using CellBuffer = std::array<char, 1024>;

std::string_view FormatParameters(const RowFacts &row, CellBuffer &out);
std::string_view StatusText(const RowFacts &row);

// The text of one cell. nr is the row's number since the last clear;
// opName is the operation code's name found when the row was written, or
// null when the list had none.
std::string_view CellText(const RowFacts &row, int column, std::uint64_t nr,
                          const std::string_view *opName, CellBuffer &out);

// The CRC cell of a complete frame with the CRC bytes that came, each in the
// order they lie in the frame, one pair a byte: "14 8F / 14 00" (computed /
// received) for a CRC FAIL row when withReceived, the computed CRC alone
// otherwise, as CellText gives it.
std::string_view CrcCellText(const RowFacts &row, bool withReceived, CellBuffer &out);
// What the CRC cell of a CRC FAIL row tells on hover; empty for other rows.
std::string_view CrcFailTip(const RowFacts &row, CellBuffer &out);

// How a cell's text gives way to a column too narrow for it. A number is
// never cut: its column widens to the widest number shown instead. Cut
// texts end in an ellipsis; the parameters lose whole bytes.
enum class CellCut { Widen, AtSpaces, Anywhere };
CellCut CutOf(int column);

// What the rows shown so far need of a column so that no number in it is
// cut: the widest spelling of its numbers, with 'D' where any decimal digit
// and 'H' where any hexadecimal digit may stand ("DDDDD" for rows 10000 to
// 99999; "0xHH" for an operation code, whose name may be cut). Empty for
// columns without numbers.
struct ShownNumbers {
    std::uint64_t lastNr = 0;                  // the newest row's number
    std::uint32_t longestResponseUs = kNoResponse; // kNoResponse: none shown
    bool crcWithReceived = false;              // a CRC FAIL row shows both CRCs
    bool any = false;                          // any row shown at all
    int checksumWidth = protocol::kDefaultChecksum.width; // the widest checksum shown, in bytes
};
std::string_view NumberPattern(int column, const ShownNumbers &shown, CellBuffer &out);

// Text colour of a data cell, decided from the Status cell's text as shown.
enum class TextColour { Prepared, Blue, Green, Red, Black };
TextColour DataCellColour(int column, std::string_view statusText);

struct Rgb {
    std::uint8_t r, g, b;
};
// Prepared has no colour of its own.
Rgb ColourValue(TextColour colour);

enum class CellAlign { Centred, Left2 };
CellAlign CellAlignment(int column, bool headerRow);
// Offsets of the text inside its cell.
int HorizontalOffset(CellAlign align, int cellWidth, int textWidth);
int VerticalOffset(int cellHeight, int textHeight);

} // namespace receive
