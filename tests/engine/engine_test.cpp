// The console's engine on its own, as a face without a display drives it:
// whole exchanges with a pseudo-terminal device (single sends and their
// rows, the status texts, "Delete automatically", a 1 ms repetition and its
// figures, a device that vanishes and returns, the capture log), and a
// recorded run whose events, given to fresh engines in any chunking and at
// any pace, give the run's rows, times, log and figures again. Qt Core only:
// this program links no widgets.
#include "engine/console.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/transmit/tx_editor.h"
#include "serial/tty.h"
#include "serial/tty_lock.h"
#include "answering_device.h"
#include "fake_line_driver.h"
#include "files.h"
#include "pty_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <random>
#include <sys/ioctl.h>
#include <thread>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::Hex;
using namespace std::chrono_literals;

namespace {

const Bytes kRequest = FromHex("FF 05 01 20 B7"); // PING, as the editor seals it
const Bytes kAnswer = FromHex("01 06 00 10 D6 25");
// The first name of a code is the one shown.
const receive::OperationCodeName kCodes[] = {{0x10, "OP_TEMP"}, {0x10, "OP_OTHER"}, {0x14, "OP_ALARM"}};

using testsupport::ReadLines;

QString Cell(const engine::Console &c, std::size_t row, int column)
{
    receive::CellBuffer buf;
    const std::string_view text = c.Rows().CellText(row, column, buf);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// The designed eight cells of a row, as the table shows them.
QString RowText(const engine::Console &c, std::size_t row)
{
    QStringList cells;
    for (int column = 0; column < receive::ColumnCount; ++column)
        cells << Cell(c, row, column);
    return cells.join(QLatin1Char('|'));
}

int RowCount(const engine::Console &c)
{
    return int(c.Rows().Size());
}

// The frame as a face leaves it after start-up: PING to address FF, sealed
// by the editor's own code, the definitions read, the operation codes named.
void SetUpAsAFace(engine::Console &c)
{
    transmit::SetCommandCode(c.TxFrame, 0x01);
    transmit::UpdateTxCrc(c.TxFrame, true, {}, {});
    c.DefinitionsLoaded = true;
    c.TxFrameEdited();
    c.SetOperationCodes(kCodes);
}

// What an engine recorded, for comparing runs.
struct Records {
    QStringList cells; // every cell of every row, the time columns included
    QStringList log;   // the capture log's lines
    QString figures;   // the repeat figures' line and every figure
    };

// Empty when alike; else the first cell, line or figure where they differ,
// both sides, so that the part that differs is seen.
QString Difference(const Records &got, const Records &want)
{
    auto first = [](const QStringList &a, const QStringList &b, const char *what) -> QString {
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
            if (a.value(i, QStringLiteral("(none)")) != b.value(i, QStringLiteral("(none)")))
                return QStringLiteral("%1 %2 of %3/%4: \"%5\", not \"%6\"")
                    .arg(QLatin1String(what))
                    .arg(i)
                    .arg(a.size())
                    .arg(b.size())
                    .arg(a.value(i, QStringLiteral("(none)")), b.value(i, QStringLiteral("(none)")));
        return {};
    };
    if (const QString d = first(got.cells, want.cells, "cell"); !d.isEmpty())
        return d;
    if (const QString d = first(got.log, want.log, "log line"); !d.isEmpty())
        return d;
    return first(got.figures.split('\n'), want.figures.split('\n'), "figure");
}

Records RecordsOf(const engine::Console &c, const QString &logPath)
{
    Records r;
    for (std::size_t row = 0; row < c.Rows().Size(); ++row)
        for (int column = 0; column < receive::ColumnCountWithTimes; ++column)
            r.cells << Cell(c, row, column);
    r.log = ReadLines(logPath);
    r.figures = QString::fromStdString(c.Figures().Text() + '\n' + c.Figures().Details());
    return r;
}

// Events [begin, end) of `from` appended to `to` with their bytes, their
// monotonic stamps moved by shiftUs.
void AppendEvents(wire::EventBatch &to, const wire::EventBatch &from, std::size_t begin, std::size_t end,
                  std::int64_t shiftUs)
{
    for (std::size_t i = begin; i < end; ++i) {
        wire::Event e = from.Events[i];
        const auto bytes = from.BytesOf(e);
        e.offset = std::uint32_t(to.Bytes.size());
        e.monoUs += shiftUs;
        to.Bytes.insert(to.Bytes.end(), bytes.begin(), bytes.end());
        to.Events.push_back(std::move(e));
    }
}

// Takes the port's events for the engine where the engine's own pump would
// (the port's announcement and the silence timers) and hands them on through
// the replay seam, keeping every batch as it was taken, empty ones too: what
// they say of the line's silences counts as much as their events.
class RecordingPump {
public:
    explicit RecordingPump(engine::Console &c) : c_(c)
    {
        QObject::disconnect(&c.Port(), &platform::ComPort::EventsWaiting, &c, nullptr);
        QObject::disconnect(c.UARTTimeout, &QTimer::timeout, &c, nullptr);
        QObject::disconnect(c.TimeForDataTimer, &QTimer::timeout, &c, nullptr);
        QObject::connect(&c.Port(), &platform::ComPort::EventsWaiting, &context_, [this] { Pump(); });
        QObject::connect(c.UARTTimeout, &QTimer::timeout, &context_, [this] { Pump(); });
        QObject::connect(c.TimeForDataTimer, &QTimer::timeout, &context_, [this] { Pump(); });
    }
    // Whether the take brought any event.
    bool Pump()
    {
        wire::EventBatch batch;
        c_.Port().TakeEvents(batch);
        batches_.push_back(batch);
        c_.ApplyLinkEvents(batch);
        return !batch.Events.empty();
    }
    const std::vector<wire::EventBatch> &Batches() const { return batches_; }

private:
    engine::Console &c_;
    QObject context_;
    std::vector<wire::EventBatch> batches_;
};

} // namespace

class EngineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    // Put in before the console's port opens, taken out after it has gone.
    std::unique_ptr<testsupport::FakeLineDriver> lines_;
    std::unique_ptr<engine::Console> console_;
    QStringList statuses_;
    struct Failure {
        engine::PortFailure what;
        QString text;
    };
    QList<Failure> failures_;
    int autoRepeatDrops_ = 0;

