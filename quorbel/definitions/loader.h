#pragma once
// Loading a definition file and the last-file memory quorbel.ini. The load
// is decided here and handed to the window as data; the window only turns it
// into widget updates, in the order the fields are listed.

#include "quorbel/definitions/definitions.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace definitions {

inline constexpr const char *IniFileName = "quorbel.ini";
// The first line of quorbel.ini is read up to this many characters.
inline constexpr std::size_t MaxIniLineLength = 1023;

// The diagnostics that go to the standard error stream, not to the window.
inline constexpr const char *CantOpenDefinitionFileText = "Can't open file *.frm";
inline constexpr const char *CantWriteIniText = "Can't open write file: quorbel.ini";
inline constexpr const char *TooManyCommandsText = "Too many commands: only the first 255 are used";
inline constexpr const char *IniLineBreakText = "Can't store the path in quorbel.ini: it contains a line break";
inline constexpr const char *IniTooLongText = "Can't store the path in quorbel.ini: it is longer than 1023 characters";

// Status line texts.
inline constexpr const char *LoadedStatusText = "Config file successfully loaded";
inline constexpr const char *SyntaxErrorStatusText = "Syntax error: #cmdcomment line should be after #define";
inline constexpr const char *NoIniStatusText = "Can't open file: quorbel.ini";

// The status text of a load whose additions had lines that could not be
// used: "Config file successfully loaded; line 7: unknown type "u17" (and 2
// more lines, see the standard error stream)". Without problems the
// designed text.
std::string LoadedStatus(const std::vector<LineProblem> &problems);

enum class LoadOutcome {
    NotOpened,   // nothing at all changes
    Loaded,      // the file was read to its end
    SyntaxError, // "#cmdcomment" before any "#define"
};

enum class ControlChange { Keep, Enable, Disable };

struct LoadResult {
    LoadOutcome Outcome = LoadOutcome::NotOpened;

    // Replace CommandList and OperationcodeList with these.
    bool ReplaceLists = false;
    CommandListType Commands;
    OperationcodeListType Operationcodes;
    // The additions of the file (empty for a file without their lines).
    // Checksum: the one frames are sealed and checked with from now on;
    // none: the designed one.
    std::optional<protocol::Checksum> Checksum;
    fields::FieldTable Fields;
    std::vector<LineProblem> Problems;

    // Empty the command box (text and items) and fill it with these.
    bool RefillCommandBox = false;
    std::vector<std::string> CommandBoxItems;

    // CMDComboBox, SendFrameBitBtn, CMDTAdrEdit, CMDLengthEdit,
    // CMDParametersEdit, CMDCRC_H_Edit, CMDCRC_L_Edit, AutoCRCCheckBox.
    ControlChange CommandControls = ControlChange::Keep;
    ControlChange HexCheckBox = ControlChange::Keep;

    bool SetDefinitionsLoaded = false;
    // Select item 0 of the command box and SelectCommand(0), after the flag.
    bool SelectFirstCommand = false;

    std::optional<std::string> StatusText;
    std::optional<std::string> Caption;

    // Every byte read from the file is valid UTF-8, so its texts are shown
    // as UTF-8; otherwise in the single-byte code page.
    bool Utf8 = false;

    // quorbel.ini now names the file.
    bool IniWritten = false;
};

// Reads the definition file at path (bytes of the local file-name
// encoding) and, when it was read to its end, rewrites quorbel.ini in
// programDir. The diagnostics go to err as whole lines. A path that is not a
// readable regular file, or a read that fails half-way, changes nothing.
LoadResult LoadDefinitionFile(const std::string &path, const std::string &programDir, std::ostream &err);

// programDir joined with "quorbel.ini".
std::string IniFilePath(const std::string &programDir);
// The first line of quorbel.ini (LF or CR LF, at most MaxIniLineLength
// characters); none when the file cannot be opened.
std::optional<std::string> ReadLastFile(const std::string &programDir);
// Why path cannot be stored so that ReadLastFile gives it back unchanged
// (IniLineBreakText, IniTooLongText); null when it can.
const char *LastFileRefusal(const std::string &path);
// Writes path and a line end, replacing the file; false on any failure, and
// without touching the file for a path LastFileRefusal refuses or when
// quorbel.ini is not a regular file.
bool WriteLastFile(const std::string &programDir, const std::string &path);

} // namespace definitions
