/*
 * Turns the facts of one row into cell texts, and gives the widths, colours and offsets for
 * painting them. CellText chooses by column and hands the longer cases to helpers that write
 * through a moving pointer into the caller's CellBuffer. The returned view points into that buffer
 * or at a constant, so it must be used before the buffer is filled again. Nothing is kept between
 * calls. Bytes that never came need little special handling, since RowFacts::Byte reads them as
 * zero.
 */
#include "quorbel/receive/row_texts.h"

#include "quorbel/protocol/frame.h"

#include <algorithm>
#include <charconv>

namespace receive {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes two digits, high half first, and returns the place after them, so calls can be chained.
// It checks no bounds: the caller must have the room.
char *PutHex(char *p, std::uint8_t b)
{
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0x0F];
    return p;
}

std::string_view Done(const CellBuffer &out, const char *end)
{
    // The text has no terminating zero; its length comes from the end pointer alone.
    return {out.data(), static_cast<std::size_t>(end - out.data())};
}

std::string_view HexByte(std::uint8_t b, CellBuffer &out)
{
    return Done(out, PutHex(out.data(), b));
}

} // namespace

int ParametersColumnWidth(int tableWidth, std::span<const int> widths)
{
    // With the start widths the other seven designed columns take 430, so a table 600 wide leaves
    // 600 - 430 - 30 = 140. At 400 the result would be -60, and the minimum of 20 applies.
    int others = 0;
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (c != ColParameters)
            others += widths[c];
    return std::max(MinParametersWidth, tableWidth - others - 30);
}

const OperationCodeName *FindOperationCode(std::span<const OperationCodeName> list, std::uint8_t code)
{
    for (const auto &entry : list)
        if (entry.Code == code)
            return &entry;
    // A match points into the caller's list and lives no longer than it does.
    return nullptr;
}

RowFacts FactsOf(const ReceivedFrame &frame, bool ascii, std::uint32_t responseUs)
{
    // The stream itself obeys the zero rule up to 255 positions on.
    return {frame.kind,  frame.bytes, 256,   frame.length,      frame.buffered,
            frame.crc,   frame.crcOk, ascii, frame.time.wallUs, responseUs, frame.checksum};
}

int RowByteCount(const ReceivedFrame &frame)
{
    // A time-out of length 20 with 7 bytes buffered gives 7. The lower bound of 0 keeps a negative
    // count from becoming a huge size in RowStore::Append.
    switch (frame.kind) {
    case FrameKind::Complete:
        return frame.length;
    case FrameKind::Timeout:
        return std::clamp(frame.buffered, 0, frame.length);
    case FrameKind::Short:
    case FrameKind::ShortTimeout:
        break;
    }
    return std::clamp(frame.buffered, 0, protocol::kEnvelope.HeadSize());
}

