// Answer frames written by a pseudo-terminal device come out as rows of the
// real main window's table.
#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/find_bar.h"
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
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QScopeGuard>
#include <QApplication>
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
    static void receiveFrames(TQuorbelForm &w, int count, const Bytes &frame = FromHex("01 06 00 10 D6 25"))
    {
        for (int i = 0; i < count; ++i)
            w.Engine->Stream().Receive(frame.data(), int(frame.size()));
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

    // What a user does to the table, one step at a time, each followed by
    // the turns of the event loop that show it:
    //   rows N: N answers of three looks (plain, with parameters, CRC FAIL)
    //   key Up, key Shift+Up, key End; up N (rows), top, bottom (the bar)
    //   resize WxH, maximise, restore; column C W (a drag of its edge)
    //   delete (Delete all), ascii (the check box), times (the time columns),
    //   values (the Values column, with fields for the rows' code)
    //   find TEXT (Ctrl+F and TEXT typed), next (Enter), unfind (Escape)
    struct UserSteps {
        TQuorbelForm &w;
        int sent = 0;
        std::unique_ptr<QTemporaryDir> fieldsFile;
        explicit UserSteps(TQuorbelForm &form) : w(form) {}
        void Do(const QString &step)
        {
            static const Bytes frames[] = {FromHex("01 06 00 10 D6 25"), FromHex("01 08 00 41 42 10 14 8F"),
                                           FromHex("01 08 00 41 42 10 14 8E")};
            QTableView *table = w.RXFrameStringGrid;
            QScrollBar *bar = table->verticalScrollBar();
            const QStringList words = step.split(' ');
            const QString &verb = words[0];
            if (verb == "rows") {
                for (int n = words[1].toInt(); n > 0; --n, ++sent)
                    receiveFrames(w, 1, frames[sent % 3]);
                QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, sent, 5000);
            } else if (verb == "key") {
                const Qt::KeyboardModifiers shift = words[1].startsWith("Shift+") ? Qt::ShiftModifier : Qt::NoModifier;
                const QString key = words[1].mid(shift ? 6 : 0);
                QTest::keyClick(table, key == "Up" ? Qt::Key_Up : Qt::Key_End, shift);
            } else if (verb == "up") {
                bar->setValue(bar->value() - words[1].toInt());
            } else if (verb == "top") {
                bar->setValue(bar->minimum());
            } else if (verb == "bottom") {
                bar->setValue(bar->maximum());
            } else if (verb == "resize") {
                const QStringList size = words[1].split('x');
                w.resize(size[0].toInt(), size[1].toInt());
            } else if (verb == "maximise") {
                w.showMaximized();
                QTRY_VERIFY_WITH_TIMEOUT(w.isMaximized(), 5000);
            } else if (verb == "restore") {
                w.showNormal();
                QTRY_VERIFY_WITH_TIMEOUT(!w.isMaximized(), 5000);
            } else if (verb == "column") {
                table->horizontalHeader()->resizeSection(words[1].toInt(), words[2].toInt());
            } else if (verb == "delete") {
                w.RXFramesDeleteall->trigger();
                sent = 0;
            } else if (verb == "ascii") {
                w.HexCheckBox->toggle();
            } else if (verb == "times") {
                w.RXFramesShowTimes->trigger();
            } else if (verb == "values") {
                // Fields for the rows' operation code come with the first
                // showing: some rows fit them, some do not.
                if (!fieldsFile) {
                    fieldsFile = std::make_unique<QTemporaryDir>();
                    const QString path = fieldsFile->filePath(QStringLiteral("fields.frm"));
                    testsupport::WriteFile(path, "#define PING 0x01\n#operationcode\n#define OP 0x10\n"
                                                 "#field answer OP v u16 unit=mV\n");
                    w.LoadDefinitionFile(path);
                }
                w.RXFramesShowValues->trigger();
            } else if (verb == "find") {
                QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
                w.RXFramesFindBar->FindEdit->setText(words.mid(1).join(' '));
            } else if (verb == "next") {
                QTest::keyClick(w.RXFramesFindBar->FindEdit, Qt::Key_Return);
            } else if (verb == "unfind") {
                QTest::keyClick(w.RXFramesFindBar->FindEdit, Qt::Key_Escape);
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
            QTest::qWait(60);
            // On a loaded machine the wait may end within one turn: what
            // that turn posted (layouts, paints) is taken too.
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
    };

    // What widget shows now, as its window's backing store holds it: a
    // grab() would paint it afresh.
    static QImage shownPixels(QWidget *widget)
    {
        QWidget *window = widget->window();
        const QImage whole = window->screen()->grabWindow(window->winId()).toImage();
        const qreal scale = whole.devicePixelRatio();
        const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        return whole.copy(QRectF(QPointF(rect.topLeft()) * scale, QSizeF(rect.size()) * scale).toAlignedRect());
    }
    // What a window laid open again does: everything painted anew.
    static void repaintWhole(QWidget *widget)
    {
        widget->update();
        for (QWidget *child : widget->findChildren<QWidget *>())
            child->update();
        PaintWatch painted;
        widget->installEventFilter(&painted);
        QTRY_VERIFY_WITH_TIMEOUT(painted.count > 0, 5000);
        widget->removeEventFilter(&painted);
        QCoreApplication::processEvents();
    }
    // Empty when the two are alike; else where they differ, and both kept
    // as pictures under the temporary folder named after `what`.
    static QString pixelDifference(const QImage &shown, const QImage &full, const QString &what)
    {
        if (shown == full)
            return {};
        QString text;
        if (shown.size() != full.size()) {
            text = QString("sizes %1x%2 against %3x%4")
                       .arg(shown.width()).arg(shown.height()).arg(full.width()).arg(full.height());
        } else {
            QRect bounds;
            int count = 0;
            const QImage a = shown.convertToFormat(QImage::Format_RGB32);
            const QImage b = full.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y)) {
                        ++count;
                        bounds |= QRect(x, y, 1, 1);
                    }
            if (count == 0)
                return {};
            text = QString("%1 pixels differ within %2,%3 %4x%5")
                       .arg(count).arg(bounds.x()).arg(bounds.y()).arg(bounds.width()).arg(bounds.height());
        }
        QString name = what;
        name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
        const QString base = QDir::temp().filePath("receive_window_paint_" + name);
        shown.save(base + "_shown.png");
        full.save(base + "_full.png");
        return text + " (pictures: " + base + "_shown.png, _full.png)";
    }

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
        QCOMPARE(w.Engine->Stream().WritePos(), 0);

        // A lone address byte: short and timed out.
        device_->Write(FromHex("01"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QCOMPARE(cell(w, 1, 7), QString("Too short/timeout"));
        QCOMPARE(cell(w, 1, 2), QString("?"));

        // A whole frame and three stray bytes: one row, then an empty stream.
        device_->Write(FromHex("01 06 00 10 D6 25 01 08 00"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.Engine->Stream().WritePos(), 0, 5000);
        QTest::qWait(150);
        QCOMPARE(w.FrameCount, 3);
    }

    void lengthWarningAndShortFrame()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 03 07"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(row(w, 0), QStringList({"0", "01", "03", "?", "?", "?", "?", "Too short"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.Engine->Stream().WritePos(), 0, 5000); // the stray 07 went with the silence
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
            w.Engine->Stream().Receive(frame.data(), int(frame.size()));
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
        QVERIFY2((painted.region - QRegion(w.NewRowsButton->geometry().translated(-area->pos()))).isEmpty(),
                 qPrintable(QString("painted %1 px high").arg(painted.region.boundingRect().height())));
        area->removeEventFilter(&painted);
    }

    // Whatever the user does while rows come, the table shows what a full
    // repaint of it shows: after every step its pixels on screen are
    // compared with those of the whole table painted again.
    void incrementalPaintingMatchesAFullRepaint_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<double>("points"); // the desktop's font; 0: as it is
        QTest::newRow("rows one by one") << "rows 8, rows 1, rows 1, rows 2, rows 1, rows 3, rows 1" << 0.0;
        QTest::newRow("a few, then a screenful") << "rows 3, rows 1, rows 40, rows 1, rows 1" << 0.0;
        QTest::newRow("selection moved") << "rows 30, key Up, key Up, rows 1, key Shift+Up, rows 2, rows 1, key Up, rows 1" << 0.0;
        QTest::newRow("scrolled up and back")
            << "rows 30, up 5, rows 2, rows 1, key End, rows 1, rows 1, up 1, rows 1, bottom, rows 1, rows 1" << 0.0;
        QTest::newRow("scrolled to the top") << "rows 30, top, rows 1, rows 1, bottom, rows 2" << 0.0;
        QTest::newRow("resized")
            << "rows 30, resize 900x700, rows 1, resize 900x420, rows 2, rows 1, resize 700x460, rows 1, rows 1" << 0.0;
        QTest::newRow("grown until all fit, then shrunk")
            << "rows 6, resize 1000x900, rows 1, rows 1, resize 1000x420, rows 1, rows 1, resize 1000x900, rows 1" << 0.0;
        QTest::newRow("maximised and restored") << "rows 30, maximise, rows 1, rows 1, restore, rows 2, rows 1" << 0.0;
        QTest::newRow("narrowed until the columns scroll")
            << "rows 30, resize 500x420, rows 1, rows 1, key Up, rows 1, resize 900x420, rows 1" << 0.0;
        QTest::newRow("columns dragged")
            << "rows 30, column 1 90, rows 1, column 4 260, rows 1, rows 1, column 6 30, rows 2, column 0 10, rows 1" << 0.0;
        QTest::newRow("delete all") << "rows 30, delete, rows 1, rows 1, rows 30, rows 1, delete, rows 3, rows 1" << 0.0;
        QTest::newRow("ascii and time columns") << "rows 10, ascii, rows 1, times, rows 1, rows 1, times, rows 1" << 0.0;
        // Both columns are remembered: the steps leave them as they found them.
        QTest::newRow("values column")
            << "rows 10, values, rows 1, rows 2, times, rows 1, values, rows 1, values, rows 3, resize 700x460, rows 1, "
               "column 8 60, rows 1, times, rows 1, values, rows 2, resize 900x460, rows 1, up 2, rows 1" << 0.0;
        QTest::newRow("found rows marked as they come")
            << "rows 10, find fail, rows 1, rows 2, rows 1, next, rows 3, rows 40, rows 1, find 41 42, rows 2, delete, "
               "rows 3, unfind, rows 1" << 0.0;
        QTest::newRow("reading older rows")
            << "rows 30, up 8, rows 2, up 3, rows 1, resize 900x600, rows 1, resize 800x380, up 2, rows 1, "
               "resize 1000x1000, rows 1, resize 800x420, rows 2, key End, rows 1" << 0.0;
        QTest::newRow("many at once") << "rows 3, rows 60, rows 1, up 2, rows 40, bottom, rows 25" << 0.0;
        QTest::newRow("everything")
            << "rows 12, rows 1, key Up, rows 1, up 3, rows 1, resize 820x500, rows 2, key End, rows 1, column 2 80, "
               "rows 1, maximise, rows 1, delete, rows 2, restore, rows 25, rows 1" << 0.0;
        QTest::newRow("16 pt") << "rows 12, rows 1, rows 2, key Up, rows 1, resize 900x600, rows 1, maximise, rows 1, restore, rows 1"
                               << 16.0;
        QTest::newRow("20 pt") << "rows 12, rows 1, rows 2, up 3, rows 1, bottom, rows 1, resize 1000x500, rows 1" << 20.0;
    }
    void incrementalPaintingMatchesAFullRepaint()
    {
        QFETCH(QString, steps);
        QFETCH(double, points);
        const QFont desktop = QApplication::font();
        const auto restoreFont = qScopeGuard([&] { QApplication::setFont(desktop); });
        if (points > 0) {
            QFont font = desktop;
            font.setPointSizeF(points);
            QApplication::setFont(font);
        }
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTableView *table = w.RXFrameStringGrid;
        if (points >= 16)
            QVERIFY(table->verticalHeader()->defaultSectionSize() > 18); // rows of the font's height
        QScrollBar *bar = table->verticalScrollBar();
        int done = 0;
        UserSteps user(w);
        for (const QString &step : steps.split(", ")) {
            user.Do(step);
            if (QTest::currentTestFailed())
                return;
            ++done;
            const QImage shown = shownPixels(table);
            repaintWhole(table);
            const QImage full = shownPixels(table);
            QVERIFY(!full.isNull());
            const QString what = QString("%1 step %2 (%3)").arg(QTest::currentDataTag()).arg(done).arg(step);
            const QString difference = pixelDifference(shown, full, what);
            QVERIFY2(difference.isEmpty(), qPrintable(what + ": " + difference));
            // The button counts rows below only while some are hidden, at
            // the rows' lower right corner.
            if (w.NewRowsButton->isVisible()) {
                QVERIFY2(bar->value() < bar->maximum(), qPrintable(what));
                const QRect area = table->viewport()->geometry();
                const QRect button = w.NewRowsButton->geometry();
                QVERIFY2(area.contains(button) && area.bottom() - button.bottom() < 12 && area.right() - button.right() < 12,
                         qPrintable(what));
            }
        }
    }

    // The table that follows the newest row goes on following it whatever
    // the window's size does meanwhile; one scrolled up to older rows stays
    // there, and its button shows only while rows below are hidden.
    void followingSurvivesResizes_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("following"); // at the end, the newest row current, no button
        QTest::newRow("grown until all fit, shrunk as rows come")
            << "rows 6, resize 1000x1000, rows 1, resize 1000x420, rows 1, rows 1" << true;
        QTest::newRow("shrunk") << "rows 30, resize 800x700, rows 1, resize 800x400, rows 1" << true;
        QTest::newRow("shrunk between rows") << "rows 30, rows 1, resize 800x380, resize 800x360, rows 2" << true;
        QTest::newRow("maximised and restored") << "rows 30, maximise, rows 1, restore, rows 1, maximise, restore, rows 1"
                                                << true;
        QTest::newRow("narrowed until the columns scroll") << "rows 30, resize 500x420, rows 1, resize 900x420, rows 1"
                                                          << true;
        QTest::newRow("scrolled up, grown until all fit") << "rows 30, up 10, rows 2, resize 1000x1000, rows 1" << true;
        QTest::newRow("scrolled up, maximised") << "rows 100, up 40, rows 2, maximise, rows 1, restore" << false;
        QTest::newRow("scrolled up, shrunk") << "rows 30, up 10, rows 2, resize 800x380, rows 1" << false;
        QTest::newRow("scrolled to the top, grown and shrunk")
            << "rows 12, top, rows 1, resize 1000x1000, resize 800x420, rows 1" << true;
    }
    void followingSurvivesResizes()
    {
        QFETCH(QString, steps);
        QFETCH(bool, following);
        TQuorbelForm &w = start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        UserSteps user(w);
        QScrollBar *bar = w.RXFrameStringGrid->verticalScrollBar();
        int top = -1; // where the reader of older rows put the view
        for (const QString &step : steps.split(", ")) {
            user.Do(step);
            if (QTest::currentTestFailed())
                return;
            if (step.startsWith("up") || step == "top")
                top = bar->value();
            QVERIFY2(!w.NewRowsButton->isVisible() || bar->value() < bar->maximum(), qPrintable(step));
        }
        if (following) {
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(w.RXFrameStringGrid->currentIndex().row(), w.FrameCount - 1);
            QVERIFY(!w.NewRowsButton->isVisible());
        } else {
            QCOMPARE(bar->value(), top);
            QVERIFY(bar->value() < bar->maximum());
            QVERIFY(w.NewRowsButton->isVisible());
        }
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
        w.Engine->Stream().Receive(many.data(), int(many.size()));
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
        w.Engine->Stream().Receive(frame.data(), int(frame.size()));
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
            w.Engine->Stream().Receive(many.data(), int(many.size()));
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
