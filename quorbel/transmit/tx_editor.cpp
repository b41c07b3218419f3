/*
 * Turns the contents of the edit boxes into bytes of the TX frame and reports what the window
 * should show. Parameter text is parsed into a separate buffer and copied into the frame only once
 * it is known to be good and to fit the envelope, together with the new length byte. The
 * checksum's position depends on that length byte, so UpdateTxCrc has to run after a change of the
 * parameters, and likewise after a new address or command code so that the checksum covers it.
 */
#include "quorbel/transmit/tx_editor.h"

#include "quorbel/transmit/hex_field.h"

#include <cstring>
#include <optional>

namespace transmit {

namespace {

// Locale-free classes: codes from 128 on are neither.
bool IsWhiteSpace(char32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAlphanumeric(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char32_t CodeOf(char c)
{
    // Going through unsigned char keeps codes from 128 on positive where char is signed: 0xE9
    // becomes 233, not 0xFFFFFFE9.
    return static_cast<unsigned char>(c);
}

char32_t CodeOf(char32_t c)
{
    return c;
}

// The six rules over characters of either width; byteOf gives the byte a
// character of a `$`-token is sent as, or none.
template <typename Char, typename ByteOf>
void Parse(std::basic_string_view<Char> text, ByteOf byteOf, ParsedParameters &out)
{
    out.error = ParseError::None;
    out.count = 0;

    bool asciiMode = false;
    char hexToken[MaxHexTokenChars];
    int hexLength = 0; // a token is pending while this is not 0
    char32_t asciiToken[MaxAsciiTokenChars];
    int asciiLength = 0;
    int count = 0;

    // Zeroing the count disowns bytes already stored, so a caller sees either the whole text or
    // none of it.
    auto fail = [&out](ParseError e) {
        out.error = e;
        out.count = 0;
    };

    // The appended space is the last character; it ends a trailing token.
    const std::size_t total = text.size() + 1;
    for (std::size_t i = 0; i < total; ++i) {
        const char32_t c = i < text.size() ? CodeOf(text[i]) : U' ';
        if (!asciiMode && IsAlphanumeric(c)) {
            // The check comes before the store, so the third character of "123" is refused and
            // never written past the buffer.
            if (hexLength == MaxHexTokenChars)
                return fail(ParseError::TooLongHex);
            // Only ASCII letters and digits get here, so narrowing to char loses nothing.
            hexToken[hexLength++] = static_cast<char>(c);
        } else if (asciiMode && !IsWhiteSpace(c)) {
            // In ASCII mode everything but white space belongs to the token, including a further
            // "$".
            if (asciiLength == MaxAsciiTokenChars)
                return fail(ParseError::TooLongAscii);
            asciiToken[asciiLength++] = c;
        } else if (c == '$' && !asciiMode) {
            // A pending hexadecimal token is left alone here. In "12$AB " the typed space stores
            // 12 and the appended one stores AB.
            asciiMode = true;
        } else if (hexLength != 0) {
            // A token pending behind "$" is stored first; the ASCII token
            // waits for the next white space.
            if (count == protocol::MaxCommandParameters)
                return fail(ParseError::TooLongFrame);
            out.bytes[count++] = ReadHexField(std::string_view(hexToken, hexLength));
            hexLength = 0;
        } else if (asciiMode) {
            // The whole token is measured against the remaining room before its first byte is
            // stored. A lone "$" has length 0, stores nothing and just leaves ASCII mode.
            if (asciiLength > protocol::MaxCommandParameters - count)
                return fail(ParseError::TooLongFrame);
            // Only a token that is stored is refused: "12$AB" never sends its
            // "AB", whatever it holds.
            for (int k = 0; k < asciiLength; ++k) {
                const std::optional<std::uint8_t> byte = byteOf(asciiToken[k]);
                if (!byte)
                    return fail(ParseError::NotInCodePage);
                out.bytes[count++] = *byte;
            }
            asciiLength = 0;
            asciiMode = false;
        }
    }
    // The count is published only after the last character, so it never describes a half-read
    // text.
    out.count = count;
}

// ApplyParameters with the text read by parse.
template <typename ParseText>
ParametersOutcome Apply(std::uint8_t *txFrame, bool definitionsLoaded, const protocol::Envelope &envelope,
                        ParseText parse)
{
    ParametersOutcome outcome;
    // Without definitions the text is not even parsed; the send button stays enabled and the frame
    // is untouched.
    if (!definitionsLoaded) {
        outcome.status = StatusNoDefinitions;
        return outcome;
    }
    ParsedParameters parsed;
    parse(parsed);
    // Parse checks only against the fixed size of the byte buffer; the limit of the envelope in
    // use is applied here.
    if (parsed.error == ParseError::None && parsed.count > envelope.MaxCommandParameters())
        parsed.error = ParseError::TooLongFrame; // a wider checksum leaves less room
    if (parsed.error != ParseError::None) {
        // Nothing of a refused text reaches the frame, so a running repetition
        // keeps sending the last good frame whole.
        outcome.sendEnabled = false;
        outcome.status = ParseErrorText(parsed.error);
        return outcome;
    }
    // Only the first count bytes are initialised, so no more may be copied. An empty text copies
    // nothing but still rewrites the length byte below.
    std::memcpy(txFrame + protocol::ParametersOffset, parsed.bytes, static_cast<std::size_t>(parsed.count));
    const auto length = static_cast<std::uint8_t>(envelope.CommandLength(parsed.count));
    txFrame[protocol::LengthOffset] = length;
    outcome.frameChanged = true;
    outcome.lengthText = LengthText(length);
    return outcome;
}

} // namespace

const char *ParseErrorText(ParseError error)
{
    switch (error) {
    case ParseError::None:
        return StatusCleared;
    case ParseError::TooLongHex:
        return StatusTooLongHex;
    case ParseError::TooLongAscii:
        return StatusTooLongAscii;
    case ParseError::TooLongFrame:
        return StatusTooLongFrame;
    case ParseError::NotInCodePage:
        return StatusNotInCodePage;
    }
    // Reached only by a value outside the enumerators; leaving out a default lets compilers warn
    // when a new error has no text.
    return StatusCleared;
}

void ParseParameters(std::string_view text, ParsedParameters &out)
{
    // Every single-byte code is its own byte, so this overload never reports NotInCodePage.
    Parse(text, [](char32_t c) { return std::optional<std::uint8_t>(static_cast<std::uint8_t>(c)); }, out);
}

void ParseParameters(std::u32string_view text, codepage::CodePage page, ParsedParameters &out)
{
    Parse(text, [page](char32_t c) { return codepage::ByteOf(c, page); }, out);
}

ParametersOutcome ApplyParameters(std::uint8_t *txFrame, std::string_view text,
                                  bool definitionsLoaded, const protocol::Envelope &envelope)
{
    return Apply(txFrame, definitionsLoaded, envelope,
                 [&](ParsedParameters &parsed) { ParseParameters(text, parsed); });
}

ParametersOutcome ApplyParameters(std::uint8_t *txFrame, std::u32string_view text, codepage::CodePage page,
                                  bool definitionsLoaded, const protocol::Envelope &envelope)
{
    return Apply(txFrame, definitionsLoaded, envelope,
                 [&](ParsedParameters &parsed) { ParseParameters(text, page, parsed); });
}

void SetTargetAddress(std::uint8_t *txFrame, std::string_view text)
{
    txFrame[protocol::AddressOffset] = ReadHexField(text);
}

SelectOutcome SelectCommand(int index, bool definitionsLoaded, std::size_t commandCount)
{
    SelectOutcome outcome;
    if (!definitionsLoaded) {
        outcome.kind = SelectOutcome::NoDefinitions;
        outcome.status = StatusNoDefinitions;
        return outcome;
    }
    // No selection (-1) becomes entry 255.
    const std::size_t entry = static_cast<std::uint8_t>(index);
    // Entry 255 from an empty selection is therefore refused unless the list holds 256 commands.
    // The status stays null in that case, which leaves the status line alone.
    if (commandCount < entry + 1) {
        outcome.kind = SelectOutcome::NoSuchCommand;
        return outcome;
    }
    outcome.kind = SelectOutcome::Selected;
    outcome.entry = entry;
    return outcome;
}

void SetCommandCode(std::uint8_t *txFrame, std::uint8_t code)
{
    txFrame[protocol::CodeOffset] = code;
}

CrcOutcome UpdateTxCrc(std::uint8_t *txFrame, bool autoCrc, std::string_view highEdit,
                       std::string_view lowEdit, const protocol::Envelope &envelope)
{
    CrcOutcome outcome;
    const std::uint8_t length = txFrame[protocol::LengthOffset];
    // A length below the checksum's width would place the checksum before the start of the frame.
    if (length < envelope.checksum.width)
        return outcome; // no room for a CRC; the editor never makes such a frame
    std::uint8_t *const crc = txFrame + envelope.ChecksumAt(length);
    const CrcBoxes boxes = CrcBoxesFor(envelope.checksum.width);
    const auto text = [](const std::uint8_t *bytes, int count) {
        std::string t;
        for (int i = 0; i < count; ++i)
            t += HexByteText(bytes[i]);
        return t;
    };
    if (autoCrc) {
        // Sealing comes first because crc points into the frame: the texts below are read back
        // from the bytes just written.
        envelope.Seal(txFrame);
        outcome.rewriteEdits = true;
        // The first edit takes the leading bytes and the second continues where it stopped: a
        // width of 4 splits 2 and 2, a width of 2 splits 1 and 1, and a width of 1 leaves the
        // second text empty.
        outcome.highText = text(crc, boxes.firstBytes);
        outcome.lowText = text(crc + boxes.firstBytes, boxes.secondBytes);
    } else {
        ReadHexBytes(highEdit, crc, boxes.firstBytes);
        // With a one-byte checksum the second edit is ignored, so nothing is written behind the
        // checksum.
        if (boxes.secondBytes > 0)
            ReadHexBytes(lowEdit, crc + boxes.firstBytes, boxes.secondBytes);
    }
    return outcome;
}

std::string LengthText(std::uint8_t length)
{
    return HexByteText(length);
}

} // namespace transmit
