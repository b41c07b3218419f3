#include "quorbel/transmit/tx_editor.h"

#include "quorbel/transmit/hex_field.h"

#include <cstring>

namespace transmit {

namespace {

// Locale-free classes: codes 128..255 are neither.
bool IsWhiteSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAlphanumeric(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
    }
    return StatusCleared;
}

void ParseParameters(std::string_view text, ParsedParameters &out)
{
    out.error = ParseError::None;
    out.count = 0;

    bool asciiMode = false;
    char hexToken[MaxHexTokenChars];
    int hexLength = 0; // a token is pending while this is not 0
    char asciiToken[MaxAsciiTokenChars];
    int asciiLength = 0;
    int count = 0;

    auto fail = [&out](ParseError e) {
        out.error = e;
        out.count = 0;
    };

    // The appended space is the last character; it ends a trailing token.
    const std::size_t total = text.size() + 1;
    for (std::size_t i = 0; i < total; ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (!asciiMode && IsAlphanumeric(c)) {
            if (hexLength == MaxHexTokenChars)
                return fail(ParseError::TooLongHex);
            hexToken[hexLength++] = static_cast<char>(c);
        } else if (asciiMode && !IsWhiteSpace(c)) {
            if (asciiLength == MaxAsciiTokenChars)
                return fail(ParseError::TooLongAscii);
            asciiToken[asciiLength++] = static_cast<char>(c);
        } else if (c == '$' && !asciiMode) {
            asciiMode = true;
        } else if (hexLength != 0) {
            // A token pending behind "$" is stored first; the ASCII token
            // waits for the next white space.
            if (count == frame::MaxCommandParameters)
                return fail(ParseError::TooLongFrame);
            out.bytes[count++] = ReadHexField(std::string_view(hexToken, hexLength));
            hexLength = 0;
        } else if (asciiMode) {
            if (asciiLength > frame::MaxCommandParameters - count)
                return fail(ParseError::TooLongFrame);
            std::memcpy(out.bytes + count, asciiToken, static_cast<std::size_t>(asciiLength));
            count += asciiLength;
            asciiLength = 0;
            asciiMode = false;
        }
    }
    out.count = count;
}

ParametersOutcome ApplyParameters(std::uint8_t *txFrame, std::string_view text,
                                  bool definitionsLoaded)
{
    ParametersOutcome outcome;
    if (!definitionsLoaded) {
        outcome.status = StatusNoDefinitions;
        return outcome;
    }
    ParsedParameters parsed;
    ParseParameters(text, parsed);
    if (parsed.error != ParseError::None) {
        // Nothing of a refused text reaches the frame, so a running repetition
        // keeps sending the last good frame whole.
        outcome.sendEnabled = false;
        outcome.status = ParseErrorText(parsed.error);
        return outcome;
    }
    std::memcpy(txFrame + frame::ParametersOffset, parsed.bytes, static_cast<std::size_t>(parsed.count));
    const auto length = static_cast<std::uint8_t>(parsed.count + frame::MinCommandLength);
    txFrame[frame::LengthOffset] = length;
    outcome.frameChanged = true;
    outcome.lengthText = LengthText(length);
    return outcome;
}

void SetTargetAddress(std::uint8_t *txFrame, std::string_view text)
{
    txFrame[frame::AddressOffset] = ReadHexField(text);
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
    txFrame[frame::CodeOffset] = code;
}

CrcOutcome UpdateTxCrc(std::uint8_t *txFrame, bool autoCrc, std::string_view highEdit,
                       std::string_view lowEdit)
{
    CrcOutcome outcome;
    const std::uint8_t length = txFrame[frame::LengthOffset];
    if (length < frame::CrcSize)
        return outcome; // no room for a CRC; the editor never makes such a frame
    if (autoCrc) {
        frame::Seal(txFrame);
        outcome.rewriteEdits = true;
        outcome.highText = HexByteText(txFrame[length - 2]);
        outcome.lowText = HexByteText(txFrame[length - 1]);
    } else {
        txFrame[length - 2] = ReadHexField(highEdit);
        txFrame[length - 1] = ReadHexField(lowEdit);
    }
    return outcome;
}

std::string LengthText(std::uint8_t length)
{
    return HexByteText(length);
}

} // namespace transmit
