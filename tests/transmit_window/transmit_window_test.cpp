// The main window's transmit side: the editor's boxes, sending to a
// pseudo-terminal device, auto-repeat and its stops, refused and failing
// sends, and the monitor's count of what was written.

#include "platform/comport.h"
#include "platform/repeat_clock.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/protocol/catalogue.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/user_guide.h"
#include "quorbel/repeat_period.h"
#include "quorbel/uart_monitor.h"
#include "quorbel/rxframes_model.h"
#include "answering_device.h"
#include "console_start.h"
#include "fake_line_driver.h"
#include "pty_device.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QTest>
#include <QFileInfo>
#include <QUrl>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using platform::MessageBoxRequest;
using platform::TMsgDlgType;
using testsupport::AnsweringDevice;
using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::Hex;
using namespace std::chrono_literals;

namespace {

const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);
// The first command has code 01, so the frame after start-up is FF 05 01 20 B7.
const char kFile[] = "#define PING 01 // no parameters\n#cmdcomment Checks the device\n"
                     "#define RESET 0x1F // mode byte\n#cmdcomment Restarts the device\n"
                     "#operationcode\n#define OK 0\n";

QString FrameHex(const TQuorbelForm &w)
{
    return QString::fromStdString(Hex(Bytes(w.TxFrame, w.TxFrame + w.TxFrame[protocol::LengthOffset])));
}

// The frame as it is with its CRC computed afresh.
QString SealedHex(const TQuorbelForm &w)
{
    std::uint8_t copy[protocol::TxFrameSize];
    std::memcpy(copy, w.TxFrame, sizeof copy);
    protocol::Seal(copy);
    return QString::fromStdString(Hex(Bytes(copy, copy + copy[protocol::LengthOffset])));
}

} // namespace

// How a repetition loses its device.
enum class Loss { PortClosed, DeviceVanishes, DeviceVanishesDuringASend };

class TransmitWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    std::unique_ptr<testsupport::FakeLineDriver> lineDriver_; // outlives the console
    QList<MessageBoxRequest> boxes_;

    QString programDir() const { return dir_->path() + QStringLiteral("/program"); }

    // The four forms, started with the definition file remembered (or none)
    // and the pseudo-terminal as the stored port.
    TQuorbelForm &start(bool withFile = true)
    {
        QString path;
        if (withFile) {
            path = dir_->path() + QStringLiteral("/dev.frm");
            testsupport::WriteFile(path, kFile);
        }
        testsupport::StartConsole(programDir(), path, QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(QuorbelForm))
            qFatal("the main window was not shown");
        return *QuorbelForm;
    }

    // Everything the device received until it stays quiet.
    Bytes drain() { return device_->ReadSome(500ms, 150ms); }

    // A key as the keyboard delivers it: to the control that has the focus
    // (an editable combo box keeps it for its edit).
    void press(QWidget *control, Qt::Key key)
    {
        QuorbelForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(QuorbelForm));
        control->setFocus(Qt::OtherFocusReason);
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key);
    }

    void checkAutoRepeat(TQuorbelForm &w)
    {
        w.AutoRepeatCheckBox->setChecked(true);
    }

    bool repeating(const TQuorbelForm &w) const
    {
        return w.SendFrameBitBtn->isDefault() && w.SendFrameBitBtn->text() == QStringLiteral("Autorepeat mode");
    }
    bool single(const TQuorbelForm &w) const
    {
        return !w.SendFrameBitBtn->isDefault() && w.SendFrameBitBtn->text() == QStringLiteral("Send frame");
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        }
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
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
        RepeatPeriod = 1000;
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        lineDriver_.reset();
        device_.reset();
        QFile::remove(platform::SettingsFilePath(kKey));
        RepeatPeriod = 1000;
    }

    // ---- Keys ------------------------------------------------------------

    // Tab reaches "Send frame" from the parameters, Ctrl+Return sends from
    // anywhere in the window, Escape stops a repetition, Ctrl+, opens
    // Setup > COM and F1 the user guide.
    void everythingHasAKey()
    {
        TQuorbelForm &w = start();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.CMDParametersEdit->setFocus();
        QTRY_VERIFY(w.CMDParametersEdit->hasFocus());
        QStringList walked;
        for (int i = 0; i < 12 && !w.SendFrameBitBtn->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        QVERIFY2(w.SendFrameBitBtn->hasFocus(), qPrintable(walked.join(", ")));

        w.CMDParametersEdit->setFocus();
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(QString::fromStdString(Hex(device_->Read(5))), QString("FF 05 01 20 B7"));

        // A repetition runs until Escape.
        RepeatPeriod = 50;
        w.AutoRepeatCheckBox->setChecked(true);
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(w.AutoRepeatRunning());
        QVERIFY(device_->Read(10).size() == 10);
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Escape);
        QVERIFY(!w.AutoRepeatRunning());
        device_->ReadSome(200ms); // what was under way
        QVERIFY(device_->ReadSome(300ms).empty());
        // Escape with nothing running does nothing.
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Escape);
        QVERIFY(!w.AutoRepeatRunning());

        int setups = 0;
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &) {
            ++setups;
            return false;
        });
        QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(setups, 1);
        platform::SetSetupDialogHook({});

        // The guide opens in the console's own window, not through the
        // desktop.
        QStringList opened;
        platform::SetUrlHook([&](const QString &url) {
            opened << url;
            return true;
        });
        QTest::keyClick(&w, Qt::Key_F1);
        platform::SetUrlHook({});
        QVERIFY2(opened.isEmpty(), qPrintable(opened.join(", ")));
        QVERIFY(UserGuideForm && UserGuideForm->isVisible());
        QVERIFY(UserGuideForm->GuidePath().endsWith("/user-guide.md"));
    }

    // ---- The editor's boxes ----------------------------------------------

    void startupFrameAndEditorBoxes()
    {
        TQuorbelForm &w = start();
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
        QCOMPARE(w.CMDCRC_H_Edit->text(), QStringLiteral("20"));
        QCOMPARE(w.CMDCRC_L_Edit->text(), QStringLiteral("B7"));

        // Address: byte 0 and the CRC follow; no digit at the start gives 0.
        w.CMDTAdrEdit->setText(QStringLiteral("1"));
        QCOMPARE(w.TxFrame[0], 0x01);
        QCOMPARE(FrameHex(w), SealedHex(w));
        w.CMDTAdrEdit->setText(QString());
        QCOMPARE(w.TxFrame[0], 0x00);
        QCOMPARE(FrameHex(w), SealedHex(w));
        QCOMPARE(w.CMDCRC_H_Edit->text() + QLatin1Char(' ') + w.CMDCRC_L_Edit->text(), FrameHex(w).right(5));
        w.CMDTAdrEdit->setText(QStringLiteral("ff"));

        // Parameters: bytes, length box, CRC shown.
        w.CMDParametersEdit->setText(QStringLiteral("01 02 03"));
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("08"));
        QCOMPARE(FrameHex(w).left(17), QStringLiteral("FF 08 01 01 02 03"));
        QCOMPARE(FrameHex(w), SealedHex(w));
        QCOMPARE(w.CMDCRC_H_Edit->text() + QLatin1Char(' ') + w.CMDCRC_L_Edit->text(), FrameHex(w).right(5));
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QVERIFY(w.SendFrameBitBtn->isEnabled());

        // An error leaves the frame, the length box and the CRC as they were.
        const QString before = FrameHex(w);
        w.CMDParametersEdit->setText(QStringLiteral("01 02 abc"));
        QCOMPARE(w.StatusText(), QStringLiteral("Error: Too long HEX value"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("08"));
        QCOMPARE(FrameHex(w), before);
        w.CMDParametersEdit->setText(QStringLiteral("$") + QString(64, QLatin1Char('a')));
        QCOMPARE(w.StatusText(), QStringLiteral("Error: Too long ASCII string"));
        QCOMPARE(FrameHex(w), before);
        QStringList tooMany;
        for (int i = 0; i < 251; ++i)
            tooMany << QStringLiteral("01");
        w.CMDParametersEdit->setText(tooMany.join(QLatin1Char(' ')));
        QCOMPARE(w.StatusText(), QStringLiteral("Error: Too long frame"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QCOMPARE(FrameHex(w), before);
        // A corrected text enables sending again.
        w.CMDParametersEdit->setText(QStringLiteral("$hello"));
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("0A"));
        QCOMPARE(FrameHex(w).left(23), QStringLiteral("FF 0A 01 68 65 6C 6C 6F"));
        QCOMPARE(FrameHex(w), SealedHex(w));
        w.CMDParametersEdit->clear();
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("05"));
    }

    void manualCrcIsTypedMovedAndOverwritten()
    {
        TQuorbelForm &w = start();
        w.AutoCRCCheckBox->setChecked(false);
        QVERIFY(!w.CMDCRC_H_Edit->isReadOnly() && !w.CMDCRC_L_Edit->isReadOnly());
        // Nothing recomputed: the edits show the CRC last computed.
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
        QCOMPARE(w.CMDCRC_H_Edit->text(), QStringLiteral("20"));

        w.CMDCRC_H_Edit->setText(QStringLiteral("12"));
        w.CMDCRC_L_Edit->setText(QStringLiteral("34"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 12 34"));

        // A new parameter byte moves the typed CRC one place on.
        w.CMDParametersEdit->setText(QStringLiteral("AA"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 01 AA 12 34"));
        QCOMPARE(w.CMDCRC_H_Edit->text(), QStringLiteral("12"));
        // So does another command.
        w.CMDComboBox->setCurrentIndex(1);
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 1F AA 12 34"));

        // An empty or non-hexadecimal edit gives 0.
        w.CMDCRC_L_Edit->setText(QStringLiteral("zz"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 1F AA 12 00"));
        w.CMDCRC_H_Edit->clear();
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 1F AA 00 00"));

        // Checking "Auto" again overwrites the typed values.
        w.AutoCRCCheckBox->setChecked(true);
        QVERIFY(w.CMDCRC_H_Edit->isReadOnly() && w.CMDCRC_L_Edit->isReadOnly());
        QCOMPARE(FrameHex(w), SealedHex(w));
        QVERIFY(FrameHex(w) != QStringLiteral("FF 06 1F AA 00 00"));
        QCOMPARE(w.CMDCRC_H_Edit->text() + QLatin1Char(' ') + w.CMDCRC_L_Edit->text(), FrameHex(w).right(5));
    }

    // A file's checksum seals the frame, sizes its length byte and sets the
    // CRC edits: one byte in the first for a 1-byte checksum (the second
    // empty and disabled), two bytes in each for a 4-byte one. A file
    // without a checksum line brings the designed boxes back.
    void crcEditsFollowTheFilesChecksum()
    {
        TQuorbelForm &w = start();
        w.CMDParametersEdit->setText(QStringLiteral("01"));
        const auto load = [&](const char *line) {
            const QString path = dir_->path() + QStringLiteral("/checksum.frm");
            testsupport::WriteFile(path, QByteArray(line) + kFile);
            w.LoadDefinitionFile(path);
        };
        const auto sealed = [&](const char *name) {
            std::uint8_t copy[protocol::TxFrameSize];
            std::memcpy(copy, w.TxFrame, sizeof copy);
            protocol::MakeEnvelope(protocol::FindCatalogued(name)->checksum).Seal(copy);
            return QString::fromStdString(Hex(Bytes(copy, copy + copy[protocol::LengthOffset])));
        };
        const auto edits = [&] { return w.CMDCRC_H_Edit->text() + w.CMDCRC_L_Edit->text(); };
        const auto tail = [&](int bytes) { return FrameHex(w).right(3 * bytes - 1).remove(QLatin1Char(' ')); };

        load("#checksum CRC-32/ISO-HDLC\n");
        QCOMPARE(w.StatusText(), QStringLiteral("Config file successfully loaded"));
        QCOMPARE(FrameHex(w).left(11), QStringLiteral("FF 08 01 01"));
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("08"));
        QCOMPARE(FrameHex(w), sealed("CRC-32/ISO-HDLC"));
        QCOMPARE(w.CMDCRC_H_Edit->text().size(), 4);
        QCOMPARE(w.CMDCRC_H_Edit->maxLength(), 4);
        QVERIFY(w.CMDCRC_L_Edit->isEnabled());
        QCOMPARE(edits(), tail(4));
        w.AutoCRCCheckBox->setChecked(false);
        w.CMDCRC_H_Edit->setText(QStringLiteral("dead"));
        w.CMDCRC_L_Edit->setText(QStringLiteral("f"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 08 01 01 DE AD 00 0F"));
        w.AutoCRCCheckBox->setChecked(true);
        QCOMPARE(FrameHex(w), sealed("CRC-32/ISO-HDLC"));

        load("#checksum XOR-8\n");
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 01 FA")); // FF ^ 05 ^ 01 ^ 01
        QCOMPARE(w.CMDCRC_H_Edit->text(), QStringLiteral("FA"));
        QVERIFY(!w.CMDCRC_L_Edit->isEnabled());
        QCOMPARE(w.CMDCRC_L_Edit->text(), QString());

        // A sequence run cuts answers with its own file's checksum for a
        // while; what the user composes meanwhile stays sealed with the
        // loaded file's, or Send would put a wrong frame on the wire after.
        w.Engine->SetChecksum(protocol::FindCatalogued("CRC-32/ISO-HDLC")->checksum);
        w.CMDParametersEdit->setText(QStringLiteral("01 02"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 01 01 02 FB"));
        w.Engine->SetChecksum(protocol::FindCatalogued("XOR-8")->checksum);
        w.CMDParametersEdit->setText(QStringLiteral("01"));

        load("");
        QCOMPARE(FrameHex(w), QStringLiteral("FF 06 01 01") + QLatin1Char(' ') + SealedHex(w).right(5));
        QCOMPARE(FrameHex(w), SealedHex(w));
        QVERIFY(w.CMDCRC_L_Edit->isEnabled());
        QCOMPARE(w.CMDCRC_H_Edit->maxLength(), 2);
        QCOMPARE(w.CMDCRC_H_Edit->toolTip(), QStringLiteral("CRCH"));
        QCOMPARE(edits(), tail(2));
    }

    void selectingAnotherCommandKeepsTheParameters()
    {
        TQuorbelForm &w = start();
        w.CMDParametersEdit->setText(QStringLiteral("01 02"));
        QCOMPARE(FrameHex(w).left(14), QStringLiteral("FF 07 01 01 02"));
        w.CMDComboBox->setCurrentIndex(1);
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("01 02"));
        QCOMPARE(FrameHex(w).left(14), QStringLiteral("FF 07 1F 01 02"));
        QCOMPARE(FrameHex(w), SealedHex(w));
        QCOMPARE(w.CMDCRC_H_Edit->text() + QLatin1Char(' ') + w.CMDCRC_L_Edit->text(), FrameHex(w).right(5));
        QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Restarts the device"));
        QCOMPARE(w.opisParametrowLabel->text(), QStringLiteral(" mode byte"));
        w.CMDComboBox->setCurrentIndex(0);
        QCOMPARE(FrameHex(w).left(14), QStringLiteral("FF 07 01 01 02"));
        QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Checks the device"));
        QCOMPARE(FrameHex(w), SealedHex(w));
    }

    // What the command box shows is the frame's command at every keystroke:
    // typed text, inline completion and Enter included.
    void typedCommandIsTheFramesCommand()
    {
        TQuorbelForm &w = start();
        QVERIFY(w.CMDComboBox->lineEdit());
        press(w.CMDComboBox, Qt::Key_End);
        w.CMDComboBox->lineEdit()->selectAll();
        QTest::keyClicks(w.CMDComboBox->lineEdit(), QStringLiteral("0x1"));
        QCOMPARE(w.CMDComboBox->currentText(), QStringLiteral("0x1F  RESET"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 1F ") + SealedHex(w).right(5));
        QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Restarts the device"));
        QTest::keyClick(w.CMDComboBox->lineEdit(), Qt::Key_Return);
        QCOMPARE(QString::fromStdString(Hex(drain())), SealedHex(w));
        QCOMPARE(SealedHex(w).left(8), QStringLiteral("FF 05 1F"));

        // A text that names no command leaves the frame as it was.
        w.CMDComboBox->lineEdit()->selectAll();
        QTest::keyClicks(w.CMDComboBox->lineEdit(), QStringLiteral("zz"));
        QCOMPARE(FrameHex(w).left(8), QStringLiteral("FF 05 1F"));
        // Typed in other case, the item is still the one shown.
        w.CMDComboBox->lineEdit()->selectAll();
        QTest::keyClicks(w.CMDComboBox->lineEdit(), QStringLiteral("0X01  ping"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
    }

    // ---- Sending -----------------------------------------------------------

    void singleSendWritesTheFrameAndLogsIt()
    {
        TQuorbelForm &w = start();
        w.SetStatusText(QStringLiteral("old text"));
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));
        QCOMPARE(w.StatusText(), QString());
        QVERIFY(single(w));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->TXBytesCount(), 5, 5000);
        QVERIFY(!w.Engine->Stream().RepeatAnswerPending()); // only repeated sends set it
        QCOMPARE(w.RepeatTimerId, 0u);

        // Exactly L bytes of a longer frame, and a row in the shown monitor.
        w.UARTmonitorClick();
        QVERIFY(QTest::qWaitForWindowExposed(UARTMonitorForm));
        w.CMDParametersEdit->setText(QStringLiteral("$hi 7"));
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        const QString sent = FrameHex(w);
        QCOMPARE(QString::fromStdString(Hex(drain())), sent);
        QCOMPARE(sent.left(17), QStringLiteral("FF 08 01 68 69 07"));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->TXBytesCount(), 13, 5000);
        QCOMPARE(UARTMonitorForm->TXBytesLabel->text(), QStringLiteral("13"));
        const QAbstractItemModel *rows = UARTMonitorForm->Model;
        QCOMPARE(rows->index(1, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(rows->index(1, 1).data().toString(), QStringLiteral("TX"));
        QCOMPARE(rows->index(1, 2).data().toString(), QStringLiteral("8"));
        QCOMPARE(rows->index(1, 3).data().toString(), sent + QLatin1Char(' '));
    }

    void enterSendsInSingleAndStopsInRepeating()
    {
        TQuorbelForm &w = start();
        // Single: Enter in the parameters edit or the command box sends once.
        press(w.CMDParametersEdit, Qt::Key_Return);
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));
        press(w.CMDComboBox, Qt::Key_Return);
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));
        press(w.CMDComboBox, Qt::Key_Enter);
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 3, 5000);
        // Anywhere else it does nothing, and other keys never send.
        press(w.CMDTAdrEdit, Qt::Key_Return);
        press(w.CMDParametersEdit, Qt::Key_Space);
        w.CMDParametersEdit->clear();
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 3, 5000);
        // "Auto repeat" checked but not running: still one send.
        checkAutoRepeat(w);
        press(w.CMDParametersEdit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 4, 5000);
        QVERIFY(single(w));
        // With "Send frame" disabled Enter does nothing.
        w.CMDParametersEdit->setText(QStringLiteral("abc"));
        press(w.CMDParametersEdit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 4, 5000);
        w.CMDParametersEdit->clear();
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));

        // Repeating: Enter presses "Send frame", which stops without sending;
        // from the parameters edit, the command box or any other control.
        RepeatPeriod = 600000; // no tick during the test
        for (QWidget *target : {static_cast<QWidget *>(w.CMDParametersEdit), static_cast<QWidget *>(w.CMDComboBox),
                                static_cast<QWidget *>(w.CMDTAdrEdit), static_cast<QWidget *>(w.HexCheckBox)}) {
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
            QVERIFY(repeating(w));
            QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7")); // the first frame, at once
            const int packets = UARTMonitorForm->PacketsCount();
            press(target, Qt::Key_Return);
            QVERIFY2(single(w), qPrintable(target->objectName()));
            QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), packets, 5000);
            QVERIFY(w.AutoRepeatCheckBox->isChecked());
            QVERIFY(drain().empty());
        }
    }

    void repetitionSendsAtThePeriodAndStops_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("second press") << "press";
        QTest::newRow("unchecking Auto repeat") << "uncheck";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("File > Exit") << "exit";
        QTest::newRow("closing the window") << "close";
    }

    void repetitionSendsAtThePeriodAndStops()
    {
        QFETCH(QString, stop);
        TQuorbelForm &w = start();
        RepeatPeriod = 20;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QVERIFY(repeating(w));
        QVERIFY(w.RepeatTimerId != 0);
        // The first frame goes at once, with no answer awaited.
        QVERIFY(!w.Engine->Stream().RepeatAnswerPending());
        QCOMPARE(Hex(device_->Read(5, 2000ms)), std::string("FF 05 01 20 B7"));
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= 4, 10000);
        QVERIFY(w.Engine->Stream().RepeatAnswerPending());

        if (stop == QLatin1String("press"))
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        else if (stop == QLatin1String("uncheck"))
            w.AutoRepeatCheckBox->setChecked(false);
        else if (stop == QLatin1String("enter"))
            press(w.CMDParametersEdit, Qt::Key_Return);
        else if (stop == QLatin1String("exit"))
            w.Exit1->trigger();
        else
            w.close();
        if (stop == QLatin1String("exit") || stop == QLatin1String("close"))
            QVERIFY(!w.isVisible());
        else
            QVERIFY(single(w));

        // Nothing after the stop, and every byte at the device logged.
        QTest::qWait(150); // several periods
        const int packets = UARTMonitorForm->PacketsCount();
        QTest::qWait(100);
        QCOMPARE(UARTMonitorForm->PacketsCount(), packets);
        const Bytes got = device_->Read(std::size_t(packets - 1) * 5 + 1, 2000ms); // the first was read
        QCOMPARE(got.size(), std::size_t(packets - 1) * 5);
        for (std::size_t i = 0; i < got.size(); i += 5)
            QCOMPARE(Hex(Bytes(got.begin() + long(i), got.begin() + long(i) + 5)), std::string("FF 05 01 20 B7"));

        if (stop == QLatin1String("uncheck")) {
            // Checking again does not restart it until "Send frame" is pressed.
            w.AutoRepeatCheckBox->setChecked(true);
            QVERIFY(single(w));
            QTest::qWait(100);
            QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), packets, 5000);
        }
    }

    void repeatedFramesFollowTheEditor()
    {
        // A tick sends the frame as it stands; a text with an error leaves
        // the last whole frame in place.
        TQuorbelForm &w = start();
        RepeatPeriod = 10;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        w.CMDParametersEdit->setText(QStringLiteral("12"));
        const QString withParameter = FrameHex(w);
        w.CMDParametersEdit->setText(QStringLiteral("12 345"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QCOMPARE(FrameHex(w), withParameter);
        const int packets = UARTMonitorForm->PacketsCount();
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= packets + 3, 10000);
        w.AutoRepeatCheckBox->setChecked(false);
        // The frames on the line, cut by their length bytes. On a loaded
        // machine a tick may come before the edit and send the first frame
        // again; after it only the edited one, never one of the refused text.
        std::vector<QString> frames;
        for (int n = UARTMonitorForm->PacketsCount(); n > 0; --n) {
            Bytes frame = device_->Read(2, 2000ms);
            QCOMPARE(frame.size(), std::size_t(2));
            const Bytes rest = device_->Read(std::size_t(frame[1] - 2), 2000ms);
            frame.insert(frame.end(), rest.begin(), rest.end());
            frames.push_back(QString::fromStdString(Hex(frame)));
        }
        QCOMPARE(frames.front(), QStringLiteral("FF 05 01 20 B7"));
        std::size_t i = 1;
        while (i < frames.size() && frames[i] == frames.front())
            ++i;
        QVERIFY(frames.size() - i >= 3);
        for (; i < frames.size(); ++i)
            QCOMPARE(frames[i], withParameter);
    }

    void newPeriodTakesEffectWhileRepeating()
    {
        TQuorbelForm &w = start();
        RepeatPeriod = 600000;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        const unsigned first = w.RepeatTimerId;
        QVERIFY(first != 0);
        QTest::qWait(60);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 1, 5000);

        w.SetRepeatDelay->trigger();
        QVERIFY(SendDelayForm->isVisible());
        SendDelayForm->TimeEdit->setText(QStringLiteral("20"));
        QTest::mouseClick(SendDelayForm->AcceptBitBtn, Qt::LeftButton);
        QCOMPARE(RepeatPeriod, 20);
        QVERIFY(!SendDelayForm->isVisible());
        QVERIFY(repeating(w));
        QVERIFY(w.RepeatTimerId != 0 && w.RepeatTimerId != first);
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= 4, 10000);

        // In Single the period is kept for the next start; nothing starts.
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QVERIFY(single(w));
        const unsigned stopped = w.RepeatTimerId;
        QTest::qWait(50); // the last send's events
        const int packets = UARTMonitorForm->PacketsCount();
        w.SetRepeatDelay->trigger();
        SendDelayForm->TimeEdit->setText(QStringLiteral("15"));
        QTest::mouseClick(SendDelayForm->AcceptBitBtn, Qt::LeftButton);
        QCOMPARE(RepeatPeriod, 15);
        QVERIFY(single(w));
        QCOMPARE(w.RepeatTimerId, stopped);
        QTest::qWait(100);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), packets, 5000);

        // A period the clock refuses: no ticks, the state stays Repeating.
        RepeatPeriod = platform::RepeatClock::MaxPeriodMs + 1;
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QVERIFY(repeating(w));
        QCOMPARE(w.RepeatTimerId, 0u);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), packets + 1, 5000);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QVERIFY(single(w));
    }

    // ---- "Delete automatically" ---------------------------------------------

    void deleteAutomaticallyClearsAtItsMoments_data()
    {
        QTest::addColumn<bool>("deleteAutomatically");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("send"); // button | enter | repetition | tick
        QTest::addColumn<int>("rowsAfterSend");
        QTest::addColumn<int>("rowsAfterAnswer");
        QTest::addColumn<bool>("pendingAfterAnswer");
        // Two rows stand in the table before each send.
        QTest::newRow("single send by the button") << true << false << "button" << 0 << 1 << false;
        QTest::newRow("single send by Enter") << true << false << "enter" << 0 << 1 << false;
        QTest::newRow("Enter with Auto repeat checked") << true << true << "enter" << 2 << 3 << false;
        QTest::newRow("first frame of a repetition") << true << true << "repetition" << 2 << 3 << false;
        QTest::newRow("repeated send: cleared by its answer") << true << true << "tick" << 2 << 1 << false;
        QTest::newRow("repeated send, box unchecked") << false << true << "tick" << 2 << 3 << true;
        QTest::newRow("single send, box unchecked") << false << false << "button" << 2 << 3 << false;
    }

    void deleteAutomaticallyClearsAtItsMoments()
    {
        QFETCH(bool, deleteAutomatically);
        QFETCH(bool, autoRepeat);
        QFETCH(QString, send);
        QFETCH(int, rowsAfterSend);
        QFETCH(int, rowsAfterAnswer);
        QFETCH(bool, pendingAfterAnswer);
        const Bytes answer = FromHex("01 06 00 10 D6 25");

        TQuorbelForm &w = start();
        RepeatPeriod = 600000; // the test gives the ticks itself
        w.DelBeforeSendCheckBox->setChecked(deleteAutomatically);
        w.AutoRepeatCheckBox->setChecked(autoRepeat);
        if (send == QLatin1String("tick")) {
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
            QVERIFY(repeating(w));
            QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));
        }
        device_->Write(answer);
        device_->Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        w.TimeForDataTimer->stop(); // the 500 ms rule has its own test
        QVERIFY(!w.Engine->Stream().RepeatAnswerPending());

        if (send == QLatin1String("button") || send == QLatin1String("repetition"))
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        else if (send == QLatin1String("enter"))
            press(w.CMDParametersEdit, Qt::Key_Return);
        else
            w.RepeatTick(); // as the clock hands it over
        QCOMPARE(w.FrameCount, rowsAfterSend);
        QTRY_COMPARE_WITH_TIMEOUT(w.Engine->Stream().RepeatAnswerPending(), send == QLatin1String("tick"), 5000);
        QCOMPARE(Hex(drain()), std::string("FF 05 01 20 B7"));

        // The answer comes back as a row.
        device_->Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, rowsAfterAnswer, 5000);
        w.TimeForDataTimer->stop();
        const QAbstractItemModel *rows = w.RXFrameStringGrid->model();
        QCOMPARE(rows->index(rowsAfterAnswer - 1, 7).data().toString(), QStringLiteral("CRC OK"));
        QCOMPARE(rows->index(rowsAfterAnswer - 1, 0).data().toString(), QString::number(rowsAfterAnswer - 1));
        QCOMPARE(w.Engine->Stream().RepeatAnswerPending(), pendingAfterAnswer);

        // Only the first data after a repeated send clears the table.
        device_->Write(answer);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, rowsAfterAnswer + 1, 5000);
        if (repeating(w))
            QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
    }

    void silenceClearsTheTableOnlyWhileRepeatingWithDelete()
    {
        TQuorbelForm &w = start();
        w.DelBeforeSendCheckBox->setChecked(true);
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QTest::qWait(800); // "Auto repeat" unchecked: the table stays
        QCOMPARE(w.FrameCount, 1);
        w.AutoRepeatCheckBox->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 0, 5000);
    }

    // ---- Refused and failing sends -------------------------------------------

    void noDefinitionsRefusesAndUnchecksAutoRepeat()
    {
        TQuorbelForm &w = start(false);
        QVERIFY(!w.DefinitionsLoaded);
        w.SendFrameBitBtn->setEnabled(true); // as Setup > COM leaves it
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QCOMPARE(w.StatusText(), QStringLiteral("Error: can't open config file"));
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(single(w));
        QCOMPARE(w.RepeatTimerId, 0u);
        // A single send is refused the same way.
        w.SetStatusText(QString());
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QCOMPARE(w.StatusText(), QStringLiteral("Error: can't open config file"));
        press(w.CMDParametersEdit, Qt::Key_Return);
        QCOMPARE(w.StatusText(), QStringLiteral("Error: can't open config file"));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 0, 5000);
        QVERIFY(device_->ReadSome(300ms).empty());
        QCOMPARE(boxes_.size(), 0);
        QVERIFY(w.ComPort->Connected());
    }

    void failingSingleSendShowsOneBoxAndLogsNothing()
    {
        TQuorbelForm &w = start();
        w.ComPort->Close(); // every port operation now fails
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtError);
        QVERIFY(boxes_[0].text.contains(QStringLiteral("error code")));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), 0, 5000);
        QVERIFY(single(w));
        QVERIFY(!w.SendFrameBitBtn->isEnabled()); // until Setup > COM opens a port
    }

    // However the device is lost, at whatever period, one box says so and
    // the repetition stops; a vanished device is watched for. Every frame
    // written before the failure is counted, some of them after the box
    // (the window takes them from the port after it), and nothing else.
    void failureDuringRepetitionShowsOneBoxAndStops_data()
    {
        QTest::addColumn<int>("loss");
        QTest::addColumn<int>("period");
        QTest::newRow("write fails") << int(Loss::PortClosed) << 5;
        QTest::newRow("device vanishes") << int(Loss::DeviceVanishes) << 5;
        QTest::newRow("device vanishes, 1 ms") << int(Loss::DeviceVanishes) << 1;
        QTest::newRow("device vanishes during a send, 1 ms") << int(Loss::DeviceVanishesDuringASend) << 1;
        QTest::newRow("device vanishes during a send, 5 ms") << int(Loss::DeviceVanishesDuringASend) << 5;
        QTest::newRow("device vanishes during a send, 20 ms") << int(Loss::DeviceVanishesDuringASend) << 20;
    }

    void failureDuringRepetitionShowsOneBoxAndStops()
    {
        QFETCH(int, loss);
        QFETCH(int, period);
        const Loss how = Loss(loss);
        // During a send: as its RTS is asked up, before its write.
        std::atomic<bool> vanishAtNextSend{false};
        if (how == Loss::DeviceVanishesDuringASend) {
            lineDriver_ = std::make_unique<testsupport::FakeLineDriver>();
            lineDriver_->HasModemLines = false; // as the pseudo-terminal
            lineDriver_->OnLineChange = [this, &vanishAtNextSend](int line, bool on) {
                if (line == TIOCM_RTS && on && vanishAtNextSend.exchange(false)) {
                    device_->CloseSlave();
                    device_->Hangup();
                }
            };
        }
        TQuorbelForm &w = start();
        std::atomic<int> written{0}; // sends that wrote, told by the port's thread
        connect(w.ComPort, &platform::ComPort::TxActivity, this, [&written] { ++written; }, Qt::DirectConnection);
        RepeatPeriod = period;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= 3, 10000);
        switch (how) {
        case Loss::PortClosed:
            w.ComPort->Close(); // the next tick's write fails
            break;
        case Loss::DeviceVanishes:
            device_->CloseSlave();
            device_->Hangup();
            break;
        case Loss::DeviceVanishesDuringASend:
            vanishAtNextSend = true;
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), 1, 10000);
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(single(w));
        QVERIFY(!vanishAtNextSend);
        QVERIFY(!w.ComPort->Connected());
        const int writtenAtTheBox = written;
        QVERIFY(UARTMonitorForm->PacketsCount() <= writtenAtTheBox);
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->PacketsCount(), writtenAtTheBox, 5000);
        QTest::qWait(100); // twenty periods: no second box, nothing more written or logged
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(written.load(), writtenAtTheBox);
        QCOMPARE(UARTMonitorForm->PacketsCount(), writtenAtTheBox);
        QVERIFY(!w.ComPort->Connected());
        QCOMPARE(w.WatchingForPort(), how != Loss::PortClosed);
        disconnect(w.ComPort, &platform::ComPort::TxActivity, this, nullptr);
    }

    // Each send purges the input first; a device whose answers come right
    // at the next tick is healthy all the same, however the purge meets them.
    void deviceAnsweringNearTheTickKeepsThePort_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("latencyUs");
        QTest::newRow("20 ms, answer after 19 ms") << 20 << 19000;
        QTest::newRow("5 ms, answer after 4.5 ms") << 5 << 4500;
        QTest::newRow("1 ms, answer at once") << 1 << 0;
    }

    void deviceAnsweringNearTheTickKeepsThePort()
    {
        QFETCH(int, period);
        QFETCH(int, latencyUs);
        TQuorbelForm &w = start();
        AnsweringDevice device(*device_, std::chrono::microseconds(latencyUs));
        RepeatPeriod = period;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QTest::qWait(1500);
        const bool stillRepeating = repeating(w);
        w.AutoRepeatCheckBox->setChecked(false);
        device.Stop();
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_[0].text));
        QVERIFY(stillRepeating);
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QVERIFY(device.Answers() > 10);
    }

    // The clock sends from its own thread: a blocked window neither delays
    // nor merges the sends, and the answers that came meanwhile are all rows
    // once it runs again (none purged unread by the sends that followed).
    void repetitionSendsWhileTheWindowIsBlocked()
    {
        TQuorbelForm &w = start();
        using Clock = AnsweringDevice::Clock;
        AnsweringDevice device(*device_, std::chrono::microseconds(0), true);
        RepeatPeriod = 20;
        checkAutoRepeat(w);
        Clock::time_point blockStart, blockEnd;
        QTimer::singleShot(200, &w, [&] {
            blockStart = Clock::now();
            std::this_thread::sleep_for(400ms);
            blockEnd = Clock::now();
        });
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(blockEnd != Clock::time_point{}, 10000);
        QTest::qWait(100);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QVERIFY(single(w));
        QTest::qWait(200); // the last answers
        device.Stop();
        const auto &arrivals = device.Arrivals();

        int during = 0;
        for (const auto &t : arrivals)
            during += t > blockStart && t < blockEnd;
        // About twenty periods passed while blocked; a loaded machine may
        // shift a few, but sends waiting for the window would give none.
        QVERIFY2(during >= 5, qPrintable(QStringLiteral("%1 frames while blocked").arg(during)));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, device.Answers(), 5000);
        for (int r = 0; r < w.FrameCount; ++r)
            QCOMPARE(w.RXFrames->CellText(r, receive::ColStatus), QStringLiteral("CRC OK"));
        QTRY_COMPARE_WITH_TIMEOUT(UARTMonitorForm->TXBytesCount(), decltype(UARTMonitorForm->TXBytesCount())(arrivals.size() * 5), 5000);
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_[0].text));
    }

    void setupDuringRepetitionPausesIt()
    {
        TQuorbelForm &w = start();
        RepeatPeriod = 5;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= 3, 10000);

        // Cancel: the same port reopens and the repetition goes on.
        int ticksWhileOpen = -1;
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &) {
            const int before = UARTMonitorForm->PacketsCount();
            QTest::qWait(50); // ten periods with the dialog open
            ticksWhileOpen = UARTMonitorForm->PacketsCount() - before;
            return false;
        });
        w.Help1Click();
        QCOMPARE(ticksWhileOpen, 0);
        QVERIFY(boxes_.isEmpty());
        QVERIFY(repeating(w));
        const int after = UARTMonitorForm->PacketsCount();
        QTRY_VERIFY_WITH_TIMEOUT(UARTMonitorForm->PacketsCount() >= after + 3, 10000);

        // A port that cannot be opened: one warning, the repetition ends.
        platform::SetSetupDialogHook([](platform::TComSetupFrm &d) {
            d.PortComboBox->setEditText(QStringLiteral("/dev/quorbel-no-such-port"));
            return true;
        });
        w.Help1Click();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtWarning);
        QVERIFY(single(w));
        QVERIFY(!w.AutoRepeatRunning());
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
    }

    void failedFirstSendDoesNotStartTheClock()
    {
        TQuorbelForm &w = start();
        w.ComPort->Close();
        RepeatPeriod = 5;
        checkAutoRepeat(w);
        QTest::mouseClick(w.SendFrameBitBtn, Qt::LeftButton);
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(single(w));
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QCOMPARE(w.RepeatTimerId, 0u);
        QTest::qWait(50);
        QCOMPARE(boxes_.size(), 1);
    }
};

QTEST_MAIN(TransmitWindowTest)
#include "transmit_window_test.moc"
