// The console (offscreen) talks to quorbel-sim: every fault the simulator
// offers shows up as the row kind it promises, and the shipped example
// definition file works end to end, as the demo runs it.
#include "platform/comport.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class SimConsoleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;

    // Starts the simulator and returns the device path it serves.
    QString startSim(const QStringList &args)
    {
        sim_ = std::make_unique<QProcess>();
        sim_->setProgram(QStringLiteral(SIM_PROGRAM));
        sim_->setArguments(args);
        sim_->start();
        if (!sim_->waitForStarted(10000) || !sim_->waitForReadyRead(10000))
            return {};
        const QString first = QString::fromLocal8Bit(sim_->readLine()).trimmed();
        return first.section(QLatin1Char(' '), -1); // "Simulated device 01 on /dev/pts/N"
    }

    TQuorbelForm &startConsole(const QString &port, const QString &definitionFile)
    {
        return testsupport::StartConsole(dir_->path() + "/program", definitionFile, port);
    }

    static QString cell(TQuorbelForm &w, int row, int column)
    {
        return w.RXFrameStringGrid->model()->index(row, column).data().toString();
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        if (sim_) {
            sim_->terminate();
            sim_->waitForFinished(5000);
        }
        sim_.reset();
        platform::SetMessageBoxHook({});
        RepeatPeriod = 1000;
    }

    void faultsGiveTheirRows_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("answer");
        QTest::newRow("plain") << QStringList{} << "CRC OK" << "00";
        QTest::newRow("latency") << QStringList{"--latency", "30"} << "CRC OK" << "00";
        QTest::newRow("split") << QStringList{"--split", "2"} << "CRC OK" << "00";
        QTest::newRow("corrupt") << QStringList{"--corrupt-every", "1"} << "CRC FAIL" << "00";
        QTest::newRow("truncate") << QStringList{"--truncate-every", "1"} << "Timeout" << "00";
        QTest::newRow("short") << QStringList{"--short-every", "1"} << "Too short" << "?";
        QTest::newRow("unknown command") << QStringList{"--definitions", "@other"} << "CRC OK"
                                         << "01";
    }
    void faultsGiveTheirRows()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, status);
        QFETCH(QString, answer);
        QFile other(dir_->path() + "/other.frm"); // knows only 0x77
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("#define ELSE 77\n");
        other.close();
        args.replaceInStrings("@other", dir_->path() + "/other.frm");
        const QString port = startSim(args << "--quiet");
        QVERIFY2(port.startsWith("/dev/"), qPrintable(port));
        TQuorbelForm &w = startConsole(port, QStringLiteral(EXAMPLE_FILE));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        w.SendFrameBitBtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 10000);
        QCOMPARE(cell(w, 0, 7), status);
        QCOMPARE(cell(w, 0, 1), QString("01"));
        QCOMPARE(cell(w, 0, 3), answer);
    }

    void exampleFileWorksEndToEnd()
    {
        const QString port = startSim({"--definitions", QStringLiteral(EXAMPLE_FILE), "--quiet"});
        TQuorbelForm &w = startConsole(port, QStringLiteral(EXAMPLE_FILE));
        QCOMPARE(w.StatusText(), QString("Config file successfully loaded"));
        // GET_TEMP with a channel byte, then SET_NAME with text.
        w.CMDComboBox->setCurrentIndex(2);
        w.CMDParametersEdit->setText("02");
        w.SendFrameBitBtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 10000);
        QCOMPARE(cell(w, 0, 7), QString("CRC OK"));
        QCOMPARE(cell(w, 0, 4), QString("02 "));
        QCOMPARE(cell(w, 0, 5), QString("0x10   OP_TEMPERATURE"));

        w.CMDComboBox->setCurrentIndex(6);
        w.CMDParametersEdit->setText("$Kitchen");
        w.HexCheckBox->setChecked(true);
        w.SendFrameBitBtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 10000);
        QCOMPARE(cell(w, 1, 4), QString("Kitchen"));
        QCOMPARE(cell(w, 1, 5), QString("0x30   OP_NAME"));
    }

    // The device vanishes in the middle of a repetition and comes back
    // under its link: one box, the port reopened, the repetition left
    // stopped, and the next send answered.
    void returningDeviceIsReopened()
    {
        const QString link = dir_->path() + "/device";
        const QString pts =
            startSim({"--link", link, "--vanish-after", "3", "--return-after", "300", "--quiet"});
        QVERIFY2(pts.startsWith("/dev/"), qPrintable(pts));
        QList<platform::MessageBoxRequest> boxes;
        QString fieldWhileLost;
        bool shownOpenWhileLost = true;
        platform::SetMessageBoxHook([&](const platform::MessageBoxRequest &r) {
            boxes << r;
            fieldWhileLost = QuorbelForm->PortStateLabel->text();
            shownOpenWhileLost = QuorbelForm->PortStateLabel->isEnabled();
            return int(platform::mrOk);
        });
        TQuorbelForm &w = startConsole(link, QStringLiteral(EXAMPLE_FILE));
        const QString field = link + " 9600 8N1";
        QCOMPARE(w.PortStateLabel->text(), field);
        QVERIFY(w.PortStateLabel->isEnabled());

        RepeatPeriod = 50;
        w.AutoRepeatCheckBox->setChecked(true);
        w.SendFrameBitBtnClick();
        QVERIFY(w.SendFrameBitBtn->isDefault());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QCOMPARE(fieldWhileLost, field + " (closed)");
        QVERIFY(!shownOpenWhileLost);
        QVERIFY(w.FrameCount >= 1);

        QTRY_COMPARE_WITH_TIMEOUT(w.StatusText(), "Port " + link + " reopened", 10000);
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.PortStateLabel->text(), field);
        QVERIFY(w.PortStateLabel->isEnabled());
        QCOMPARE(boxes.size(), 1);
        // The repetition stays stopped: nothing goes out by itself.
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(!w.SendFrameBitBtn->isDefault());
        QCOMPARE(w.SendFrameBitBtn->text(), QString("Send frame"));
        const int packets = UARTMonitorForm->PacketsCount();
        QTest::qWait(500); // ten periods
        QCOMPARE(UARTMonitorForm->PacketsCount(), packets);

        const int rows = w.FrameCount;
        w.SendFrameBitBtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, rows + 1, 10000);
        QCOMPARE(cell(w, rows, 7), QString("CRC OK"));
    }
};

QTEST_MAIN(SimConsoleTest)
#include "sim_console_test.moc"
