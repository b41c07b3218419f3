// The workspace file as written and read: every item reads back the same,
// paths below the workspace's folder are kept relative to it and others
// absolute, a relative path reads from the workspace's folder, and the
// designed setting texts are read in any case.
#include "platform/workspace_file.h"

#include <gtest/gtest.h>

using namespace platform;
using serial::TDataBits;
using serial::TParityBits;
using serial::TStopBits;

namespace {

// No test here writes or opens this file: the path goes in beside the text, gives the folder that
// relative names are measured from (/bench/setups), and starts each error message.
const QString kPath = QStringLiteral("/bench/setups/board.qws");

// Gives every item a value, so that one dropped on writing or reading shows up as a difference.
// The port has a comma and spaces in it and the geometry a negative x, which the text must carry
// unharmed.
Workspace Full(const QString &definition, const QString &log)
{
    Workspace w;
    w.DefinitionFile = definition;
    w.Port = QStringLiteral("/dev/serial/by-id/usb-adapter, port 0");
    w.BaudRate = 115200;
    w.DataBits = TDataBits::dbSeven;
    w.StopBits = TStopBits::sbOne5StopBits;
    w.Parity = TParityBits::prMark;
    w.FlowControl = QStringLiteral("Hardware");
    w.RepeatPeriod = 25;
    w.DeleteAutomatically = true;
    w.Ascii = false;
    w.AutoRepeat = true;
    w.ShowTimeColumns = false;
    w.ShowValuesColumn = true;
    w.LogFile = log;
    w.Geometry = QRect(-20, 30, 900, 520);
    return w;
}

} // namespace

TEST(WorkspaceFile, EveryItemReadsBack)
{
    // The two lines are searched for anywhere in the written text, not matched as whole lines.
    // That is why the empty log's entry ends in a line break: it proves that nothing follows the
    // equals sign.
    struct Case {
        QString definition, log;
        const char *definitionLine, *logLine;
    };
    // Below /bench/setups only the rest of the path is written, so logs/run.csv. /bench/frm lies
    // beside that folder, not below it, and stays absolute instead of becoming ../frm. A name with
    // a semicolon is written in quotes.
    const Case cases[] = {
        {QStringLiteral("/bench/setups/board.frm"), QStringLiteral("/bench/setups/logs/run.csv"),
         "DefinitionFile=board.frm", "LogFile=logs/run.csv"},
        {QStringLiteral("/bench/frm/board.frm"), QStringLiteral("/var/log/run.csv"),
         "DefinitionFile=/bench/frm/board.frm", "LogFile=/var/log/run.csv"},
        {QStringLiteral("/bench/setups/a b;c.frm"), QString(), "DefinitionFile=\"a b;c.frm\"", "LogFile=\n"},
        // Files beside it, never Qt's resources.
        {QStringLiteral("/bench/setups/:board.frm"), QStringLiteral("/bench/setups/:tmp/log.csv"),
         "DefinitionFile=:board.frm", "LogFile=:tmp/log.csv"},
    };
    for (const Case &c : cases) {
        const Workspace w = Full(c.definition, c.log);
        // Writing and reading must be given the same path, or the relative names would resolve
        // against another folder.
        const QByteArray text = WorkspaceText(w, kPath);
        EXPECT_TRUE(text.startsWith("[Workspace]\n")) << text.constData();
        EXPECT_TRUE(text.contains(c.definitionLine)) << text.constData();
        EXPECT_TRUE(text.contains(c.logLine)) << text.constData();
        const WorkspaceReading r = ParseWorkspace(text, kPath);
        // Ends the test at the first text that is refused, since the workspace is dereferenced
        // next.
        ASSERT_TRUE(r.workspace) << r.error.toStdString();
        const Workspace &back = *r.workspace;
        EXPECT_EQ(back.DefinitionFile, w.DefinitionFile);
        EXPECT_EQ(back.Port, w.Port);
        EXPECT_EQ(back.BaudRate, w.BaudRate);
        EXPECT_EQ(back.DataBits, w.DataBits);
        EXPECT_EQ(back.StopBits, w.StopBits);
        EXPECT_EQ(back.Parity, w.Parity);
        EXPECT_EQ(back.FlowControl, w.FlowControl);
        EXPECT_EQ(back.RepeatPeriod, w.RepeatPeriod);
        EXPECT_EQ(back.DeleteAutomatically, w.DeleteAutomatically);
        EXPECT_EQ(back.Ascii, w.Ascii);
        EXPECT_EQ(back.AutoRepeat, w.AutoRepeat);
        EXPECT_EQ(back.ShowTimeColumns, w.ShowTimeColumns);
        EXPECT_EQ(back.ShowValuesColumn, w.ShowValuesColumn);
        // In the case without a log the item must come back present but empty; a missing item
        // would not compare equal.
        EXPECT_EQ(back.LogFile, w.LogFile);
        EXPECT_EQ(back.Geometry, w.Geometry);
    }
}

