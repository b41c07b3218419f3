// The Sequence window on a pseudo-terminal device that answers: a sequence
// opened through File > "Run sequence...", its verdicts, its rows in the
// main table, Stop, "Send frame" held during a run, "Auto repeat" shown as
// the run sets it, a bad file's one error, and the table's sends saved as a
// sequence that passes when run against the same device.

#include "engine/sequence_runner.h"
#include "platform/comport.h"
#include "platform/contrast.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence_window.h"
#include "quorbel/uart_monitor.h"
#include "answering_device.h"
#include "console_start.h"
#include "pty_device.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using engine::RunOutcome;
using engine::StepVerdict;
using platform::MessageBoxRequest;
using testsupport::AnsweringDevice;
using testsupport::Bytes;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(engine::RunOutcome)

namespace {

const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);
// The device answers every frame with 01 06 00 10 D6 25: operation 0x10.
const char kFile[] = "#define PING 01\n#define RESET 0x1F\n#operationcode\n#define OK 0\n#define TEMP 10\n";
// Generous: a loaded machine delivers the line's events late.
constexpr int kRunMs = 30000;

} // namespace

class SequenceWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    std::unique_ptr<AnsweringDevice> answering_;
    QList<MessageBoxRequest> boxes_;
    QList<platform::FileDialogRequest> asked_;
    QString answer_; // what the file dialog gives

    QString programDir() const { return dir_->path() + QStringLiteral("/program"); }

    // The console with dev.frm loaded (or none remembered).
    TQuorbelForm &start(bool withFile = true)
    {
        const QString path = dir_->path() + QStringLiteral("/dev.frm");
        testsupport::WriteFile(path, kFile);
        testsupport::StartConsole(programDir(), withFile ? path : QString(),
                                  QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(QuorbelForm))
            qFatal("the main window was not shown");
        answering_ = std::make_unique<AnsweringDevice>(*device_, 0us);
        return *QuorbelForm;
    }

    QString sequenceFile(const QString &name, const QByteArray &text)
    {
        const QString path = dir_->path() + QLatin1Char('/') + name;
        testsupport::WriteFile(path, text);
        return path;
    }

    // File > "Run sequence..." with the dialog answered by path.
    void runThroughMenu(TQuorbelForm &w, const QString &path)
    {
        answer_ = path;
        w.RunSequence1->trigger();
    }

    static RunOutcome outcome(const QSignalSpy &spy, int i = 0)
    {
        return spy.at(i).at(0).value<RunOutcome>();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<engine::RunOutcome>();
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        }
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetFileDialogHook([this](const platform::FileDialogRequest &r) {
            asked_ << r;
            return answer_;
        });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
        platform::SetUrlHook([](const QString &) { return true; });
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(programDir()));
        device_ = std::make_unique<testsupport::PtyDevice>();
        boxes_.clear();
        asked_.clear();
        answer_.clear();
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        answering_.reset();
        device_.reset();
        QFile::remove(platform::SettingsFilePath(kKey));
    }

    // Started without a sequence the window is as designed: one more item
    // in File and in the table's popup, no Sequence window.
    void nothingShowsUntilAsked()
    {
        TQuorbelForm &w = start();
        // Behind "Open" and its recent files, before the workspace items
        // and "Exit".
        const QList<QAction *> file = w.File1->actions();
        QCOMPARE(file.at(0), w.Open1);
        QCOMPARE(file.at(1), w.RecentFiles1->menuAction());
        QCOMPARE(file.at(2), w.RunSequence1);
        QCOMPARE(w.RunSequence1->text(), QStringLiteral("&Run sequence..."));
        QCOMPARE(file.indexOf(w.RunSequence1) + 1, file.indexOf(w.OpenWorkspace1) - 1); // a separator between
        QCOMPARE(file.last(), w.Exit1);
        const QList<QAction *> popup = w.RXFramesPopupMenu->actions();
        QCOMPARE(popup.first(), w.RXFramesDeleteall);
        // The last of the table's own items; the monitor's group follows.
        QCOMPARE(popup.at(popup.indexOf(w.RXFramesSaveSequence) + 1)->isSeparator(), true);
        QCOMPARE(popup.last(), w.RXFramesUARTmonitor);
        QCOMPARE(w.RXFramesSaveSequence->text(), QStringLiteral("Save as sequence..."));
        QVERIFY(!SequenceForm);
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(w.SendFrameBitBtn->isEnabled());

        // A cancelled dialog does nothing.
        runThroughMenu(w, {});
        QCOMPARE(asked_.size(), 1);
        QCOMPARE(asked_[0].caption, QStringLiteral("Run sequence"));
        QVERIFY(!asked_[0].save);
        QVERIFY(!SequenceForm);
        QCOMPARE(answering_->Frames(), 0);
    }

    // Each step gets its verdict, a failed one what was expected against
    // what came; every send and answer is in the main table and the
    // monitor; Run runs it again from the start.
    void stepsGetTheirVerdicts()
    {
        TQuorbelForm &w = start();
        const QString path = sequenceFile(QStringLiteral("three.yaml"), "definitions: dev.frm\n"
                                                                        "address: 01\n"
                                                                        "steps:\n"
                                                                        "  - name: ping answers\n"
                                                                        "    send: PING\n"
                                                                        "    expect: {status: CRC OK, address: 01, operation: TEMP}\n"
                                                                        "  - name: wrong operation\n"
                                                                        "    send: PING\n"
                                                                        "    expect: {operation: OK}\n"
                                                                        "  - name: reset answers\n"
                                                                        "    send: RESET\n"
                                                                        "    expect: {status: CRC OK}\n");
        const QString log = dir_->path() + QStringLiteral("/capture.csv");
        QVERIFY(w.StartCaptureLog(log));
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        runThroughMenu(w, path);
        QVERIFY(SequenceForm && SequenceForm->isVisible());
        QCOMPARE(SequenceForm->Steps->rowCount(), 3);
        QCOMPARE(SequenceForm->Steps->CellText(0, TSequenceStepModel::ColName), QStringLiteral("ping answers"));
        QCOMPARE(SequenceForm->Steps->CellText(2, TSequenceStepModel::ColKind), QStringLiteral("send"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        QCOMPARE(outcome(finished), RunOutcome::Failed);
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_[0].text));

        TSequenceStepModel &steps = *SequenceForm->Steps;
        QCOMPARE(steps.Verdict(0), StepVerdict::Passed);
        QCOMPARE(steps.Verdict(1), StepVerdict::Failed);
        QCOMPARE(steps.Verdict(2), StepVerdict::Passed);
        QCOMPARE(steps.CellText(0, TSequenceStepModel::ColVerdict), QStringLiteral("passed"));
        QCOMPARE(steps.CellText(1, TSequenceStepModel::ColVerdict), QStringLiteral("failed"));
        const QString details = steps.CellText(1, TSequenceStepModel::ColDetails);
        QVERIFY2(details.contains(QStringLiteral("expected: ")) && details.contains(QStringLiteral("received: ")) &&
                     details.contains(QStringLiteral("01 06 00 10 D6 25")),
                 qPrintable(details));
        QCOMPARE(SequenceForm->ProgressBar->text(), QStringLiteral("3 / 3"));
        // Green and red as designed on a light palette.
        QCOMPARE(SequenceForm->ShownTextColour(0, TSequenceStepModel::ColVerdict), QColor(0, 128, 0));
        QCOMPARE(SequenceForm->ShownTextColour(1, TSequenceStepModel::ColVerdict), QColor(255, 0, 0));

        // As if the user had pressed Send three times.
        QTRY_COMPARE(w.FrameCount, 3);
        QCOMPARE(w.Engine->Rows().Size(), std::size_t(3));
        QCOMPARE(w.RXFrames->CellText(0, receive::ColStatus), QStringLiteral("CRC OK"));
        QCOMPARE(UARTMonitorForm->TXBytesCount(), qint64(15));
        QTRY_COMPARE(UARTMonitorForm->RXBytesCount(), qint64(18));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QVERIFY(SequenceForm->RunBitBtn->isEnabled());
        QVERIFY(!SequenceForm->StopBitBtn->isEnabled());
        // And in the capture log: its header, then each frame and its answer.
        w.StopCaptureLog();
        QCOMPARE(testsupport::ReadLines(log).size(), 1 + 6);

        // Close hides the window, which keeps what it showed.
        SequenceForm->CloseBitBtn->click();
        QVERIFY(!SequenceForm->isVisible());
        QCOMPARE(steps.Verdict(1), StepVerdict::Failed);
        SequenceForm->show();

        // Again, from its first step.
        SequenceForm->RunBitBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kRunMs);
        QCOMPARE(outcome(finished, 1), RunOutcome::Failed);
        QCOMPARE(steps.Verdict(0), StepVerdict::Passed);
        QCOMPARE(steps.Verdict(1), StepVerdict::Failed);
        QTRY_COMPARE(w.FrameCount, 6);

        // Readable on a dark palette too.
        QPalette dark = SequenceForm->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            dark.setColor(group, QPalette::Base, QColor(42, 42, 42));
            dark.setColor(group, QPalette::Text, QColor(224, 224, 224));
            dark.setColor(group, QPalette::Window, QColor(53, 53, 53));
            dark.setColor(group, QPalette::WindowText, QColor(224, 224, 224));
        }
        SequenceForm->setPalette(dark);
        for (const int row : {0, 1})
            QVERIFY(platform::ContrastRatio(SequenceForm->ShownTextColour(row, TSequenceStepModel::ColVerdict),
                                            QColor(42, 42, 42)) >= platform::MinimumContrast);
    }

    // Stop ends the run: the port stays open, the rows stay, the steps not
    // run say so; "Send frame" waits while the run goes and comes back.
    void stopLeavesPortAndRows()
    {
        TQuorbelForm &w = start();
        const QString path = sequenceFile(QStringLiteral("long.yaml"), "definitions: dev.frm\n"
                                                                       "steps:\n"
                                                                       "  - send: PING\n"
                                                                       "  - wait: 20000\n"
                                                                       "  - send: PING\n");
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        runThroughMenu(w, path);
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(SequenceForm->Steps->Verdict(1), StepVerdict::Running, kRunMs);
        QCOMPARE(SequenceForm->Steps->Verdict(0), StepVerdict::Passed);
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(SequenceForm->StopBitBtn->isEnabled());
        QVERIFY(!SequenceForm->RunBitBtn->isEnabled());
        // Nothing the editor does gives Send back during the run.
        w.CMDParametersEdit->setText(QStringLiteral("01"));
        w.CMDParametersEdit->clear();
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Return);

        SequenceForm->StopBitBtn->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(outcome(finished), RunOutcome::Interrupted);
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(SequenceForm->Steps->Verdict(1), StepVerdict::NotRun);
        QCOMPARE(SequenceForm->Steps->Verdict(2), StepVerdict::NotRun);
        QTRY_COMPARE(w.FrameCount, 1);
        QTest::qWait(300);
        QCOMPARE(answering_->Frames(), 1); // none of the user's keys sent
        QCOMPARE(w.Engine->Rows().Size(), std::size_t(1));
        QVERIFY(boxes_.isEmpty());

        // The console goes on as before.
        w.SendFrameBitBtn->click();
        QTRY_COMPARE(w.FrameCount, 2);
    }

    // A repetition turns "Auto repeat" on and off through the engine: the
    // box shows it, and its own handler does not run for it.
    void autoRepeatFollowsTheRun()
    {
        TQuorbelForm &w = start();
        const QString path = sequenceFile(QStringLiteral("repeat.yaml"),
                                          "definitions: dev.frm\n"
                                          "steps:\n"
                                          "  - repeat: {send: PING, period: 25, count: 40}\n"
                                          "    limits: {unanswered: 40}\n");
        QSignalSpy toggled(w.AutoRepeatCheckBox, &QCheckBox::toggled);
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        // What the box shows each time the engine has set it (the window's
        // handler was connected first and has run).
        QList<bool> shown;
        connect(w.Engine, &engine::Console::AutoRepeatChanged, this,
                [&](bool) { shown << w.AutoRepeatCheckBox->isChecked(); });
        QVERIFY(w.RunSequenceFile(path));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        QCOMPARE(shown, (QList<bool>{true, false}));
        QCOMPARE(outcome(finished), RunOutcome::Passed);
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(!w.Engine->AutoRepeat());
        QCOMPARE(toggled.size(), 0);
        QTRY_COMPARE(answering_->Frames(), 40);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_[0].text));
    }

    // A bad file gives its one error with file, line and column and changes
    // nothing: the sequence shown before stays, nothing is sent.
    void badFileGivesItsError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("where");
        QTest::newRow("unknown key") << QByteArray("definitions: dev.frm\nsteps:\n  - send: PING\n    sned: 1\n")
                                     << QStringLiteral("bad.yaml:4:");
        QTest::newRow("broken YAML") << QByteArray("definitions: dev.frm\nsteps: [\n  - send: PING\n")
                                     << QStringLiteral("bad.yaml:");
        QTest::newRow("missing definitions")
            << QByteArray("definitions: none.frm\nsteps:\n  - send: PING\n") << QStringLiteral("bad.yaml");
    }
    void badFileGivesItsError()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, where);
        TQuorbelForm &w = start();
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        runThroughMenu(w, sequenceFile(QStringLiteral("good.yaml"), "definitions: dev.frm\nsteps:\n  - send: PING\n"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        const auto shown = SequenceForm->Shown();
        const QString title = SequenceForm->windowTitle();

        runThroughMenu(w, sequenceFile(QStringLiteral("bad.yaml"), text));
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, platform::TMsgDlgType::mtError);
        QVERIFY2(boxes_[0].text.contains(where), qPrintable(boxes_[0].text));
        QCOMPARE(SequenceForm->Shown(), shown);
        QCOMPARE(SequenceForm->windowTitle(), title);
        QCOMPARE(SequenceForm->Steps->Verdict(0), StepVerdict::Passed);
        QVERIFY(!w.Runner->Running());
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(answering_->Frames(), 1);
    }

    // A definition file with a line it cannot use: the sequence runs, and
    // the file's label says so, its tooltip naming the line.
    void definitionProblemsAreShownNotFatal()
    {
        TQuorbelForm &w = start();
        testsupport::WriteFile(dir_->path() + QStringLiteral("/warn.frm"),
                               QByteArray(kFile) + "#field answer TEMP broken u33\n");
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        runThroughMenu(w, sequenceFile(QStringLiteral("warn.yaml"), "definitions: warn.frm\nsteps:\n  - send: PING\n"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        QCOMPARE(outcome(finished), RunOutcome::Passed);
        QVERIFY(boxes_.isEmpty());
        QVERIFY2(SequenceForm->FileLabel->text().endsWith(QStringLiteral(" (1 line of its definition file not used)")),
                 qPrintable(SequenceForm->FileLabel->text()));
        const QString tip = SequenceForm->FileLabel->toolTip();
        QVERIFY2(tip.startsWith(dir_->path() + QStringLiteral("/warn.frm:")) && !tip.contains(QLatin1Char('\n')),
                 qPrintable(tip));

        // A file without such lines shows its path alone.
        runThroughMenu(w, sequenceFile(QStringLiteral("good.yaml"), "definitions: dev.frm\nsteps:\n  - send: PING\n"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kRunMs);
        QVERIFY(SequenceForm->FileLabel->text().endsWith(QStringLiteral("good.yaml")));
        QVERIFY(SequenceForm->FileLabel->toolTip().isEmpty());
    }

    // Sends made with the Send button, saved as a sequence (all of them, or
    // those the selected rows answer), read back and run against the same
    // device: every step passes.
    void recordedSendsRunAgain_data()
    {
        QTest::addColumn<int>("selectFrom"); // -1: no selection
        QTest::addColumn<int>("selectTo");
        QTest::addColumn<QList<int>>("saved"); // which sends, by their order
        QTest::newRow("all") << -1 << -1 << QList<int>{0, 1, 2};
        QTest::newRow("selected rows") << 1 << 2 << QList<int>{1, 2};
        QTest::newRow("one selected row is the current row") << 2 << 2 << QList<int>{0, 1, 2};
    }
    void recordedSendsRunAgain()
    {
        QFETCH(int, selectFrom);
        QFETCH(int, selectTo);
        QFETCH(QList<int>, saved);
        TQuorbelForm &w = start();
        // PING, RESET, PING, each answered before the next.
        const int commands[] = {0, 1, 0};
        std::vector<Bytes> frames;
        for (int i = 0; i < 3; ++i) {
            w.CMDComboBox->setCurrentIndex(commands[i]);
            frames.emplace_back(w.TxFrame, w.TxFrame + w.TxFrame[1]);
            w.SendFrameBitBtn->click();
            QTRY_COMPARE(w.Engine->Rows().Size(), std::size_t(i + 1));
        }
        QTRY_COMPARE(w.FrameCount, 3);
        if (selectFrom >= 0)
            w.RXFrameStringGrid->selectionModel()->select(
                QItemSelection(w.RXFrames->index(selectFrom, 0), w.RXFrames->index(selectTo, 3)),
                QItemSelectionModel::ClearAndSelect);

        QVERIFY(QDir().mkpath(dir_->path() + QStringLiteral("/sequences")));
        const QString path = dir_->path() + QStringLiteral("/sequences/recorded.yaml");
        answer_ = path;
        w.RXFramesSaveSequence->trigger();
        QCOMPARE(asked_.size(), 1);
        QVERIFY(asked_[0].save);
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_[0].text));
        QVERIFY(QFile::exists(path));
        // The definition file is named from the sequence's folder.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("../dev.frm"));

        const sequence::ReadResult read = sequence::ReadSequenceFile(QFile::encodeName(path).toStdString());
        QVERIFY2(read.sequence, read.error.Text().c_str());
        QCOMPARE(read.sequence->steps.size(), std::size_t(saved.size()));
        for (int i = 0; i < saved.size(); ++i) {
            const sequence::BuiltFrame built = sequence::BuildFrame(read.sequence->steps[std::size_t(i)].frame, {});
            QVERIFY2(built.error.empty(), built.error.c_str());
            QCOMPARE(Bytes(built.bytes, built.bytes + built.length), frames[std::size_t(saved[i])]);
        }

        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        QVERIFY(w.RunSequenceFile(path));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        for (int i = 0; i < saved.size(); ++i)
            QVERIFY2(SequenceForm->Steps->Verdict(std::size_t(i)) == StepVerdict::Passed,
                     qPrintable(SequenceForm->Steps->CellText(i, TSequenceStepModel::ColDetails)));
        QCOMPARE(outcome(finished), RunOutcome::Passed);
    }

    // Nothing sent since the table was emptied: a status text, no dialog,
    // no file. A folder, a FIFO or a device is never replaced.
    void nothingToSaveOrNowhereToSave()
    {
        TQuorbelForm &w = start();
        w.RXFramesSaveSequence->trigger();
        QVERIFY(asked_.isEmpty());
        QVERIFY2(w.StatusText().startsWith(QStringLiteral("Nothing to save")), qPrintable(w.StatusText()));

        w.SendFrameBitBtn->click();
        QTRY_COMPARE(w.Engine->Rows().Size(), std::size_t(1));
        w.RXFramesDeleteall->trigger();
        w.SetStatusText({});
        w.RXFramesSaveSequence->trigger();
        QVERIFY(asked_.isEmpty());
        QVERIFY2(w.StatusText().startsWith(QStringLiteral("Nothing to save")), qPrintable(w.StatusText()));

        w.SendFrameBitBtn->click();
        QTRY_COMPARE(w.Engine->Rows().Size(), std::size_t(1));
        const QString folder = dir_->path() + QStringLiteral("/folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!w.SaveSendsAsSequence(folder));
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!w.SaveSendsAsSequence(QStringLiteral("/dev/null")));
        QCOMPARE(boxes_.size(), 2);
    }

    // A sequence runs without a definition file loaded in the window; its
    // sends cannot be saved as a sequence, which must name one.
    void noDefinitionFileNothingToName()
    {
        TQuorbelForm &w = start(false);
        QVERIFY(!w.DefinitionsLoaded);
        QSignalSpy finished(w.Runner, &engine::SequenceRunner::Finished);
        QVERIFY(w.RunSequenceFile(sequenceFile(QStringLiteral("one.yaml"), "definitions: dev.frm\nsteps:\n  - send: PING\n")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kRunMs);
        QCOMPARE(outcome(finished), RunOutcome::Passed);
        QCOMPARE(w.Engine->Sends().size(), std::size_t(1));
        const QString path = dir_->path() + QStringLiteral("/saved.yaml");
        answer_ = path;
        w.RXFramesSaveSequence->trigger();
        QVERIFY(!w.SaveSendsAsSequence(path));
        QCOMPARE(w.StatusText(), QStringLiteral("Error: can't open config file"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(boxes_.isEmpty());
    }
};

QTEST_MAIN(SequenceWindowTest)
#include "sequence_window_test.moc"
