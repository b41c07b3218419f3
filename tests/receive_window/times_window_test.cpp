// Row times, response times, Copy, CSV export and the capture log, on the
// real main window with a pseudo-terminal as the device.
#include "platform/comport.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/rxframes_model.h"
#include "console_start.h"
#include "file_size_limit.h"
#include "pty_device.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCheckBox>
#include <QPushButton>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using testsupport::Bytes;
using testsupport::FromHex;
using namespace std::chrono_literals;

namespace {

// The first command has code 01: the frame sent is FF 05 01 20 B7.
const char kFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_TEMP 0x10\n";
const QString kSent = QStringLiteral("FF 05 01 20 B7");

using testsupport::ReadLines;

using testsupport::FileSizeLimit;

const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"));
const QRegularExpression kTimeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));

QDateTime StampTime(const QString &stamp)
{
    return QDateTime::fromString(stamp.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

class TimesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    QStringList boxes_;

    TQuorbelForm &start()
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        TQuorbelForm &w =
            testsupport::StartConsole(dir_->path() + "/program", frm, QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the main window was not shown");
        return w;
    }
    static QString cell(TQuorbelForm &w, int row, int column)
    {
        return w.RXFrameStringGrid->model()->index(row, column).data().toString();
    }
    // Sends the frame; the device reads it and answers after `latency`
    // with `answer` (the chunks `later` follow, each after a silence that
    // ends the frame in progress).
    void sendAndAnswer(TQuorbelForm &w, std::chrono::milliseconds latency, const Bytes &answer,
                       const std::vector<Bytes> &later = {})
    {
        std::thread device([&] {
            const Bytes got = device_->Read(5);
            QCOMPARE(QString::fromStdString(testsupport::Hex(got)), kSent);
            std::this_thread::sleep_for(latency);
            device_->Write(answer);
        });
        QVERIFY(w.SendTxFrame());
        device.join();
        int expected = w.FrameCount;
        for (const Bytes &chunk : later) {
            QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Stream().WritePos() == 0 && w.FrameCount > expected, 5000);
            expected = w.FrameCount;
            device_->Write(chunk);
        }
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        boxes_.clear();
        platform::SetMessageBoxHook([this](const platform::MessageBoxRequest &r) {
            boxes_ << r.text;
            return int(platform::mrOk);
        });
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        device_.reset();
        platform::SetMessageBoxHook({});
        QFile::remove(platform::SettingsFilePath(QString::fromLatin1(TQuorbelForm::SettingsKey)));
    }

    // As designed until the user asks: eight columns, "Delete all" first.
    // The choice is remembered for the next start.
    void timeColumnsAreOptionalAndRemembered()
    {
        TQuorbelForm *w = &start();
        QCOMPARE(w->RXFramesPopupMenu->actions().first(), w->RXFramesDeleteall);
        QVERIFY(!w->RXFramesShowTimes->isChecked());
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 8);

        w->RXFramesShowTimes->trigger();
        QVERIFY(w->RXFramesShowTimes->isChecked());
        auto *model = w->RXFrameStringGrid->model();
        QCOMPARE(model->columnCount(), 10);
        QCOMPARE(model->headerData(8, Qt::Horizontal).toString(), QString("Time"));
        QCOMPARE(model->headerData(9, Qt::Horizontal).toString(), QString("Response (ms)"));
        // The Parameters column takes what all the others leave.
        w->resize(1200, 600);
        QTest::qWait(50);
        int others = 0;
        for (int c = 0; c < 10; ++c)
            if (c != 4)
                others += w->RXFrameStringGrid->columnWidth(c);
        QCOMPARE(w->RXFrameStringGrid->columnWidth(4), std::max(20, w->RXFrameStringGrid->width() - others - 30));

        DestroyQuorbelForms();
        w = &start();
        QVERIFY(w->RXFramesShowTimes->isChecked());
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 10);
        w->RXFramesShowTimes->trigger();
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 8);
        DestroyQuorbelForms();
        w = &start();
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 8);
        QVERIFY(boxes_.isEmpty());
    }

    // The device answers 30 ms after the frame came: the first row after
    // the send is timed, rows after it and rows nobody asked for are not.
    void responseTimeOfTheAnswerOnly()
    {
        TQuorbelForm &w = start();
        w.RXFramesShowTimes->trigger();
        const QDateTime before = QDateTime::currentDateTime();
        sendAndAnswer(w, 30ms, FromHex("01 06 00 10 D6 25"), {FromHex("01 06 00 10 D6 25")});
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        const QDateTime after = QDateTime::currentDateTime();

        bool ok = false;
        const double ms = cell(w, 0, 9).toDouble(&ok);
        QVERIFY2(ok, qPrintable(cell(w, 0, 9)));
        QVERIFY2(ms >= 25 && ms <= 1000, qPrintable(cell(w, 0, 9)));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d$")).match(cell(w, 0, 9)).hasMatch());
        QCOMPARE(cell(w, 1, 9), QString()); // a second row is no answer
        for (int r = 0; r < 2; ++r) {
            const QString time = cell(w, r, 8);
            QVERIFY2(kTimeOfDay.match(time).hasMatch(), qPrintable(time));
            const QTime t = QTime::fromString(time, QStringLiteral("HH:mm:ss.zzz"));
            QVERIFY(t >= before.time().addMSecs(-1) && t <= after.time()); // not across midnight in practice
        }

        // Without a send nothing is an answer.
        w.RXFramesDeleteall->trigger();
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(cell(w, 0, 9), QString());
        QVERIFY(!cell(w, 0, 8).isEmpty());
    }

    // While repeating, each answer is timed against the send it answers,
    // also when the window was blocked and reads several sends' answers at
    // once afterwards.
    void repeatedAnswersAreTimedAgainstTheirOwnSend()
    {
        TQuorbelForm &w = start();
        w.RXFramesShowTimes->trigger();
        std::atomic<bool> stop{false};
        std::atomic<int> answers{0};
        std::thread device([&] {
            testsupport::KeepPaceAsDevice();
            const Bytes answer = FromHex("01 06 00 10 D6 25");
            while (!stop) {
                if (device_->ReadSome(50ms, 1ms).empty())
                    continue;
                std::this_thread::sleep_for(20ms);
                device_->Write(answer);
                ++answers;
            }
        });
        RepeatPeriod = 100;
        w.AutoRepeatCheckBox->setChecked(true);
        bool blocked = false;
        QTimer::singleShot(350, &w, [&] {
            std::this_thread::sleep_for(450ms);
            blocked = true;
        });
        w.SendFrameBitBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(blocked, 10000);
        QTest::qWait(300);
        w.SendFrameBitBtn->click(); // stops
        QTest::qWait(150);
        stop = true;
        device.join();

        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, answers.load(), 5000);
        QVERIFY(w.FrameCount >= 5);
        for (int r = 0; r < w.FrameCount; ++r) {
            bool ok = false;
            const double ms = cell(w, r, 9).toDouble(&ok);
            // 20 ms at the device: timed against a later send it would read
            // near 0, against an earlier one over a period.
            QVERIFY2(ok && ms >= 15 && ms <= 90, qPrintable(QStringLiteral("row %1: \"%2\"").arg(r).arg(cell(w, r, 9))));
        }
        QVERIFY(boxes_.isEmpty());
    }

    void copyPutsTheSelectedCellsOnTheClipboard()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 06 00 10 D6 25 01 08 00 41 42 10 14 8F 01 08 00 41 42 10 14 8E"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTest::qWait(50);
        auto *model = w.RXFrameStringGrid->model();
        auto *selection = w.RXFrameStringGrid->selectionModel();

        // A range, copied with Ctrl+C in the table.
        selection->select(QItemSelection(model->index(1, 1), model->index(2, 7)), QItemSelectionModel::ClearAndSelect);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.RXFrameStringGrid->setFocus();
        QApplication::clipboard()->clear();
        QTest::keyClick(w.RXFrameStringGrid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("01\t08\t00\t41 42 \t0x10   OP_TEMP\t14 8F\tCRC OK\n"
                         "01\t08\t00\t41 42 \t0x10   OP_TEMP\t14 8F\tCRC FAIL\n"));

        // A whole row with the time columns shown gives all ten cells; an
        // edited cell gives what was typed.
        w.RXFramesShowTimes->trigger();
        model->setData(model->index(0, 7), QStringLiteral("checked"));
        selection->select(QItemSelection(model->index(0, 0), model->index(0, 9)), QItemSelectionModel::ClearAndSelect);
        w.RXFramesCopy->trigger();
        const QStringList cells = QApplication::clipboard()->text().chopped(1).split('\t');
        QCOMPARE(cells.size(), 10);
        QCOMPARE(cells.mid(0, 8), QStringList({"0", "01", "06", "00", "", "0x10   OP_TEMP", "D6 25", "checked"}));
        QVERIFY2(kTimeOfDay.match(cells[8]).hasMatch(), qPrintable(cells[8]));
        QCOMPARE(cells[9], QString());
    }

    // With the mouse: a click opens the cell's editor, Shift+click extends
    // the selection without one, and Ctrl+C copies the selection, also from
    // an editor the click opened that holds no change. An editor with a
    // change copies its own text.
    void clickShiftClickThenCopy()
    {
        TQuorbelForm &w = start();
        device_->Write(FromHex("01 06 00 10 D6 25 01 08 00 41 42 10 14 8F 01 08 00 41 42 10 14 8E"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTableView *table = w.RXFrameStringGrid;
        auto *model = table->model();
        auto centre = [&](int row, int column) { return table->visualRect(model->index(row, column)).center(); };
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(1, 6));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(2, 7));
        QCOMPARE(table->selectionModel()->selectedIndexes().size(), 4);
        QApplication::clipboard()->clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("14 8F\tCRC OK\n14 8F\tCRC FAIL\n"));

        // An editor opened by a plain click, unchanged: still the selection.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(0, 7));
        QLineEdit *editor = nullptr;
        QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr &&
                    table->isAncestorOf(editor));
        QApplication::clipboard()->clear();
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("CRC OK\n"));
        // Typed into: the editor's own selected text.
        QTest::keyClicks(editor, "checked");
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("checked"));
    }

    // One session with every kind of row: the capture log has each line as
    // it happened, the export has each row, and both agree on the times.
    void logAndExportOfAMixedSession()
    {
        TQuorbelForm &w = start();
        const QString logPath = dir_->path() + "/capture.csv";
        QVERIFY(w.StartCaptureLog(logPath));
        QVERIFY(w.RXFramesLogToFile->isChecked());
        QCOMPARE(ReadLines(logPath), QStringList({"Direction,Time,Response (ms),Status,Length,Bytes"}));

        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        sendAndAnswer(w, 30ms, FromHex("01 06 00 10 D6 25 01 06 00 10 D6 00 01 03 07"),
                      {FromHex("01 0A 00"), FromHex("01")});
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 5, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 7, 5000);
        const QDateTime after = QDateTime::currentDateTime();

        struct Line {
            const char *direction;
            bool timed;
            const char *status;
            const char *length;
            const char *bytes;
        };
        const Line expected[] = {
            {"TX", false, "", "5", "FF 05 01 20 B7"},
            {"RX", true, "CRC OK", "6", "01 06 00 10 D6 25"},
            {"RX", false, "CRC FAIL", "6", "01 06 00 10 D6 00"},
            {"RX", false, "Too short", "2", "01 03"},
            {"RX", false, "Timeout", "3", "01 0A 00"},
            {"RX", false, "Too short/timeout", "1", "01"},
        };
        const QStringList log = ReadLines(logPath);
        QDateTime previous = before;
        for (int i = 0; i < 6; ++i) {
            const QStringList f = log[i + 1].split(',');
            QCOMPARE(f.size(), 6);
            QCOMPARE(f[0], QString(expected[i].direction));
            QVERIFY2(kStamp.match(f[1]).hasMatch(), qPrintable(f[1]));
            const QDateTime when = StampTime(f[1]);
            QVERIFY2(when >= previous && when <= after, qPrintable(f[1]));
            previous = when;
            if (expected[i].timed) {
                const double ms = f[2].toDouble();
                QVERIFY2(ms >= 25 && ms <= 1000, qPrintable(f[2]));
            } else {
                QCOMPARE(f[2], QString());
            }
            QCOMPARE(f[3], QString(expected[i].status));
            QCOMPARE(f[4], QString(expected[i].length));
            QCOMPARE(f[5], QString(expected[i].bytes));
        }

        const QString csvPath = dir_->path() + "/rows.csv";
        QVERIFY(w.SaveRowsAsCsv(csvPath));
        const QStringList csv = ReadLines(csvPath);
        QCOMPARE(csv.size(), 6);
        QCOMPARE(csv[0], QString("Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes"));
        for (int r = 0; r < 5; ++r) {
            const QStringList f = csv[r + 1].split(',');
            QCOMPARE(f.size(), 11);
            for (int c = 0; c < 8; ++c) // the designed columns as the table shows them
                QCOMPARE(f[c], cell(w, r, c));
            const QStringList logged = log[r + 2].split(',');
            QCOMPARE(f[8], logged[1]);  // the same first-byte time
            QCOMPARE(f[9], logged[2]);  // the same response time
            QCOMPARE(f[10], logged[5]); // the same bytes
        }
        QVERIFY(boxes_.isEmpty());

        // Unchecking stops the log; nothing more is appended.
        w.RXFramesLogToFile->trigger();
        QVERIFY(!w.CaptureLogging());
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 6, 5000);
        QCOMPARE(ReadLines(logPath).size(), 7);
    }

    // While logging, the status bar says where to; stopping says so too.
    // A file that is there but is not a log of ours is appended to only
    // when the user says yes.
    void theLogIsVisibleAndAsksBeforeAForeignFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the file chosen; "-": none there
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("answer");
        QTest::newRow("new file") << QByteArray("-") << false << 0;
        QTest::newRow("empty file") << QByteArray() << false << 0;
        QTest::newRow("a log of ours") << QByteArray("Direction,Time,Response (ms),Status,Length,Bytes\r\n") << false
                                       << 0;
        QTest::newRow("someone's table, yes") << QByteArray("name,price\r\napples,3\r\n") << true
                                              << int(platform::mrYes);
        QTest::newRow("someone's table, no") << QByteArray("name,price\r\napples,3\r\n") << true
                                             << int(platform::mrNo);
    }
    void theLogIsVisibleAndAsksBeforeAForeignFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asks);
        QFETCH(int, answer);
        TQuorbelForm &w = start();
        QVERIFY(!w.LogStateLabel->isVisible());
        const QString path = dir_->path() + "/chosen.csv";
        if (content != "-")
            testsupport::WriteFile(path, content);
        QStringList questions;
        platform::SetMessageBoxHook([&](const platform::MessageBoxRequest &r) {
            questions << r.text;
            return answer;
        });
        w.ChooseCaptureLog(path); // as "Log to file..." does with the file chosen
        QCOMPARE(questions.size(), asks ? 1 : 0);
        if (asks)
            QVERIFY2(questions[0].contains(path) && questions[0].contains("not a capture log"), qPrintable(questions[0]));
        const bool logging = !asks || answer == int(platform::mrYes);
        QCOMPARE(w.CaptureLogging(), logging);
        QCOMPARE(w.RXFramesLogToFile->isChecked(), logging);
        QCOMPARE(w.LogStateLabel->isVisible(), logging);
        if (!logging) {
            QFile chosen(path);
            QVERIFY(chosen.open(QIODevice::ReadOnly));
            QCOMPARE(chosen.readAll(), content); // untouched
            return;
        }
        QCOMPARE(w.LogStateLabel->text(), QString("Logging to chosen.csv"));
        QVERIFY2(w.LogStateLabel->toolTip().contains(path), qPrintable(w.LogStateLabel->toolTip()));

        w.RXFramesLogToFile->trigger(); // unchecks
        QVERIFY(!w.CaptureLogging());
        QVERIFY(!w.LogStateLabel->isVisible());
        QCOMPARE(w.StatusText(), "Logging to " + path + " stopped");
    }

    // A log that is there is appended to, without a second header.
    void anExistingLogIsAppendedTo()
    {
        TQuorbelForm &w = start();
        const QString logPath = dir_->path() + "/capture.csv";
        testsupport::WriteFile(logPath, "Direction,Time,Response (ms),Status,Length,Bytes\r\nTX,x,,,5,00\r\n");
        QVERIFY(w.StartCaptureLog(logPath));
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 3, 5000);
        QVERIFY(ReadLines(logPath)[2].startsWith("RX,"));
    }

    // Export faults: one box naming the file and the reason; no file, not
    // even a partial or temporary one; a file of that name keeps its
    // content; the table is as it was.
    void exportFailuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("limit"); // file-size limit in bytes; 0: none
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such folder") << "missing/rows.csv" << 5000 << 0 << "No such file or directory";
        QTest::newRow("a folder") << "folder" << 5000 << 0 << "folder";
        QTest::newRow("a FIFO") << "fifo" << 5000 << 0 << "not a regular file";
        QTest::newRow("a device") << "device" << 5000 << 0 << "not a regular file";
        QTest::newRow("disk full") << "rows.csv" << 5000 << 16384 << "File too large";
        QTest::newRow("disk full, file there") << "old.csv" << 5000 << 16384 << "File too large";
        // Small enough to reach the disk only when the file is committed.
        QTest::newRow("disk full, few rows") << "rows.csv" << 20 << 200 << "File too large";
        QTest::newRow("disk full, few rows, file there") << "old.csv" << 20 << 200 << "File too large";
    }
    void exportFailuresLeaveNoFile()
    {
        QFETCH(QString, name);
        QFETCH(int, rows);
        QFETCH(int, limit);
        QFETCH(QString, reason);
        TQuorbelForm &w = start();
        const Bytes frame = FromHex("01 08 00 41 42 10 14 8F");
        Bytes many;
        for (int i = 0; i < rows; ++i)
            many.insert(many.end(), frame.begin(), frame.end());
        w.Engine->Stream().Receive(many.data(), int(many.size()));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, rows, 5000);

        const QString folder = dir_->path() + "/out";
        QVERIFY(QDir().mkpath(folder + "/folder"));
        testsupport::WriteFile(folder + "/old.csv", "old content\n");
        QCOMPARE(mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
        QVERIFY(QFile::link("/dev/null", folder + "/device"));
        const QString path = folder + "/" + name;
        const QStringList filesBefore = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        bool saved = true;
        {
            std::unique_ptr<FileSizeLimit> full;
            if (limit > 0)
                full = std::make_unique<FileSizeLimit>(rlim_t(limit));
            saved = w.SaveRowsAsCsv(path);
        }
        QVERIFY(!saved);
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_[0].contains(path), qPrintable(boxes_[0]));
        QVERIFY2(boxes_[0].contains(reason), qPrintable(boxes_[0]));
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), filesBefore);
        QFile old(folder + "/old.csv");
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old content\n"));
        QVERIFY(QFileInfo::exists(folder + "/fifo") && !QFileInfo(folder + "/fifo").isFile());
        QCOMPARE(QFileInfo(folder + "/device").symLinkTarget(), QString("/dev/null"));
        QCOMPARE(w.FrameCount, rows);
        QCOMPARE(cell(w, rows - 1, 7), QString("CRC OK"));
        QCOMPARE(cell(w, rows - 1, 0), QString::number(rows - 1));
    }

    void cancelledExportLeavesNoFile()
    {
        TQuorbelForm &w = start();
        const Bytes frame = FromHex("01 08 00 41 42 10 14 8F");
        Bytes many;
        for (int i = 0; i < 100000; ++i)
            many.insert(many.end(), frame.begin(), frame.end());
        w.Engine->Stream().Receive(many.data(), int(many.size()));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 100000, 10000);
        const QString folder = dir_->path() + "/out";
        QVERIFY(QDir().mkpath(folder));
        // The user presses Cancel as soon as the progress box exists.
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&w] {
            if (auto *progress = w.findChild<QProgressDialog *>())
                progress->cancel();
        });
        press.start(0);
        QVERIFY(!w.SaveRowsAsCsv(folder + "/rows.csv"));
        press.stop();
        QVERIFY(boxes_.isEmpty());
        QVERIFY(QDir(folder).isEmpty());
        QCOMPARE(w.FrameCount, 100000);
    }

    // The log cannot be written any more: logging stops with one box, the
    // console goes on.
    void logWriteFailureStopsLoggingOnly()
    {
        TQuorbelForm &w = start();
        const QString logPath = dir_->path() + "/capture.csv";
        QVERIFY(w.StartCaptureLog(logPath));
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        {
            FileSizeLimit full(rlim_t(QFileInfo(logPath).size() + 100));
            for (int i = 0; i < 10; ++i) {
                device_->Write(frame);
                QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, i + 1, 5000);
            }
            QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 5000);
        }
        QVERIFY2(boxes_[0].contains(logPath) && boxes_[0].contains("File too large"), qPrintable(boxes_[0]));
        QVERIFY(!w.CaptureLogging());
        QVERIFY(!w.RXFramesLogToFile->isChecked());
        device_->Write(frame);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 11, 5000);
        QTest::qWait(50);
        QCOMPARE(boxes_.size(), 1);

        // A file that cannot be a log: one box, the item stays unchecked.
        QVERIFY(!w.StartCaptureLog(dir_->path()));
        QCOMPARE(boxes_.size(), 2);
        QVERIFY2(boxes_[1].contains("folder"), qPrintable(boxes_[1]));
        QVERIFY(!w.RXFramesLogToFile->isChecked());
    }

    // The log's file deleted, its folder gone or another file put in its
    // place while logging: within a few seconds logging stops with one box
    // that says why, instead of writing on into a file nobody can see.
    void aLogThatLosesItsNameStops_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file deleted") << 0 << "deleted or renamed";
        QTest::newRow("folder deleted") << 1 << "deleted or renamed";
        QTest::newRow("file replaced") << 2 << "another file has taken its name";
    }
    void aLogThatLosesItsNameStops()
    {
        QFETCH(int, how);
        QFETCH(QString, reason);
        TQuorbelForm &w = start();
        const QString folder = dir_->path() + "/logs";
        QVERIFY(QDir().mkpath(folder));
        const QString logPath = folder + "/capture.csv";
        QVERIFY(w.StartCaptureLog(logPath));
        const Bytes frame = FromHex("01 06 00 10 D6 25");
        device_->Write(frame);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 2, 5000);
        if (how == 0)
            QVERIFY(QFile::remove(logPath));
        else if (how == 1)
            QVERIFY(QDir(folder).removeRecursively());
        else {
            QVERIFY(QFile::remove(logPath));
            testsupport::WriteFile(logPath, "someone else's\n");
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QVERIFY2(boxes_[0].contains(logPath) && boxes_[0].contains(reason), qPrintable(boxes_[0]));
        QVERIFY(!w.CaptureLogging());
        QVERIFY(!w.RXFramesLogToFile->isChecked());
        // The console goes on, and nothing reaches a file of that name.
        device_->Write(frame);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QTest::qWait(1500);
        QCOMPARE(boxes_.size(), 1);
        if (how == 2) {
            QFile other(logPath);
            QVERIFY(other.open(QIODevice::ReadOnly));
            QCOMPARE(other.readAll(), QByteArray("someone else's\n"));
        } else {
            QVERIFY(!QFileInfo::exists(logPath));
        }
    }
};

QTEST_MAIN(TimesWindowTest)
#include "times_window_test.moc"
