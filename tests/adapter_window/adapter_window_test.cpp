// The console on adapters it learns about from a fake sysfs tree: the
// latency explained once with its udev rule, the port field's tooltip,
// a stable name opened at start-up and found again after a replug, RS-485
// in the driver refused or taken, and ModemManager named for a busy new
// ttyACM port.
#include "platform/comport.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/rxframes_model.h"
#include "serial/adapter_info.h"
#include "serial/tty_lock.h"
#include "console_start.h"
#include "fake_line_driver.h"
#include "fake_system_tree.h"
#include "pty_device.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sys/ioctl.h>

using platform::MessageBoxRequest;
using platform::NoticeRequest;
using testsupport::FakeLineDriver;
using testsupport::FakeSystemTree;
using testsupport::PtyDevice;

namespace {
const char kFile[] = "#define PING 01 // no parameters\n";

// The name the kernel gives the device a path leads to, as sysfs would
// list it.
QString kernelName(const PtyDevice &dev)
{
    return QFileInfo(QFileInfo(QString::fromStdString(dev.SlavePath())).canonicalFilePath()).fileName();
}
} // namespace

class AdapterWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QTemporaryDir locks_;
    QList<MessageBoxRequest> boxes_;
    QList<NoticeRequest> notices_;

    TQuorbelForm &start(const platform::ComPort &settings)
    {
        const QString frm = dir_->path() + "/dev.frm";
        testsupport::WriteFile(frm, kFile);
        return testsupport::StartConsole(dir_->path() + "/program", frm, settings);
    }
    TQuorbelForm &startOn(const QString &port)
    {
        platform::ComPort settings;
        settings.Port = port;
        return start(settings);
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        boxes_.clear();
        notices_.clear();
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetNoticeHook([this](const NoticeRequest &r) { notices_ << r; });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
        serial::SetLockFolders({locks_.path()});
    }
    void cleanup()
    {
        DestroyQuorbelForms();
        platform::SetMessageBoxHook({});
        platform::SetNoticeHook({});
        platform::SetSetupDialogHook({});
    }

    // A latency timer above 1 ms is explained once, without holding the
    // window, with the rule for this adapter's ids and how to apply it;
    // 1 ms needs no word. The port field's tooltip has it either way.
    void latencyIsExplainedOnce_data()
    {
        QTest::addColumn<QByteArray>("latency");
        QTest::addColumn<bool>("explained");
        QTest::newRow("16 ms") << QByteArray("16\n") << true;
        QTest::newRow("2 ms") << QByteArray("2\n") << true;
        QTest::newRow("1 ms") << QByteArray("1\n") << false;
    }
    void latencyIsExplainedOnce()
    {
        QFETCH(QByteArray, latency);
        QFETCH(bool, explained);
        FakeSystemTree tree;
        PtyDevice dev;
        QVERIFY(tree.Adapter(kernelName(dev), "1-1", "0403\n", "6015\n", latency));
        TQuorbelForm &w = startOn(QString::fromStdString(dev.SlavePath()));
        QVERIFY(w.ComPort->Connected());
        const int ms = latency.trimmed().toInt();
        QVERIFY2(w.PortStateLabel->toolTip().contains(QString("Adapter latency timer: %1 ms").arg(ms)),
                 qPrintable(w.PortStateLabel->toolTip()));
        QCOMPARE(notices_.size(), explained ? 1 : 0);
        if (explained) {
            QVERIFY2(notices_[0].text.contains(QString("up to %1 ms late").arg(ms)), qPrintable(notices_[0].text));
            QVERIFY(notices_[0].details.startsWith(
                "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6015\", "
                "ATTR{latency_timer}=\"1\""));
            QVERIFY(notices_[0].details.contains("sudo udevadm trigger"));
        }
        QVERIFY(boxes_.isEmpty()); // nothing modal
        w.Help1Click();            // closed and opened again: not a second time
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(notices_.size(), explained ? 1 : 0);
    }

    void responseHeaderSaysWhatItIncludes()
    {
        PtyDevice dev;
        TQuorbelForm &w = startOn(QString::fromStdString(dev.SlavePath()));
        w.SetTimeColumnsShown(true, false);
        const QAbstractItemModel *model = w.RXFrameStringGrid->model();
        const QString tip = model->headerData(receive::ColResponse, Qt::Horizontal, Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("left the port") && tip.contains("latency timer"), qPrintable(tip));
        QVERIFY(model->headerData(receive::ColStatus, Qt::Horizontal, Qt::ToolTipRole).isNull());
        QVERIFY(notices_.isEmpty()); // no sysfs entry, nothing to explain
    }

    // A by-id name is opened at start-up through its link and kept; pulled
    // and plugged back as another device, the watch finds it by that name.
    void aStableNameIsFoundAgainAfterAReplug()
    {
        FakeSystemTree tree;
        auto dev = std::make_unique<PtyDevice>();
        const QString byIdRel = "dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0";
        const QString byId = tree.Path(byIdRel);
        QVERIFY(tree.Link(byIdRel, QString::fromStdString(dev->SlavePath())));
        TQuorbelForm &w = startOn(byId);
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(w.ComPort->Port, byId);
        QVERIFY2(w.PortStateLabel->toolTip().contains(byId + " is now " + kernelName(*dev)),
                 qPrintable(w.PortStateLabel->toolTip()));

        dev->CloseSlave();
        dev->Hangup();
        QVERIFY(QFile::remove(byId));
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QVERIFY(!w.ComPort->Connected());
        PtyDevice returned; // another number, the same stable name
        QVERIFY(tree.Link(byIdRel, QString::fromStdString(returned.SlavePath())));
        QTRY_VERIFY_WITH_TIMEOUT(w.ComPort->Connected(), 10000);
        QCOMPARE(w.ComPort->Port, byId);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        w.SendFrameBitBtnClick();
        QCOMPARE(returned.Read(5).size(), std::size_t(5));
    }

    // RS-485 in the driver: refused, a clear warning and the console keys
    // RTS; taken, the field says so and the console leaves RTS alone.
    void rs485InTheDriverAtStartUp_data()
    {
        QTest::addColumn<bool>("hasRs485");
        QTest::newRow("refused") << false;
        QTest::newRow("taken") << true;
    }
    void rs485InTheDriverAtStartUp()
    {
        QFETCH(bool, hasRs485);
        FakeLineDriver driver;
        driver.HasRs485 = hasRs485;
        PtyDevice dev;
        platform::ComPort settings;
        settings.Port = QString::fromStdString(dev.SlavePath());
        settings.Rs485.InDriver = true;
        TQuorbelForm &w = start(settings);
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(boxes_.size(), hasRs485 ? 0 : 1);
        if (!hasRs485)
            QVERIFY2(boxes_[0].text.contains("has no RS-485 mode; RTS is keyed by the console"),
                     qPrintable(boxes_[0].text));
        QCOMPARE(w.PortStateLabel->toolTip().contains("RTS keyed by the driver"), hasRs485);
        driver.Forget();
        w.SendFrameBitBtnClick();
        QCOMPARE(dev.Read(5).size(), std::size_t(5));
        QTRY_VERIFY_WITH_TIMEOUT(!w.ComPort->Sending(), 5000);
        QCOMPARE(driver.Changes(TIOCM_RTS).size(), hasRs485 ? 0u : 2u);
    }

    // A busy ttyACM port that appeared moments ago names ModemManager and
    // the udev property that keeps it away; an older one, another kind of
    // port or another failure does not.
    void modemManagerIsNamedForANewBusyTtyAcm_data()
    {
        QTest::addColumn<QString>("tty");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<bool>("named");
        QTest::newRow("new ttyACM, busy") << "ttyACM0" << EBUSY << false << true;
        QTest::newRow("through its by-id name") << "ttyACM1" << EBUSY << true << true;
        QTest::newRow("permission refused") << "ttyACM0" << EACCES << false << false;
        QTest::newRow("ttyUSB, busy") << "ttyUSB0" << EBUSY << false << false;
    }
    void modemManagerIsNamedForANewBusyTtyAcm()
    {
        QFETCH(QString, tty);
        QFETCH(int, code);
        QFETCH(bool, viaLink);
        QFETCH(bool, named);
        FakeSystemTree tree;
        QVERIFY(tree.Adapter(tty, "1-2", "2341\n", "0043\n", {}));
        QString port = tree.Path("dev/" + tty);
        if (viaLink) {
            QVERIFY(tree.Link("dev/serial/by-id/usb-Board-if00", "../../" + tty));
            port = tree.Path("dev/serial/by-id/usb-Board-if00");
        }
        const QString text = TQuorbelForm::OpenFailureText(serial::EComPort("Unable to open com port", code), port);
        QCOMPARE(text.contains("ModemManager"), named);
        if (named) {
            QVERIFY2(text.contains("ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\", "
                                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
                     qPrintable(text));
            QVERIFY(text.contains(QString::fromLatin1(TQuorbelForm::BusyPortHint))); // the designed words stay
        }
        // The same node, long after it appeared.
        const qint64 later = QFileInfo(tree.Path("dev/" + tty)).lastModified().toSecsSinceEpoch() + 3600;
        QVERIFY(serial::ModemManagerHint(port, later).isEmpty());
    }
};

QTEST_MAIN(AdapterWindowTest)
#include "adapter_window_test.moc"
