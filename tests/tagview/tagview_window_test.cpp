// The reader display against a pseudo-terminal standing in for the reader.
// Message boxes and the setup dialog are answered through the platform seams.

#include "tagview/UnitQuorbel.h"

#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "pty_device.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::Bytes;
using testsupport::PtyDevice;

namespace {

// A frame is eleven bytes, of which the display shows the five in the middle: 00 12 AB FF 07 here,
// or 0 18 171 255 7 in decimal.
const Bytes kExample{0xA1, 0xA2, 0xA3, 0x00, 0x12, 0xAB, 0xFF, 0x07, 0xB1, 0xB2, 0xB3};
// Differs from the first frame in all five shown bytes (04 to 08), so a changed label proves that
// a new frame was read.
const Bytes kSecond{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
const char *const kMissingPort = "/nonexistent/ttyTAG";
// Hands a renamed copy of this program the caption to expect; its presence also tells the program
// that it is such a copy.
const char *const kCaptionVariable = "TAGVIEW_EXPECTED_CAPTION";

// Error boxes carry the program's file name without its extension: this
// test's own name, or the name a renamed copy of it was given.
QString expectedCaption()
{
    return qEnvironmentVariable(kCaptionVariable, QStringLiteral(TEST_PROGRAM_NAME));
}

} // namespace

// Qt Test calls init before and cleanup after every test function, and for every data row, so each
// starts with a new form, no recorded boxes and a closed port. Tests drive the form by clicks,
// feed it through the master side of a pty and read its labels and port.
class TagviewWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Message boxes the form raised since init, in order; tests of smooth runs expect it to stay
    // empty.
    QList<platform::MessageBoxRequest> boxes;

    // The button toggles, so this needs a closed port: on an open one the click would close it.
    void openOn(const std::string &path)
    {
        form->ComPort->Port = QString::fromStdString(path);
        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
    }

private slots:
    void init()
    {
        boxes.clear();
        // Set before the form exists, so that a box raised while it is built is recorded too.
        // Answering at once keeps a modal box from blocking the test.
        platform::SetMessageBoxHook([this](const platform::MessageBoxRequest &r) {
            boxes.append(r);
            return int(platform::mrOk);
        });
        form = std::make_unique<TForm1>();
        form->show();
    }

    void cleanup()
    {
        // The form goes first, while the hook can still record a box raised during its
        // destruction.
        form.reset();
        platform::SetMessageBoxHook({});
        // The setup and URL hooks may hold references to locals of the test that has just ended,
        // so they must not outlast it.
        platform::SetSetupDialogHook({});
        platform::SetUrlHook({});
    }

