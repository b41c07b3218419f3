// The console ended during a fast repetition, by each of the end signals
// and by File > Exit (Ctrl+Q), the moment the device has read a frame and
// while its answer is still on the way: every frame the device received is
// in the capture log, each followed by its answer's row, and the event loop
// returns 128 + the signal (0 for Exit).

#include "answering_device.h"
#include "console_start.h"
#include "pty_device.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::AnsweringDevice;
using testsupport::Bytes;

namespace {

// The first command has code 01: the frame is FF 05 01 20 B7.
const char kFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OK 0\n";
const QString kSentLine = QStringLiteral(",,,5,FF 05 01 20 B7");

} // namespace

class LogAtEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the program's entry does.
        EndQuorbelOnSignals();
    }

    void everyFrameSentIsLoggedWithItsAnswer_data()
    {
        QTest::addColumn<int>("signal"); // 0: File > Exit by its key
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("cutLastAnswer");
        // The row of the answer to the frame at the end, from its status on.
        QTest::addColumn<QString>("lastRow");
        const QString answer = QStringLiteral("CRC OK,6,01 06 00 10 D6 25");
        QTest::newRow("SIGTERM") << SIGTERM << 128 + SIGTERM << false << answer;
        QTest::newRow("SIGINT") << SIGINT << 128 + SIGINT << false << answer;
        QTest::newRow("SIGHUP") << SIGHUP << 128 + SIGHUP << false << answer;
        QTest::newRow("File > Exit (Ctrl+Q)") << 0 << 0 << false << answer;
        // What has come of an answer when the line falls silent is the row
        // a silence makes of it.
        QTest::newRow("SIGTERM, the last answer cut short")
            << SIGTERM << 128 + SIGTERM << true << QStringLiteral("Timeout,3,01 06 00");
    }

    void everyFrameSentIsLoggedWithItsAnswer()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QFETCH(bool, cutLastAnswer);
        QFETCH(QString, lastRow);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testsupport::WriteFile(dir.filePath(QStringLiteral("device.frm")), kFile);
        testsupport::PtyDevice device;
        TQuorbelForm &w = testsupport::StartConsole(dir.filePath(QStringLiteral("program")),
                                                    dir.filePath(QStringLiteral("device.frm")),
                                                    QString::fromStdString(device.SlavePath()));
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QString log = dir.filePath(QStringLiteral("capture.csv"));
        QVERIFY(w.StartCaptureLog(log));
        // Room for a device held up by a loaded machine: an answer later
        // than the next send would be that send's (the first row after it).
        RepeatPeriod = 50;
        w.AutoRepeatCheckBox->setChecked(true);

        // The end comes as the device reads its fifth frame; the answer
        // follows 10 ms later, well within the period.
        constexpr int kEndAt = 5;
        const auto end = [signal, &w] {
            if (signal != 0) {
                ::kill(::getpid(), signal);
                return;
            }
            QMetaObject::invokeMethod(
                &w, [&w] { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }, Qt::QueuedConnection);
        };
        AnsweringDevice answering(device, 10ms, true, [&](int frame, Bytes &answer) {
            if (frame != kEndAt)
                return;
            if (cutLastAnswer)
                answer.resize(3);
            end();
        });
        QTimer::singleShot(0, &w, [&w] { QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton); });
        // Never ended: the loop is left with a code of its own.
        QTimer::singleShot(30000, &w, [] { QCoreApplication::exit(-1); });
        const int code = QApplication::exec();
        DestroyQuorbelForms();
        answering.Stop();
        QCOMPARE(code, exitCode);

        const int frames = answering.Frames();
        QVERIFY(frames >= kEndAt);
        // A send under way at the end goes out, and the next send would
        // drop the cut answer unfinished: it is then not the last.
        if (cutLastAnswer && frames > kEndAt)
            QSKIP("a tick went out before the end took effect");
        const QStringList lines = testsupport::ReadLines(log);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("Direction,Time,Response (ms),Status,Length,Bytes"));
        // Each frame's line, and after it its answer's row. A device late
        // under load may answer after the next frame went out: the rows
        // then follow two lines, still each after its own frame.
        const QString all = lines.join(QLatin1Char('\n'));
        int sent = 0;
        int answered = 0;
        for (qsizetype at = 1; at < lines.size(); ++at) {
            const QString &line = lines[at];
            if (line.startsWith(QStringLiteral("TX,"))) {
                QVERIFY2(line.endsWith(kSentLine), qPrintable(all));
                ++sent;
                continue;
            }
            QVERIFY2(line.startsWith(QStringLiteral("RX,")), qPrintable(all));
            ++answered;
            QVERIFY2(answered <= sent, qPrintable(QStringLiteral("an answer before its frame:\n") + all));
            const QString expected = answered == kEndAt ? lastRow : QStringLiteral("CRC OK,6,01 06 00 10 D6 25");
            QVERIFY2(line.endsWith(QLatin1Char(',') + expected),
                     qPrintable(QStringLiteral("answer %1: %2\n%3").arg(answered).arg(line, all)));
        }
        QVERIFY2(sent == frames, qPrintable(QStringLiteral("%1 frames at the device:\n%2").arg(frames).arg(all)));
        QVERIFY2(answered == frames, qPrintable(QStringLiteral("%1 frames at the device:\n%2").arg(frames).arg(all)));
    }
};

QTEST_MAIN(LogAtEndTest)
#include "log_at_end_test.moc"
