// The Values column of the answer table, its copy, its exports and the
// capture log's Values column, on the real main window with a
// pseudo-terminal as the device.
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/find_bar.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_model.h"
#include "console_start.h"
#include "files.h"
#include "pty_device.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::ReadLines;

namespace {

const char kPlainFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_TEMP 0x10\n#define OP_RAW 0x11\n";
// The same with the answer fields of OP_TEMP.
const char kFieldsFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_TEMP 0x10\n#define OP_RAW 0x11\n"
                           "#field answer OP_TEMP temp i16 scale=0.1 unit=\xC2\xB0" "C\n"
                           "#field answer OP_TEMP state enum 0=STOP 1=RUN\n";

// A sealed answer: address 01, answer 00, the parameters, the operation code.
Bytes Answer(const Bytes &parameters, std::uint8_t operationCode)
{
    Bytes f(parameters.size() + 6);
    f[0] = 0x01;
    f[1] = std::uint8_t(f.size());
    std::copy(parameters.begin(), parameters.end(), f.begin() + 3);
    f[f.size() - 3] = operationCode;
    protocol::Seal(f.data());
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kTemp = Answer({0x00, 0xEB, 0x01}, 0x10);  // temp=23.5 °C, state=RUN
const Bytes kNoFit = Answer({0x00, 0xEB}, 0x10);       // a byte short
const Bytes kRaw = Answer({0x00, 0xEB, 0x01}, 0x11);   // a code without fields
const QString kTempValues = QString::fromUtf8("temp=23.5 \xC2\xB0" "C, state=RUN");
const QString kNoFitValues = QStringLiteral("(does not fit: 2 bytes, the fields take 3)");

QString Hex(const Bytes &bytes) { return QString::fromStdString(testsupport::Hex(bytes)); }

} // namespace

class ValuesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    QStringList boxes_;