TEST(WorkspaceFile, HandWrittenTextsInAnyCase)
{
    // The definition file is resolved from /bench/setups: .. leads to /bench, and the single dot
    // drops out, leaving /bench/frm/board.frm. The spaces around the 5 must not count.
    const WorkspaceReading r = ParseWorkspace("[Workspace]\nDefinitionFile=../frm/./board.frm\nASCII=TRUE\n"
                                              "AutoRepeat=0\n[ComPort]\nParity=even\nFlowControl=software\n"
                                              "StopBits=1.5\nDataBits= 5 \n",
                                              kPath);
    ASSERT_TRUE(r.workspace) << r.error.toStdString();
    EXPECT_EQ(r.workspace->DefinitionFile, QStringLiteral("/bench/frm/board.frm"));
    EXPECT_EQ(r.workspace->Ascii, true);
    // Compared with false, not tested for truth, because a missing item must fail here too.
    EXPECT_EQ(r.workspace->AutoRepeat, false);
    EXPECT_EQ(r.workspace->Parity, TParityBits::prEven);
    // Reads back in the designed spelling, not as typed.
    EXPECT_EQ(r.workspace->FlowControl, QStringLiteral("Software"));
    EXPECT_EQ(r.workspace->StopBits, TStopBits::sbOne5StopBits);
    EXPECT_EQ(r.workspace->DataBits, TDataBits::dbFive);
    // Left out: left as it is.
    EXPECT_FALSE(r.workspace->Port);
    EXPECT_FALSE(r.workspace->RepeatPeriod);
    EXPECT_FALSE(r.workspace->LogFile);
    EXPECT_FALSE(r.workspace->Geometry);
}

TEST(WorkspaceFile, PeriodRuleAndMessagesOnOneLine)
{
    // Returns true for a period that is taken, so 20 passes and 21 is refused.
    const auto refuseOdd = [](int ms) { return ms % 2 == 0; };
    EXPECT_TRUE(ParseWorkspace("[Workspace]\nRepeatPeriod=20\n", kPath, refuseOdd).workspace);
    const WorkspaceReading odd = ParseWorkspace("[Workspace]\nRepeatPeriod=21\n", kPath, refuseOdd);
    // Lines count from 1 and the section header is the first, hence 2.
    EXPECT_EQ(odd.error, kPath + QStringLiteral(":2: [Workspace] RepeatPeriod \"21\" is not a repeat period the "
                                                "console takes"));
    // A value with a line break in it is quoted on one line.
    const WorkspaceReading broken = ParseWorkspace("[Workspace]\nASCII=\"yes\nno\"\n", kPath);
    EXPECT_EQ(broken.error, kPath + QStringLiteral(":2: [Workspace] ASCII must be true or false, not "
                                                   "\"yes\\x0ano\""));
}
