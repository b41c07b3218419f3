// The field editor in the real main window: typed values write the
// Parameters text and the frame is sealed as when the hex is typed; refused
// values name the field and disable Send; hand edits of the Parameters box
// come back into the inputs; a file without fields shows nothing new.

#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/field_editor.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/quorbelmain.h"
#include "console_start.h"
#include "pty_device.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <memory>

using testsupport::Bytes;
using testsupport::Hex;
using namespace std::chrono_literals;

namespace {

const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);

// A thermostat: SETTEMP has a setpoint in tenths of a degree, a mode and
// flags; PING has no fields; NAME has a slot and a label.
const char kFieldsFile[] = "#define SETTEMP 0x10 // setpoint, mode, flags\n#cmdcomment Sets the thermostat\n"
                           "#define PING 01 // no parameters\n#cmdcomment Checks the device\n"
                           "#define NAME 0x11 // slot, label\n#cmdcomment Names a slot\n"
                           "#operationcode\n#define OK 0\n"
                           "#field command SETTEMP setpoint u16 scale=0.1 min=5 max=35 unit=C\n"
                           "#field command SETTEMP mode enum 0=OFF 1=HEAT 2=AUTO\n"
                           "#field command SETTEMP flags bits 0=LOCK 3=BEEP\n"
                           "#field command 0x11 slot u8\n"
                           "#field command 0x11 label ascii:4\n";
const char kPlainFile[] = "#define SETTEMP 0x10 // setpoint, mode, flags\n#cmdcomment Sets the thermostat\n"
                          "#define PING 01 // no parameters\n#cmdcomment Checks the device\n"
                          "#operationcode\n#define OK 0\n";

QString FrameHex(const TQuorbelForm &w)
{
    return QString::fromStdString(Hex(Bytes(w.TxFrame, w.TxFrame + w.TxFrame[protocol::LengthOffset])));
}

QString SealedHex(const TQuorbelForm &w)
{
    std::uint8_t copy[protocol::TxFrameSize];
    std::memcpy(copy, w.TxFrame, sizeof copy);
    protocol::Seal(copy);
    return QString::fromStdString(Hex(Bytes(copy, copy + copy[protocol::LengthOffset])));
}

QString CrcBoxes(const TQuorbelForm &w)
{
    return w.CMDCRC_H_Edit->text() + QLatin1Char(' ') + w.CMDCRC_L_Edit->text();
}

} // namespace

class FieldEditorWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<testsupport::PtyDevice> device_;

    QString programDir() const { return dir_->path() + QStringLiteral("/program"); }

    TQuorbelForm &start(const char *file = kFieldsFile)
    {
        const QString path = dir_->path() + QStringLiteral("/dev.frm");
        testsupport::WriteFile(path, file);
        testsupport::StartConsole(programDir(), path, QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(QuorbelForm))
            qFatal("the main window was not shown");
        return *QuorbelForm;
    }

    // The editor turned on, as the user does it.
    void turnOn(TQuorbelForm &w)
    {
        QVERIFY(w.ShowFields1->isVisible());
        QVERIFY(!w.ShowFields1->isChecked());
        w.ShowFields1->trigger();
        QVERIFY(w.FieldEditor->isVisible());
    }

    QLineEdit *edit(TQuorbelForm &w, int field)
    {
        return qobject_cast<QLineEdit *>(w.FieldEditor->Input(field));
    }

    // Replaces an input's text key by key, as the user types it.
    void type(QLineEdit *e, const QString &text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

    // The frame and CRC boxes as the Parameters box makes them of hex
    // typed by hand.
    QString frameOfTypedHex(TQuorbelForm &w, const QString &hex)
    {
        w.CMDParametersEdit->setText(QString());
        QTest::keyClicks(w.CMDParametersEdit, hex);
        return FrameHex(w) + QStringLiteral(" / ") + CrcBoxes(w);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        }
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &) { return int(platform::mrOk); });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) { return false; });
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(programDir()));
        device_ = std::make_unique<testsupport::PtyDevice>();
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        device_.reset();
        QFile::remove(platform::SettingsFilePath(kKey));
    }

    // Off until asked for; a file without "#field" lines offers nothing.
    void offByDefaultAndNothingWithoutFields()
    {
        {
            TQuorbelForm &w = start();
            QVERIFY(w.ShowFields1->isVisible());
            QVERIFY(!w.ShowFields1->isChecked());
            QVERIFY(!w.FieldEditor->isVisible());
            QCOMPARE(FrameHex(w), SealedHex(w));
            DestroyQuorbelForms();
        }
        TQuorbelForm &w = start(kPlainFile);
        QVERIFY(!w.ShowFields1->isVisible());
        const int height = w.GroupBox2->height();
        w.ShowFields1->setChecked(true); // even so
        w.ShowFields1->trigger();
        w.ShowFields1->trigger();
        w.CMDComboBox->setCurrentIndex(1);
        w.CMDComboBox->setCurrentIndex(0);
        QVERIFY(!w.FieldEditor->isVisible());
        QCOMPARE(w.GroupBox2->height(), height);
    }

    // A typed value gives the frame, length and CRC that typing its hex
    // into the Parameters box gives.
    void typedValuesSealTheFrameAsTypedHex()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        // The empty parameters fit no fields: the inputs start from values
        // that may be typed, and the Parameters text waits for one.
        QVERIFY(!w.FieldEditor->MismatchText().isEmpty());
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("5.0"));
        QCOMPARE(w.CMDParametersEdit->text(), QString());
        QCOMPARE(FrameHex(w).left(8), QStringLiteral("FF 05 10"));

        type(edit(w, 0), QStringLiteral("23.5"));
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 EB 00 00"));
        auto *mode = qobject_cast<QComboBox *>(w.FieldEditor->Input(1));
        QVERIFY(mode);
        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Down);
        QCOMPARE(mode->currentText(), QStringLiteral("HEAT"));
        const QList<QCheckBox *> flags = w.FieldEditor->Input(2)->findChildren<QCheckBox *>();
        QCOMPARE(flags.size(), 2);
        QTest::mouseClick(flags[1], Qt::LeftButton);
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 EB 01 08"));
        QVERIFY(w.FieldEditor->MismatchText().isEmpty());
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("09"));
        QCOMPARE(FrameHex(w).left(20), QStringLiteral("FF 09 10 00 EB 01 08"));
        QCOMPARE(FrameHex(w), SealedHex(w));
        const QString byFields = FrameHex(w) + QStringLiteral(" / ") + CrcBoxes(w);
        QCOMPARE(frameOfTypedHex(w, QStringLiteral("00 EB 01 08")), byFields);
        QCOMPARE(frameOfTypedHex(w, QStringLiteral("0 eb 1 8")), byFields);
    }

    // Out of range: the status names the field and its range, Send is
    // disabled and the Parameters text and frame stay; a corrected value
    // enables Send again, also one that gives the same bytes as before.
    void outOfRangeValuesAreRefused()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        type(edit(w, 0), QStringLiteral("20"));
        const QString parameters = QStringLiteral("00 C8 00 00");
        QCOMPARE(w.CMDParametersEdit->text(), parameters);
        const QString frame = FrameHex(w);

        type(edit(w, 0), QStringLiteral("40"));
        const QString range = QString::fromStdString(fields::RangeText(w.FieldEditor->Fields()->fields[0]));
        QCOMPARE(w.StatusText(), QStringLiteral("Error: setpoint must be from ") + range);
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.CMDParametersEdit->text(), parameters);
        QCOMPARE(FrameHex(w), frame);
        QCOMPARE(w.FieldEditor->MarkedField(), 0);
        // A bad number is refused the same way.
        type(edit(w, 0), QStringLiteral("2x"));
        QVERIFY(w.StatusText().startsWith(QStringLiteral("Error: ")));
        QVERIFY(w.StatusText().contains(QStringLiteral("setpoint")));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QCOMPARE(FrameHex(w), frame);

        // Back to the value before: the same Parameters text, Send again.
        type(edit(w, 0), QStringLiteral("20"));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QCOMPARE(w.FieldEditor->MarkedField(), -1);
        QCOMPARE(FrameHex(w), frame);

        type(edit(w, 0), QStringLiteral("35.1"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        type(edit(w, 0), QStringLiteral("30"));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("01 2C 00 00"));
        QCOMPARE(FrameHex(w), SealedHex(w));
    }

    // Hand edits of the Parameters box come back into the inputs, or the
    // editor says they do not fit; one keystroke is one change each way.
    void handEditsComeBackIntoTheInputs()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        QSignalSpy parameterChanges(w.CMDParametersEdit, &QLineEdit::textChanged);
        w.CMDParametersEdit->setFocus();
        QTest::keyClicks(w.CMDParametersEdit, QStringLiteral("01 2C 02 09"));
        QCOMPARE(parameterChanges.size(), 11);
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("30.0"));
        QCOMPARE(qobject_cast<QComboBox *>(w.FieldEditor->Input(1))->currentText(), QStringLiteral("AUTO"));
        const QList<QCheckBox *> flags = w.FieldEditor->Input(2)->findChildren<QCheckBox *>();
        QVERIFY(flags[0]->isChecked() && flags[1]->isChecked());
        QVERIFY(w.FieldEditor->MismatchText().isEmpty());

        // A value without a label shows as its number, while it is there.
        auto *mode = qobject_cast<QComboBox *>(w.FieldEditor->Input(1));
        w.CMDParametersEdit->setText(QStringLiteral("01 2C 07 09"));
        QCOMPARE(mode->currentText(), QStringLiteral("7"));
        w.CMDParametersEdit->setText(QStringLiteral("01 2C 02 09"));
        QCOMPARE(mode->currentText(), QStringLiteral("AUTO"));
        QCOMPARE(mode->count(), 3);
        parameterChanges.clear();

        QTest::keyClicks(w.CMDParametersEdit, QStringLiteral(" 5"));
        QVERIFY(w.FieldEditor->MismatchText().contains(QStringLiteral("do not fit")));
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("30.0"));
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Backspace);
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Backspace);
        QVERIFY(w.FieldEditor->MismatchText().isEmpty());

        // A value typed: one change of the Parameters text, and the input
        // keeps what is typed (no rewrite from the bytes: "30." stays).
        type(edit(w, 0), QStringLiteral("30"));
        parameterChanges.clear();
        QTest::keyClick(edit(w, 0), Qt::Key_Period);
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("30."));
        QVERIFY(parameterChanges.size() <= 1);
        parameterChanges.clear();
        QTest::keyClick(edit(w, 0), Qt::Key_5);
        QCOMPARE(parameterChanges.size(), 1);
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("01 31 02 09"));
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("30.5"));

        // A refused value is undone by a hand edit of the Parameters box.
        type(edit(w, 0), QStringLiteral("99"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QTest::keyClick(w.CMDParametersEdit, Qt::Key_Backspace);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
    }

    // Another command: the editor shows its fields, or none; the parameters
    // stay as designed; a refusal goes with the inputs it belonged to.
    void anotherCommandRebuildsTheEditor()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        type(edit(w, 0), QStringLiteral("20"));
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 C8 00 00"));

        w.CMDComboBox->setCurrentIndex(1); // PING: no fields
        QVERIFY(!w.FieldEditor->isVisible());
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 C8 00 00"));
        QCOMPARE(w.TxFrame[protocol::CodeOffset], 0x01);

        w.CMDComboBox->setCurrentIndex(2); // NAME: slot and label
        QVERIFY(w.FieldEditor->isVisible());
        QVERIFY(w.FieldEditor->Input(1) && !w.FieldEditor->Input(2));
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 C8 00 00"));
        QVERIFY(w.FieldEditor->MismatchText().contains(QStringLiteral("do not fit")));
        QCOMPARE(edit(w, 1)->maxLength(), 4);
        type(edit(w, 1), QStringLiteral("ab"));
        QCOMPARE(w.CMDParametersEdit->text(), QStringLiteral("00 61 62 00 00"));
        QVERIFY(w.FieldEditor->MismatchText().isEmpty());
        QCOMPARE(FrameHex(w), SealedHex(w));

        // Bytes that fit the new command show at once.
        w.CMDComboBox->setCurrentIndex(0);
        QVERIFY(w.FieldEditor->MismatchText().contains(QStringLiteral("do not fit")));
        w.CMDParametersEdit->setText(QStringLiteral("07 $abcd"));
        w.CMDComboBox->setCurrentIndex(2);
        QCOMPARE(edit(w, 0)->text(), QStringLiteral("7"));
        QCOMPARE(edit(w, 1)->text(), QStringLiteral("abcd"));

        // A refusal pending: the next command's editor starts clear.
        type(edit(w, 0), QStringLiteral("300"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(w.StatusText().contains(QStringLiteral("slot")));
        w.CMDComboBox->setCurrentIndex(1);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        // Also when the same command is chosen again.
        w.CMDComboBox->setCurrentIndex(2);
        type(edit(w, 0), QStringLiteral("300"));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        w.SelectCommand(2);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QCOMPARE(w.FieldEditor->MarkedField(), -1);
    }

    // Tab goes from the Parameters box through the inputs to "Send frame",
    // and on as before.
    void tabWalksThroughTheInputs()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.CMDParametersEdit->setFocus();
        QTRY_VERIFY(w.CMDParametersEdit->hasFocus());
        QStringList walked;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(walked.join(QLatin1Char(' ')), QStringLiteral("FieldInput_setpoint FieldInput_mode LOCK BEEP "
                                                                "SendFrameBitBtn AutoCRCCheckBox CMDCRC_H_Edit"));
    }

    // Turning the editor off ends its refusal; the choice is remembered.
    void turningOffEndsARefusalAndIsRemembered()
    {
        {
            TQuorbelForm &w = start();
            turnOn(w);
            type(edit(w, 0), QStringLiteral("50"));
            QVERIFY(!w.SendFrameBitBtn->isEnabled());
            w.ShowFields1->trigger();
            QVERIFY(!w.FieldEditor->isVisible());
            QVERIFY(w.SendFrameBitBtn->isEnabled());
            QCOMPARE(w.StatusText(), QStringLiteral(" "));
            w.ShowFields1->trigger();
            DestroyQuorbelForms();
        }
        TQuorbelForm &w = start();
        QVERIFY(w.ShowFields1->isChecked());
        QVERIFY(w.FieldEditor->isVisible());
    }

    // The editor takes room of its own: the window grows for it (within
    // the screen) and gives the room back; the designed boxes above are
    // never squeezed, and on a screen too small the inputs scroll.
    void theEditorMakesRoomForItself()
    {
        TQuorbelForm &w = start();
        QTRY_COMPARE(w.GroupBox2->height(), w.GroupBox2->sizeHint().height()); // placed and laid out
        const QSize designed = w.size();
        const int box = w.GroupBox2->height();
        const int tableMinimum = w.RXFrameStringGrid->minimumHeight();
        turnOn(w);
        const QRect area = w.screen()->availableGeometry();
        QTRY_VERIFY(area.contains(w.frameGeometry()));
        QTRY_COMPARE(w.GroupBox2->height(), box);
        QVERIFY(w.FieldEditor->height() >= w.FieldEditor->minimumSizeHint().height());
        QVERIFY(w.GroupBox1->height() >= w.GroupBox1->minimumSizeHint().height());
        if (w.frameGeometry().height() < area.height()) {
            // Room enough: all of the editor shows.
            QVERIFY(w.height() > designed.height());
            QCOMPARE(w.FieldEditor->height(), w.FieldEditor->sizeHint().height());
        }
        w.ShowFields1->trigger();
        QTRY_COMPARE(w.size(), designed);
        QCOMPARE(w.RXFrameStringGrid->minimumHeight(), tableMinimum);
        QTRY_COMPARE(w.GroupBox2->height(), box);
    }

    // Enter in an input sends the frame once, as in the Parameters box.
    void enterInAnInputSends()
    {
        TQuorbelForm &w = start();
        turnOn(w);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        type(edit(w, 0), QStringLiteral("21"));
        const QString frame = FrameHex(w);
        QTest::keyClick(edit(w, 0), Qt::Key_Return);
        QCOMPARE(QString::fromStdString(Hex(device_->Read(9))), frame);
    }
};

QTEST_MAIN(FieldEditorWindowTest)
#include "field_editor_window_test.moc"
