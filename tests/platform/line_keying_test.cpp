// How a send keys the line, on a pseudo-terminal whose modem lines and
// RS-485 mode a fake driver plays: RTS around the frame for at least its
// time on the wire, nothing raised by opening, and RS-485 in the driver
// taken, refused or missing.
#include "platform/comport.h"
#include "serial/clock.h"
#include "serial/tty_lock.h"
#include "fake_line_driver.h"
#include "pty_device.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using platform::ComPort;
using serial::Rs485State;
using serial::TDataBits;
using serial::TParityBits;
using serial::TStopBits;
using testsupport::FakeLineDriver;
using testsupport::PtyDevice;
using K = wire::EventKind;

namespace {

// Takes the port's events and keeps them.
struct Events {
    explicit Events(ComPort &port) : port(port)
    {
        QObject::connect(&port, &ComPort::EventsWaiting, [this] {
            wire::EventBatch batch;
            this->port.TakeEvents(batch);
            list.insert(list.end(), batch.Events.begin(), batch.Events.end());
        });
    }
    const wire::Event *last(K kind) const
    {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    ComPort &port;
    std::vector<wire::Event> list;
};

void openOn(ComPort &port, const PtyDevice &dev)
{
    port.Port = QString::fromStdString(dev.SlavePath());
    port.Open();
    QVERIFY(port.Connected());
}

} // namespace

class LineKeyingTest : public QObject {
    Q_OBJECT
    QTemporaryDir locks_;

private slots:
    void initTestCase() { serial::SetLockFolders({locks_.path()}); }

    // A drain that returns at once (as on adapters without a transmitter-
    // empty report, and on this pseudo-terminal) does not cut RTS short:
    // it stays up from before the write's start for bytes x bits per
    // character / rate, and the send is stamped as done no sooner.
    void rtsStaysUpForTheFramesTimeOnTheWire_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("wireUs");
        QTest::newRow("1200 8N1, 10 bytes") << 1200 << 8 << int(TParityBits::prNone) << 1 << 10 << 83333;
        QTest::newRow("2400 7E2, 5 bytes") << 2400 << 7 << int(TParityBits::prEven) << 2 << 5 << 22916;
        QTest::newRow("300 8N1, 3 bytes") << 300 << 8 << int(TParityBits::prNone) << 1 << 3 << 100000;
        QTest::newRow("9600 5O1, 1 byte") << 9600 << 5 << int(TParityBits::prOdd) << 1 << 1 << 833;
    }
    void rtsStaysUpForTheFramesTimeOnTheWire()
    {
        QFETCH(int, rate);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(int, length);
        QFETCH(int, wireUs);
        FakeLineDriver driver;
        PtyDevice dev;
        ComPort port;
        serial::SetBaudRate(port, rate);
        port.DataBits = static_cast<TDataBits>(dataBits - 5);
        port.Parity = static_cast<TParityBits>(parity);
        port.StopBits = stopBits == 2 ? TStopBits::sbTwoStopBits : TStopBits::sbOneStopBit;
        Events events(port);
        openOn(port, dev);
        driver.Forget();

        std::vector<std::uint8_t> frame(std::size_t(length), 0x5A);
        QCOMPARE(port.Send(frame.data(), length), ComPort::SendResult::Accepted);
        QTRY_VERIFY_WITH_TIMEOUT(events.last(K::SendDone), 10000);
        const wire::Event began = *events.last(K::SendBegan), done = *events.last(K::SendDone);
        QCOMPARE(done.written, length);
        const auto rts = driver.Changes(TIOCM_RTS);
        QCOMPARE(rts.size(), 2u);
        QVERIFY(rts[0].on && !rts[1].on);
        QVERIFY(rts[0].monoUs <= began.monoUs);
        QVERIFY2(rts[1].monoUs - began.monoUs >= wireUs,
                 qPrintable(QString("RTS dropped %1 us after the write began").arg(rts[1].monoUs - began.monoUs)));
        QVERIFY(done.monoUs - began.monoUs >= wireUs);
        QVERIFY(driver.Changes(TIOCM_DTR).empty()); // a send leaves DTR alone
    }

