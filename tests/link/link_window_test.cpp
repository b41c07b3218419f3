// What the console records is what happened on the wire: rows, their times
// and responses, the capture log and the repeat figures, checked against a
// device that stamps what it reads and writes, with the window's thread
// stalled now and then; and one recorded event stream, applied in any
// chunking and at any pace, gives the same records.
#include "serial/clock.h"
#include "platform/comport.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/repeat_period.h"
#include "quorbel/rxframes_model.h"
#include "console_start.h"
#include "pty_device.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Bytes;
using testsupport::FromHex;
using namespace std::chrono_literals;

namespace {

const char kFile[] = "#define PING 01 // no parameters\n#operationcode\n#define OP_TEMP 0x10\n";
const Bytes kRequest = FromHex("FF 05 01 20 B7");
const Bytes kAnswer = FromHex("01 06 00 10 D6 25");

using testsupport::ReadLines;

// A capture log stamp ("YYYY-MM-DD hh:mm:ss.uuuuuu", local) in µs since 1970.
std::int64_t StampUs(const QString &stamp)
{
    const QDateTime t = QDateTime::fromString(stamp.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return t.toMSecsSinceEpoch() * 1000 + stamp.mid(20, 6).toLongLong();
}

// A device on the master side: reads requests, answers each after a
// latency, and stamps when it had read a request and when it wrote.
class AnsweringDevice {
public:
    AnsweringDevice(testsupport::PtyDevice &pty, std::chrono::microseconds latency) : pty_(pty), latency_(latency)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~AnsweringDevice() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    struct Stamp {
        std::int64_t monoUs, wallUs;
    };
    std::vector<Stamp> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Stamp> Answers() const
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void run()
    {
        testsupport::KeepPaceAsDevice();
        Bytes pending;
        while (!stop_) {
            pollfd p{pty_.MasterFd(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(pty_.MasterFd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= kRequest.size()) {
                pending.erase(pending.begin(), pending.begin() + long(kRequest.size()));
                const Stamp read{serial::MonotonicUs(), serial::WallClockUs()};
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(read);
                }
                std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(read.monoUs)) +
                                              latency_);
                const Stamp wrote{serial::MonotonicUs(), serial::WallClockUs()};
                pty_.Write(kAnswer);
                std::lock_guard lock(mutex_);
                answers_.push_back(wrote);
            }
        }
    }

    testsupport::PtyDevice &pty_;
    std::chrono::microseconds latency_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Stamp> requests_, answers_;
};

// What the window recorded, for comparing runs.
struct Records {
    QStringList cells; // every cell of every row, the time columns included
    QStringList log;   // the capture log's lines
    QString figures;   // the repeat figures, every one
    bool operator==(const Records &) const = default;
};

// A mismatch shows both records whole, so that the part that differs is seen.
char *toString(const Records &r)
{
    return QTest::toString(QStringLiteral("\ncells: %1\nlog:\n%2\nfigures: %3")
                               .arg(r.cells.join(QLatin1Char('|')), r.log.join(QLatin1Char('\n')), r.figures));
}

// One recorded stream: a repetition at 20 ms, answers in pieces, a cut
// answer ended by the next send, a gap inside a frame, a long silence.
struct Recorded {
    wire::EventBatch events; // SilentUntilUs: the end
};

Recorded MakeStream(std::int64_t t0, std::int64_t w0)
{
    Recorded r;
    auto &b = r.events;
    auto add = [&](wire::EventKind kind, std::int64_t atUs, const Bytes &bytes = {}, int written = 0) {
        wire::Event e;
        e.kind = kind;
        e.tag = wire::SendTag::Tick;
        e.monoUs = t0 + atUs;
        e.wallUs = w0 + atUs;
        e.offset = std::uint32_t(b.Bytes.size());
        e.size = std::uint32_t(bytes.size());
        e.written = written;
        e.left = kind == wire::EventKind::SendDone;
        b.Bytes.insert(b.Bytes.end(), bytes.begin(), bytes.end());
        b.Events.push_back(e);
    };
    auto send = [&](std::int64_t atUs) {
        add(wire::EventKind::SendBegan, atUs, kRequest);
        add(wire::EventKind::SendDone, atUs + 200, {}, int(kRequest.size()));
    };
    using K = wire::EventKind;
    send(0);
    add(K::Received, 5000, FromHex("01 06 00"));
    add(K::Received, 6000, FromHex("10 D6 25"));
    send(20000);
    add(K::Received, 25000, FromHex("01 06 00 10")); // cut: the next send comes 135 ms later
    send(160000);
    add(K::Received, 170000, FromHex("01 06 00 10 D6 25 01 08"));
    add(K::Received, 300000, FromHex("00 41 42 10 14 8F")); // 130 ms later: what was begun timed out
    send(400000);
    add(K::Received, 405000, kAnswer);
    add(K::Received, 406000, FromHex("01 08 00 41 42 10 14 8E")); // an extra row, CRC wrong
    send(1200000); // after a silence of 800 ms
    add(K::Received, 1203000, kAnswer);
    send(1220000);
    add(K::Received, 1221000, FromHex("01 06 00 10 D6 25 01 06 00 10 D6 25")); // one answer and an extra
    b.SilentUntilUs = t0 + 3000000;
    return r;
}

} // namespace

class LinkWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    QStringList boxes_;

    TQuorbelForm &start(const QString &port)
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        TQuorbelForm &w = testsupport::StartConsole(dir_->path() + "/program", frm, port);
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the main window was not shown");
        w.SetTimeColumnsShown(true, false);
        return w;
    }
    static Records recordsOf(TQuorbelForm &w, const QString &logPath)
    {
        Records r;
        for (int row = 0; row < w.FrameCount; ++row)
            for (int c = 0; c < receive::ColumnCountWithTimes; ++c)
                r.cells << w.RXFrames->CellText(row, c);
        r.log = ReadLines(logPath);
        r.figures = QString::fromStdString(w.Engine->Figures().Details());
        return r;
    }

    // Feeds the stream to a fresh window in batches cut at `cuts` (event
    // indexes), each batch saying the wire was silent up to somewhere
    // before the next event; `pause` runs between batches.
    Records replay(const Recorded &stream, const std::vector<std::size_t> &cuts, std::mt19937 *random,
                   std::chrono::milliseconds maxPause)
    {
        // No port: nothing but the recorded stream reaches the window.
        TQuorbelForm &w = start(dir_->path() + "/no-such-port");
        const QString log = dir_->path() + QStringLiteral("/replay-%1.csv").arg(QDateTime::currentMSecsSinceEpoch());
        QFile::remove(log);
        if (!w.StartCaptureLog(log))
            qFatal("no capture log");
        w.Engine->StartRepeatStats(RepeatPeriod);
        const auto &all = stream.events.Events;
        std::size_t from = 0;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(all.size());
        for (const std::size_t end : ends) {
            wire::EventBatch batch;
            for (std::size_t i = from; i < end; ++i) {
                wire::Event e = all[i];
                const auto bytes = stream.events.BytesOf(e);
                e.offset = std::uint32_t(batch.Bytes.size());
                batch.Bytes.insert(batch.Bytes.end(), bytes.begin(), bytes.end());
                batch.Events.push_back(e);
            }
            // Silent at least up to the last event given, short of the next.
            const std::int64_t last = all[end - 1].monoUs;
            std::int64_t silent = last;
            if (end < all.size() && random && all[end].monoUs - 1 > last)
                silent = std::uniform_int_distribution<std::int64_t>(last, all[end].monoUs - 1)(*random);
            batch.SilentUntilUs = end < all.size() ? silent : stream.events.SilentUntilUs;
            w.Engine->ApplyLinkEvents(batch);
            if (random && maxPause.count() > 0)
                QTest::qWait(std::uniform_int_distribution<int>(0, int(maxPause.count()))(*random));
            from = end;
        }
        w.Engine->EndRepeatStats();
        QTest::qWait(50); // rows shown, log written
        Records r = recordsOf(w, log);
        w.StopCaptureLog();
        DestroyQuorbelForms();
        return r;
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

    // The same events give the same rows, times, responses, log and
    // figures however they are cut into batches and however late each
    // batch is applied.
    void aRecordedStreamReplaysAlikeInAnyChunking()
    {
        // Stamps an hour ahead: no real silence timer can come due between
        // the batches; each is judged on the stamps alone.
        const Recorded stream = MakeStream(serial::MonotonicUs() + 3600000000LL, 1797422400000000LL);
        const std::size_t n = stream.events.Events.size();
        const Records whole = replay(stream, {}, nullptr, 0ms);

        // What the stream holds, as designed: the answer in two pieces, the
        // cut answer timed out by the next send, the frame begun before the
        // gap timed out, the rest parsed after it, the extras.
        QCOMPARE(whole.cells.size() % receive::ColumnCountWithTimes, 0);
        const int rows = int(whole.cells.size()) / receive::ColumnCountWithTimes;
        QStringList statuses, responses;
        for (int r = 0; r < rows; ++r) {
            statuses << whole.cells[r * receive::ColumnCountWithTimes + 7];
            responses << whole.cells[r * receive::ColumnCountWithTimes + receive::ColResponse];
        }
        QCOMPARE(statuses.first(), QStringLiteral("CRC OK"));
        QCOMPARE(responses.first(), QStringLiteral("4.8"));
        QVERIFY2(statuses.contains(QStringLiteral("Timeout")), qPrintable(statuses.join('|')));
        int tx = 0;
        std::int64_t previous = 0;
        for (const QString &line : whole.log.mid(1)) {
            tx += line.startsWith(QLatin1String("TX,"));
            const std::int64_t at = StampUs(line.section(',', 1, 1));
            QVERIFY2(at >= previous, qPrintable(line));
            previous = at;
        }
        QCOMPARE(tx, 6);
        QVERIFY2(whole.figures.contains(QStringLiteral("Frames sent: 6")), qPrintable(whole.figures));

        std::vector<std::size_t> each;
        for (std::size_t i = 1; i < n; ++i)
            each.push_back(i);
        QCOMPARE(replay(stream, each, nullptr, 0ms), whole);
        for (unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 random(seed);
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < n; ++i)
                if (random() % 3 == 0)
                    cuts.push_back(i);
            QCOMPARE(replay(stream, cuts, &random, seed == 3 ? 30ms : 0ms), whole);
        }
    }

    // A repetition against a device that stamps what it reads and writes,
    // while the window's thread stalls now and then: every answer is one
    // row with the time the device wrote it and a response of its
    // latency; the log has every send before its answer, in time order;
    // the figures count what happened.
    void recordsFollowTheWire_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("latencyUs");
        QTest::addColumn<int>("stallMs");
        for (int period : {20, 40})
            for (int latency : {0, 5000, (period - 4) * 1000})
                for (int stall : {0, 300})
                    QTest::addRow("period %d ms, latency %.1f ms, stall %d ms", period, latency / 1000.0, stall)
                        << period << latency << stall;
    }
    void recordsFollowTheWire()
    {
        QFETCH(int, periodMs);
        QFETCH(int, latencyUs);
        QFETCH(int, stallMs);
        TQuorbelForm &w = start(QString::fromStdString(device_->SlavePath()));
        const QString log = dir_->path() + "/wire.csv";
        QVERIFY(w.StartCaptureLog(log));
        AnsweringDevice device(*device_, std::chrono::microseconds(latencyUs));
        QTimer staller;
        staller.setInterval(350);
        QObject::connect(&staller, &QTimer::timeout, [stallMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        });
        if (stallMs > 0)
            staller.start();
        RepeatPeriod = periodMs;
        w.AutoRepeatCheckBox->setChecked(true);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        constexpr int kSends = 30;
        QTRY_VERIFY_WITH_TIMEOUT(device.Requests().size() >= std::size_t(kSends), 20000);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton); // stop
        staller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!w.ComPort->Sending(), 5000);
        QTest::qWait(100);
        const auto requests = device.Requests();
        QTRY_COMPARE_WITH_TIMEOUT(device.Answers().size(), requests.size(), 5000);
        device.Stop();
        const auto answers = device.Answers();
        // The grace after the stop ends the figures.
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Figures().Ended(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, int(answers.size()), 5000);

        // Rows: one per answer, stamped when it came, timed from its send.
        // A loaded machine's scheduling of the device's own thread (61 ms
        // seen with every core busy), still far under the 300 ms stall that
        // a record taken from the window's thread would show.
        const std::int64_t tolerance = 100000;
        const QStringList lines = ReadLines(log);
        QStringList rx, txs;
        for (const QString &line : lines.mid(1))
            (line.startsWith(QLatin1String("RX,")) ? rx : txs) << line;
        QCOMPARE(rx.size(), int(answers.size()));
        QCOMPARE(txs.size(), int(requests.size()));
        // A machine loaded past its cores holds even a real-time thread up
        // for several ms (up to 12 ms seen here): a response may read short
        // by a stall between the write and its stamp, so the lower bound is
        // judged on the median.
        // The console's own record says which send each answer met: the
        // first answer after a send in the log is timed from it, however late
        // a loaded machine let the device's answer through (one that came
        // after the next send had begun answers that one: what happened on
        // the wire). Every send with exactly one answer before the next:
        // each answered.
        std::vector<bool> firstAfterSend;
        int sinceSend = -1;
        bool alternates = true;
        for (const QString &line : lines.mid(1)) {
            if (line.startsWith(QLatin1String("TX,"))) {
                alternates = alternates && sinceSend != 0 && sinceSend <= 1;
                sinceSend = 0;
            } else {
                firstAfterSend.push_back(sinceSend == 0);
                ++sinceSend;
            }
        }
        alternates = alternates && sinceSend == 1;
        std::vector<double> responses;
        std::uint64_t timed = 0;
        for (int i = 0; i < rx.size(); ++i) {
            QCOMPARE(w.RXFrames->CellText(i, 7), QStringLiteral("CRC OK"));
            const std::int64_t at = StampUs(rx[i].section(',', 1, 1));
            QVERIFY2(std::abs(at - answers[std::size_t(i)].wallUs) < tolerance,
                     qPrintable(QStringLiteral("row %1 at %2, written at %3").arg(i).arg(at).arg(answers[std::size_t(i)].wallUs)));
            const QString response = w.RXFrames->CellText(i, receive::ColResponse);
            timed += !response.isEmpty();
            if (firstAfterSend[std::size_t(i)])
                QVERIFY2(!response.isEmpty(), qPrintable(QStringLiteral("row %1 has no response").arg(i)));
            if (latencyUs + 10000 < periodMs * 1000 && !response.isEmpty()) {
                const double ms = response.toDouble();
                responses.push_back(ms);
                QVERIFY2(ms * 1000 <= latencyUs + tolerance,
                         qPrintable(QStringLiteral("row %1: response %2 ms").arg(i).arg(response)));
            }
        }
        if (!responses.empty()) {
            std::sort(responses.begin(), responses.end());
            const double median = responses[responses.size() / 2];
            QVERIFY2(median * 1000 >= latencyUs - 1000, qPrintable(QStringLiteral("median response %1 ms").arg(median)));
        }
        // The log: in time order, every answer after a send.
        std::int64_t previous = 0;
        int sendsSoFar = 0, answersSoFar = 0;
        for (const QString &line : lines.mid(1)) {
            const std::int64_t at = StampUs(line.section(',', 1, 1));
            QVERIFY2(at >= previous, qPrintable(line));
            previous = at;
            if (line.startsWith(QLatin1String("TX,")))
                ++sendsSoFar;
            else
                QVERIFY2(++answersSoFar <= sendsSoFar, qPrintable(line));
        }
        // The figures: every send, every answer.
        const transmit::RepeatFigures f = w.Engine->Figures().Figures();
        QCOMPARE(f.sent, std::uint64_t(requests.size()));
        QCOMPARE(f.timed, timed);
        QCOMPARE(f.answers[int(transmit::AnswerKind::CrcOk)] + f.extraRows + f.rowsOutside,
                 std::uint64_t(answers.size()));
        if (alternates) {
            QCOMPARE(f.answers[int(transmit::AnswerKind::CrcOk)], f.sent);
            QCOMPARE(f.noAnswer, std::uint64_t(0));
        }
        QVERIFY2(f.periodMeanUs > periodMs * 500.0 && f.periodMeanUs < periodMs * 1500.0,
                 qPrintable(QString::fromStdString(w.Engine->Figures().Details())));
        QVERIFY(boxes_.isEmpty());
    }

    // Answers that pile up while the window is held each keep the time they
    // came, not the time of the first of them.
    void answersTakenTogetherKeepTheirOwnTimes()
    {
        TQuorbelForm &w = start(QString::fromStdString(device_->SlavePath()));
        const QString log = dir_->path() + "/together.csv";
        QVERIFY(w.StartCaptureLog(log));
        std::vector<std::int64_t> written;
        std::thread device([&] {
            for (int i = 0; i < 3; ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(100ms);
                written.push_back(serial::WallClockUs());
                device_->Write(kAnswer);
            }
        });
        std::this_thread::sleep_for(400ms); // the window is held meanwhile
        device.join();
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 3, 5000);
        QTest::qWait(50);
        const QStringList lines = ReadLines(log);
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const std::int64_t at = StampUs(lines[i + 1].section(',', 1, 1));
            QVERIFY2(std::abs(at - written[std::size_t(i)]) < 50000,
                     qPrintable(QStringLiteral("row %1 at %2, written at %3").arg(i).arg(at).arg(written[std::size_t(i)])));
        }
    }

    // Single sends to a device that answers at once: every answer has its
    // response, whichever thread ran first.
    void everyAnswerToASingleSendHasItsResponse()
    {
        TQuorbelForm &w = start(QString::fromStdString(device_->SlavePath()));
        AnsweringDevice device(*device_, 0us);
        for (int i = 0; i < 40; ++i) {
            QVERIFY(w.SendTxFrame());
            QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, i + 1, 5000);
        }
        for (int i = 0; i < 40; ++i)
            QVERIFY2(!w.RXFrames->CellText(i, receive::ColResponse).isEmpty(), qPrintable(QString::number(i)));
    }

    // A device that vanishes under a fast repetition: one box, the port
    // watched for, and figures that count only the sends made. Which of
    // the port's paths meets the loss first is a race: several rounds.
    void aDeviceLostUnderARepetitionIsWatchedFor()
    {
        for (int round = 0; round < 6; ++round) {
            boxes_.clear();
            device_ = std::make_unique<testsupport::PtyDevice>();
            TQuorbelForm &w = start(QString::fromStdString(device_->SlavePath()));
            AnsweringDevice device(*device_, 0us);
            RepeatPeriod = 1;
            w.AutoRepeatCheckBox->setChecked(true);
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(device.Requests().size() >= 100, 10000);
            device.Stop();
            device_->Hangup();
            QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
            QVERIFY(!w.AutoRepeatCheckBox->isChecked());
            QVERIFY(!w.ComPort->Connected());
            QVERIFY2(w.WatchingForPort(), qPrintable(boxes_.join('|')));
            QTest::qWait(100);
            QCOMPARE(boxes_.size(), 1);
            const transmit::RepeatFigures f = w.Engine->Figures().Figures();
            QVERIFY2(f.sent > 0 && f.periodMeanUs > 500 && f.periodMeanUs < 5000 && f.periodJitterUs < 5000,
                     qPrintable(QString::fromStdString(w.Engine->Figures().Details())));
            DestroyQuorbelForms();
        }
    }
};

QTEST_MAIN(LinkWindowTest)
#include "link_window_test.moc"
