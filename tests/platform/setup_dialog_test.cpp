// Setup > COM beside the designed six lists: the stable names udev keeps,
// the adapter's latency, and RS-485 in the driver where it has it. A fake
// sysfs tree and a fake line driver stand in for the adapters.
#include "platform/comport.h"
#include "platform/setup_dialog.h"
#include "serial/tty_lock.h"
#include "fake_line_driver.h"
#include "fake_system_tree.h"
#include "pty_device.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform;
using namespace serial;
using testsupport::FakeLineDriver;
using testsupport::FakeSystemTree;
using testsupport::PtyDevice;

class SetupDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir locks_;

    static int indexOfData(const QComboBox *box, const QString &data)
    {
        for (int i = 0; i < box->count(); ++i)
            if (box->itemData(i).toString() == data)
                return i;
        return -1;
    }

private slots:
    void initTestCase() { SetLockFolders({locks_.path()}); }
    void cleanup() { SetSetupDialogHook({}); }

    // A by-id name is listed with what the adapter is, chosen, kept as
    // given and opened through its link; shown chosen the next time.
    void aStableNameIsListedChosenAndOpenedThroughItsLink()
    {
        FakeSystemTree tree;
        PtyDevice before, device;
        QVERIFY(tree.Adapter("ttyUSB3", "1-1", "0403\n", "6001\n", "1\n"));
        const QString byId = tree.Path("dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0");
        QVERIFY(tree.Link("dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0", "../../ttyUSB3"));
        QVERIFY(tree.Link("dev/serial/by-id/usb-Other-if00", QString::fromStdString(device.SlavePath())));
        const QString pty = tree.Path("dev/serial/by-id/usb-Other-if00");
        ComPort port;
        port.Port = QString::fromStdString(before.SlavePath());
        port.Open();
        QString label;
        SetSetupDialogHook([&](TComSetupFrm &d) {
            const int i = indexOfData(d.PortComboBox, byId);
            label = i >= 0 ? d.PortComboBox->itemText(i) : QString();
            d.PortComboBox->setCurrentIndex(indexOfData(d.PortComboBox, pty));
            return true;
        });
        ShowSetupDialog(port);
        QCOMPARE(label, byId + "  (Maker USB Serial, serial A1B2C3, now ttyUSB3)");
        QCOMPARE(port.Port, pty); // kept as given, not the device it leads to
        QVERIFY(port.Connected());
        const std::uint8_t byte = 0x42;
        QCOMPARE(port.Send(&byte, 1), ComPort::SendResult::Accepted);
        QCOMPARE(device.Read(1), testsupport::Bytes{0x42});

        QString shown;
        SetSetupDialogHook([&](TComSetupFrm &d) {
            shown = d.PortComboBox->currentData().toString();
            return false;
        });
        ShowSetupDialog(port);
        QCOMPARE(shown, pty);
    }

    // The latency row appears for an adapter with a latency timer, says
    // what a long one means, and follows the port chosen.
    void latencyIsShownForAnAdapterThatHasOne_data()
    {
        QTest::addColumn<QByteArray>("latency");
        QTest::addColumn<QString>("text"); // empty: row hidden
        QTest::newRow("16 ms") << QByteArray("16\n") << "16 ms: answers arrive up to 16 ms late";
        QTest::newRow("1 ms") << QByteArray("1\n") << "1 ms";
        QTest::newRow("malformed") << QByteArray("sixteen\n") << "";
        QTest::newRow("none") << QByteArray() << "";
    }
    void latencyIsShownForAnAdapterThatHasOne()
    {
        QFETCH(QByteArray, latency);
        QFETCH(QString, text);
        FakeSystemTree tree;
        QVERIFY(tree.Adapter("ttyUSB0", "1-1", "0403\n", "6001\n", latency));
        ComPort port;
        port.Port = tree.Path("dev/ttyUSB0");
        bool hidden = false, hiddenForOther = false;
        QString shown;
        SetSetupDialogHook([&](TComSetupFrm &d) {
            hidden = d.LatencyLabel->isHidden();
            shown = d.LatencyLabel->text();
            d.PortComboBox->setEditText("/dev/pts/4242");
            hiddenForOther = d.LatencyLabel->isHidden();
            return false;
        });
        ShowSetupDialog(port);
        QCOMPARE(hidden, text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(shown, text);
        QVERIFY(hiddenForOther);
    }

    // RS-485 is offered for the port whose driver answered for it when it
    // was last open; chosen, it is what the port opens with. Elsewhere the
    // dialog is the designed one and the settings stay as they were.
    void rs485IsOfferedOnlyWhereTheDriverHasIt_data()
    {
        QTest::addColumn<bool>("hasRs485");
        QTest::newRow("driver with RS-485") << true;
        QTest::newRow("driver without") << false;
    }
    void rs485IsOfferedOnlyWhereTheDriverHasIt()
    {
        QFETCH(bool, hasRs485);
        FakeLineDriver driver;
        driver.HasRs485 = hasRs485;
        PtyDevice dev;
        ComPort port;
        port.Port = QString::fromStdString(dev.SlavePath());
        port.Open();
        port.Close(); // Setup > COM closes the port before its dialog
        bool offered = false, offeredForOther = true;
        SetSetupDialogHook([&](TComSetupFrm &d) {
            offered = !d.Rs485GroupBox->isHidden();
            d.Rs485ComboBox->setCurrentText("RS-485 in the driver");
            d.Rs485PolarityComboBox->setCurrentText("Low");
            d.Rs485DelayBeforeSpinBox->setValue(4);
            d.Rs485DelayAfterSpinBox->setValue(6);
            const QString chosen = d.PortComboBox->currentText();
            d.PortComboBox->setEditText("/dev/pts/4242");
            offeredForOther = !d.Rs485GroupBox->isHidden();
            d.PortComboBox->setEditText(chosen);
            return true;
        });
        ShowSetupDialog(port);
        QCOMPARE(offered, hasRs485);
        QVERIFY(!offeredForOther);
        TRs485 want;
        if (hasRs485) {
            want.InDriver = true;
            want.RtsHighOnSend = false;
            want.DelayBeforeMs = 4;
            want.DelayAfterMs = 6;
        }
        QVERIFY(port.Rs485 == want);
        port.Open();
        QCOMPARE(port.Rs485InDriver(), hasRs485);
    }
};

QTEST_MAIN(SetupDialogTest)
#include "setup_dialog_test.moc"