    // A fresh engine set up as a face sets it up, on `port`: its settings,
    // then the frame, then the opening.
    engine::Console &start(const QString &port, bool open = true)
    {
        console_.reset();
        console_ = std::make_unique<engine::Console>();
        engine::Console &c = *console_;
        connect(&c, &engine::Console::StatusText, this, [this](const QString &text) { statuses_ << text; });
        connect(&c, &engine::Console::PortFailed, this,
                [this](const serial::EComPort &e, engine::PortFailure what) {
                    failures_.push_back({what, QString::fromLocal8Bit(e.what())});
                });
        connect(&c, &engine::Console::AutoRepeatDropped, this, [this] { ++autoRepeatDrops_; });
        c.Port().Port = port;
        SetUpAsAFace(c);
        if (open)
            c.OpenPort();
        return c;
    }
    engine::Console &startOnDevice() { return start(QString::fromStdString(device_->SlavePath())); }

    QString link() const { return dir_->path() + QStringLiteral("/port"); }
    // The stable name now leads to `target` (or nowhere: empty).
    void pointLinkAt(const std::string &target)
    {
        ::unlink(link().toLocal8Bit().constData());
        if (!target.empty())
            QCOMPARE(::symlink(target.c_str(), link().toLocal8Bit().constData()), 0);
    }