    void looksAsDesigned()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("RFID"));
        QCOMPARE(form->size(), QSize(266, 216));
        QCOMPARE(form->GroupBox1->title(), QStringLiteral("Port COM"));
        QCOMPARE(form->Button1->parent(), form->GroupBox1);
        QCOMPARE(form->Button1->text(), QStringLiteral("Configuration"));
        QCOMPARE(form->Button_ouvrir->parent(), form->GroupBox1);
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));
        QVERIFY(form->Button1->x() < form->Button_ouvrir->x());
        QCOMPARE(form->GroupBox2->title(), QStringLiteral("Tame"));
        QCOMPARE(form->Label1->text(), QStringLiteral("DEC :"));
        QCOMPARE(form->Label2->text(), QStringLiteral("HEX :"));

        // Both fields share one look and show a question mark until the first frame arrives.
        for (QLabel *field : {form->Label_TrameDec, form->Label_TrameHex}) {
            QCOMPARE(field->parent(), form->GroupBox2);
            QCOMPARE(field->text(), QStringLiteral("?"));
            QCOMPARE(field->size(), QSize(185, 25));
            QCOMPARE(field->alignment(), Qt::AlignCenter);
            // Without this a label does not paint its Window colour, and the black set in the
            // palette would not be seen.
            QVERIFY(field->autoFillBackground());
            QCOMPARE(field->palette().color(QPalette::Window), QColor(0, 0, 0));
            QCOMPARE(field->palette().color(QPalette::WindowText), QColor(0, 255, 0));
            QCOMPARE(field->font().families().value(0), QStringLiteral("Arial"));
            QVERIFY(field->font().bold());
            // Holds for a font sized in pixels; one sized in points reports -1 here.
            QCOMPARE(field->font().pixelSize(), 19);
        }
        QVERIFY(form->Label_TrameDec->y() < form->Label_TrameHex->y());
        QVERIFY(form->Label1->x() < form->Label_TrameDec->x());

        QCOMPARE(form->LabelLien->text(), QStringLiteral("https://quorbel.example.org"));
        QCOMPARE(form->LabelLien->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(form->LabelLien->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(form->LabelLien->font().underline());
        QVERIFY(form->LabelLien->y() >= form->GroupBox2->geometry().bottom());
        QVERIFY(form->LabelLien->geometry().right() < form->width());
        // Keeps the link out of the left third: at a width of 266 it must start at 89 or further
        // right.
        QVERIFY(form->LabelLien->x() > form->width() / 3);
    }

    void portHasDesignedSettings()
    {
        const platform::ComPort &p = *form->ComPort;
        QCOMPARE(p.Port, QStringLiteral("COM4"));
        // COM names count from 1 and ttyS devices from 0, so COM4 becomes ttyS3.
        QCOMPARE(serial::DevicePath(p.Port), QStringLiteral("/dev/ttyS3"));
        QCOMPARE(p.BaudRate, serial::TBaudRate::br9600);
        QCOMPARE(p.DataBits, serial::TDataBits::dbEight);
        QCOMPARE(p.Parity, serial::TParityBits::prNone);
        QCOMPARE(p.StopBits, serial::TStopBits::sbOneStopBit);
        QCOMPARE(p.FlowControl.ControlDTR, serial::TDTRFlowControl::dtrEnable);
        QCOMPARE(p.FlowControl.ControlRTS, serial::TRTSFlowControl::rtsEnable);
        QVERIFY(!p.FlowControl.OutCTSFlow);
        QVERIFY(!p.FlowControl.OutDSRFlow);
        QVERIFY(!p.FlowControl.XonXoffIn);
        QVERIFY(!p.FlowControl.XonXoffOut);
        QVERIFY(!p.Connected());
    }

    void linkTurnsRedUnderTheMouseAndOpensThePage()
    {
        QStringList opened;
        platform::SetUrlHook([&](const QString &url) {
            opened << url;
            return true;
        });
        // Events sent straight to the label need no real pointer and are handled before sendEvent
        // returns, so the colour can be compared at once.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(form->LabelLien, &enter);
        QCOMPARE(form->LabelLien->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(form->LabelLien, &leave);
        QCOMPARE(form->LabelLien->palette().color(QPalette::WindowText), QColor(0, 0, 255));

        QTest::mouseClick(form->LabelLien, Qt::LeftButton);
        // Comparing the whole list also shows that one click opened the page once.
        QCOMPARE(opened, QStringList{QStringLiteral("https://quorbel.example.org")});
    }

    void openShowsFramesAndCloseKeepsTheLast()
    {
        PtyDevice pty;
        openOn(pty.SlavePath());
        QVERIFY(boxes.isEmpty());
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Fermer"));

        pty.Write(kExample);
        // Runs the event loop until the frame has been read and shown. The hex label and the
        // buffer are then compared without waiting, so they must be up to date along with the
        // decimal label.
        QTRY_COMPARE(form->Label_TrameDec->text(), QStringLiteral(" 0 18 171 255 7"));
        QCOMPARE(form->Label_TrameHex->text(), QStringLiteral(" 00 12 AB FF 07"));
        // All eleven bytes are used up; a leftover would shift the next frame.
        QCOMPARE(form->Trame.Buffered(), std::size_t(0));

        pty.Write(kSecond);
        QTRY_COMPARE(form->Label_TrameHex->text(), QStringLiteral(" 04 05 06 07 08"));
        QCOMPARE(form->Label_TrameDec->text(), QStringLiteral(" 4 5 6 7 8"));

        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));
        QCOMPARE(form->Label_TrameDec->text(), QStringLiteral(" 4 5 6 7 8"));
        QCOMPARE(form->Label_TrameHex->text(), QStringLiteral(" 04 05 06 07 08"));
        QVERIFY(boxes.isEmpty());
    }

    void widestValuesFitTheirFields()
    {
        PtyDevice pty;
        openOn(pty.SlavePath());
        // Five times 255 gives the longest decimal text, 20 characters with the spaces, against 15
        // in hex.
        pty.Write(Bytes{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0});
        QTRY_COMPARE(form->Label_TrameDec->text(), QStringLiteral(" 255 255 255 255 255"));
        for (QLabel *field : {form->Label_TrameDec, form->Label_TrameHex}) {
            QVERIFY(QFontMetrics(field->font()).horizontalAdvance(field->text()) <= field->width());
            QVERIFY(field->font().bold());
            // The font may shrink from its designed 19 pixels to make the text fit, but not below
            // 15.
            QVERIFY(field->font().pixelSize() >= 15);
        }
        QCOMPARE(form->Label_TrameHex->text(), QStringLiteral(" FF FF FF FF FF"));
    }

    void incompleteFrameWaitsAcrossCloseAndOpen()
    {
        PtyDevice pty;
        openOn(pty.SlavePath());
        // The first four bytes reach just into the shown part, so a display that did not wait for
        // the whole frame would be caught by the question mark below.
        pty.Write(Bytes(kExample.begin(), kExample.begin() + 4));
        QTRY_COMPARE(form->Trame.Buffered(), std::size_t(4));
        QCOMPARE(form->Label_TrameDec->text(), QStringLiteral("?"));

        // The pty object keeps its own slave handle open, so the device stays up while the form's
        // port is closed.
        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
        QVERIFY(!form->ComPort->Connected());
        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());

        // The other seven bytes complete the eleven. The right text appears only if the first four
        // outlived the closing and reopening.
        pty.Write(Bytes(kExample.begin() + 4, kExample.end()));
        QTRY_COMPARE(form->Label_TrameHex->text(), QStringLiteral(" 00 12 AB FF 07"));
        QVERIFY(boxes.isEmpty());
    }

    void missingPortLeavesOuvrirWithAnErrorBox()
    {
        openOn(kMissingPort);
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));
        // The count comes before any access to boxes[0]: a failed QCOMPARE leaves the function, so
        // an empty list is never indexed.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, expectedCaption());
        QCOMPARE(boxes[0].type, platform::TMsgDlgType::mtError);
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Unable to open com port")), qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(QStringLiteral("(error code: ")));

        // The program goes on: the same button opens a port that exists.
        PtyDevice pty;
        openOn(pty.SlavePath());
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Fermer"));
    }

    void renamedCopyShowsItsOwnName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("caption");
        QTest::newRow("with an extension") << "tagview.bin" << "tagview";
        // Tells cutting at the last dot from cutting at the first, which would leave just "tag".
        QTest::newRow("only the last extension goes") << "tag.view.bin" << "tag.view";
        QTest::newRow("without an extension") << "reader" << "reader";
    }
    // Copies this executable under another name and lets the copy run the missing-port test, which
    // compares the caption of its error box with the one passed in the environment.
    void renamedCopyShowsItsOwnName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, caption);
        // Keeps a copy from making and starting further copies.
        if (qEnvironmentVariableIsSet(kCaptionVariable))
            QSKIP("this is a copy already");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString self = QCoreApplication::applicationFilePath();
        const QString copy = dir.filePath(fileName);
        QVERIFY(QFile::copy(self, copy));
        // The copy must keep the execute permission, or it could not be started.
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(self)));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCaptionVariable), caption);
        child.setProcessEnvironment(env);
        // Joins standard error to standard output, so the failure message below carries all the
        // child printed.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A Qt Test program takes test function names as arguments and runs just those.
        child.start(copy, {QStringLiteral("missingPortLeavesOuvrirWithAnErrorBox")});
        QVERIFY2(child.waitForFinished(120000), "the copy did not finish");
        const QByteArray output = child.readAll();
        // Checked first because the exit code means nothing after a crash. For a normal exit Qt
        // Test returns the number of failures, so 0 means the copy found the caption it expected.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, output.constData());
    }

    void busyPortLeavesOuvrirWithAnErrorBox()
    {
        PtyDevice pty;
        platform::ComPort other;
        other.Port = QString::fromStdString(pty.SlavePath());
        // Takes the device before the form does; the form's attempt must then fail with a box
        // although the path exists.
        other.Open();
        openOn(pty.SlavePath());
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, expectedCaption());
    }

    void setupDialogOnAClosedPortAppliesAtTheNextOpen()
    {
        PtyDevice pty;
        int shown = 0;
        // Stands in for the user: fills in the dialog's fields and returns true to accept them.
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &dlg) {
            ++shown;
            dlg.PortComboBox->setEditText(QString::fromStdString(pty.SlavePath()));
            dlg.BaudRateComboBox->setEditText(QStringLiteral("19200"));
            return true;
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(shown, 1);
        // Accepting the dialog stores the settings but does not open a closed port.
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->ComPort->Port, QString::fromStdString(pty.SlavePath()));
        QCOMPARE(form->ComPort->BaudRate, serial::TBaudRate::br19200);
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));

        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());
        // A pty passes bytes whatever the baud rate, so this frame proves the new path; the rate
        // itself is covered by the BaudRate check above.
        pty.Write(kExample);
        QTRY_COMPARE(form->Label_TrameDec->text(), QStringLiteral(" 0 18 171 255 7"));
        QVERIFY(boxes.isEmpty());
    }

    void setupDialogCancelChangesNothing()
    {
        platform::SetSetupDialogHook([](platform::TComSetupFrm &dlg) {
            dlg.BaudRateComboBox->setEditText(QStringLiteral("115200"));
            // False stands for a cancelled dialog: the 115200 typed above must not reach the port,
            // which stays at 9600.
            return false;
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(form->ComPort->BaudRate, serial::TBaudRate::br9600);
        QCOMPARE(form->ComPort->Port, QStringLiteral("COM4"));
    }

    void setupDialogOnAnOpenPortMovesToTheNewPort()
    {
        PtyDevice first, second;
        openOn(first.SlavePath());
        QVERIFY(form->ComPort->Connected());
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &dlg) {
            dlg.PortComboBox->setEditText(QString::fromStdString(second.SlavePath()));
            return true;
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(boxes.isEmpty());
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Fermer"));

        // Connected() would also be true had the form stayed on the first device; a frame arriving
        // from the second proves the move.
        second.Write(kSecond);
        QTRY_COMPARE(form->Label_TrameHex->text(), QStringLiteral(" 04 05 06 07 08"));
    }

    void setupDialogWithAPortThatFailsLeavesFermerOnAClosedPort()
    {
        PtyDevice pty;
        openOn(pty.SlavePath());
        platform::SetSetupDialogHook([](platform::TComSetupFrm &dlg) {
            dlg.PortComboBox->setEditText(QString::fromLatin1(kMissingPort));
            return true;
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, expectedCaption());
        // The move gave up the working port before the new one failed, so nothing is open now,
        // while the caption remains as it was.
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Fermer"));

        // The button follows the port's state: it opens, the caption stays.
        form->ComPort->Port = QString::fromStdString(pty.SlavePath());
        QTest::mouseClick(form->Button_ouvrir, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Fermer"));
    }

    void vanishedDeviceIsReportedAndTheButtonOffersToOpen()
    {
        // Held by pointer so that the device can be destroyed in the middle of the test.
        auto pty = std::make_unique<PtyDevice>();
        openOn(pty->SlavePath());
        QVERIFY(form->ComPort->Connected());
        // Closes both ends the test holds, which the form's open handle sees as a hang-up.
        pty.reset();
        // The loss is noticed in the event loop, so this waits for it; the box gets a wait of its
        // own because it may come after the port has closed.
        QTRY_VERIFY(!form->ComPort->Connected());
        QTRY_COMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, expectedCaption());
        QCOMPARE(form->Button_ouvrir->text(), QStringLiteral("Ouvrir"));
    }

    void closingTheWindowClosesThePort()
    {
        PtyDevice pty;
        openOn(pty.SlavePath());
        QVERIFY(form->ComPort->Connected());
        // The window must not delete itself on closing: the unique_ptr still owns it, and its port
        // is read next.
        QVERIFY(form->close());
        QVERIFY(!form->ComPort->Connected());
        QVERIFY(boxes.isEmpty());
    }
};

// Supplies a main with the QApplication that widgets need and the handling of function names on
// the command line that the renamed copy relies on.
QTEST_MAIN(TagviewWindowTest)
#include "tagview_window_test.moc"
