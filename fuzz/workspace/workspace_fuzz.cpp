// The workspace reader on arbitrary bytes: it never fails, hangs or
// recurses, a refusal names the file and a line in it, and whatever it
// takes, written again and read back, is exactly the same workspace (paths
// below the workspace's folder kept relative, others absolute).
#include "platform/workspace_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace platform;

namespace {

bool Same(const Workspace &a, const Workspace &b)
{
    return a.DefinitionFile == b.DefinitionFile && a.Port == b.Port && a.BaudRate == b.BaudRate &&
           a.DataBits == b.DataBits && a.StopBits == b.StopBits && a.Parity == b.Parity &&
           a.FlowControl == b.FlowControl && a.RepeatPeriod == b.RepeatPeriod &&
           a.DeleteAutomatically == b.DeleteAutomatically && a.Ascii == b.Ascii && a.AutoRepeat == b.AutoRepeat &&
           a.ShowTimeColumns == b.ShowTimeColumns && a.ShowValuesColumn == b.ShowValuesColumn && a.LogFile == b.LogFile && a.Geometry == b.Geometry;
}

const QString kPath = QStringLiteral("/bench/setups/board.qws");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const WorkspaceReading first = ParseWorkspace(bytes, kPath, [](int ms) { return ms <= 1000000; });
    if (!first.workspace) {
        Check(first.error.startsWith(kPath + QLatin1Char(':')));
        Check(!first.error.contains(u'\n'));
        return 0;
    }
    Check(first.error.isEmpty());
    const Workspace &w = *first.workspace;
    if (w.DefinitionFile)
        Check(w.DefinitionFile->startsWith(u'/'));
    if (w.LogFile && !w.LogFile->isEmpty())
        Check(w.LogFile->startsWith(u'/'));
    if (w.RepeatPeriod)
        Check(*w.RepeatPeriod >= 1 && *w.RepeatPeriod <= 1000000);
    if (w.BaudRate)
        Check(*w.BaudRate >= 50 && *w.BaudRate <= 4000000);

    const QByteArray written = WorkspaceText(w, kPath);
    const WorkspaceReading again = ParseWorkspace(written, kPath, [](int ms) { return ms <= 1000000; });
    if (!again.workspace) {
        std::fprintf(stderr, "%s\n", again.error.toLocal8Bit().constData());
        Check(false);
    }
    Check(Same(w, *again.workspace));
    return 0;
}
