// Find in the table of the real main window: Ctrl+F shows the bar below
// the table, typing finds and selects, Next and Previous wrap, the count
// follows new rows and a clear, Escape hides the bar and leaves the designed
// window as it was.
#include "platform/contrast.h"
#include "platform/ui.h"
#include "quorbel/find_bar.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/rxframes_view.h"
#include "console_start.h"
#include "pty_device.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::Bytes;
using testsupport::FromHex;

namespace {

// start() writes this text to dev.frm and passes its path to the console.
const char kFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_TEMP 0x10\n";

const Bytes kOk = FromHex("01 06 00 10 D6 25");
const Bytes kParams = FromHex("01 08 00 41 42 10 14 8F");
// kParams with 8E instead of 8F at the end, so its CRC check fails. Apart from the number, the two
// rows differ in CRC and status alone: "14 8" finds both, the bytes 14 8E just this one.
const Bytes kFail = FromHex("01 08 00 41 42 10 14 8E");

} // namespace

// Qt Test calls init() before and cleanup() after each test function, so a test has its own
// folder, device and window. It gets the window from start(), adds rows with receive() and then
// works the find bar by keys and widgets.
class FindWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // The window is given this device's slave path, so cleanup() destroys the window first and the
    // device after it.
    std::unique_ptr<testsupport::PtyDevice> device_;

    // The caller does not own the window; DestroyQuorbelForms() in cleanup() ends it, and the
    // reference with it.
    TQuorbelForm &start()
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        TQuorbelForm &w =
            testsupport::StartConsole(dir_->path() + "/program", frm, QString::fromStdString(device_->SlavePath()));
        // Geometry and painted colours can be checked only in a window that is on screen. QVERIFY
        // does not fit here because it returns without a value, so qFatal ends the program.
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the window was not shown");
        // Keyboard focus needs an active window. The result of the wait is dropped, which leaves
        // it to the hasFocus() checks to fail where activation matters.
        w.activateWindow();
        (void)QTest::qWaitForWindowActive(&w);
        return w;
    }

    // The frames as rows, in receive events of many frames each.
    static void receive(TQuorbelForm &w, const std::vector<Bytes> &frames, int times = 1)
    {
        // The frames go straight into the stream and not through the port, so their rows have no
        // time. A chunk is sent after a whole frame once it exceeds 30000 bytes, so no frame is
        // split between two events.
        const int before = w.FrameCount;
        Bytes chunk;
        int rows = 0;
        for (int t = 0; t < times; ++t)
            for (const Bytes &f : frames) {
                chunk.insert(chunk.end(), f.begin(), f.end());
                ++rows;
                if (chunk.size() > 30000) {
                    w.Engine->Stream().Receive(chunk.data(), int(chunk.size()));
                    chunk.clear();
                }
            }
        if (!chunk.empty())
            w.Engine->Stream().Receive(chunk.data(), int(chunk.size()));
        // Processes events until the window has counted the new rows, so that tests can use row
        // numbers right away. On a timeout the macro returns from this helper, not from the test
        // that called it.
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, before + rows, 10000);
    }

    static void ctrlF(TQuorbelForm &w) { QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier); }
    static QString count(TQuorbelForm &w) { return w.RXFramesFindBar->FindCountLabel->text(); }
    // Gives -1 when the table has no current cell.
    static int currentRow(TQuorbelForm &w) { return w.RXFrameStringGrid->currentIndex().row(); }
    // The colour painted at the cell's upper left, inside its grid lines.
    static QColor cellBackground(TQuorbelForm &w, int row, int column)
    {
        // visualRect() counts from the viewport's corner, so the viewport is grabbed and not the
        // whole table. The cell must be scrolled into view, or there is no pixel of it to read.
        RXFramesView *t = w.RXFrameStringGrid;
        const QRect r = t->visualRect(t->model()->index(row, column));
        const QImage shot = t->viewport()->grab().toImage();
        return shot.pixelColor(r.left() + 2, r.top() + 2);
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        // A box would wait for a click that nobody makes. The hook answers OK at once and leaves
        // the text in the test's output.
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
    }
    void cleanup()
    {
        // The windows go first, while their device still exists and the hook can still answer a
        // box that closing them might raise.
        DestroyQuorbelForms();
        device_.reset();
        platform::SetMessageBoxHook({});
    }

    void hiddenAtStartAndAfterEscapeTheTableIsAsDesigned()
    {
        TQuorbelForm &w = start();
        FindBar *bar = w.RXFramesFindBar;
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        // Both rectangles are taken before the bar is first shown. After Escape they must come
        // back exactly, and the group box must not change even while the bar is open.
        const QRect table = w.RXFrameStringGrid->geometry();
        const QRect group = w.GroupBox1->geometry();

        ctrlF(w);
        QVERIFY(bar->isVisible());
        // Focus and layout follow through the event loop, hence the waiting QTRY forms here, while
        // visibility changes at once.
        QTRY_VERIFY(bar->FindEdit->hasFocus());
        // Below the table, which gives up the room.
        QTRY_VERIFY(w.RXFrameStringGrid->geometry().height() < table.height());
        QVERIFY(bar->geometry().top() >= w.RXFrameStringGrid->geometry().bottom());
        QCOMPARE(w.GroupBox1->geometry(), group);

        QTest::keyClick(bar->FindEdit, Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QTRY_COMPARE(w.RXFrameStringGrid->geometry(), table);
        QCOMPARE(w.GroupBox1->geometry(), group);
        QVERIFY(w.RXFrameStringGrid->hasFocus());
    }

    void typingFindsAndSelectsNextAndPreviousWrap()
    {
        TQuorbelForm &w = start();
        receive(w, {kOk, kFail, kParams}, 3); // CRC FAIL in rows 1, 4 and 7
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        // Typed in small letters, the text still finds CRC FAIL: case does not count.
        QTest::keyClicks(bar->FindEdit, "crc fail");
        QCOMPARE(count(w), QString("1 of 3 matches"));
        QCOMPARE(currentRow(w), 1);
        QVERIFY(w.RXFrameStringGrid->selectionModel()->isRowSelected(1, {}));

        QTest::keyClick(bar->FindEdit, Qt::Key_Return);
        QCOMPARE(currentRow(w), 4);
        QCOMPARE(count(w), QString("2 of 3 matches"));
        QTest::keyClick(bar->FindEdit, Qt::Key_F3);
        QCOMPARE(currentRow(w), 7);
        QTest::keyClick(bar->FindEdit, Qt::Key_F3); // past the last: the first
        QCOMPARE(currentRow(w), 1);
        QCOMPARE(count(w), QString("1 of 3 matches"));
        QTest::keyClick(bar->FindEdit, Qt::Key_Return, Qt::ShiftModifier); // before the first: the last
        QCOMPARE(currentRow(w), 7);
        QCOMPARE(count(w), QString("3 of 3 matches"));
        QTest::keyClick(bar->FindEdit, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(currentRow(w), 4);
        bar->FindNextButton->click();
        QCOMPARE(currentRow(w), 7);

        // From a row the user went to, the next match after it.
        w.RXFrameStringGrid->setCurrentIndex(w.RXFrameStringGrid->model()->index(2, 0));
        bar->FindNextButton->click();
        QCOMPARE(currentRow(w), 4);
        w.RXFrameStringGrid->setCurrentIndex(w.RXFrameStringGrid->model()->index(2, 0));
        bar->FindPreviousButton->click();
        QCOMPARE(currentRow(w), 1);

        // Nothing found, and a case of its own.
        bar->FindEdit->setText("nothing like it");
        QCOMPARE(count(w), QString("No matches"));
        bar->FindEdit->setText("CRC OK");
        QCOMPARE(count(w), QString("1 of 6 matches"));
        // Row 0 and not row 2, although the selection last stood on row 1: a new text selects the
        // first match from the top, not the next one below.
        QCOMPARE(currentRow(w), 0);
    }

    void matchesAreMarkedWhereTheyAre()
    {
        TQuorbelForm &w = start();
        // The rows are OK, FAIL, OK, OK, FAIL, OK, so the matches are 1 and 4. Row 1 gets the
        // selection's colour, which leaves row 4 to show the mark.
        receive(w, {kOk, kFail, kParams}, 2);
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        QTest::keyClicks(bar->FindEdit, "fail");
        QCOMPARE(currentRow(w), 1); // selected, painted as the selection
        const QColor found = RXFramesDelegate::FoundBackground(w.RXFrameStringGrid->palette());
        const QColor base = w.RXFrameStringGrid->palette().color(QPalette::Base);
        // If the two colours were equal, the pixel checks below could not tell a marked cell from
        // a plain one.
        QVERIFY(found != base);
        // Only the cell that holds the text, of the other match.
        QVERIFY(bar->Marked(4, receive::ColStatus));
        QVERIFY(!bar->Marked(4, receive::ColNr));
        QVERIFY(!bar->Marked(3, receive::ColStatus));
        // The repaint comes later through the event loop, so the first pixel check waits; those
        // after it look at the same finished painting.
        QTRY_COMPARE(cellBackground(w, 4, receive::ColStatus), found);
        QCOMPARE(cellBackground(w, 4, receive::ColNr), base);
        QCOMPARE(cellBackground(w, 3, receive::ColStatus), base);

        // Bytes mark the whole row.
        bar->FindHexCheckBox->setChecked(true);
        // Bytes are compared with the frame as a whole, so there is no column to choose.
        QVERIFY(!bar->FindColumnComboBox->isEnabled());
        bar->FindEdit->setText("41 42 10 14 8e");
        QCOMPARE(count(w), QString("1 of 2 matches"));
        QTRY_COMPARE(cellBackground(w, 4, receive::ColNr), found);
        QCOMPARE(cellBackground(w, 2, receive::ColNr), base); // 41 42 10 14 8F

        // Gone with the bar.
        QTest::keyClick(bar->FindEdit, Qt::Key_Escape);
        QTRY_COMPARE(cellBackground(w, 4, receive::ColNr), base);
        QVERIFY(!bar->Marked(4, receive::ColNr));
    }

    void hexBytesAndBadHexText()
    {
        TQuorbelForm &w = start();
        receive(w, {kOk, kFail, kParams});
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        bar->FindHexCheckBox->setChecked(true);
        // Spaces between the bytes may be left out: 4142 finds 41 42 in rows 1 and 2.
        QTest::keyClicks(bar->FindEdit, "4142");
        QCOMPARE(count(w), QString("1 of 2 matches"));
        QCOMPARE(currentRow(w), 1);
        bar->FindEdit->setText("D625");
        QCOMPARE(count(w), QString("1 of 1 match"));
        QCOMPARE(currentRow(w), 0);
        bar->FindEdit->setText("41 4G");
        // The position counts from 1 and includes the space: 4, 1, space, 4, G makes 5. The
        // matches of the text before must go too, as the next check shows.
        QCOMPARE(count(w), QString("Not a hex digit: \"G\" at character 5"));
        QVERIFY(bar->Finder().Matches().empty());
        // The same text as text: the cells do not hold it.
        bar->FindHexCheckBox->setChecked(false);
        QCOMPARE(count(w), QString("No matches"));
    }

    void oneColumnAndTheTimeColumns()
    {
        TQuorbelForm &w = start();
        receive(w, {kOk, kFail, kParams});
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        QComboBox *columns = bar->FindColumnComboBox;
        // "All columns" and the eight columns shown at the start, which puts Status at index 8.
        QCOMPARE(columns->count(), 9);
        QCOMPARE(columns->itemText(0), QString("All columns"));
        QCOMPARE(columns->itemText(8), QString("Status"));
        QTest::keyClicks(bar->FindEdit, "14 8");
        // The text stands in the CRC cells of rows 1 and 2. The parameters there read 41 42, so
        // choosing that column finds nothing.
        QCOMPARE(count(w), QString("1 of 2 matches"));
        columns->setCurrentIndex(columns->findText("Parameters"));
        QCOMPARE(count(w), QString("No matches"));
        columns->setCurrentIndex(columns->findText("CRC"));
        QCOMPARE(count(w), QString("1 of 2 matches"));

        // Shown, the time columns can be chosen, and a CRC FAIL row's CRC
        // cell reads both CRCs as it shows them.
        w.SetTimeColumnsShown(true, false);
        QCOMPARE(columns->count(), 11);
        QCOMPARE(columns->itemText(9), QString("Time"));
        QCOMPARE(columns->itemText(10), QString("Response (ms)"));
        // The choice survives the change of the list from 9 to 11 entries.
        QCOMPARE(columns->currentText(), QString("CRC"));
        bar->FindEdit->setText("/ 14 8E");
        QCOMPARE(count(w), QString("1 of 1 match"));
        QCOMPARE(currentRow(w), 1);
        // Only a row read from the port has a time: the others' cells are empty.
        device_->Write(kOk);
        // Written to the device, this frame comes in through the port and becomes row 3, the one
        // row with a time. A colon in the Time column therefore finds just that row.
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 4, 5000);
        columns->setCurrentIndex(columns->findText("Time"));
        bar->FindEdit->setText(":");
        QCOMPARE(count(w), QString("1 of 1 match"));
        QCOMPARE(currentRow(w), 3);
        // Hidden again: every column, the time ones gone.
        w.SetTimeColumnsShown(false, false);
        QCOMPARE(columns->count(), 9);
        // The chosen column is gone, so the choice falls back to all columns, and the colon is
        // found in none of those left.
        QCOMPARE(columns->currentText(), QString("All columns"));
        QCOMPARE(count(w), QString("No matches"));
    }

    void newRowsAreCountedAndDeleteAllClears()
    {
        TQuorbelForm &w = start();
        receive(w, {kOk, kFail});
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        QTest::keyClicks(bar->FindEdit, "fail");
        QCOMPARE(count(w), QString("1 of 1 match"));
        receive(w, {kParams, kFail, kFail});
        // The selected match stays the first while the total grows, since new rows are added
        // behind it.
        QTRY_COMPARE(count(w), QString("1 of 3 matches"));
        QCOMPARE(bar->Finder().Matches(), (std::vector<std::size_t>{1, 3, 4}));
        // Five rows searched, the two from before and the three new ones.
        QCOMPARE(bar->Finder().Searched(), std::size_t(5));

        w.RXFramesDeleteall->trigger();
        QTRY_COMPARE(w.FrameCount, 0);
        QCOMPARE(count(w), QString("No matches"));
        QVERIFY(bar->Finder().Matches().empty());
        QVERIFY(!bar->Marked(0, receive::ColStatus));
        // The first row after the clear fills the empty row: searched too.
        receive(w, {kFail});
        // No "1 of" here: the clear took the selected match away, and a new row is counted without
        // being selected. Return then goes to the first match and brings the position back.
        QTRY_COMPARE(count(w), QString("1 match"));
        receive(w, {kOk, kFail});
        QTRY_COMPARE(count(w), QString("2 matches"));
        QTest::keyClick(bar->FindEdit, Qt::Key_Return);
        QCOMPARE(currentRow(w), 0);
        QCOMPARE(count(w), QString("1 of 2 matches"));
    }

    void manyRowsAreSearchedInSteps()
    {
        TQuorbelForm &w = start();
        // rows has to be a multiple of 4, since rows / 4 rounds of four frames are sent and the
        // checks below expect exactly this many rows.
        const int rows = int(FindBar::kRowsPerStep) + 10000;
        receive(w, {kOk, kOk, kOk, kFail}, rows / 4);
        FindBar *bar = w.RXFramesFindBar;
        ctrlF(w);
        bar->FindEdit->setText("fail");
        // One step searched at once, the rest between the window's events.
        QCOMPARE(bar->Finder().Searched(), FindBar::kRowsPerStep);
        QVERIFY(bar->Searching());
        QVERIFY(count(w).endsWith(QString::fromUtf8(", searching\u2026")));
        // The first match, row 3, lies in the first step and is selected before the search has
        // ended.
        QCOMPARE(currentRow(w), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!bar->Searching(), 10000);
        QCOMPARE(count(w), QString("1 of %1 matches").arg(rows / 4));
        QCOMPARE(bar->Finder().Searched(), std::size_t(rows));
        // Previous from the first: the last row of all.
        bar->FindPreviousButton->click();
        // Each round ends with kFail, so the last row is a match, and going back from the first
        // one wraps to it.
        QCOMPARE(currentRow(w), rows - 1);
    }

    // The texts on a found cell stay readable, on a light table and a dark.
    void markedTextsAreReadable_data()
    {
        // Qt Test runs markedTextsAreReadable() once for each row added here, and QFETCH reads the
        // columns by these names.
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("dark") << QColor(0x23, 0x26, 0x29) << QColor(0xEF, 0xF0, 0xF1);
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    }
    void markedTextsAreReadable()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        TQuorbelForm &w = start();
        // One row each with a good CRC, a wrong CRC and a length byte that is too short, so the
        // texts of three different results are tried.
        receive(w, {kOk, kFail, FromHex("01 03 07")});
        QPalette palette = w.RXFrameStringGrid->palette();
        // Changes a copy: the table keeps its own colours, and the delegate gets these through the
        // option.
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        const QColor found = RXFramesDelegate::FoundBackground(palette);
        QVERIFY(found != base);
        QStyleOptionViewItem option;
        option.palette = palette;
        // State_Selected is left out, as a found cell shows the mark's background only when it is
        // not selected.
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        const QAbstractItemModel *model = w.RXFrameStringGrid->model();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < receive::ColumnCount; ++column) {
                const QColor pen = RXFramesDelegate::TextColour(option, model->index(row, column), found);
                // The message names the cell and both colours, because one loop covers three rows
                // with all their columns.
                QVERIFY2(platform::ContrastRatio(pen, found) >= platform::MinimumContrast,
                         qPrintable(QString("row %1 column %2: %3 on %4")
                                        .arg(row)
                                        .arg(column)
                                        .arg(pen.name(), found.name())));
            }
    }
};

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FindWindowTest)
#include "find_window_test.moc"