std::string_view FormatParameters(const RowFacts &row, CellBuffer &out)
{
    constexpr int first = protocol::ParametersOffset;
    // The row's own checksum decides the layout, since its width affects how many bytes are
    // parameters.
    const protocol::Envelope e = protocol::LayoutEnvelope(row.checksum);
    char *p = out.data();
    // ASCII gives one character a byte. The range starts at 0x21, so a space shows as a dot too,
    // as does a byte that never came.
    if (row.ascii) {
        const int n = e.AnswerParameters(row.length);
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = row.Byte(first + i);
            *p++ = (b >= 0x21 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
    } else {
        // A time-out shows every byte that came after the answer byte.
        // Never more than a frame can hold (a length byte holds at most
        // MaxCommandLength), so the text always fits.
        const int n = std::min(row.kind == FrameKind::Timeout ? row.buffered - first : e.AnswerParameters(row.length),
                               protocol::MaxCommandLength - first);
        // n is negative when a time-out broke off before the parameters; the loop then does not
        // run and the text is empty. Each pair is followed by a space, the last one included: "41
        // 42 ".
        for (int i = 0; i < n; ++i) {
            p = PutHex(p, row.Byte(first + i));
            *p++ = ' ';
        }
    }
    return Done(out, p);
}

std::string_view StatusText(const RowFacts &row)
{
    // crcOk counts for complete frames only; the other kinds never look at it.
    switch (row.kind) {
    case FrameKind::Complete:
        return row.crcOk ? kStatusCrcOk : kStatusCrcFail;
    case FrameKind::Timeout:
        return kStatusTimeout;
    case FrameKind::Short:
        return kStatusTooShort;
    case FrameKind::ShortTimeout:
        break;
    }
    return kStatusTooShortTimeout;
}

std::string_view CellText(const RowFacts &row, int column, std::uint64_t nr,
                          const std::string_view *opName, CellBuffer &out)
{
    const bool complete = row.kind == FrameKind::Complete;
    // Cells whose bytes did not come show "?" instead of the zero that Byte would return, which
    // could pass for real data.
    const bool withBody = complete || row.kind == FrameKind::Timeout;
    switch (column) {
    case ColNr:
        return Done(out, std::to_chars(out.data(), out.data() + out.size(), nr).ptr);
    case ColSAddr:
        return HexByte(row.Byte(protocol::AddressOffset), out);
    case ColLength:
        return row.kind == FrameKind::ShortTimeout ? "?" : HexByte(row.Byte(protocol::LengthOffset), out);
    case ColAnswer:
        return withBody ? HexByte(row.Byte(protocol::CodeOffset), out) : "?";
    case ColParameters:
        return withBody ? FormatParameters(row, out) : "?";
    case ColOperationCode: {
        if (!complete)
            return "?";
        char *p = out.data();
        *p++ = '0';
        *p++ = 'x';
        // The code's position depends on the frame length and the checksum layout, so it is worked
        // out for each row.
        p = PutHex(p, row.Byte(protocol::LayoutEnvelope(row.checksum).OperationCodeAt(row.length)));
        if (opName) {
            p = std::copy_n("   ", 3, p);
            // "0xHH" and three spaces take 7 of the 1024 characters, so a name is cut after 1017
            // bytes.
            const auto room = static_cast<std::size_t>(out.data() + out.size() - p);
            p = std::copy_n(opName->data(), std::min(room, opName->size()), p);
        }
        return Done(out, p);
    }
    case ColCrc:
        return CrcCellText(row, false, out);
    case ColStatus:
        return StatusText(row);
    case ColTime: {
        // t ends with this block, so the text is copied to out before a view of it is returned.
        TimeText t;
        const auto text = FormatTimeOfDay(row.wallUs, t);
        return Done(out, std::copy(text.begin(), text.end(), out.data()));
    }
    case ColResponse: {
        TimeText t;
        const auto text = FormatResponseMs(row.responseUs, 1, t);
        return Done(out, std::copy(text.begin(), text.end(), out.data()));
    }
    // The Values column ends up here as well and gets an empty text; it is not made from RowFacts.
    default:
        return {};
    }
}

namespace {

// A checksum's bytes in frame order, as hex pairs separated by one space.
char *PutChecksum(char *p, const std::uint8_t *bytes, int width)
{
    for (int i = 0; i < width; ++i) {
        if (i > 0)
            *p++ = ' ';
        p = PutHex(p, bytes[i]);
    }
    return p;
}

// The computed checksum as it would lie in the frame.
char *PutComputed(char *p, const RowFacts &row)
{
    std::uint8_t bytes[protocol::kMaxChecksumWidth];
    // Put lays the value out in the checksum's own byte order, so the text can be compared pair by
    // pair with the received bytes.
    row.checksum.Put(row.crc, bytes);
    return PutChecksum(p, bytes, row.checksum.width);
}

// The checksum bytes that came.
char *PutReceived(char *p, const RowFacts &row)
{
    std::uint8_t bytes[protocol::kMaxChecksumWidth];
    const int at = protocol::LayoutEnvelope(row.checksum).ChecksumAt(row.length);
    for (int i = 0; i < row.checksum.width; ++i)
        bytes[i] = row.Byte(at + i);
    return PutChecksum(p, bytes, row.checksum.width);
}

// What PutChecksum writes, with 'H' for every digit.
char *PutChecksumPattern(char *p, int width)
{
    // Must keep the same spacing as PutChecksum, or the column would be measured wrongly: width 2
    // gives "HH HH".
    for (int i = 0; i < width; ++i)
        p = std::copy_n(i > 0 ? " HH" : "HH", i > 0 ? 3 : 2, p);
    return p;
}

char *PutText(char *p, std::string_view text)
{
    return std::copy(text.begin(), text.end(), p);
}

bool CrcFailed(const RowFacts &row)
{
    return row.kind == FrameKind::Complete && !row.crcOk;
}

} // namespace

std::string_view CrcCellText(const RowFacts &row, bool withReceived, CellBuffer &out)
{
    if (row.kind != FrameKind::Complete)
        return "?";
    char *p = PutComputed(out.data(), row);
    // Both checksums have the row's width, so a 2-byte one reads like "14 8F / 14 00".
    if (withReceived && CrcFailed(row))
        p = PutReceived(PutText(p, " / "), row);
    return Done(out, p);
}

std::string_view CrcFailTip(const RowFacts &row, CellBuffer &out)
{
    if (!CrcFailed(row))
        return {};
    // Gives, for example, "CRC computed 14 8F, received 14 00".
    char *p = PutText(out.data(), "CRC computed ");
    p = PutComputed(p, row);
    p = PutText(p, ", received ");
    return Done(out, PutReceived(p, row));
}

CellCut CutOf(int column)
{
    switch (column) {
    case ColParameters:
        return CellCut::AtSpaces;
    case ColOperationCode: // its code is kept whole through NumberPattern
    case ColStatus:
    case ColValues:
        return CellCut::Anywhere;
    // Columns not named above, unknown numbers included, widen and are never cut.
    default:
        return CellCut::Widen;
    }
}

std::string_view NumberPattern(int column, const ShownNumbers &shown, CellBuffer &out)
{
    // Without rows no width is needed; lastNr, still 0, would otherwise ask for one digit.
    if (!shown.any)
        return {};
    char *p = out.data();
    switch (column) {
    case ColNr: {
        // The number is written only for its digit count and then painted over: 12345 becomes
        // "DDDDD".
        char *end = std::to_chars(p, p + out.size(), shown.lastNr).ptr;
        std::fill(p, end, 'D');
        return Done(out, end);
    }
    case ColSAddr:
    case ColLength:
    case ColAnswer:
        return "HH";
    case ColOperationCode:
        return "0xHH";
    case ColCrc:
        // The widest checksum stands for all rows, so narrower ones fit too.
        p = PutChecksumPattern(p, shown.checksumWidth);
        if (shown.crcWithReceived)
            p = PutChecksumPattern(PutText(p, " / "), shown.checksumWidth);
        return Done(out, p);
    case ColTime:
        return "DD:DD:DD.DDD";
    case ColResponse: {
        TimeText t;
        // The arguments must match those in CellText, or the pattern would measure another text
        // than the one shown. Only digits are replaced, so 12.5 would become DD.D.
        const auto text = FormatResponseMs(shown.longestResponseUs, 1, t);
        for (const char c : text)
            *p++ = (c >= '0' && c <= '9') ? 'D' : c;
        return Done(out, p);
    }
    default:
        return {};
    }
}

TextColour DataCellColour(int column, std::string_view statusText)
{
    // Status is blue whatever it says; the verdict colours the CRC cell instead.
    if (column == ColStatus)
        return TextColour::Blue;
    if (column == ColCrc) {
        if (statusText == kStatusCrcOk)
            return TextColour::Green;
        if (statusText == kStatusCrcFail)
            return TextColour::Red;
        // Rows that are not complete, whose CRC cell is "?", end here.
        return TextColour::Black;
    }
    return TextColour::Prepared;
}

Rgb ColourValue(TextColour colour)
{
    switch (colour) {
    case TextColour::Blue:
        return {0, 0, 255};
    case TextColour::Green:
        return {0, 128, 0};
    case TextColour::Red:
        return {255, 0, 0};
    case TextColour::Black:
    case TextColour::Prepared:
        break;
    }
    // Prepared also returns black, so a caller that needs to tell them apart must check the enum
    // first.
    return {0, 0, 0};
}

CellAlign CellAlignment(int column, bool headerRow)
{
    // The values read from the left as the parameters do.
    return (column == ColParameters || column == ColValues) && !headerRow ? CellAlign::Left2 : CellAlign::Centred;
}

int HorizontalOffset(CellAlign align, int cellWidth, int textWidth)
{
    if (align == CellAlign::Left2)
        return 2;
    // Text of 35 in a cell of 50 starts at 7, the half pixel being dropped. Text too wide starts
    // at 0, so its beginning stays visible.
    return textWidth < cellWidth ? (cellWidth - textWidth) / 2 : 0;
}

int VerticalOffset(int cellHeight, int textHeight)
{
    // Unlike the horizontal offset this may be negative: text 22 high in a row of 18 starts at -2
    // and overhangs evenly.
    return (cellHeight - textHeight) / 2;
}

} // namespace receive
