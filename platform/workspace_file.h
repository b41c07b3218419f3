#pragma once
// A named workspace: one file that keeps a bench setup (the definition
// file, the port and its line settings, the repeat period, the check boxes,
// the time and values columns, the capture log and the window's place) so that it can
// be brought back at once. The file is INI text in the settings' own
// spelling (settings_ini.h):
//
//   [Workspace]
//   DefinitionFile=devices/board.frm   ; relative to the workspace's folder
//   RepeatPeriod=250
//   DeleteAutomatically=true
//   ASCII=false
//   AutoRepeat=false
//   ShowTimeColumns=true
//   ShowValuesColumn=false
//   LogFile=/home/me/logs/board.csv    ; empty: no capture log
//   Geometry=120 80 900 520            ; x y width height of the window
//
//   [ComPort]
//   Port=/dev/ttyUSB0
//   BaudRate=115200                    ; bit/s
//   DataBits=8
//   StopBits=1
//   Parity=None
//   FlowControl=None
//
// Every key may be left out (that setting is then left as it is); the
// [Workspace] group marks the file as a workspace. Reading checks all of
// it first, so a bad file is refused whole with one message naming the file
// and the line.

#include "serial/serial_line.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

struct Workspace {
    std::optional<QString> DefinitionFile; // an absolute path once read
    std::optional<QString> Port;
    std::optional<int> BaudRate; // bit/s
    std::optional<serial::TDataBits> DataBits;
    std::optional<serial::TStopBits> StopBits;
    std::optional<serial::TParityBits> Parity;
    std::optional<QString> FlowControl; // "Hardware", "Software", "None" or "Custom" (no change)
    std::optional<int> RepeatPeriod;    // ms
    std::optional<bool> DeleteAutomatically;
    std::optional<bool> Ascii;
    std::optional<bool> AutoRepeat;
    std::optional<bool> ShowTimeColumns;
    std::optional<bool> ShowValuesColumn;
    std::optional<QString> LogFile; // empty: no capture log; else an absolute path once read
    std::optional<QRect> Geometry;
};

// The result of reading: the workspace, or the one message that refuses
// the file ("PATH:LINE: what", or "PATH: what" when no line is to blame).
struct WorkspaceReading {
    std::optional<Workspace> workspace;
    QString error;
};

// What a repeat period must be to be taken (the window's own rule); any
// positive number when none is given.
using PeriodRule = std::function<bool(int)>;

// Reads the text of a workspace file; path names it in messages and its
// folder anchors relative paths.
WorkspaceReading ParseWorkspace(const QByteArray &bytes, const QString &path, const PeriodRule &periodAcceptable = {});
// Reads the file at path: only a regular file of at most MaxWorkspaceBytes
// is read (a FIFO, a device or a folder is refused before it could hold
// the reader).
WorkspaceReading ReadWorkspaceFile(const QString &path, const PeriodRule &periodAcceptable = {});
inline constexpr qint64 MaxWorkspaceBytes = 1 << 20;

// The file's text for a workspace to be written at path: paths below its
// folder are written relative to it.
QByteArray WorkspaceText(const Workspace &workspace, const QString &path);
// Writes it at path under a temporary name that takes the name only once
// complete (ReplaceFile); a FIFO, a device or a folder is refused. Empty on
// success, else the reason.
QString WriteWorkspaceFile(const Workspace &workspace, const QString &path);

} // namespace platform
