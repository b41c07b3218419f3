// Answer frames written by a pseudo-terminal device come out as rows of the
// real main window's table.
#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/rxframes_view.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"
#include "pty_device.h"
#include "sim/device.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QTableView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using testsupport::Bytes;
using testsupport::FromHex;

namespace {

const char kFile[] = "#define PING 01 // no parameters\n"
                     "#operationcode\n#define OP_TEMP 0x10\n#define OP_OTHER 0x10\n#define OP_ALARM 14\n";

} // namespace

class ReceiveWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;

    TQuorbelForm &start()
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        return testsupport::StartConsole(dir_->path() + "/program", frm, QString::fromStdString(device_->SlavePath()));
    }

    static QString cell(TQuorbelForm &w, int row, int column)
    {
        return w.RXFrameStringGrid->model()->index(row, column).data().toString();
    }
    static QStringList row(TQuorbelForm &w, int r)
    {
        QStringList cells;
        for (int c = 0; c < 8; ++c)
            cells << cell(w, r, c);
        return cells;
    }

    // The device streams `frames` valid answers of mixed lengths without a
    // pause of its own.
    void flood(int frames)
    {
        testsupport::KeepPaceAsDevice();
        Bytes all;
        for (int n = 0; n < frames; ++n) {
            const auto a = sim::StreamAnswer(0x01, std::uint64_t(n));
            all.insert(all.end(), a.begin(), a.end());
        }
        device_->Write(all);
    }
    // Every flood frame became a CRC OK row, in order.
    static void checkFloodRows(TQuorbelForm &w, int frames)
    {
        auto *model = qobject_cast<RXFramesModel *>(w.RXFrameStringGrid->model());
        QVERIFY(model);
        for (int r = 0; r < frames; ++r) {
            const auto facts = model->Store().Facts(std::size_t(r));
            QVERIFY2(facts.crcOk, qPrintable(QString::number(r)));
            QCOMPARE(int(facts.Byte(facts.length - 3)), r & 0xFF);
        }
    }

    // count copies of a valid answer, as one receive event each.
    static void receiveFrames(TQuorbelForm &w, int count)
    {
        static const Bytes frame = FromHex("01 06 00 10 D6 25");
        for (int i = 0; i < count; ++i)
            w.Stream.Receive(frame.data(), int(frame.size()));
    }
    // What a widget was asked to paint while it watched.
    struct PaintWatch : QObject {
        QRegion region;
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                region += static_cast<QPaintEvent *>(e)->region();
                ++count;
            }
            return false;
        }
    };

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        device_.reset();
        platform::SetMessageBoxHook({});
    }

    void answersBecomeRowsInOrder()
    {
        TQuorbelForm &w = start();
        QCOMPARE(w.RXFrameStringGrid->model()->rowCount(), 1); // the one empty row
        QCOMPARE(cell(w, 0, 0), QString());

        // Whole, split over three chunks with two frames sharing a chunk,
        // and a bad CRC.
        device_->WriteChunks({FromHex("01 06 00 10 D6 25 01 08 00"), FromHex("41 42 10"),
                              FromHex("14 8F 01 08 00 41 42 10 14 8E")},
                             std::chrono::milliseconds(20));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QCOMPARE(row(w, 0), QStringList({"0", "01", "06", "00", "", "0x10   OP_TEMP", "D6 25", "CRC OK"}));
        QCOMPARE(row(w, 1), QStringList({"1", "01", "08", "00", "41 42 ", "0x10   OP_TEMP", "14 8F", "CRC OK"}));
        QCOMPARE(row(w, 2), QStringList({"2", "01", "08", "00", "41 42 ", "0x10   OP_TEMP", "14 8F", "CRC FAIL"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 2, 5000);

        // "ASCII" counts for rows written from now on only.
        w.HexCheckBox->setChecked(true);
        device_->Write(FromHex("01 08 00 41 42 10 14 8F"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 4, 5000);
        QCOMPARE(cell(w, 3, 4), QString("AB"));
        QCOMPARE(cell(w, 1, 4), QString("41 42 "));

        // The monitor logged what was read.
        QVERIFY(UARTMonitorForm->RXBytesCount() >= 6 + 8 + 8 + 8);
    }

    // Scrolled up to read an older row while rows keep coming, the view
    // stays there; a button counts the rows below, and the button, End or
    // scrolling down to the last row takes the view back to following the
    // newest row, selected as designed.
    void scrollingUpDuringAStreamStaysPut_data()
    {
        QTest::addColumn<QString>("back"); // how the user comes back
        QTest::newRow("button") << "button";
        QTest::newRow("End") << "End";
        QTest::newRow("scrolled down") << "scroll";
    }
    void scrollingUpDuringAStreamStaysPut()
    {
        QFETCH(QString, back);
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QScrollBar *bar = w.RXFrameStringGrid->verticalScrollBar();
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        auto send = [&](int frames) {
            Bytes all;
            for (int i = 0; i < frames; ++i)
                all.insert(all.end(), frame.begin(), frame.end());
            device_->Write(all);
        };
        send(200);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 200, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 199, 5000);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!w.NewRowsButton->isVisible());

        // The user scrolls up and selects a row to read.
        bar->setValue(10);
        w.RXFrameStringGrid->setCurrentIndex(w.RXFrameStringGrid->model()->index(20, 3));
        bar->setValue(10);
        for (int round = 1; round <= 3; ++round) {
            send(10);
            QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 200 + 10 * round, 5000);
            QTest::qWait(100); // past the next showing of rows
            QCOMPARE(bar->value(), 10);
            QCOMPARE(w.RXFrameStringGrid->currentIndex().row(), 20);
            QTRY_VERIFY_WITH_TIMEOUT(w.NewRowsButton->isVisible(), 5000);
            QCOMPARE(w.NewRowsButton->text(), QString("\u2193 %1 new rows").arg(10 * round));
        }

        if (back == "button")
            QTest::mouseClick(w.NewRowsButton, Qt::LeftButton);
        else if (back == "End")
            QTest::keyClick(w.RXFrameStringGrid, Qt::Key_End);
        else
            bar->setValue(bar->maximum());
        QVERIFY(!w.NewRowsButton->isVisible());
        QCOMPARE(bar->value(), bar->maximum());
        if (back != "scroll")
            QCOMPARE(w.RXFrameStringGrid->currentIndex().row(), 229);

        // Following again: the newest row is selected as rows come.
        send(5);
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 234, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);
        QVERIFY(!w.NewRowsButton->isVisible());
    }

    void silenceFlushesUnfinishedFrames()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 0A 00"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(cell(w, 0, 7), QString("Timeout"));
        QCOMPARE(cell(w, 0, 2), QString("0A"));
        QCOMPARE(w.Stream.WritePos(), 0);

        // A lone address byte: short and timed out.
        device_->Write(FromHex("01"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QCOMPARE(cell(w, 1, 7), QString("Too short/timeout"));
        QCOMPARE(cell(w, 1, 2), QString("?"));

        // A whole frame and three stray bytes: one row, then an empty stream.
        device_->Write(FromHex("01 06 00 10 D6 25 01 08 00"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.Stream.WritePos(), 0, 5000);
        QTest::qWait(150);
        QCOMPARE(w.FrameCount, 3);
    }

    void lengthWarningAndShortFrame()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 03 07"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(row(w, 0), QStringList({"0", "01", "03", "?", "?", "?", "?", "Too short"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.Stream.WritePos(), 0, 5000); // the stray 07 went with the silence
        device_->Write(FromHex("01 46 00"));
        QTRY_COMPARE_WITH_TIMEOUT(w.StatusText(), QString("Warning: incorrect frame length (70 bytes)"), 5000);
    }

    void deleteAllEmptiesTheTable()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 06 00 10 D6 25 01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        w.RXFramesDeleteall->trigger();
        QCOMPARE(w.FrameCount, 0);
        QCOMPARE(w.RXFrameStringGrid->model()->rowCount(), 1);
        QCOMPARE(cell(w, 0, 7), QString());
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(cell(w, 0, 0), QString("0")); // numbering starts again
    }

    void floodLosesNothing()
    {
        TQuorbelForm &w = start();
        constexpr int kFrames = 20000;
        std::thread writer([this] {
            flood(kFrames);
        });
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, kFrames, 60000);
        writer.join();
        checkFloodRows(w, kFrames);
    }

    // The window's thread stops now and then while the device goes on, as
    // on a loaded machine. The expiry that came due during a stop runs before
    // the bytes that piled up meanwhile; the line never fell silent, so no
    // frame may be cut. The backlog far exceeds the stream buffer.
    void stalledEventLoopCutsNoFrame()
    {
        TQuorbelForm &w = start();
        constexpr int kFrames = 30000;
        std::atomic<bool> done{false};
        std::thread writer([this, &done] {
            flood(kFrames);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int stalls = 0;
        while (w.FrameCount < kFrames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the stall
            // The expiries below then act while bytes wait untaken.
            if (w.FrameCount < kFrames)
                ++stalls;
            w.UARTTimeoutTimer(); // came due during the stall
            w.TimeForDataTimerTimer();
            QTest::qWait(20);
        }
        writer.join();
        QVERIFY(stalls > 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, kFrames, 5000);
        checkFloodRows(w, kFrames);
    }

    // Every insertion costs the view a layout pass and a repaint: rows of
    // many receive events reach it together, at most once per refresh.
    void rowsReachTheViewTogether()
    {
        TQuorbelForm &w = start();
        QSignalSpy inserted(w.RXFrameStringGrid->model(), &QAbstractItemModel::rowsInserted);
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        for (int i = 0; i < 100; ++i) // a hundred receive events in one turn of the event loop
            w.Stream.Receive(frame.data(), int(frame.size()));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 100, 5000);
        QCOMPARE(inserted.count(), 1); // rows 1 to 99; the first filled the empty row
        QCOMPARE(w.RXFrameStringGrid->model()->rowCount(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 99, 5000);
        QCOMPARE(cell(w, 99, 0), QString("99"));
    }

    // Rows that come while the table follows the newest row move what it
    // shows up and paint only themselves (and the selection that moved);
    // scrolled up, new rows paint nothing of the table but the button.
    void newRowsPaintOnlyWhatCameIntoView()
    {
        TQuorbelForm &w = start();
        w.resize(w.width(), 700);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget *area = w.RXFrameStringGrid->viewport();
        const int rowHeight = w.RXFrameStringGrid->verticalHeader()->defaultSectionSize();
        QVERIFY2(area->height() >= 10 * rowHeight, "the table shows too few rows to tell");
        receiveFrames(w, 200);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 200, 5000);
        QScrollBar *bar = w.RXFrameStringGrid->verticalScrollBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);
        QTest::qWait(100);

        PaintWatch painted;
        area->installEventFilter(&painted);
        receiveFrames(w, 2);
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 201, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!painted.region.isEmpty(), 5000);
        QTest::qWait(100);
        QCOMPARE(bar->value(), bar->maximum());
        // The two new rows and the row that was selected, a grid line more.
        const QRect bounds = painted.region.boundingRect();
        QVERIFY2(bounds.height() <= 3 * rowHeight + 2 && bounds.bottom() >= area->height() - rowHeight - 1,
                 qPrintable(QString("painted %1 px from %2 of %3").arg(bounds.height()).arg(bounds.top()).arg(area->height())));

        bar->setValue(10);
        QTest::qWait(100);
        painted.region = {};
        receiveFrames(w, 5);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 207, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(w.NewRowsButton->isVisible(), 5000);
        QTest::qWait(100);
        QCOMPARE(bar->value(), 10);
        QVERIFY2((painted.region - QRegion(w.NewRowsButton->geometry())).isEmpty(),
                 qPrintable(QString("painted %1 px high").arg(painted.region.boundingRect().height())));
        area->removeEventFilter(&painted);
    }

    // Among thousands of rows one more moves the scroll bar's handle by a
    // fraction of a pixel: the bar is not painted again for it.
    void aScrollBarWhoseHandleStaysIsNotPainted()
    {
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        receiveFrames(w, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 20000, 10000);
        QScrollBar *bar = w.RXFrameStringGrid->verticalScrollBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);
        QTest::qWait(100);
        PaintWatch paints;
        bar->installEventFilter(&paints);
        for (int n = 1; n <= 20; ++n) {
            receiveFrames(w, 1);
            QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 20000 + n, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);
        }
        QTest::qWait(50);
        bar->removeEventFilter(&paints);
        // 20 rows move a handle over 20,000 rows by about a pixel.
        QVERIFY2(paints.count <= 3, qPrintable(QString::number(paints.count)));
    }

    // After a great many rows "Delete all" gives the table a fresh row
    // header (the old one never hands its per-row memory back): it must
    // look and work as the old one did.
    void deleteAllAfterManyRowsKeepsTheRowHeader()
    {
        TQuorbelForm &w = start();
        QHeaderView *before = w.RXFrameStringGrid->verticalHeader();
        const int height = before->defaultSectionSize();
        const bool hidden = before->isHidden();
        Bytes many;
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        for (int i = 0; i < 120000; ++i)
            many.insert(many.end(), frame.begin(), frame.end());
        w.Stream.Receive(many.data(), int(many.size()));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 120000, 10000);
        w.RXFramesDeleteall->trigger();
        QCOMPARE(w.FrameCount, 0);
        QHeaderView *after = w.RXFrameStringGrid->verticalHeader();
        QCOMPARE(after->defaultSectionSize(), height);
        QCOMPARE(after->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(after->isHidden(), hidden);
        int rowHeaders = 0;
        for (auto *h : w.RXFrameStringGrid->findChildren<QHeaderView *>())
            rowHeaders += h->orientation() == Qt::Vertical;
        QCOMPARE(rowHeaders, 1);
        QCOMPARE(w.RXFrameStringGrid->rowHeight(0), height);
        w.Stream.Receive(frame.data(), int(frame.size()));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(cell(w, 0, 7), QString("CRC OK"));
    }

    void parametersColumnTakesTheRest()
    {
        TQuorbelForm &w = start();
        w.RXFrameStringGrid->setColumnWidth(1, 90); // a user's drag
        w.resize(1100, 600);
        QTest::qWait(50);
        int others = 0;
        for (int c = 0; c < 8; ++c)
            if (c != 4)
                others += w.RXFrameStringGrid->columnWidth(c);
        QCOMPARE(w.RXFrameStringGrid->columnWidth(4), std::max(20, w.RXFrameStringGrid->width() - others - 30));
        QCOMPARE(w.RXFrameStringGrid->columnWidth(1), 90);
        QCOMPARE(w.RXFrameStringGrid->verticalHeader()->defaultSectionSize(), 18);

        // So narrow that the other columns take it all: the floor is 20.
        for (int c : {0, 1, 2, 3, 5, 6, 7})
            w.RXFrameStringGrid->setColumnWidth(c, 200);
        w.resize(900, 600);
        QTest::qWait(50);
        QCOMPARE(w.RXFrameStringGrid->columnWidth(4), 20);
    }

    // Numbers in cells never lose digits: rows up to 9999 leave the designed
    // widths as they are; from row 100000 on the Nr column widens to its
    // numbers and the Parameters column gives the room. A drag stops where
    // a number would be cut.
    void numbersAreNeverCut()
    {
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        RXFramesView *grid = w.RXFrameStringGrid;
        const QFontMetrics metrics(grid->font());
        std::array<int, 8> designed{};
        for (int c = 0; c < 8; ++c)
            designed[std::size_t(c)] = grid->columnWidth(c);
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        auto receive = [&](int count) {
            Bytes many;
            for (int i = 0; i < count; ++i)
                many.insert(many.end(), frame.begin(), frame.end());
            w.Stream.Receive(many.data(), int(many.size()));
        };
        receive(10000);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 10000, 10000);
        QTest::qWait(50);
        for (int c = 0; c < 8; ++c)
            QCOMPARE(grid->columnWidth(c), designed[std::size_t(c)]);

        receive(90005);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 100005, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(grid->currentIndex().row(), 100004, 5000);
        QCOMPARE(cell(w, 100004, 0), QString("100004"));
        const int nr = grid->columnWidth(0);
        for (const char *number : {"100004", "100000", "888888", "999999"})
            QVERIFY2(metrics.horizontalAdvance(QString::fromLatin1(number)) <= nr - 1,
                     qPrintable(QString("%1 in %2 px").arg(number).arg(nr)));
        int others = 0;
        for (int c = 0; c < 8; ++c)
            if (c != 4)
                others += grid->columnWidth(c);
        QCOMPARE(grid->columnWidth(4), std::max(20, grid->width() - others - 30));

        // Emptied, the table looks as designed again; the next rows widen it again.
        w.RXFramesDeleteall->trigger();
        for (int c = 0; c < 8; ++c)
            QCOMPARE(grid->columnWidth(c), designed[std::size_t(c)]);
        receive(100005);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 100005, 10000);
        QCOMPARE(grid->columnWidth(0), nr);

        // Narrower by hand: as far as the numbers allow, wider as wide as dragged.
        grid->horizontalHeader()->resizeSection(0, 20);
        QCOMPARE(grid->columnWidth(0), nr);
        grid->horizontalHeader()->resizeSection(2, 5);
        for (const char *byte : {"DD", "FF", "88", "0A"})
            QVERIFY(metrics.horizontalAdvance(QString::fromLatin1(byte)) <= grid->columnWidth(2) - 1);
        grid->horizontalHeader()->resizeSection(0, nr + 30);
        QCOMPARE(grid->columnWidth(0), nr + 30);
        // Text columns may still be dragged narrow; they end in an ellipsis.
        grid->horizontalHeader()->resizeSection(7, 15);
        QCOMPARE(grid->columnWidth(7), 15);
    }

    // Beside the time columns a CRC FAIL row's CRC cell shows the computed
    // and the received CRC, and its column widens to show both whole.
    void crcFailBesideTheTimeColumnsShowsBoth()
    {
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetTimeColumnsShown(true, false);
        const int before = w.RXFrameStringGrid->columnWidth(6);
        device_->Write(FromHex("01 08 00 41 42 10 14 8F"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QTest::qWait(50);
        QCOMPARE(w.RXFrameStringGrid->columnWidth(6), before); // nothing failed yet
        device_->Write(FromHex("01 08 00 41 42 10 14 8E"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QCOMPARE(cell(w, 0, 6), QString("14 8F"));
        QCOMPARE(cell(w, 1, 6), QString("14 8F / 14 8E"));
        QCOMPARE(w.RXFrameStringGrid->model()->index(1, 6).data(Qt::ToolTipRole).toString(),
                 QString("CRC computed 14 8F, received 14 8E"));
        const QFontMetrics metrics(w.RXFrameStringGrid->font());
        QTRY_VERIFY_WITH_TIMEOUT(metrics.horizontalAdvance(cell(w, 1, 6)) <= w.RXFrameStringGrid->columnWidth(6) - 1,
                                 5000);
        // Without the time columns the designed cell, at its width.
        w.SetTimeColumnsShown(false, false);
        QCOMPARE(cell(w, 1, 6), QString("14 8F"));
        QCOMPARE(w.RXFrameStringGrid->columnWidth(6), before);
    }

    // One click on a cell edits it; a frame that moves the current row to
    // the newest opens no editor.
    void clickEditsACellAndNewFramesOpenNoEditor()
    {
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        device_->Write(FromHex("01 06 00 10 D6 25 01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QTest::qWait(50); // the newest row becomes current
        auto editor = [&w] {
            for (auto *e : w.RXFrameStringGrid->viewport()->findChildren<QLineEdit *>())
                if (e->isVisible())
                    return e;
            return static_cast<QLineEdit *>(nullptr);
        };
        QVERIFY(!editor());
        const QModelIndex cellIndex = w.RXFrameStringGrid->model()->index(0, 7);
        QTest::mouseClick(w.RXFrameStringGrid->viewport(), Qt::LeftButton, {},
                          w.RXFrameStringGrid->visualRect(cellIndex).center());
        QTRY_VERIFY_WITH_TIMEOUT(editor() != nullptr, 5000);
        QCOMPARE(editor()->text(), QString("CRC OK"));
        QTest::keyClick(editor(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(editor() == nullptr, 5000);

        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.RXFrameStringGrid->currentIndex().row(), 2, 5000);
        QVERIFY(!editor());
    }
};

QTEST_MAIN(ReceiveWindowTest)
#include "receive_window_test.moc"