    // One send of the frame reaches `device`, which answers `answer`; its row
    // comes back answering it.
    void exchange(engine::Console &c, testsupport::PtyDevice &device, const Bytes &answer = kAnswer)
    {
        const int before = RowCount(c);
        QVERIFY(c.Send());
        QCOMPARE(Hex(device.Read(kRequest.size())), Hex(kRequest));
        device.Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), before + 1, 10000);
        QVERIFY(!Cell(c, std::size_t(before), receive::ColResponse).isEmpty());
    }

    // Feeds batches to a fresh engine that has no port, so that nothing but
    // the recorded events reaches it, between them a pause of up to maxPause
    // in which the event loop runs (its timers included).
    Records replay(const std::vector<wire::EventBatch> &batches, int periodMs, std::mt19937 *pace,
                   std::chrono::milliseconds maxPause)
    {
        engine::Console c;
        c.Port().Port = dir_->path() + QStringLiteral("/no-such-port");
        SetUpAsAFace(c);
        static int replays = 0;
        const QString log = dir_->path() + QStringLiteral("/replay-%1.csv").arg(++replays);
        if (!c.StartCaptureLog(log).isEmpty())
            qFatal("no capture log");
        c.StartRepeatStats(periodMs);
        for (const wire::EventBatch &batch : batches) {
            c.ApplyLinkEvents(batch);
            if (pace && maxPause.count() > 0)
                QTest::qWait(std::uniform_int_distribution<int>(0, int(maxPause.count()))(*pace));
        }
        c.EndRepeatStats();
        Records r = RecordsOf(c, log);
        c.StopCaptureLog();
        return r;
    }

    // A replay recorded what the run did.
    static bool alike(const char *how, const Records &got, const Records &live)
    {
        const QString d = Difference(got, live);
        if (!d.isEmpty())
            qWarning("replayed %s: %s", how, qPrintable(d));
        return d.isEmpty();
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        statuses_.clear();
        failures_.clear();
        autoRepeatDrops_ = 0;
    }
    void cleanup()
    {
        console_.reset();
        lines_.reset();
        device_.reset();
        dir_.reset();
    }

    // ---- Single sends and their rows -----------------------------------

    void theFrameIsTheEditorsFrame()
    {
        engine::Console &c = startOnDevice();
        QCOMPARE(Hex(Bytes(c.TxFrame, c.TxFrame + c.TxFrame[protocol::LengthOffset])), Hex(kRequest));
        QVERIFY(c.Port().Connected());
        QVERIFY(!c.Repeating());
    }

    // What the device answers to one send, in chunks 20 ms apart, becomes
    // these rows once the line has fallen silent; the first of them answers
    // the send and has its response time. The status line says what the
    // stream met on the way.
    void singleSendAnswersBecomeRows_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QStringList>("rows");     // the eight cells, '|' between
        QTest::addColumn<QString>("warning");      // a status seen on the way; empty: no warning
        QTest::addColumn<QString>("finalStatus"); // the status line at the end
        const QString noWarning;
        QTest::newRow("whole answer") << QStringList{"01 06 00 10 D6 25"} << false
                                      << QStringList{"0|01|06|00||0x10   OP_TEMP|D6 25|CRC OK"} << noWarning
                                      << QString();
        QTest::newRow("three chunks, two frames sharing one, a bad CRC")
            << QStringList{"01 06 00 10 D6 25 01 08 00", "41 42 10", "14 8F 01 08 00 41 42 10 14 8E"} << false
            << QStringList{"0|01|06|00||0x10   OP_TEMP|D6 25|CRC OK", "1|01|08|00|41 42 |0x10   OP_TEMP|14 8F|CRC OK",
                           "2|01|08|00|41 42 |0x10   OP_TEMP|14 8F|CRC FAIL"}
            << noWarning << QString();
        QTest::newRow("CRC FAIL") << QStringList{"01 08 00 41 42 10 14 8E"} << false
                                  << QStringList{"0|01|08|00|41 42 |0x10   OP_TEMP|14 8F|CRC FAIL"} << noWarning
                                  << QString();
        QTest::newRow("parameters as ASCII") << QStringList{"01 08 00 41 42 10 14 8F"} << true
                                             << QStringList{"0|01|08|00|AB|0x10   OP_TEMP|14 8F|CRC OK"}
                                             << noWarning << QString();
        QTest::newRow("an unnamed code") << QStringList{"01 06 00 22 C0 34"} << false
                                         << QStringList{"0|01|06|00||0x22|C0 34|CRC OK"} << noWarning << QString();
        QTest::newRow("Timeout: cut short") << QStringList{"01 0A 00"} << false
                                            << QStringList{"0|01|0A|00||?|?|Timeout"} << noWarning
                                            << QString();
        QTest::newRow("Too short") << QStringList{"01 03 07"} << false
                                   << QStringList{"0|01|03|?|?|?|?|Too short"}
                                   << "Warning: incorrect frame length (3 bytes)" << QString();
        QTest::newRow("Too short/timeout: a lone address") << QStringList{"01"} << false
                                                           << QStringList{"0|01|?|?|?|?|?|Too short/timeout"}
                                                           << noWarning << QString();
        QTest::newRow("a length beyond 64") << QStringList{"01 46 00"} << false
                                            << QStringList{"0|01|46|00||?|?|Timeout"}
                                            << "Warning: incorrect frame length (70 bytes)"
                                            << "Warning: incorrect frame length (70 bytes)";
        QTest::newRow("a whole answer and stray bytes")
            << QStringList{"01 06 00 10 D6 25 01 08 00"} << false
            << QStringList{"0|01|06|00||0x10   OP_TEMP|D6 25|CRC OK"} << noWarning << QString();
    }
    void singleSendAnswersBecomeRows()
    {
        QFETCH(QStringList, chunks);
        QFETCH(bool, ascii);
        QFETCH(QStringList, rows);
        QFETCH(QString, warning);
        QFETCH(QString, finalStatus);
        engine::Console &c = startOnDevice();
        c.SetAscii(ascii);
        QVERIFY(c.Send());
        QCOMPARE(Hex(device_->Read(kRequest.size())), Hex(kRequest));
        std::vector<Bytes> pieces;
        for (const QString &chunk : chunks)
            pieces.push_back(FromHex(chunk.toStdString()));
        device_->WriteChunks(pieces, 20ms);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), int(rows.size()), 10000);
        // The silence after the last bytes empties the stream; nothing more
        // comes of them.
        QTRY_COMPARE_WITH_TIMEOUT(c.Stream().WritePos(), 0, 10000);
        QTest::qWait(150);
        QCOMPARE(RowCount(c), int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(RowText(c, std::size_t(r)), rows[r]);
            QVERIFY(!Cell(c, std::size_t(r), receive::ColTime).isEmpty());
            // The first row answers the send; the rest have no response.
            QCOMPARE(Cell(c, std::size_t(r), receive::ColResponse).isEmpty(), r > 0);
        }
        QVERIFY(!statuses_.isEmpty());
        QCOMPARE(statuses_.last(), finalStatus);
        if (warning.isEmpty())
            QVERIFY2(statuses_.filter(QStringLiteral("Warning")).isEmpty(), qPrintable(statuses_.join('|')));
        else
            QVERIFY2(statuses_.contains(warning), qPrintable(statuses_.join('|')));
        QVERIFY(failures_.isEmpty());
    }

    // Answers that pile up while the engine's thread is held each keep the
    // time they came, not the time they were taken.
    void rowsTakenTogetherKeepTheirOwnTimes()
    {
        engine::Console &c = startOnDevice();
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(120ms); // the engine's thread is held meanwhile
            device_->Write(kAnswer);
        }
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), 3, 10000);
        QStringList times;
        for (std::size_t r = 0; r < 3; ++r)
            times << Cell(c, r, receive::ColTime);
        QVERIFY2(times[0] < times[1] && times[1] < times[2], qPrintable(times.join('|')));
    }

    // A send the engine cannot make says why and sends nothing: without the
    // definitions, and with the port closed.
    void refusedSendsSayWhy()
    {
        engine::Console &c = startOnDevice();
        c.DefinitionsLoaded = false;
        QVERIFY(!c.Send());
        QCOMPARE(statuses_.last(), QStringLiteral("Error: can't open config file"));
        // A repetition asked for is refused the same way, "Auto repeat"
        // dropped with it.
        c.SetAutoRepeat(true);
        c.PressSend(10);
        QCOMPARE(statuses_.last(), QStringLiteral("Error: can't open config file"));
        QVERIFY(!c.AutoRepeat());
        QVERIFY(!c.Repeating());
        QCOMPARE(autoRepeatDrops_, 1);
        QCOMPARE(c.RepeatTimerId, 0u);
        QVERIFY(device_->ReadSome(300ms).empty());
        QVERIFY(failures_.isEmpty());
        QVERIFY(c.Port().Connected());

        c.DefinitionsLoaded = true;
        c.ClosePort();
        QVERIFY(!c.Send());
        QCOMPARE(failures_.size(), 1);
        QCOMPARE(failures_[0].what, engine::PortFailure::NotOpen);
        QCOMPARE(failures_[0].text, QStringLiteral("Unable to write to com port %1: the port is not open (error code: 9)")
                                        .arg(QString::fromStdString(device_->SlavePath())));
        QVERIFY(device_->ReadSome(300ms).empty());
    }

    // ---- "Delete automatically" -------------------------------------------

    // Two rows stand before each send; whether and when they go.
    void deleteAutomaticallyClearsAtItsMoments_data()
    {
        QTest::addColumn<bool>("deleteAutomatically");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("send"); // press (Send frame) | send (a single send) | tick
        QTest::addColumn<int>("rowsAfterSend");
        QTest::addColumn<int>("rowsAfterAnswer");
        QTest::addColumn<bool>("pendingAfterAnswer");
        QTest::newRow("single send by the press") << true << false << "press" << 0 << 1 << false;
        QTest::newRow("single send") << true << false << "send" << 0 << 1 << false;
        QTest::newRow("single send, Auto repeat checked") << true << true << "send" << 2 << 3 << false;
        QTest::newRow("first frame of a repetition") << true << true << "press" << 2 << 3 << false;
        QTest::newRow("repeated send: cleared by its answer") << true << true << "tick" << 2 << 1 << false;
        QTest::newRow("repeated send, box unchecked") << false << true << "tick" << 2 << 3 << true;
        QTest::newRow("single send, box unchecked") << false << false << "press" << 2 << 3 << false;
    }
    void deleteAutomaticallyClearsAtItsMoments()
    {
        QFETCH(bool, deleteAutomatically);
        QFETCH(bool, autoRepeat);
        QFETCH(QString, send);
        QFETCH(int, rowsAfterSend);
        QFETCH(int, rowsAfterAnswer);
        QFETCH(bool, pendingAfterAnswer);
        constexpr int kPeriodMs = 600000; // the test gives the ticks itself

        engine::Console &c = startOnDevice();
        c.SetDeleteAutomatically(deleteAutomatically);
        c.SetAutoRepeat(autoRepeat);
        if (send == QLatin1String("tick")) {
            c.PressSend(kPeriodMs);
            QVERIFY(c.Repeating());
            QCOMPARE(Hex(device_->Read(kRequest.size())), Hex(kRequest));
        }
        device_->Write(kAnswer);
        device_->Write(kAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), 2, 10000);
        QVERIFY(!c.Stream().RepeatAnswerPending());

        if (send == QLatin1String("press"))
            c.PressSend(kPeriodMs);
        else if (send == QLatin1String("send"))
            QVERIFY(c.Send());
        else
            c.RepeatTick(); // as the clock hands it over
        QCOMPARE(RowCount(c), rowsAfterSend);
        QTRY_COMPARE_WITH_TIMEOUT(c.Stream().RepeatAnswerPending(), send == QLatin1String("tick"), 10000);
        QCOMPARE(Hex(device_->Read(kRequest.size())), Hex(kRequest));

        // The answer comes back as a row.
        device_->Write(kAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), rowsAfterAnswer, 10000);
        QCOMPARE(Cell(c, std::size_t(rowsAfterAnswer - 1), receive::ColStatus), QStringLiteral("CRC OK"));
        QCOMPARE(Cell(c, std::size_t(rowsAfterAnswer - 1), receive::ColNr), QString::number(rowsAfterAnswer - 1));
        QCOMPARE(c.Stream().RepeatAnswerPending(), pendingAfterAnswer);

        // Only the first data after a repeated send clears the rows.
        device_->Write(kAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), rowsAfterAnswer + 1, 10000);
        if (c.Repeating())
            c.PressSend(kPeriodMs);
        QVERIFY(!c.Repeating());
    }

    // With "Delete automatically", 500 ms without data empty the rows, but
    // only while "Auto repeat" is checked.
    void silenceClearsTheRowsOnlyWhileRepeatingWithDelete()
    {
        engine::Console &c = startOnDevice();
        QSignalSpy cleared(&c, &engine::Console::RowsCleared);
        c.SetDeleteAutomatically(true);
        device_->Write(kAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), 1, 10000);
        QTest::qWait(800);
        QCOMPARE(RowCount(c), 1);
        QCOMPARE(cleared.count(), 0);
        c.SetAutoRepeat(true);
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), 0, 10000);
        QVERIFY(cleared.count() >= 1);
        QCOMPARE(c.ClearCount(), std::uint64_t(cleared.count()));
    }

    // ---- A repetition -------------------------------------------------------

    // At 1 ms against a device that answers at once: every frame the device
    // read was a send counted, every answer it wrote is a row, every row is
    // counted once in the figures, and each send got one answer or none.
    void aOneMillisecondRepetitionCountsWhatHappened()
    {
        engine::Console &c = startOnDevice();
        QSignalSpy repeating(&c, &engine::Console::RepeatStateChanged);
        QSignalSpy figuresShown(&c, &engine::Console::FiguresChanged);
        testsupport::AnsweringDevice device(*device_, 0us);
        c.SetAutoRepeat(true);
        c.PressSend(1);
        QVERIFY(c.Repeating());
        QVERIFY(c.RepeatTimerId != 0);
        QTRY_VERIFY_WITH_TIMEOUT(device.Frames() >= 500, 60000);
        c.PressSend(1); // the stop
        QVERIFY(!c.Repeating());
        QCOMPARE(repeating.count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!c.Port().Sending(), 10000);
        // Every frame read is answered before the device stops.
        QTRY_COMPARE_WITH_TIMEOUT(device.Answers(), device.Frames(), 10000);
        // The grace after the stop ends the run.
        QTRY_VERIFY_WITH_TIMEOUT(c.Figures().Ended(), 10000);
        device.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), device.Answers(), 10000);

        const transmit::RepeatFigures f = c.Figures().Figures();
        const QString details = QString::fromStdString(c.Figures().Details());
        QCOMPARE(f.setPeriodUs, std::int64_t(1000));
        QCOMPARE(f.sent, std::uint64_t(device.Frames()));
        QVERIFY2(f.sent >= f.Answered(), qPrintable(details));
        QCOMPARE(f.Answered() + f.noAnswer, f.sent);
        QCOMPARE(f.answers[int(transmit::AnswerKind::CrcOk)], f.Answered());
        QCOMPARE(f.Answered() + f.extraRows + f.rowsOutside, std::uint64_t(RowCount(c)));
        QVERIFY(f.timed <= f.Answered());
        QCOMPARE(f.intervals, f.sent - 1);
        QVERIFY(!f.awaiting);
        QVERIFY(c.Figures().Text().starts_with("Sent "));
        QVERIFY2(details.contains(QStringLiteral("Frames sent: %1").arg(f.sent)), qPrintable(details));
        QVERIFY(!c.RepeatClockGrantText().isEmpty());
        QVERIFY(figuresShown.count() >= 2); // the start and the end at least
        for (std::size_t r = 0; r < c.Rows().Size(); ++r)
            QCOMPARE(Cell(c, r, receive::ColStatus), QStringLiteral("CRC OK"));
        QVERIFY(failures_.isEmpty());
    }

    // ---- The port lost and back ---------------------------------------------

    // A device behind a stable name vanishes, idle or under a 1 ms
    // repetition: one failure says so, the repetition ends, the name is
    // watched for, and when a device is behind it again the engine reopens
    // it and its exchanges go on into the same rows.
    void aVanishedDeviceIsWatchedForAndReopened_data()
    {
        QTest::addColumn<bool>("repeating");
        QTest::newRow("idle") << false;
        QTest::newRow("under a 1 ms repetition") << true;
    }
    void aVanishedDeviceIsWatchedForAndReopened()
    {
        QFETCH(bool, repeating);
        pointLinkAt(device_->SlavePath());
        engine::Console &c = start(link());
        QSignalSpy reopened(&c, &engine::Console::PortReopened);
        QSignalSpy portState(&c, &engine::Console::PortStateChanged);
        // As a face does once it has shown the loss.
        connect(&c, &engine::Console::PortFailed, this, [&c](const serial::EComPort &, engine::PortFailure what) {
            if (what == engine::PortFailure::Vanished)
                QTimer::singleShot(0, &c, [&c] { c.WatchForReturningPort(); });
        });
        exchange(c, *device_);
        if (QTest::currentTestFailed())
            return;
        {
            std::unique_ptr<testsupport::AnsweringDevice> answering;
            if (repeating) {
                answering = std::make_unique<testsupport::AnsweringDevice>(*device_, 0us);
                c.SetAutoRepeat(true);
                c.PressSend(1);
                QTRY_VERIFY_WITH_TIMEOUT(answering->Frames() >= 100, 30000);
                answering->Stop(); // off the master before it closes
            }
            // Pulled: the line hangs up and the name leads nowhere.
            device_->CloseSlave();
            device_->Hangup();
            pointLinkAt({});
        }
        QTRY_COMPARE_WITH_TIMEOUT(failures_.size(), 1, 10000);
        // Idle, the port's thread meets the loss; under a repetition a send
        // may meet it first (which one is a race), and the engine watches
        // for the port itself then.
        if (!repeating || failures_[0].what != engine::PortFailure::SendFailed) {
            QCOMPARE(failures_[0].what, engine::PortFailure::Vanished);
            QVERIFY2(failures_[0].text.startsWith(QStringLiteral("Com port %1 failed: ").arg(link())),
                     qPrintable(failures_[0].text));
        }
        QVERIFY(!c.Port().Connected());
        QVERIFY(!c.Repeating());
        QCOMPARE(c.AutoRepeat(), false);
        QCOMPARE(autoRepeatDrops_, repeating ? 1 : 0);
        QCOMPARE(portState.count(), 1);
        QCOMPARE(portState[0][0].toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(c.WatchingForPort(), 10000);
        if (repeating) {
            QTRY_VERIFY_WITH_TIMEOUT(c.Figures().Ended(), 10000);
            const transmit::RepeatFigures f = c.Figures().Figures();
            QVERIFY2(f.sent >= 100 && f.Answered() <= f.sent, c.Figures().Details().c_str());
        }
        const int rowsBefore = RowCount(c);
        QTest::qWait(600); // a turn of the watch: nothing to open yet
        QCOMPARE(reopened.count(), 0);
        QCOMPARE(failures_.size(), 1);

        // Plugged back: a new line under the same name.
        testsupport::PtyDevice returned;
        pointLinkAt(returned.SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(reopened.count(), 1, 10000);
        QCOMPARE(reopened[0][0].toString(), link());
        QCOMPARE(statuses_.last(), QStringLiteral("Port %1 reopened").arg(link()));
        QVERIFY(c.Port().Connected());
        QVERIFY(!c.WatchingForPort());
        QCOMPARE(portState.last()[0].toBool(), true);
        QCOMPARE(RowCount(c), rowsBefore);
        exchange(c, returned);
        QCOMPARE(Cell(c, std::size_t(rowsBefore), receive::ColStatus), QStringLiteral("CRC OK"));
        QCOMPARE(failures_.size(), 1);
    }


    // ---- The port as the user closes and opens it -------------------------

    // Closing frees the device at once (another opener gets it, every lock
    // let go), ends a running repetition first, and nothing reopens it: not
    // the watch for a returning port, whoever asks for it; Open does, with
    // the settings as they are then.
    void aClosedPortIsFreeAndStaysClosed_data()
    {
        QTest::addColumn<bool>("repeating");
        QTest::newRow("idle") << false;
        QTest::newRow("under a 1 ms repetition") << true;
    }
    void aClosedPortIsFreeAndStaysClosed()
    {
        QFETCH(bool, repeating);
        QTemporaryDir locks;
        const QStringList lockFoldersBefore = serial::LockFolders();
        serial::SetLockFolders({locks.path()});
        const auto lockFolders = qScopeGuard([&] { serial::SetLockFolders(lockFoldersBefore); });
        pointLinkAt(device_->SlavePath());
        engine::Console &c = start(link());
        QSignalSpy portState(&c, &engine::Console::PortStateChanged);
        exchange(c, *device_);
        if (QTest::currentTestFailed())
            return;
        platform::ComPort other;
        other.Port = QString::fromStdString(device_->SlavePath());
        QVERIFY_THROWS_EXCEPTION(serial::EComPort, other.Open()); // held by the console
        std::unique_ptr<testsupport::AnsweringDevice> answering;
        if (repeating) {
            answering = std::make_unique<testsupport::AnsweringDevice>(*device_, 0us);
            c.SetAutoRepeat(true);
            c.PressSend(1);
            QTRY_VERIFY_WITH_TIMEOUT(answering->Frames() >= 20, 30000);
        }

        c.UserClosePort();
        QVERIFY(!c.Port().Connected());
        QVERIFY(c.ClosedByUser());
        QVERIFY(!c.Repeating());
        QCOMPARE(portState.count(), 1);
        QCOMPARE(portState[0][0].toBool(), false);
        if (answering)
            answering->Stop();
        const std::size_t sentBefore = device_->History().size();
        // Free at once: another program opens it, with its locks.
        other.Open();
        QVERIFY(other.Connected());
        other.Close();
        QCOMPARE(QDir(locks.path()).entryList(QDir::Files), QStringList());
        // Answers to the last repeated frames that were still on their way
        // at the close wait in the pseudo-terminal, where a real line drops
        // what comes while nobody listens: on a loaded machine the reopened
        // port would read them as rows of its own.
        if (const int fd = ::open(device_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); fd >= 0) {
            ::tcflush(fd, TCIFLUSH);
            ::close(fd);
        }

        // Nothing reopens it behind the user's back.
        c.WatchForReturningPort();
        QVERIFY(!c.WatchingForPort());
        QTest::qWait(1200); // two turns of the watch, were it running
        QVERIFY(!c.Port().Connected());
        QCOMPARE(portState.count(), 1);
        QVERIFY(device_->ReadSome(100ms).empty());
        QCOMPARE(device_->History().size(), sentBefore);
        QVERIFY(failures_.isEmpty());

        // Open: the settings of now (a new rate is taken).
        serial::SetBaudRate(c.Port(), 19200);
        c.UserOpenPort();
        QVERIFY(c.Port().Connected());
        QVERIFY(!c.ClosedByUser());
        QCOMPARE(c.Port().BitsPerSecond(), 19200);
        QCOMPARE(portState.last()[0].toBool(), true);
        exchange(c, *device_);
    }

    // An opening that fails leaves the port closed, no longer the user's
    // close: a device that vanishes later is watched for again.
    void aFailedUserOpenThrowsAndStaysClosed()
    {
        engine::Console &c = start(dir_->path() + QStringLiteral("/missing"), false);
        c.UserClosePort();
        QVERIFY(c.ClosedByUser());
        QVERIFY_THROWS_EXCEPTION(serial::EComPort, c.UserOpenPort());
        QVERIFY(!c.Port().Connected());
        QVERIFY(!c.ClosedByUser());
    }

    // ---- Modem lines and break -------------------------------------------------

    // DTR and RTS go where the user puts them, RTS resting there between the
    // frames that key it; a break of the length asked for goes on the line
    // after a frame asked for before it; RTS is refused while a send keys it.
    void theUsersLinesAndBreakGoInOrderWithTheSends()
    {
        lines_ = std::make_unique<testsupport::FakeLineDriver>();
        using Change = testsupport::FakeLineDriver::LineChange;
        constexpr int Break = testsupport::FakeLineDriver::BreakLine;
        std::atomic<bool> holdOutput{false};
        lines_->Unread = [&holdOutput] { return holdOutput ? 1 : 0; };
        engine::Console &c = startOnDevice();
        QSignalSpy linesChanged(&c, &engine::Console::LinesChanged);
        QVERIFY(!c.DTR());
        QVERIFY(!c.RTS());
        QVERIFY(c.RtsSettable());
        lines_->Forget();
        const auto changes = [this] {
            QStringList out;
            for (const Change &ch : lines_->AllChanges())
                out << QStringLiteral("%1 %2")
                           .arg(ch.line == TIOCM_RTS   ? QStringLiteral("RTS")
                                : ch.line == TIOCM_DTR ? QStringLiteral("DTR")
                                                       : QStringLiteral("break"))
                           .arg(ch.on ? QStringLiteral("on") : QStringLiteral("off"));
            return out.join(QStringLiteral(", "));
        };

        // Each step: what is asked, and every line change the driver was
        // given since the last step.
        struct Step {
            const char *what;
            std::function<QString()> ask;
            QString answer; // empty: taken; else how the refusal starts
            QString wanted;
        };
        const std::vector<Step> steps = {
            {"DTR up", [&] { return c.SetDTR(true); }, {}, "DTR on"},
            {"DTR down", [&] { return c.SetDTR(false); }, {}, "DTR off"},
            {"a frame keys RTS from low", [&] { return c.Send() ? QString() : QStringLiteral("x"); }, {},
             "RTS on, RTS off"},
            {"RTS up", [&] { return c.SetRTS(true); }, {}, "RTS on"},
            {"a frame keys RTS and leaves it up", [&] { return c.Send() ? QString() : QStringLiteral("x"); }, {},
             "RTS on, RTS on"},
            {"a frame, then at once a break: the break follows the frame",
             [&] {
                 if (!c.Send())
                     return QStringLiteral("x");
                 return c.SendBreak(40);
             },
             {}, "RTS on, RTS on, break on, break off"},
            {"RTS down", [&] { return c.SetRTS(false); }, {}, "RTS off"},
            {"a break of 0 ms", [&] { return c.SendBreak(0); }, "Error: a break lasts 1 to 10000 ms", ""},
        };
        for (const Step &step : steps) {
            const int wantedCount = step.wanted.isEmpty() ? 0 : int(step.wanted.count(QLatin1Char(',')) + 1);
            QCOMPARE(step.ask(), step.answer);
            QTRY_COMPARE_WITH_TIMEOUT(int(lines_->AllChanges().size()), wantedCount, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!c.Port().Sending(), 10000);
            QCOMPARE(changes(), step.wanted);
            device_->ReadSome(100ms); // the frames sent
            lines_->Forget();
        }
        QVERIFY(!c.RTS());
        QVERIFY(linesChanged.count() >= 4);

        // The break lasted the length asked for (a lower bound only: a
        // loaded machine may make it longer).
        QCOMPARE(c.SendBreak(60), QString());
        QTRY_COMPARE_WITH_TIMEOUT(int(lines_->AllChanges().size()), 2, 10000);
        const std::vector<Change> br = lines_->AllChanges();
        QCOMPARE(br[0].line, Break);
        QVERIFY(br[0].on && !br[1].on);
        QVERIFY2(br[1].monoUs - br[0].monoUs >= 60000, qPrintable(QString::number(br[1].monoUs - br[0].monoUs)));
        lines_->Forget();

        // A send held by the device: RTS is the keying's until it has gone.
        holdOutput = true;
        QVERIFY(c.Send());
        QTRY_VERIFY_WITH_TIMEOUT(c.Port().Sending(), 10000);
        QVERIFY(!c.RtsSettable());
        QVERIFY(c.SetRTS(true).startsWith(QStringLiteral("Error: RTS cannot be set while a frame is being sent")));
        // DTR waits behind the frame instead.
        QCOMPARE(c.SetDTR(true), QString());
        QTest::qWait(100);
        QCOMPARE(changes(), QStringLiteral("RTS on"));
        holdOutput = false;
        QTRY_COMPARE_WITH_TIMEOUT(changes(), QStringLiteral("RTS on, RTS off, DTR on"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.Port().Sending(), 10000);
        QVERIFY(!c.RTS());
        QVERIFY(c.DTR());

        // A repetition keys RTS for each of its frames.
        testsupport::AnsweringDevice answering(*device_, 0us);
        c.SetAutoRepeat(true);
        c.PressSend(5);
        QVERIFY(c.Repeating());
        QVERIFY(!c.RtsSettable());
        QCOMPARE(c.SetRTS(true), QStringLiteral("Error: RTS cannot be set while frames are repeated"));
        c.StopRepetition();
        answering.Stop();

        // Closed: nothing to set, and the levels start anew at the opening.
        c.UserClosePort();
        QCOMPARE(c.SetDTR(true), QStringLiteral("Error: the port %1 is not open")
                                     .arg(QString::fromStdString(device_->SlavePath())));
        QCOMPARE(c.SendBreak(250), QStringLiteral("Error: the port %1 is not open")
                                       .arg(QString::fromStdString(device_->SlavePath())));
        QVERIFY(!c.DTR());
        QVERIFY(!c.RtsSettable());
        QVERIFY(failures_.isEmpty());
    }

    // CTS, DSR, CD and RI as the device shows them, brought by the kernel's
    // line-change wait on the port's side; unknown once closed, the wait
    // ended with the close.
    void theInputLinesFollowTheDevice()
    {
        lines_ = std::make_unique<testsupport::FakeLineDriver>();
        lines_->HasInputLines = true;
        lines_->SetInputLines(TIOCM_DSR);
        engine::Console &c = startOnDevice();
        QTRY_VERIFY_WITH_TIMEOUT(c.Lines().known, 10000);
        QCOMPARE(c.Lines(), (wire::InputLines{true, false, true, false, false}));
        struct Row {
            int bits;
            wire::InputLines shown;
        };
        const Row rows[] = {
            {TIOCM_CTS, {true, true, false, false, false}},
            {TIOCM_CTS | TIOCM_CAR, {true, true, false, true, false}},
            {TIOCM_RNG, {true, false, false, false, true}},
            {TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG, {true, true, true, true, true}},
            {0, {true, false, false, false, false}},
        };
        for (const Row &row : rows) {
            // Changed while the watch waits, as a device changes them.
            const std::uint64_t waits = lines_->Waits();
            QTRY_VERIFY_WITH_TIMEOUT(lines_->Waits() > 0, 10000);
            QSignalSpy changed(&c, &engine::Console::LinesChanged);
            lines_->SetInputLines(row.bits);
            QTRY_COMPARE_WITH_TIMEOUT(c.Lines(), row.shown, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(lines_->Waits() > waits, 10000);
            QVERIFY(changed.count() >= 1);
        }
        c.UserClosePort();
        QVERIFY(!c.Lines().known);
        QVERIFY(failures_.isEmpty());
    }

    // A pseudo-terminal has no modem lines: they are unknown, and the lines
    // and the break asked of it fail nothing.
    void aPseudoTerminalShowsNoLines()
    {
        engine::Console &c = startOnDevice();
        QSignalSpy changed(&c, &engine::Console::LinesChanged);
        QCOMPARE(c.SetDTR(true), QString());
        QCOMPARE(c.SetRTS(true), QString());
        QCOMPARE(c.SendBreak(20), QString());
        exchange(c, *device_);
        QTest::qWait(200);
        QVERIFY(!c.Lines().known);
        QVERIFY(c.Port().Connected());
        QVERIFY(failures_.isEmpty());
        for (const QString &s : statuses_)
            QVERIFY2(!s.startsWith(QStringLiteral("Error")), qPrintable(s));
    }

    // ---- The capture log ------------------------------------------------------

    // Every frame sent and every row, in the order they happened, with the
    // row's time and response; a log started again on the same file goes on
    // below without a second header.
    void theCaptureLogHoldsEverySendAndRowInOrder()
    {
        engine::Console &c = startOnDevice();
        QSignalSpy logState(&c, &engine::Console::CaptureLogChanged);
        const QString path = dir_->path() + QStringLiteral("/capture.csv");
        QCOMPARE(c.StartCaptureLog(path), QString());
        QVERIFY(c.CaptureLogging());
        QCOMPARE(c.CaptureLogPath(), path);
        exchange(c, *device_);
        exchange(c, *device_, FromHex("01 08 00 41 42 10 14 8E"));
        // A cut answer: its row comes with the silence after it.
        exchange(c, *device_, FromHex("01 0A 00"));
        device_->Write(kAnswer); // nobody asked for it
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(c), 4, 10000);
        c.StopCaptureLog();
        QVERIFY(!c.CaptureLogging());
        exchange(c, *device_); // not logged
        QCOMPARE(c.StartCaptureLog(path), QString());
        exchange(c, *device_);
        c.StopCaptureLog();
        QCOMPARE(logState.count(), 4);

        const QStringList lines = ReadLines(path);
        QCOMPARE(lines.value(0), QStringLiteral("Direction,Time,Response (ms),Status,Length,Bytes"));
        const QStringList expected = {
            "TX,,,5,FF 05 01 20 B7",          "RX,@,CRC OK,6,01 06 00 10 D6 25",
            "TX,,,5,FF 05 01 20 B7",          "RX,@,CRC FAIL,8,01 08 00 41 42 10 14 8E",
            "TX,,,5,FF 05 01 20 B7",          "RX,@,Timeout,3,01 0A 00",
            "RX,,CRC OK,6,01 06 00 10 D6 25", "TX,,,5,FF 05 01 20 B7",
            "RX,@,CRC OK,6,01 06 00 10 D6 25",
        };
        QCOMPARE(lines.size(), 1 + expected.size());
        // The rows the log tells of, in the table's order (the one not
        // logged left out).
        const std::size_t logged[] = {0, 1, 2, 3, 5};
        QString previous;
        for (int i = 0; i < expected.size(); ++i) {
            const QString &line = lines[i + 1];
            const QString stamp = line.section(',', 1, 1);
            QCOMPARE(stamp.size(), 26); // YYYY-MM-DD hh:mm:ss.uuuuuu
            QVERIFY2(stamp >= previous, qPrintable(line));
            previous = stamp;
            // The time and the response are the row's.
            QString shape = line.section(',', 0, 0) + ",";
            const QString response = line.section(',', 2, 2);
            if (line.startsWith(QLatin1String("RX,"))) {
                const std::size_t row = logged[lines.mid(1, i + 1).filter(QRegularExpression("^RX,")).size() - 1];
                QCOMPARE(stamp.mid(11, 12), Cell(c, row, receive::ColTime));
                const QString shown = Cell(c, row, receive::ColResponse);
                QCOMPARE(response.isEmpty(), shown.isEmpty());
                if (!response.isEmpty())
                    QVERIFY2(std::abs(response.toDouble() - shown.toDouble()) <= 0.051,
                             qPrintable(line + " / " + shown));
                shape += response.isEmpty() ? QString() : QStringLiteral("@");
            }
            shape += "," + line.section(',', 3);
            QCOMPARE(shape, expected[i]);
        }
    }

    // ---- A recorded run, replayed ---------------------------------------------

    // A repetition against a device that answers every way it can (whole, in
    // pieces, cut, with a bad CRC, not at all, with an extra row, too short,
    // with a gap inside), its events recorded as the engine took them. Fresh
    // engines given those events, as they were taken, in one batch, one by
    // one, and cut at random with random silences between, at once or with
    // the event loop running between the batches, record the run's rows,
    // times, log and figures exactly.
    void aRecordedRunReplaysAlikeInAnyChunkingAndPace()
    {
        constexpr int kPeriodMs = 150; // above the 100 ms silence: cut answers get their rows
        engine::Console &c = start(QString::fromStdString(device_->SlavePath()), false);
        RecordingPump pump(c);
        c.OpenPort();
        const QString log = dir_->path() + QStringLiteral("/run.csv");
        QCOMPARE(c.StartCaptureLog(log), QString());
        auto answers = [this](int frame, Bytes &answer) {
            auto write = [this](const char *hex) { device_->Write(FromHex(hex)); };
            answer.clear(); // written here instead
            switch ((frame - 1) % 8) {
            case 0:
                write("01 06 00 10 D6 25");
                break;
            case 1:
                write("01 06 00");
                std::this_thread::sleep_for(3ms);
                write("10 D6 25");
                break;
            case 2:
                write("01 06 00 10");
                break;
            case 3:
                write("01 08 00 41 42 10 14 8E");
                break;
            case 4:
                break;
            case 5:
                write("01 06 00 10 D6 25 01 08 00 41 42 10 14 8F");
                break;
            case 6:
                write("01 03 07");
                break;
            case 7:
                write("01 08 00 41");
                std::this_thread::sleep_for(120ms);
                write("42 10 14 8F");
                break;
            }
        };
        testsupport::AnsweringDevice device(*device_, 2ms, false, answers);
        c.SetAutoRepeat(true);
        c.PressSend(kPeriodMs);
        QTRY_VERIFY_WITH_TIMEOUT(device.Frames() >= 17, 60000);
        c.PressSend(kPeriodMs); // the stop
        std::this_thread::sleep_for(200ms); // the device reads and answers the last frame
        // Held here, off the event loop, past the grace after the stop: the
        // engine's own take after a stop (its figures' refresh) then finds
        // nothing the recording lacks, and the take below ends the run.
        device.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(engine::Console::RepeatStatsGraceMs + 200));
        while (pump.Pump()) {
        }
        QVERIFY(c.Figures().Ended());
        QTest::qWait(100);
        const Records live = RecordsOf(c, log);
        c.StopCaptureLog();

        // What the run holds.
        const int rows = int(live.cells.size()) / receive::ColumnCountWithTimes;
        QStringList statuses;
        for (int r = 0; r < rows; ++r)
            statuses << live.cells[r * receive::ColumnCountWithTimes + receive::ColStatus];
        for (const char *status : {"CRC OK", "CRC FAIL", "Timeout", "Too short"})
            QVERIFY2(statuses.contains(QLatin1String(status)), qPrintable(statuses.join('|')));
        QCOMPARE(live.log.filter(QRegularExpression("^TX,")).size(), device.Frames());
        QCOMPARE(live.log.size(), 1 + device.Frames() + rows);
        QVERIFY2(live.figures.contains(QStringLiteral("Frames sent: %1\n").arg(device.Frames())),
                 qPrintable(live.figures));

        // The events as one, an hour later on the monotonic clock: no real
        // timer of a replaying engine can come due among them, each is
        // judged on the stamps alone. Shown times are the wall clock's.
        constexpr std::int64_t kLater = 3600LL * 1000 * 1000;
        std::vector<wire::EventBatch> asTaken;
        wire::EventBatch all;
        for (const wire::EventBatch &b : pump.Batches()) {
            wire::EventBatch moved;
            AppendEvents(moved, b, 0, b.Events.size(), kLater);
            moved.SilentUntilUs = b.SilentUntilUs + kLater;
            asTaken.push_back(moved);
            AppendEvents(all, b, 0, b.Events.size(), kLater);
        }
        all.SilentUntilUs = asTaken.back().SilentUntilUs;
        const std::size_t n = all.Events.size();
        QVERIFY(n > 50);

        // Cut before the events at `cuts`; each batch silent up to a random
        // instant short of the next event, or up to its own last one.
        auto cutAt = [&](const std::vector<std::size_t> &cuts, std::mt19937 *random) {
            std::vector<wire::EventBatch> batches;
            std::size_t from = 0;
            std::vector<std::size_t> ends = cuts;
            ends.push_back(n);
            for (const std::size_t end : ends) {
                wire::EventBatch b;
                AppendEvents(b, all, from, end, 0);
                const std::int64_t last = all.Events[end - 1].monoUs;
                std::int64_t silent = last;
                if (end < n && random && all.Events[end].monoUs - 1 > last)
                    silent = std::uniform_int_distribution<std::int64_t>(last, all.Events[end].monoUs - 1)(*random);
                b.SilentUntilUs = end < n ? silent : all.SilentUntilUs;
                batches.push_back(std::move(b));
                from = end;
            }
            return batches;
        };

        QVERIFY(alike("as taken", replay(asTaken, kPeriodMs, nullptr, 0ms), live));
        QVERIFY(alike("in one batch", replay({all}, kPeriodMs, nullptr, 0ms), live));
        std::vector<std::size_t> each;
        for (std::size_t i = 1; i < n; ++i)
            each.push_back(i);
        QVERIFY(alike("one by one", replay(cutAt(each, nullptr), kPeriodMs, nullptr, 0ms), live));
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            std::mt19937 random(seed);
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < n; ++i)
                if (random() % 3 == 0)
                    cuts.push_back(i);
            // The last two at a pace: the event loop and its timers run
            // between the batches, for seconds in all.
            const auto pause = seed >= 3 ? 60ms : 0ms;
            const QByteArray how = QStringLiteral("cut at random (seed %1, pauses up to %2 ms)").arg(seed).arg(pause.count()).toLatin1();
            QVERIFY(alike(how.constData(), replay(cutAt(cuts, &random), kPeriodMs, &random, pause), live));
        }
    }
};

QTEST_GUILESS_MAIN(EngineTest)
#include "engine_test.moc"