    TQuorbelForm &start(const char *file)
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, file);
        TQuorbelForm &w =
            testsupport::StartConsole(dir_->path() + "/program", frm, QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the main window was not shown");
        w.resize(1000, 600);
        QTest::qWait(20);
        return w;
    }
    static QString cell(TQuorbelForm &w, int row, int column)
    {
        return w.RXFrameStringGrid->model()->index(row, column).data().toString();
    }
    static QStringList rowTexts(TQuorbelForm &w, int row)
    {
        QStringList cells;
        for (int c = 0; c < w.RXFrameStringGrid->model()->columnCount(); ++c)
            cells << cell(w, row, c);
        return cells;
    }
    static QList<int> widths(TQuorbelForm &w)
    {
        QList<int> out;
        for (int c = 0; c < w.RXFrameStringGrid->model()->columnCount(); ++c)
            out << w.RXFrameStringGrid->columnWidth(c);
        return out;
    }
    // Four rows: fields that fit, bytes that do not, a code without fields
    // and a time-out.
    void fourRows(TQuorbelForm &w)
    {
        device_->Write(Cat({kTemp, kNoFit, kRaw}));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        // After a silence: bytes behind whole frames in the same one go
        // without a row.
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Stream().WritePos() == 0, 5000);
        device_->Write(FromHex("01 09 00"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 4, 5000);
    }
    // The frame PING is sent; the device answers with answer.
    void sendAndAnswer(TQuorbelForm &w, const Bytes &answer)
    {
        const int before = w.FrameCount;
        std::thread device([&] {
            device_->Read(5);
            device_->Write(answer);
        });
        QVERIFY(w.SendTxFrame());
        device.join();
        QTRY_VERIFY_WITH_TIMEOUT(w.FrameCount > before, 5000);
    }
    static QString copyOf(TQuorbelForm &w, int top, int left, int bottom, int right)
    {
        auto *model = w.RXFrameStringGrid->model();
        w.RXFrameStringGrid->selectionModel()->select(QItemSelection(model->index(top, left), model->index(bottom, right)),
                                                      QItemSelectionModel::ClearAndSelect);
        QApplication::clipboard()->clear();
        w.RXFramesCopy->trigger();
        return QApplication::clipboard()->text();
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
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

    // As designed until the user asks; then "Values" behind the others,
    // with the time columns or without: the designed columns keep their
    // texts, the Parameters column alone gives room for it and takes it
    // back. The choice is remembered for the next start.
    void valuesColumnIsOptionalAndLeavesTheDesignedColumns()
    {
        TQuorbelForm *w = &start(kFieldsFile);
        const QList<QAction *> items = w->RXFramesPopupMenu->actions();
        QCOMPARE(items.first(), w->RXFramesDeleteall);
        QCOMPARE(items.indexOf(w->RXFramesSaveValuesCsv), items.indexOf(w->RXFramesSaveCsv) + 1);
        QCOMPARE(items.indexOf(w->RXFramesShowValues), items.indexOf(w->RXFramesShowTimes) + 1);
        QCOMPARE(w->RXFramesShowValues->text(), QString("Show values column"));
        QVERIFY(!w->RXFramesShowValues->isChecked());
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 8);
        fourRows(*w);
        QStringList designed[4];
        for (int r = 0; r < 4; ++r)
            designed[r] = rowTexts(*w, r);
        const QList<int> designedWidths = widths(*w);

        w->RXFramesShowValues->trigger();
        QVERIFY(w->RXFramesShowValues->isChecked());
        auto *model = w->RXFrameStringGrid->model();
        QCOMPARE(model->columnCount(), 9);
        QCOMPARE(model->headerData(8, Qt::Horizontal).toString(), QString("Values"));
        const QString values[] = {kTempValues, kNoFitValues, QString(), QString()};
        for (int r = 0; r < 4; ++r) {
            QCOMPARE(rowTexts(*w, r), designed[r] + QStringList{values[r]});
        }
        // Only the Parameters column gives room, as the width rule has it.
        const QList<int> shown = widths(*w);
        for (int c = 0; c < 8; ++c)
            if (c != 4)
                QCOMPARE(shown[c], designedWidths[c]);
        QVERIFY(shown[8] >= 200);
        int others = 0;
        for (int c = 0; c < 9; ++c)
            others += c == 4 ? 0 : shown[c];
        QCOMPARE(shown[4], std::max(20, w->RXFrameStringGrid->width() - others - 30));
        // The whole column is in sight.
        QVERIFY(w->RXFrameStringGrid->visualRect(model->index(0, 8)).right() <=
                w->RXFrameStringGrid->viewport()->width());
        // Painted without a fault, and cut with an ellipsis where too narrow.
        w->RXFrameStringGrid->setColumnWidth(8, 60);
        QVERIFY(!w->RXFrameStringGrid->grab().isNull());

        // With the time columns too, and back.
        w->RXFramesShowTimes->trigger();
        QCOMPARE(model->columnCount(), 11);
        QCOMPARE(model->headerData(10, Qt::Horizontal).toString(), QString("Values"));
        QCOMPARE(cell(*w, 0, 10), kTempValues);
        QList<int> withTimes = widths(*w).mid(0, 10);
        w->RXFramesShowValues->trigger();
        QCOMPARE(model->columnCount(), 10);
        QList<int> timesOnly = widths(*w);
        QVERIFY(timesOnly[4] > withTimes[4]); // the room given back
        withTimes[4] = timesOnly[4] = 0;
        QCOMPARE(timesOnly, withTimes);
        w->RXFramesShowTimes->trigger();
        QCOMPARE(widths(*w), designedWidths);
        for (int r = 0; r < 4; ++r)
            QCOMPARE(rowTexts(*w, r), designed[r]);

        w->RXFramesShowValues->trigger();
        DestroyQuorbelForms();
        w = &start(kFieldsFile);
        QVERIFY(w->RXFramesShowValues->isChecked());
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 9);
        w->RXFramesShowValues->trigger();
        DestroyQuorbelForms();
        w = &start(kFieldsFile);
        QCOMPARE(w->RXFrameStringGrid->model()->columnCount(), 8);
        QVERIFY(boxes_.isEmpty());
    }

    // Shown, the Values column is searched and can be chosen in the find
    // bar, whether the time columns stand before it or not.
    void theValuesColumnIsFound()
    {
        TQuorbelForm &w = start(kFieldsFile);
        fourRows(w);
        FindBar *bar = w.RXFramesFindBar;
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QComboBox *columns = bar->FindColumnComboBox;
        QTest::keyClicks(bar->FindEdit, "state=run");
        QCOMPARE(bar->FindCountLabel->text(), QString("No matches"));
        w.SetValuesColumnShown(true, false);
        QCOMPARE(columns->itemText(columns->count() - 1), QString("Values"));
        QCOMPARE(bar->FindCountLabel->text(), QString("1 of 1 match"));
        QCOMPARE(w.RXFrameStringGrid->currentIndex(), w.RXFrameStringGrid->model()->index(0, 8));
        QVERIFY(bar->Marked(0, 8));
        QVERIFY(!bar->Marked(0, 4));
        for (const bool times : {false, true}) {
            w.SetTimeColumnsShown(times, false);
            const int values = times ? 10 : 8;
            columns->setCurrentIndex(columns->findText("Values"));
            bar->FindEdit->setText("does not fit");
            QCOMPARE(bar->FindCountLabel->text(), QString("1 of 1 match"));
            QCOMPARE(w.RXFrameStringGrid->currentIndex(), w.RXFrameStringGrid->model()->index(1, values));
            QVERIFY(bar->Marked(1, values));
            QVERIFY(!bar->Marked(1, 7));
            columns->setCurrentIndex(columns->findText("Status"));
            QCOMPARE(bar->FindCountLabel->text(), QString("No matches"));
        }
        // A file without the fields: the rows' values are gone, and so are
        // their matches.
        columns->setCurrentIndex(0);
        bar->FindEdit->setText("state=run");
        QCOMPARE(bar->FindCountLabel->text(), QString("1 of 1 match"));
        const QString plain = dir_->path() + "/plain.frm";
        testsupport::WriteFile(plain, kPlainFile);
        w.LoadDefinitionFile(plain);
        QCOMPARE(cell(w, 0, 10), QString());
        QTRY_COMPARE(bar->FindCountLabel->text(), QString("No matches"));
        QVERIFY(boxes_.isEmpty());
    }

    // A workspace keeps the column as it was and brings it back for the
    // run; the user's own choice in the settings stays as stored.
    void aWorkspaceKeepsTheValuesColumn()
    {
        TQuorbelForm &w = start(kFieldsFile);
        w.SetValuesColumnShown(true, false);
        const QString path = dir_->path() + "/bench.qws";
        QVERIFY(w.SaveWorkspace(path));
        QVERIFY(contents(path).contains("ShowValuesColumn=true\n"));
        w.SetValuesColumnShown(false, false);
        QVERIFY(w.OpenWorkspace(path));
        QVERIFY(w.RXFrames->ValuesColumnShown());
        QVERIFY(w.RXFramesShowValues->isChecked());
        QVERIFY(!platform::LoadSettingsValue(QString::fromLatin1(TQuorbelForm::SettingsKey),
                                             QStringLiteral("View/ShowValuesColumn")));
        QVERIFY(boxes_.isEmpty());
    }

    // With the column shown, the copy and the export have it; the export
    // of one answer has a column per field; a log begun with the fields
    // has a Values column.
    void copyExportAndLogWithValues()
    {
        TQuorbelForm &w = start(kFieldsFile);
        const QString logPath = dir_->path() + "/capture.csv";
        QVERIFY(w.StartCaptureLog(logPath));
        sendAndAnswer(w, Cat({kTemp, kNoFit, kRaw}));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 5, 5000);
        const QStringList log = ReadLines(logPath);
        QCOMPARE(log[0], QString("Direction,Time,Response (ms),Status,Length,Bytes,Values"));
        QVERIFY2(log[1].startsWith("TX,") && log[1].endsWith(",5,FF 05 01 20 B7,"), qPrintable(log[1]));
        QVERIFY2(log[2].endsWith(",CRC OK,9," + Hex(kTemp) + ",\"" + kTempValues + "\""), qPrintable(log[2]));
        QVERIFY2(log[3].endsWith(",CRC OK,8," + Hex(kNoFit) + ",\"" + kNoFitValues + "\""), qPrintable(log[3]));
        QVERIFY2(log[4].endsWith(",CRC OK,9," + Hex(kRaw) + ","), qPrintable(log[4]));

        w.RXFramesShowValues->trigger();
        QCOMPARE(copyOf(w, 0, 6, 2, 8), "81 43\tCRC OK\t" + kTempValues + "\n" + cell(w, 1, 6) + "\tCRC OK\t" +
                                            kNoFitValues + "\n" + cell(w, 2, 6) + "\tCRC OK\t\n");
        QCOMPARE(cell(w, 0, 6), QString("81 43"));

        const QString csvPath = dir_->path() + "/rows.csv";
        QVERIFY(w.SaveRowsAsCsv(csvPath));
        const QStringList csv = ReadLines(csvPath);
        QCOMPARE(csv.size(), 4);
        QCOMPARE(csv[0],
                 QString("Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes,Values"));
        QVERIFY2(csv[1].endsWith("," + Hex(kTemp) + ",\"" + kTempValues + "\""), qPrintable(csv[1]));
        QVERIFY2(csv[3].endsWith("," + Hex(kRaw) + ","), qPrintable(csv[3]));

        // One column per field, of the current row's operation code.
        const QString fieldsPath = dir_->path() + "/values.csv";
        w.RXFrameStringGrid->setCurrentIndex(w.RXFrameStringGrid->model()->index(1, 0));
        QCOMPARE(w.ValuesExportCode(), std::optional<std::uint8_t>(0x10));
        QVERIFY(w.SaveValuesAsCsv(fieldsPath, 0x10));
        const QStringList perField = ReadLines(fieldsPath);
        QCOMPARE(perField.size(), 3);
        QCOMPARE(perField[0], QString::fromUtf8("Nr,Time,Response (ms),Status,temp (\xC2\xB0" "C),state,Problem"));
        QVERIFY2(perField[1].startsWith("0,") && perField[1].endsWith(",CRC OK,23.5,RUN,"), qPrintable(perField[1]));
        QVERIFY2(perField[2].startsWith("1,") && perField[2].endsWith(",CRC OK,,,\"2 bytes, the fields take 3\""),
                 qPrintable(perField[2]));
        QCOMPARE(w.StatusText(), "2 rows of operation code 0x10 saved to " + fieldsPath);
        // A row of a code without fields has nothing to save: said at once.
        w.RXFrameStringGrid->setCurrentIndex(w.RXFrameStringGrid->model()->index(2, 0));
        QCOMPARE(w.ValuesExportCode(), std::nullopt);
        w.RXFramesSaveValuesCsv->trigger();
        QVERIFY2(w.StatusText().startsWith("Nothing to save"), qPrintable(w.StatusText()));
        QVERIFY(boxes_.isEmpty());

        // A log of ours without the column goes on without it; one with it
        // is no foreign file.
        w.StopCaptureLog();
        const QString oldLog = dir_->path() + "/old.csv";
        testsupport::WriteFile(oldLog, "Direction,Time,Response (ms),Status,Length,Bytes\r\n");
        QVERIFY(w.ChooseCaptureLog(oldLog));
        device_->Write(kTemp);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(oldLog).size(), 2, 5000);
        QVERIFY2(ReadLines(oldLog)[1].endsWith("," + Hex(kTemp)), qPrintable(ReadLines(oldLog)[1]));
        w.StopCaptureLog();
        QVERIFY(w.ChooseCaptureLog(logPath));
        device_->Write(kTemp);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 6, 5000);
        QVERIFY2(ReadLines(logPath)[5].endsWith(",\"" + kTempValues + "\""), qPrintable(ReadLines(logPath)[5]));
        QVERIFY(boxes_.isEmpty());
    }

    // A file without "#field" lines: the log is written exactly as before,
    // whether the Values column is shown or not, and with the column
    // hidden so are the copy and the export.
    void aFileWithoutFieldsWritesAsBefore()
    {
        TQuorbelForm &w = start(kPlainFile);
        w.RXFramesShowValues->trigger();
        const QString logPath = dir_->path() + "/capture.csv";
        QVERIFY(w.StartCaptureLog(logPath));
        sendAndAnswer(w, Cat({kTemp, kRaw}));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(logPath).size(), 4, 5000);
        const QStringList log = ReadLines(logPath);
        QCOMPARE(log[0], QString("Direction,Time,Response (ms),Status,Length,Bytes"));
        QVERIFY2(log[1].endsWith(",,,5,FF 05 01 20 B7"), qPrintable(log[1]));
        QVERIFY2(log[2].endsWith(",CRC OK,9," + Hex(kTemp)), qPrintable(log[2]));
        QVERIFY2(log[3].endsWith(",,CRC OK,9," + Hex(kRaw)), qPrintable(log[3]));
        QCOMPARE(cell(w, 0, 8), QString());

        w.RXFramesShowValues->trigger();
        QCOMPARE(copyOf(w, 0, 0, 1, 7), QString("0\t01\t09\t00\t00 EB 01 \t0x10   OP_TEMP\t81 43\tCRC OK\n"
                                                "1\t01\t09\t00\t00 EB 01 \t0x11   OP_RAW\t%1\tCRC OK\n")
                                            .arg(cell(w, 1, 6)));
        const QString csvPath = dir_->path() + "/rows.csv";
        QVERIFY(w.SaveRowsAsCsv(csvPath));
        const QStringList csv = ReadLines(csvPath);
        QCOMPARE(csv.size(), 3);
        QCOMPARE(csv[0], QString("Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes"));
        QVERIFY2(csv[1].startsWith("0,01,09,00,00 EB 01 ,0x10   OP_TEMP,81 43,CRC OK,") &&
                     csv[1].endsWith("," + Hex(kTemp)),
                 qPrintable(csv[1]));
        w.RXFramesSaveValuesCsv->trigger();
        QVERIFY2(w.StatusText().startsWith("Nothing to save"), qPrintable(w.StatusText()));
        QVERIFY(boxes_.isEmpty());
    }
};

QTEST_MAIN(ValuesWindowTest)
#include "values_window_test.moc"