    // A device that reads slowly holds the drain. Where RTS is keyed around
    // each frame the next frame waits for it (RTS must come down between
    // them); elsewhere a repetition writes at its period all the same, each
    // frame whole and in order behind the last, and the frame last sent is
    // stamped once the device has it.
    void aSlowDeviceHoldsTheNextFrameOnlyWhereRtsIsKeyed_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::newRow("RTS keyed: each frame waits") << true;
        QTest::newRow("no RTS: frames follow at the period") << false;
    }
    void aSlowDeviceHoldsTheNextFrameOnlyWhereRtsIsKeyed()
    {
        QFETCH(bool, keyed);
        FakeLineDriver driver;
        driver.HasModemLines = keyed;
        PtyDevice dev;
        std::atomic<int> sentBytes{0}, readBytes{0};
        driver.Unread = [&] { return sentBytes - readBytes; };
        ComPort port;
        serial::SetBaudRate(port, 115200);
        Events events(port);
        openOn(port, dev);

        // Reads every 100 ms; notes when each read that brought bytes began.
        std::atomic<bool> stop{false};
        std::vector<std::uint8_t> got;
        std::vector<std::int64_t> readsBeganUs;
        std::thread device([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::int64_t began = serial::MonotonicUs();
                std::uint8_t buf[4096];
                const ssize_t n = ::read(dev.MasterFd(), buf, sizeof buf);
                if (n > 0) {
                    got.insert(got.end(), buf, buf + n);
                    readsBeganUs.push_back(began);
                    readBytes += int(n);
                }
            }
        });
        ::fcntl(dev.MasterFd(), F_SETFL, ::fcntl(dev.MasterFd(), F_GETFL) | O_NONBLOCK);

        // Sixty sends asked for at 10 ms.
        int accepted = 0, busy = 0;
        std::vector<std::uint8_t> sent;
        for (int i = 0; i < 60; ++i) {
            const std::uint8_t frame[5] = {0xFF, 0x05, std::uint8_t(i), 0x20, 0xB7};
            sentBytes += 5; // before the port's thread can write it
            const auto r = port.Send(frame, 5);
            if (r != ComPort::SendResult::Accepted)
                sentBytes -= 5;
            if (r == ComPort::SendResult::Accepted) {
                ++accepted;
                sent.insert(sent.end(), frame, frame + 5);
            }
            busy += r == ComPort::SendResult::Busy;
            QTest::qWait(10);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!port.Sending(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(readBytes.load(), int(sent.size()), 5000);
        stop = true;
        device.join();
        QVERIFY(got == sent); // whole, in order, none flushed behind another
        const QByteArray counts = QByteArray::number(accepted) + " accepted, " + QByteArray::number(busy) + " busy";
        if (keyed)
            QVERIFY2(busy >= 30, counts.constData());
        else
            QVERIFY2(busy <= 15, counts.constData());

        const auto dones = [&] {
            int n = 0;
            for (const wire::Event &e : events.list)
                n += e.kind == K::SendDone && e.written == 5 && e.failure.empty();
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(dones(), accepted, 5000);
        const wire::Event last = *events.last(K::SendDone);
        QVERIFY(last.left);
        QVERIFY(!readsBeganUs.empty());
        QVERIFY2(last.monoUs >= readsBeganUs.back(), "stamped as left before the device read it");
        port.Close();
    }

    // Opening touches the lines only to put them down (the kernel raised
    // them), before anything else; handshake RTS is the driver's.
    void openingRaisesNoLine_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<int>("rtsDowns");
        QTest::newRow("None") << "None" << 2;
        QTest::newRow("Software") << "Software" << 2;
        QTest::newRow("Hardware") << "Hardware" << 0;
    }
    void openingRaisesNoLine()
    {
        QFETCH(QString, flow);
        QFETCH(int, rtsDowns);
        FakeLineDriver driver;
        PtyDevice dev;
        ComPort port;
        serial::ApplyFlowControlText(port.FlowControl, flow);
        openOn(port, dev);
        const auto rts = driver.Changes(TIOCM_RTS);
        const auto dtr = driver.Changes(TIOCM_DTR);
        QCOMPARE(int(rts.size()), rtsDowns);
        for (const auto &c : rts)
            QVERIFY(!c.on);
        QVERIFY(!dtr.empty());
        for (const auto &c : dtr)
            QVERIFY(!c.on);
        if (!rts.empty())
            QVERIFY(rts.front().monoUs <= dtr.back().monoUs); // the early drop, not only the last
    }

    // RS-485 in the driver: taken, the driver gets the polarity and the
    // delays (capped as the kernel caps them) and the console keys nothing;
    // the state found comes back at Close. Missing or refused: a message
    // that says so, and the console keys RTS as designed.
    void rs485InTheDriver_data()
    {
        QTest::addColumn<bool>("hasRs485");
        QTest::addColumn<int>("refuseWith");
        QTest::addColumn<bool>("highOnSend");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("taken, RTS high") << true << 0 << true << 2 << 5 << "";
        QTest::newRow("taken, RTS low, delays capped") << true << 0 << false << 250 << -3 << "";
        QTest::newRow("no RS-485 mode") << false << 0 << true << 0 << 0 << "has no RS-485 mode";
        QTest::newRow("refused") << true << EINVAL << true << 0 << 0 << "refuses RS-485 mode (Invalid argument)";
    }
    void rs485InTheDriver()
    {
        QFETCH(bool, hasRs485);
        QFETCH(int, refuseWith);
        QFETCH(bool, highOnSend);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QString, refusal);
        FakeLineDriver driver;
        driver.HasRs485 = hasRs485;
        driver.RefuseRs485With = refuseWith;
        driver.Found.Enabled = false;
        driver.Found.DelayAfterMs = 7;
        PtyDevice dev;
        ComPort port;
        serial::SetBaudRate(port, 115200);
        port.Rs485.InDriver = true;
        port.Rs485.RtsHighOnSend = highOnSend;
        port.Rs485.DelayBeforeMs = before;
        port.Rs485.DelayAfterMs = after;
        Events events(port);
        openOn(port, dev);
        QCOMPARE(port.Rs485Available(), hasRs485);
        const bool taken = refusal.isEmpty();
        QCOMPARE(port.Rs485InDriver(), taken);
        QVERIFY2(taken ? port.Rs485Refusal().isEmpty() : port.Rs485Refusal().contains(refusal),
                 qPrintable(port.Rs485Refusal()));
        if (!taken)
            QVERIFY(port.Rs485Refusal().endsWith("RTS is keyed by the console."));
        if (taken) {
            Rs485State want;
            want.Enabled = true;
            want.RtsOnSend = highOnSend;
            want.RtsAfterSend = !highOnSend;
            want.DelayBeforeMs = std::uint32_t(std::clamp(before, 0, 100));
            want.DelayAfterMs = std::uint32_t(std::clamp(after, 0, 100));
            QCOMPARE(driver.Rs485Sets().size(), 1u);
            QVERIFY(driver.Rs485Sets()[0] == want);
            QVERIFY(driver.Changes(TIOCM_RTS).empty()); // not even at the opening
        }
        driver.Forget();
        const std::uint8_t frame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
        QCOMPARE(port.Send(frame, 5), ComPort::SendResult::Accepted);
        QCOMPARE(dev.Read(5).size(), 5u);
        QTRY_VERIFY_WITH_TIMEOUT(events.last(K::SendDone), 5000);
        QCOMPARE(driver.Changes(TIOCM_RTS).size(), taken ? 0u : 2u);
        port.SetRTS(false); // as after a failed send: the driver's line is left alone
        QCOMPARE(driver.Changes(TIOCM_RTS).size(), taken ? 0u : 3u);
        port.Close();
        if (taken) {
            QCOMPARE(driver.Rs485Sets().size(), 1u);
            QVERIFY(driver.Rs485Sets()[0] == driver.Found); // as it was found
        }
        QCOMPARE(port.Rs485Available(), hasRs485); // still known for Setup
    }

    // Switched off on the open port: the driver gets its own state back
    // and the console keys RTS again.
    void rs485OffAgainOnTheOpenPort()
    {
        FakeLineDriver driver;
        driver.HasRs485 = true;
        PtyDevice dev;
        ComPort port;
        port.Rs485.InDriver = true;
        Events events(port);
        openOn(port, dev);
        QVERIFY(port.Rs485InDriver());
        port.Rs485.InDriver = false;
        port.ApplySettings();
        QVERIFY(!port.Rs485InDriver());
        QVERIFY(driver.Rs485Sets().back() == driver.Found);
        driver.Forget();
        const std::uint8_t frame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
        QCOMPARE(port.Send(frame, 5), ComPort::SendResult::Accepted);
        QTRY_VERIFY_WITH_TIMEOUT(events.last(K::SendDone), 5000);
        QCOMPARE(driver.Changes(TIOCM_RTS).size(), 2u);
    }

    // The kernel's own answer on a terminal without RS-485: not offered.
    void aPseudoTerminalHasNoRs485Mode()
    {
        PtyDevice dev;
        ComPort port;
        port.Rs485.InDriver = true;
        openOn(port, dev);
        QVERIFY(!port.Rs485Available());
        QVERIFY(!port.Rs485InDriver());
        QVERIFY(port.Rs485Refusal().contains("has no RS-485 mode"));
    }
};

QTEST_MAIN(LineKeyingTest)
#include "line_keying_test.moc"
