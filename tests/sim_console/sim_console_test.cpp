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

#include <cstdint>
#include <memory>
#include <utility>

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

    // A repetition against a device that fails at known rates: every send
    // is counted once, its first row by kind, a send without a row before
    // the next one as "no answer". A truncated answer becomes a "Timeout"
    // row only after 100 ms of silence: with a shorter period the next send
    // empties the stream first and the send has no answer, except the last
    // one, whose answer may still come after the stop.
    void repeatStatsCountEveryWindow_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("skip");
        QTest::addColumn<int>("shortEvery");
        QTest::addColumn<int>("truncate");
        QTest::addColumn<int>("corrupt");
        // Fast: under the 100 ms silence, with room for a simulated device
        // that a loaded machine holds up (an answer after the next send
        // would be purged by it, as designed).
        QTest::newRow("fast, no truncation") << 70 << 60 << 7 << 6 << 0 << 4;
        QTest::newRow("fast, truncation") << 70 << 60 << 8 << 0 << 5 << 3;
        QTest::newRow("slower than the silence rule") << 150 << 20 << 5 << 7 << 3 << 4;
    }
    void repeatStatsCountEveryWindow()
    {
        QFETCH(int, period);
        QFETCH(int, sends);
        QFETCH(int, skip);
        QFETCH(int, shortEvery);
        QFETCH(int, truncate);
        QFETCH(int, corrupt);
        QStringList args{"--quiet"};
        const std::pair<const char *, int> faults[] = {
            {"--skip-every", skip}, {"--short-every", shortEvery}, {"--truncate-every", truncate}, {"--corrupt-every", corrupt}};
        for (const auto &[option, every] : faults)
            if (every > 0)
                args << option << QString::number(every);
        const QString port = startSim(args);
        QVERIFY2(port.startsWith("/dev/"), qPrintable(port));
        TQuorbelForm &w = startConsole(port, QStringLiteral(EXAMPLE_FILE));
        // Nothing of it shows before the first run.
        QVERIFY(w.RepeatStatsLabel->isHidden());
        QVERIFY(w.RepeatStatsLabel->text().isEmpty());

        RepeatPeriod = period;
        w.AutoRepeatCheckBox->setChecked(true);
        w.SendFrameBitBtnClick();
        QVERIFY(w.SendFrameBitBtn->isDefault());
        QVERIFY(!w.RepeatStatsLabel->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Figures().Figures().sent >= std::uint64_t(sends), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w.RepeatStatsLabel->text().startsWith("Sent "), 5000);
        w.SendFrameBitBtnClick(); // stop
        QVERIFY(!w.SendFrameBitBtn->isDefault());
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Figures().Ended(), 10000);

        const transmit::RepeatFigures f = w.Engine->Figures().Figures();
        // What the device did with each command, in the order they came.
        transmit::RepeatFigures expected;
        std::uint64_t answered = 0;
        auto due = [](int every, std::uint64_t n) { return every > 0 && n % std::uint64_t(every) == 0; };
        for (std::uint64_t command = 1; command <= f.sent; ++command) {
            const bool last = command == f.sent;
            if (due(skip, command)) {
                ++expected.noAnswer;
                continue;
            }
            ++answered;
            if (due(shortEvery, answered))
                ++expected.answers[int(transmit::AnswerKind::TooShort)];
            else if (due(truncate, answered) && (period > 100 || last))
                ++expected.answers[int(transmit::AnswerKind::Timeout)];
            else if (due(truncate, answered))
                ++expected.noAnswer;
            else if (due(corrupt, answered))
                ++expected.answers[int(transmit::AnswerKind::CrcFail)];
            else
                ++expected.answers[int(transmit::AnswerKind::CrcOk)];
        }
        const QString shown = w.RepeatStatsLabel->text();
        QCOMPARE(f.answers[int(transmit::AnswerKind::CrcOk)], expected.answers[int(transmit::AnswerKind::CrcOk)]);
        QCOMPARE(f.answers[int(transmit::AnswerKind::CrcFail)], expected.answers[int(transmit::AnswerKind::CrcFail)]);
        QCOMPARE(f.answers[int(transmit::AnswerKind::Timeout)], expected.answers[int(transmit::AnswerKind::Timeout)]);
        QCOMPARE(f.answers[int(transmit::AnswerKind::TooShort)], expected.answers[int(transmit::AnswerKind::TooShort)]);
        QCOMPARE(f.answers[int(transmit::AnswerKind::TooShortTimeout)], std::uint64_t(0));
        QCOMPARE(f.noAnswer, expected.noAnswer);
        QVERIFY2(expected.noAnswer > 0 && expected.answers[int(transmit::AnswerKind::CrcFail)] > 0,
                 "the rates must show in the run");
        // The device sends nothing unasked: every row in the table answered a send.
        QCOMPARE(f.extraRows + f.rowsOutside, std::uint64_t(0));
        QCOMPARE(std::uint64_t(w.FrameCount), f.Answered());
        QCOMPARE(f.intervals, f.sent - 1);
        QVERIFY(f.timed > 0);
        // The field shows the final figures, and leaves the status line alone.
        QCOMPARE(shown, QString::fromStdString(transmit::RepeatStats::Text(f)));
        QVERIFY2(shown.startsWith(QStringLiteral("Sent %1 | OK %2 CRC %3 ")
                                      .arg(f.sent)
                                      .arg(expected.answers[0])
                                      .arg(expected.answers[1])),
                 qPrintable(shown));
        QVERIFY(w.RepeatStatsLabel->toolTip().contains(QStringLiteral("Frames sent: %1\n").arg(f.sent)));
        QVERIFY(!w.StatusText().contains("Sent"));
        QVERIFY(!w.RepeatStatsLabel->isHidden());

        // A single send afterwards neither counts nor hides the last run.
        const int rows = w.FrameCount;
        w.AutoRepeatCheckBox->setChecked(false);
        // The device skips every skip-th command it reads, the run's being
        // the first f.sent: a second press is answered then.
        for (int press = due(skip, f.sent + 1) ? 2 : 1; press > 0; --press)
            w.SendFrameBitBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(w.FrameCount > rows || w.Engine->Figures().Figures().rowsOutside > 0, 5000);
        QCOMPARE(w.Engine->Figures().Figures().sent, f.sent);
        QCOMPARE(w.RepeatStatsLabel->text(), shown);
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
