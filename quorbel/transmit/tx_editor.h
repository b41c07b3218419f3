#pragma once
// The TX frame editor: every change of a box rewrites TxFrame (256 bytes,
// owned by the main window) and tells the window what to show. Nothing here
// touches a widget; the window applies the returned texts and flags.

#include "quorbel/protocol/frame.h"
#include "quorbel/codepage/codepage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace transmit {

// Status line texts of the editor.
inline constexpr const char *StatusCleared = " ";
inline constexpr const char *StatusNoDefinitions = "Error: can't open config file";
inline constexpr const char *StatusTooLongHex = "Error: Too long HEX value";
inline constexpr const char *StatusTooLongAscii = "Error: Too long ASCII string";
inline constexpr const char *StatusTooLongFrame = "Error: Too long frame";
inline constexpr const char *StatusNotInCodePage = "Error: Character not in the code page";

constexpr int MaxHexTokenChars = 2;
constexpr int MaxAsciiTokenChars = 63;

enum class ParseError { None, TooLongHex, TooLongAscii, TooLongFrame, NotInCodePage };

// Status text of a parse error (StatusCleared for None).
const char *ParseErrorText(ParseError error);

struct ParsedParameters {
    ParseError error = ParseError::None;
    int count = 0; // valid bytes in `bytes`; meaningful only without error
    std::uint8_t bytes[protocol::MaxCommandParameters];
};

// Reads a parameters text (single-byte characters) into parameter bytes:
// hexadecimal tokens of one or two alphanumeric characters, and `$`-tokens
// of up to 63 characters taken as their codes and ended by white space. A
// space is appended to the text. Never writes more than 250 bytes; stops
// at the first error.
void ParseParameters(std::string_view text, ParsedParameters &out);
// The same for a typed text: a `$`-token goes out in the code page's bytes,
// and one holding a character the code page cannot hold is refused
// (NotInCodePage) when it would be stored. Elsewhere, as in the single-byte
// text, characters beyond ASCII are no digits and are ignored.
void ParseParameters(std::u32string_view text, codepage::CodePage page, ParsedParameters &out);

// CMDParametersEditChange without the widgets.
struct ParametersOutcome {
    bool sendEnabled = true;          // state for SendFrameBitBtn
    const char *status = StatusCleared; // status line text
    // True when TxFrame[1] and the parameter bytes were rewritten: the window
    // shows lengthText in CMDLengthEdit, then runs UpdateTxCrc. False on
    // every error: TxFrame, the length box and the CRC stay as they were.
    bool frameChanged = false;
    std::string lengthText;
};
// The envelope is the one the frame is sealed with: its checksum's width
// sets the length byte (and a wider one leaves room for fewer parameters).
ParametersOutcome ApplyParameters(std::uint8_t *txFrame, std::string_view text,
                                  bool definitionsLoaded, const protocol::Envelope &envelope = protocol::kEnvelope);
ParametersOutcome ApplyParameters(std::uint8_t *txFrame, std::u32string_view text, codepage::CodePage page,
                                  bool definitionsLoaded, const protocol::Envelope &envelope = protocol::kEnvelope);

// CMDTAdrEditChange: byte 0 from the address text; the window then runs
// UpdateTxCrc.
void SetTargetAddress(std::uint8_t *txFrame, std::string_view text);

// SelectCommand's decision. On Selected the window shows the Comment and
// ParamDescription of CommandList[entry], stores its Code with
// SetCommandCode and runs UpdateTxCrc. The parameters are never touched.
struct SelectOutcome {
    enum Kind { NoDefinitions, NoSuchCommand, Selected } kind = NoSuchCommand;
    const char *status = nullptr; // set the status line when not null
    std::size_t entry = 0;
};
SelectOutcome SelectCommand(int index, bool definitionsLoaded, std::size_t commandCount);
void SetCommandCode(std::uint8_t *txFrame, std::uint8_t code);

// The two CRC edits hold the checksum's bytes in the order they lie in the
// frame, two digits a byte: for the designed two bytes one each; for four
// bytes two each ("CBF4", "3926"); for one byte the first edit alone, the
// second empty and disabled.
struct CrcBoxes {
    int firstBytes;  // bytes of the first edit
    int secondBytes; // of the second; 0: not used
    int Digits(int bytes) const { return 2 * bytes; }
};
constexpr CrcBoxes CrcBoxesFor(int width)
{
    return {width >= 4 ? 2 : 1, width >= 4 ? 2 : width - 1};
}

// UpdateTxCrc. With autoCrc the frame is sealed and the window sets both CRC
// edits to highText/lowText, the checksum's bytes as CrcBoxes share them out
// (for the designed checksum its first and second byte in the frame;
// setting an unchanged text raises no change, so the edits' handlers end
// the chain). Without, the typed texts are read as hexadecimal fields
// (empty or non-hexadecimal gives 0) and written where the checksum of the
// frame's current length lies (L-2 and L-1 for the designed one); the edits
// are left alone.
struct CrcOutcome {
    bool rewriteEdits = false;
    std::string highText, lowText;
};
CrcOutcome UpdateTxCrc(std::uint8_t *txFrame, bool autoCrc, std::string_view highEdit,
                       std::string_view lowEdit, const protocol::Envelope &envelope = protocol::kEnvelope);

// Text of CMDLengthEdit for a length byte.
std::string LengthText(std::uint8_t length);

} // namespace transmit
