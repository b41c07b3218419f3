// The console's shell: start-up outcomes, serial setup, File > Open, the
// About box and the two ways of ending, in a temporary program folder with
// a pseudo-terminal as the port.

#include "platform/comled.h"
#include "platform/comport.h"
#include "platform/repeat_clock.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/about.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/uart_monitor.h"
#include "pty_device.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using platform::MessageBoxRequest;
using platform::TMsgDlgType;

namespace {

// The key under which the window keeps its serial settings. The helpers and the window must use
// the same one: with another key a stored port would go unseen and the start would count as a
// first run, asking for setup.
const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);
// A definition file with two commands and one operation code. "#cmdcomment" belongs to the
// "#define" before it, here PING, and the text after "//" describes that command's parameters.
// Many checks below count on exactly this: two items in the list, PING first, and a frame of five
// bytes once it is selected.
const char kGoodFile[] = "remark line\n#define PING 01 // no parameters\n#cmdcomment Checks the device\n"
                         "#define RESET 0x1F\n#operationcode\n#define OK 0\n";

// A file that cannot be opened reads as empty, so a caller cannot tell it from an empty one. Where
// a test cares that a file is absent it asks QFile::exists instead.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content; the file is closed, and so flushed, when the function returns. A
// failed QVERIFY here marks the test as failed but leaves only this function: the caller goes on
// to its next line.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Stores serial settings naming the given port, as an earlier run would.
void StorePort(const QString &port)
{
    // The port is only named, never opened, so the name may lead to no device at all;
    // sendStaysDisabledUntilAPortOpens relies on that.
    platform::ComPort p;
    p.Port = port;
    p.StoreSettings(kKey);
}

// Reads the settings back from the store rather than from a window, so a test sees what was really
// written. A value that is not there gives an empty string, which fails a comparison with the
// expected text.
QString StoredValue(const char *name)
{
    const auto v = platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/") + QLatin1String(name));
    return v ? v->Text() : QString();
}

// The controls that go on and off together with the loaded commands. "Send frame" is left out
// because it also depends on the port, and HexCheckBox because it stays enabled for a file without
// commands.
QList<QWidget *> CommandControls(TQuorbelForm &w)
{
    return {w.CMDComboBox, w.CMDTAdrEdit, w.CMDLengthEdit, w.CMDParametersEdit,
            w.CMDCRC_H_Edit, w.CMDCRC_L_Edit, w.AutoCRCCheckBox};
}

// Byte 1 of the frame holds the length of the whole frame, both CRC bytes included, so it bounds
// the loop: in FF 05 01 20 B7 the 05 gives five bytes. What lies in the buffer behind the frame is
// not shown.
QString FrameHex(const TQuorbelForm &w)
{
    QStringList bytes;
    for (int i = 0; i < w.TxFrame[1]; ++i)
        bytes << QStringLiteral("%1").arg(w.TxFrame[i], 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(' '));
}

// Samples, as the closing window goes (its hide event, after the close
// event was handled), whether a repeat clock still delivers ticks.
class CloseProbe : public QObject {
public:
    // Holds a reference to the counter, not a copy, so the counter must outlive the probe.
    explicit CloseProbe(std::atomic<int> &ticks) : ticks_(ticks) {}
    // Empty until a hide event has been seen. That keeps "the window was never hidden" apart from
    // "hidden, and no tick came", which is 0.
    std::optional<int> ticksDuringClose;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Only the first hide counts; a later one would overwrite the sample with a reading taken
        // long after the clock was stopped.
        if (e->type() == QEvent::Hide && !ticksDuringClose) {
            const int before = ticks_;
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // dozens of 1 ms periods
            // The sleep holds up this thread, so ticks passed to it as events would still be
            // queued. Handling them before the second reading counts them too: 40 before and 65
            // after would give 25, while a stopped clock gives 0.
            QCoreApplication::processEvents();
            ticksDuringClose = ticks_ - before;
        }
        // The probe only watches: false lets the event go on to the window, which then hides as
        // usual.
        return false;
    }

private:
    std::atomic<int> &ticks_;
};

} // namespace

// Runs the console's main window without a user: message boxes are recorded and answered, the
// setup dialog is answered by a function, and ports are pseudo-terminals. Qt Test calls init and
// cleanup around each test and each of its data rows, so every row starts with an empty program
// folder and no stored settings.
class ShellTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init, which also deletes the folder of the test before. programDir, file and
    // remember use it, so they work only once init has run.
    std::unique_ptr<QTemporaryDir> dir_;
    // Set only if the environment names no settings folder. It belongs to the test object and not
    // to a single test, since the variable points to this folder for the whole run.
    std::unique_ptr<QTemporaryDir> config_;
    // The message boxes since init, oldest first. Tests check the count as well as the text, so a
    // report given twice is noticed.
    QList<MessageBoxRequest> boxes_;
    int setupShown_ = 0;
    // What the user does in the setup dialog: change its fields and return true for OK, or return
    // false for Cancel. With no function set the answer is Cancel. Tests assign lambdas that refer
    // to their own locals, which is why init empties it.
    std::function<bool(platform::TComSetupFrm &)> setupAnswer_;

    QString programDir() const { return dir_->path() + QStringLiteral("/program"); }
    // Puts the file beside the program folder, not in it, and returns the full path, the form in
    // which the window's caption and quorbel.ini are compared.
    QString file(const QString &name, const QByteArray &text)
    {
        const QString path = dir_->path() + QLatin1Char('/') + name;
        WriteAll(path, text);
        return path;
    }
    // Writes the path with a carriage return and a line feed. The window must drop both to find
    // the file, and since it writes the file anew with a line feed alone, a test can tell the
    // rewritten quorbel.ini from this one.
    void remember(const QString &path) { WriteAll(programDir() + QStringLiteral("/quorbel.ini"), path.toUtf8() + "\r\n"); }
    QByteArray ini() const { return ReadAll(programDir() + QStringLiteral("/quorbel.ini")); }

private slots:
    void initTestCase()
    {
        // Never the user's own settings, even when run by hand.
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            // Has to happen before the first init, because init and cleanup delete the settings
            // file that this folder decides. A folder already given in the environment is kept.
            config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        }
        // A real message box would wait for a click and hang the run. The hook notes the request
        // and answers OK at once, so the code behind the box continues.
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetSetupDialogHook([this](platform::TComSetupFrm &dialog) {
            ++setupShown_;
            return setupAnswer_ ? setupAnswer_(dialog) : false;
        });
        platform::SetUrlHook([](const QString &) { return true; });
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(programDir()));
        // Without a settings file the next window takes its start for a first run and asks for
        // setup. Tests that want an ordinary start call StorePort before they create the window.
        QFile::remove(platform::SettingsFilePath(kKey));
        boxes_.clear();
        setupShown_ = 0;
        setupAnswer_ = nullptr;
    }

    void cleanup()
    {
        // Runs after a failed test too, so forms left by an early return do not reach the next
        // one. It is called even where no forms were created or a test has already destroyed them.
        // The forms go before the settings file is removed.
        DestroyQuorbelForms();
        const QString settings = platform::SettingsFilePath(kKey);
        // setupStoreFailureLeavesThePortClosed puts a folder in place of the settings file.
        // QFile::remove does not delete folders, so this case needs its own removal or later tests
        // could not store settings.
        if (QFileInfo(settings).isDir())
            QDir(settings).removeRecursively();
        QFile::remove(settings);
    }

    // ---- Start-up -------------------------------------------------------

    void startupOutcomes_data()
    {
        QTest::addColumn<QString>("memory"); // none | missing | good | empty | syntax
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("commands");
        QTest::addColumn<bool>("send");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("captionIsPath");
        QTest::addColumn<QString>("status");
        const QString loaded = QStringLiteral("Config file successfully loaded");
        QTest::newRow("file with commands, port open") << "good" << false << true << true << true << true << loaded;
        QTest::newRow("file with commands, port failed") << "good" << true << true << false << true << true << loaded;
        // Together with the row above, this shows that Send needs both halves: there commands but
        // no port, here a port but no commands. An empty file still counts as loaded, with its
        // path as caption and the ASCII box enabled; in this table only the syntax error disables
        // that box.
        QTest::newRow("file without commands") << "empty" << false << false << false << true << true << loaded;
        QTest::newRow("cmdcomment before define") << "syntax" << false << false << false << false << false
                                                  << "Syntax error: #cmdcomment line should be after #define";
        QTest::newRow("no quorbel.ini") << "none" << false << false << false << true << false
                                        << "Can't open file: quorbel.ini";
        // A remembered path that leads nowhere is passed over in silence: no message box and an
        // empty status text, unlike an absent quorbel.ini, which is named in the status line.
        QTest::newRow("quorbel.ini names a missing file") << "missing" << false << false << false << true << false
                                                          << QString();
    }

    // Each row sets up what an earlier run left behind, creates the window once and reads the
    // result straight after the constructor. No event loop runs in between, so settings, port and
    // definition file must all be dealt with by the time the constructor returns.
    void startupOutcomes()
    {
        QFETCH(QString, memory);
        QFETCH(bool, busy);
        QFETCH(bool, commands);
        QFETCH(bool, send);
        QFETCH(bool, hex);
        QFETCH(bool, captionIsPath);
        QFETCH(QString, status);

        QString path;
        if (memory == QLatin1String("good"))
            path = file(QStringLiteral("dev.frm"), kGoodFile);
        else if (memory == QLatin1String("empty"))
            path = file(QStringLiteral("empty.frm"), "");
        else if (memory == QLatin1String("syntax"))
            path = file(QStringLiteral("bad.frm"), "#cmdcomment too early\n#define A 1\n");
        else if (memory == QLatin1String("missing"))
            path = dir_->path() + QStringLiteral("/gone.frm");
        // "none" leaves the path empty, so no quorbel.ini is written at all, while "missing"
        // writes one with the path of a file that was never created.
        if (!path.isEmpty())
            remember(path);

        testsupport::PtyDevice device;
        const QString port = QString::fromStdString(device.SlavePath());
        StorePort(port);
        // In a busy row this second port object opens the device first, so the window's own
        // attempt fails. It is declared before the window and holds the device until the window is
        // gone; in the other rows it stays closed and does nothing.
        platform::ComPort blocker;
        if (busy) {
            blocker.Port = port;
            blocker.Open();
        }

        TQuorbelForm w(nullptr, programDir());
        for (QWidget *c : CommandControls(w))
            QCOMPARE(c->isEnabled(), commands);
        QCOMPARE(w.SendFrameBitBtn->isEnabled(), send);
        QCOMPARE(w.HexCheckBox->isEnabled(), hex);
        QCOMPARE(w.windowTitle(), captionIsPath ? path : QStringLiteral("Quorbel"));
        QCOMPARE(w.StatusText(), status);
        QCOMPARE(w.ComPort->Connected(), !busy);
        // The settings are stored, so even a port that fails to open at start brings up no setup
        // dialog, only the warning checked below.
        QCOMPARE(setupShown_, 0);
        QCOMPARE(w.AutoRepeatCheckBox->isEnabled(), true);
        QCOMPARE(w.DelBeforeSendCheckBox->isEnabled(), true);

        if (busy) {
            QCOMPARE(boxes_.size(), 1);
            QCOMPARE(boxes_[0].type, TMsgDlgType::mtWarning);
            QVERIFY(boxes_[0].text.endsWith(QStringLiteral("\n\nProbably COM is busy. Select next one.")));
            // The hint alone has 40 characters, two line breaks and 38 of text, so anything longer
            // must have some text in front of it.
            QVERIFY(boxes_[0].text.size() > 40); // the port layer's own text comes first
        } else {
            QCOMPARE(boxes_.size(), 0);
        }

        if (commands) {
            // The first command is selected into the frame.
            QCOMPARE(w.CMDComboBox->count(), 2);
            // The file writes this number as 01 and the next as 0x1F; the list shows both in one
            // form, "0x", two digits and two spaces before the name.
            QCOMPARE(w.CMDComboBox->itemText(0), QStringLiteral("0x01  PING"));
            QCOMPARE(w.CMDComboBox->itemText(1), QStringLiteral("0x1F  RESET"));
            QCOMPARE(w.CMDComboBox->currentIndex(), 0);
            QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Checks the device"));
            // The leading space is part of the file's text: everything after "//" is taken over
            // untrimmed.
            QCOMPARE(w.opisParametrowLabel->text(), QStringLiteral(" no parameters"));
            // Address FF from the address box, length 05, command 01, then the CRC with its high
            // byte first, as the two CRC boxes below confirm. Selecting the first command fills in
            // the command and CRC bytes without any input from the user.
            QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
            QCOMPARE(w.CMDCRC_H_Edit->text(), QStringLiteral("20"));
            QCOMPARE(w.CMDCRC_L_Edit->text(), QStringLiteral("B7"));
            QCOMPARE(w.CommandList.size(), std::size_t(2));
            QCOMPARE(w.OperationcodeList.size(), std::size_t(1));
            QVERIFY(w.DefinitionsLoaded);
        } else {
            // With no command selected the frame has its address and its length of 05, but command
            // and CRC are still zero.
            QCOMPARE(FrameHex(w), QStringLiteral("FF 05 00 00 00"));
            QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Command description"));
            QCOMPARE(w.opisParametrowLabel->text(), QStringLiteral("Description"));
        }
        // The cases in which no file was read to its end. The empty file is not among them: it
        // clears the list even of its designed item and counts as loaded.
        if (memory == QLatin1String("none") || memory == QLatin1String("missing") ||
            memory == QLatin1String("syntax")) {
            QCOMPARE(w.CMDComboBox->count(), 1); // the designed empty item
            QVERIFY(!w.DefinitionsLoaded);
        }
        if (memory == QLatin1String("good") || memory == QLatin1String("empty")) {
            QCOMPARE(ini(), path.toUtf8() + "\n"); // rewritten with this platform's line end
            QVERIFY(w.DefinitionsLoaded);
        }
    }

    // Checks a window with an open port and no definition file, so the texts, sizes and intervals
    // seen here are the designed ones and not the result of a load.
    void designedControls()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        TQuorbelForm w(nullptr, programDir());
        QCOMPARE(w.CMDTAdrEdit->text(), QStringLiteral("ff"));
        QCOMPARE(w.CMDTAdrEdit->maxLength(), 2);
        QCOMPARE(w.CMDLengthEdit->text(), QStringLiteral("05"));
        QVERIFY(w.CMDLengthEdit->isReadOnly());
        QVERIFY(w.CMDComboBox->isEditable());
        QVERIFY(w.AutoCRCCheckBox->isChecked());
        QVERIFY(w.CMDCRC_H_Edit->isReadOnly() && w.CMDCRC_L_Edit->isReadOnly());
        QCOMPARE(w.CMDCRC_H_Edit->maxLength(), 2);
        QVERIFY(!w.AutoRepeatCheckBox->isChecked() && !w.HexCheckBox->isChecked() &&
                !w.DelBeforeSendCheckBox->isChecked());
        QCOMPARE(w.SendFrameBitBtn->text(), QStringLiteral("Send frame"));
        QVERIFY(!w.SendFrameBitBtn->icon().isNull());
        // This pixel size belongs to the usual font size; headersAreWholeAtEveryFontSize checks
        // how it grows with a larger font.
        QCOMPARE(w.SendFrameBitBtn->size(), QSize(144, 49));
        // The designed text, then the keys that press it.
        QCOMPARE(w.SendFrameBitBtn->toolTip(), QStringLiteral("Send frame button (Ctrl+Return; Esc stops a repetition)"));
        QCOMPARE(w.ComLed1->toolTip(), QStringLiteral("TX state"));
        QCOMPARE(w.RxComLed->toolTip(), QStringLiteral("RX state"));
        QCOMPARE(w.Image1->size(), QSize(409, 41));
        QCOMPARE(w.GroupBox2->title(), QStringLiteral("TX frame"));
        QCOMPARE(w.GroupBox1->title(), QStringLiteral("RX frame"));
        QCOMPARE(w.HexCheckBox->text(), QStringLiteral("ASCII"));
        QCOMPARE(w.DelBeforeSendCheckBox->text(), QStringLiteral("Delete automatically"));
        QCOMPARE(w.RXFramesDeleteall->text(), QStringLiteral("Delete all"));
        QCOMPARE(w.UARTTimeout->interval(), 2000);
        QCOMPARE(w.TimeForDataTimer->interval(), 500);
        // Both timers must be idle after start-up, since nothing has been sent or received yet.
        QVERIFY(!w.UARTTimeout->isActive() && !w.TimeForDataTimer->isActive());
        QCOMPARE(w.ComPort->Timeouts.ReadInterval, 50);
        QCOMPARE(w.ComPort->Timeouts.ReadTotalMultiplier, 100);
        QCOMPARE(w.ComPort->Timeouts.ReadTotalConstant, 1000);
        // Zero means that no repeat clock was ever started. Stopping a clock does not bring the
        // zero back, so a nonzero id is no proof that one is running.
        QCOMPARE(w.RepeatTimerId, 0u);
        QCOMPARE(w.FrameCount, 0);
        QVERIFY(!w.Engine->Stream().RepeatAnswerPending());
        QCOMPARE(w.ProgramDir, QDir(programDir()).absolutePath());

        // Menus: the designed captions with their accelerators ('&' marks
        // the letter), the usual shortcuts, the Tool menu hidden and
        // disabled for good.
        QCOMPARE(w.File1->title(), QStringLiteral("&File"));
        QCOMPARE(w.Open1->text(), QStringLiteral("&Open"));
        QCOMPARE(w.Open1->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(w.Exit1->text(), QStringLiteral("E&xit"));
        QCOMPARE(w.Exit1->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(w.UART1->title(), QStringLiteral("&Setup"));
        QCOMPARE(w.Help1->text(), QStringLiteral("&COM"));
        QCOMPARE(w.SetRepeatDelay->text(), QStringLiteral("Set &repeat period"));
        QCOMPARE(w.Help2->title(), QStringLiteral("&Help"));
        QCOMPARE(w.About1->text(), QStringLiteral("&About"));
        w.show();
        // The menu bar gets its layout when the window is shown. Before that an empty rectangle
        // could just mean that nothing was placed yet, and would not prove the Tool menu hidden.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.Tool1->menuAction()->isVisible());
        QVERIFY(!w.Tool1->menuAction()->isEnabled());
        QVERIFY(w.MainMenu1->actionGeometry(w.Tool1->menuAction()).isEmpty());

        // The status line keeps its text when menus pass their status tips.
        w.SetStatusText(QStringLiteral("kept"));
        // An empty tip is the telling case: QMainWindow's usual answer to it is to clear the
        // status bar's message.
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(&w, &tip);
        QCOMPARE(w.StatusText(), QStringLiteral("kept"));
        w.SetStatusText(QString());
        QCOMPARE(w.StatusText(), QString());
    }

    void windowSizeAndGrowth()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        TQuorbelForm w(nullptr, programDir());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Asks for less than the window's minimum. Qt limits the size, so at least 800 by 400 must
        // remain.
        w.resize(600, 300);
        QVERIFY(w.width() >= 800 && w.height() >= 400);
        w.resize(800, 400);
        QCOMPARE(w.size(), QSize(800, 400)); // the controls fit the smallest size
        // Layouts follow a resize later, through events. The sizes kept for comparison are read
        // only when the central widget has its new width, otherwise they could be those of the
        // size before.
        QTRY_COMPARE(w.centralWidget()->size().width(), 800);
        const QSize rx = w.GroupBox1->size(), tx = w.GroupBox2->size(), params = w.GroupBox5->size(),
                    edit = w.CMDParametersEdit->size();
        w.resize(1200, 700);
        QTRY_COMPARE(w.centralWidget()->size().width(), 1200);
        QVERIFY(w.GroupBox1->width() > rx.width() && w.GroupBox1->height() > rx.height());
        QVERIFY(w.GroupBox2->width() > tx.width());
        // Extra height goes to the received frames alone; the transmit group and its parameter box
        // grow only in width.
        QCOMPARE(w.GroupBox2->height(), tx.height());
        QVERIFY(w.GroupBox5->width() > params.width());
        QCOMPARE(w.GroupBox5->height(), params.height());
        QVERIFY(w.CMDParametersEdit->width() > edit.width());
        QCOMPARE(w.SendFrameBitBtn->size(), QSize(144, 49));
    }

    void programFolderIsTheExecutables()
    {
        // The working directory does not matter: quorbel.ini lies beside the
        // executable (the test program here).
        const QString exeIni = QCoreApplication::applicationDirPath() + QStringLiteral("/quorbel.ini");
        QVERIFY2(!QFile::exists(exeIni), "a quorbel.ini left beside the test program");
        const QString path = file(QStringLiteral("dev.frm"), kGoodFile);
        WriteAll(exeIni, path.toUtf8() + "\n");
        const QString before = QDir::currentPath();
        // The temporary folder has no quorbel.ini of its own, so a window that looked in the
        // working directory would find nothing and keep its default caption.
        QDir::setCurrent(dir_->path());
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        {
            // Created without a program folder, unlike in the other tests, so that the window
            // finds the folder itself. The block ends its life before the working directory is
            // restored and the file removed.
            TQuorbelForm w;
            QCOMPARE(w.ProgramDir, QCoreApplication::applicationDirPath());
            QCOMPARE(w.windowTitle(), path);
        }
        QDir::setCurrent(before);
        QFile::remove(exeIni);
    }

    void firstRunStoresTheDesignedSettings()
    {
        // Starts as true so that the check below fails if the dialog is never shown; only the
        // answer function can clear it.
        bool mainShownDuringSetup = true;
        QString portShown;
        setupAnswer_ = [&](platform::TComSetupFrm &dialog) {
            mainShownDuringSetup = false;
            // The dialog has to come before the main window is visible. All top-level widgets are
            // searched because the constructor is still running and w cannot be used yet.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (qobject_cast<TQuorbelForm *>(top) && top->isVisible())
                    mainShownDuringSetup = true;
            portShown = dialog.PortComboBox->currentText();
            return false; // Cancel
        };
        {
            TQuorbelForm w(nullptr, programDir());
            QCOMPARE(setupShown_, 1);
            QVERIFY(!mainShownDuringSetup);
            QVERIFY(portShown.startsWith(QStringLiteral("/dev/ttyS0")));
        }
        // Cancel does not leave the settings unwritten: the designed values are stored all the
        // same. That is why the second window finds them and asks nothing.
        QVERIFY(platform::SettingsKeyExists(kKey));
        QCOMPARE(StoredValue("Port"), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(StoredValue("BaudRate"), QStringLiteral("9600"));
        QCOMPARE(StoredValue("DataBits"), QStringLiteral("8"));
        QCOMPARE(StoredValue("StopBits"), QStringLiteral("1"));
        QCOMPARE(StoredValue("Parity"), QStringLiteral("None"));
        QCOMPARE(StoredValue("FlowControl"), QStringLiteral("None"));

        // The next start asks no more.
        TQuorbelForm again(nullptr, programDir());
        QCOMPARE(setupShown_, 1);
        QCOMPARE(again.ComPort->Port, QStringLiteral("/dev/ttyS0"));
    }

    void firstRunOkAppliesTheChoice()
    {
        testsupport::PtyDevice device;
        const QString port = QString::fromStdString(device.SlavePath());
        setupAnswer_ = [&](platform::TComSetupFrm &dialog) {
            // The pseudo-terminal's name is typed into the editable box, which also shows that a
            // port need not be picked from the list.
            dialog.PortComboBox->setEditText(port);
            dialog.BaudRateComboBox->setCurrentText(QStringLiteral("115200"));
            return true;
        };
        TQuorbelForm w(nullptr, programDir());
        QCOMPARE(setupShown_, 1);
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(StoredValue("Port"), port);
        QCOMPARE(StoredValue("BaudRate"), QStringLiteral("115200"));
        QCOMPARE(boxes_.size(), 0);
    }

    void settingsThatCannotBeLoadedEndTheProgram()
    {
        const QString settings = platform::SettingsFilePath(kKey);
        // The settings folder may not exist yet, as nothing was stored in this test, and WriteAll
        // creates files but no folders.
        QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
        WriteAll(settings, "[ComPort]\nPort=/dev/null\nBaudRate=Custom\n");

        // The constructor itself reports nothing and lets the exception out. CreateQuorbelForms
        // below turns the same failure into one error box and a false result, leaving the global
        // form pointers null. As a settings file exists, this is no first run and setup is not
        // asked.
        QVERIFY_THROWS_EXCEPTION(serial::EComPort, TQuorbelForm(nullptr, programDir()));

        QVERIFY(!CreateQuorbelForms(programDir()));
        QCOMPARE(QuorbelForm, nullptr);
        QCOMPARE(AboutForm, nullptr);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].caption, QStringLiteral("Quorbel"));
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtError);
        QVERIFY2(boxes_[0].text.contains(settings), qPrintable(boxes_[0].text)); // the user can repair it
        QCOMPARE(setupShown_, 0);
        // A constructor that throws must leave no half-built main window behind among the
        // application's widgets.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TQuorbelForm *>(top));
    }

    void formsAreCreatedHiddenInOrder()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        QVERIFY(CreateQuorbelForms(programDir()));
        QVERIFY(QuorbelForm && AboutForm && SendDelayForm && UARTMonitorForm);
        QVERIFY(!QuorbelForm->isVisible());
        QVERIFY(!AboutForm->isVisible() && !SendDelayForm->isVisible() && !UARTMonitorForm->isVisible());
        QuorbelForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(QuorbelForm));
        QVERIFY(!UARTMonitorForm->isVisible()); // created, not shown
        // Called here, not left to cleanup, because the global pointers must be null again
        // afterwards: other code tests them to learn whether a form exists.
        DestroyQuorbelForms();
        QCOMPARE(QuorbelForm, nullptr);
        QCOMPARE(AboutForm, nullptr);
        QCOMPARE(UARTMonitorForm, nullptr);
    }

    // ---- Setup > COM ------------------------------------------------------

    void setupCancelReopensAndStoresAgain()
    {
        testsupport::PtyDevice device;
        const QString port = QString::fromStdString(device.SlavePath());
        StorePort(port);
        TQuorbelForm w(nullptr, programDir()); // no definitions
        QVERIFY(w.ComPort->Connected());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());

        // With the stored settings gone, finding the port there afterwards proves that the command
        // wrote them again and did not just leave the old file.
        QFile::remove(platform::SettingsFilePath(kKey));
        bool openDuringDialog = true;
        setupAnswer_ = [&](platform::TComSetupFrm &) {
            // The command closes the port before it shows the dialog and opens it again after,
            // even on Cancel. The variable starts as true, so a dialog that never came would fail
            // the check too.
            openDuringDialog = w.ComPort->Connected();
            return false;
        };
        w.Help1->trigger();
        QCOMPARE(setupShown_, 1);
        QVERIFY(!openDuringDialog);
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(StoredValue("Port"), port); // written again
        // Enabled although nothing is loaded; the editor stays disabled.
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QVERIFY(!w.CMDComboBox->isEnabled());
        QCOMPARE(boxes_.size(), 0);
    }

    void setupBusyPortThenFreeOne()
    {
        testsupport::PtyDevice first, second;
        const QString firstPort = QString::fromStdString(first.SlavePath());
        const QString secondPort = QString::fromStdString(second.SlavePath());
        StorePort(firstPort);
        remember(file(QStringLiteral("dev.frm"), kGoodFile));
        TQuorbelForm w(nullptr, programDir());
        QVERIFY(w.SendFrameBitBtn->isEnabled());

        // Held by pointer so that the port can be released in the middle of the test, when the
        // second attempt needs it.
        auto blocker = std::make_unique<platform::ComPort>();
        blocker->Port = secondPort;
        blocker->Open();
        setupAnswer_ = [&](platform::TComSetupFrm &dialog) {
            dialog.PortComboBox->setEditText(secondPort);
            return true;
        };
        w.Help1->trigger();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtWarning);
        QVERIFY(boxes_[0].text.endsWith(QStringLiteral("\n\nProbably COM is busy. Select next one.")));
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(w.CMDComboBox->isEnabled());
        QVERIFY(!w.ComPort->Connected());
        // The choice is stored although its port could not be opened. The second round depends on
        // it: the user cancels there, and the window opens this stored port, free by then.
        QCOMPARE(StoredValue("Port"), secondPort);

        blocker.reset(); // the other program lets go
        setupAnswer_ = nullptr; // Cancel: the stored choice stands
        w.Help1->trigger();
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
    }

    // One font rule: from 8 to 20 pt no header of the table is cut, the
    // window's own font grows with the desktop's beyond its usual size, and
    // at the usual size the designed pixel sizes hold.
    void headersAreWholeAtEveryFontSize_data()
    {
        QTest::addColumn<double>("points");
        // 10 pt is the border: up to it the window keeps its designed size, above it everything is
        // scaled. 8 and 10 test the one side, the rest the other.
        for (const double pt : {8.0, 10.0, 13.0, 16.0, 20.0})
            QTest::addRow("%g pt", pt) << pt;
    }
    void headersAreWholeAtEveryFontSize()
    {
        QFETCH(double, points);
        const QFont old = QApplication::font();
        QFont desktop = old;
        desktop.setPointSizeF(points);
        // Set before the window is created, which takes its scale from the application's font. No
        // port is stored, so the window starts as on a first run; whether its port opens does not
        // matter to this test.
        QApplication::setFont(desktop);
        std::unique_ptr<TQuorbelForm> w;
        w = std::make_unique<TQuorbelForm>(nullptr, programDir());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QHeaderView *header = w->RXFrameStringGrid->horizontalHeader();
        const QFontMetrics metrics(header->font());
        QStringList widths;
        for (int c = 0; c < w->RXFrameStringGrid->model()->columnCount(); ++c) {
            const QString text = w->RXFrameStringGrid->model()->headerData(c, Qt::Horizontal).toString();
            widths << QStringLiteral("%1=%2").arg(text).arg(header->sectionSize(c));
            // The 8 pixels leave the header text some room at its sides; a section just as wide as
            // the text would not pass.
            QVERIFY2(header->sectionSize(c) >= metrics.horizontalAdvance(text) + 8,
                     qPrintable(QStringLiteral("%1 pt: \"%2\" in %3 px").arg(points).arg(text).arg(header->sectionSize(c))));
        }
        const double scale = TQuorbelForm::UiScale();
        QCOMPARE(scale > 1.0, points > 10.0);
        // Adding 0.5 before the cut to int rounds to the nearest pixel: at a scale of 1.3, 144
        // gives 187.2 and so 187, and 49 gives 63.7 and so 64.
        QCOMPARE(w->SendFrameBitBtn->size(), QSize(int(144 * scale + 0.5), int(49 * scale + 0.5)));
        QVERIFY(w->font().pixelSize() >= int(11 * scale));
        QVERIFY2(QFontMetrics(w->SendFrameBitBtn->font()).horizontalAdvance(w->SendFrameBitBtn->text()) <
                     w->SendFrameBitBtn->width(),
                 "the Send caption is cut");
        // The window goes before the old font returns, so it never has to deal with a font change
        // while it lives.
        w.reset();
        QApplication::setFont(old);
        qInfo("%s", qPrintable(widths.join(QLatin1Char(' '))));
    }

    // The repeat figures in less room than they need: whole groups from the
    // first, never a cut number, an ellipsis for what is left out.
    void repeatFiguresKeepWholeGroups()
    {
        const QString text = QStringLiteral(
            "Sent 120 | OK 100 CRC 10 T/O 5 Short 3 | no answer 2 | resp 1.2/3.4/8.9/12.0 ms | period 10.00 ms \u00b10.05");
        const QStringList groups = text.split(QStringLiteral(" | "));
        const QFontMetrics metrics(QApplication::font());
        const int full = metrics.horizontalAdvance(text);
        // Goes from a little more room than the text needs down to almost none, in steps of 7
        // pixels, so that the cut falls at many places inside numbers and between groups.
        for (int width = full + 10; width >= 0; width -= 7) {
            const QString shown = TQuorbelForm::FitWholeFigures(text, metrics, width);
            if (width >= full) {
                QCOMPARE(shown, text);
                continue;
            }
            // Counts the separators that are left to learn how many groups were kept: one
            // separator means two groups. The expected text is then rebuilt from that many whole
            // groups, so a number cut in the middle cannot match.
            const int fitting = int(shown.count(QStringLiteral(" | "))) + 1;
            const QString whole = QStringList(groups.mid(0, fitting)).join(QStringLiteral(" | "));
            // Whole groups can be asked for only where the first one fits with its ellipsis. In
            // less room than that, the first letter, an ellipsis or nothing at all is accepted.
            if (metrics.horizontalAdvance(groups[0] + QStringLiteral(" \u2026")) <= width) {
                QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
                QCOMPARE(shown, whole + QStringLiteral(" \u2026"));
            } else {
                QVERIFY2(shown.startsWith(groups[0].left(1)) || shown.isEmpty() || shown == QStringLiteral("\u2026"),
                         qPrintable(shown));
            }
        }
    }

    // The busy-port hint goes with a busy port and with failures we cannot
    // tell, not where it would point at the wrong cause: a refused
    // permission, a missing device, a name that leads to no terminal,
    // settings the driver refuses.
    void openFailureHint_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("hint");
        QTest::newRow("busy") << EBUSY << true;
        QTest::newRow("input/output error") << EIO << true;
        QTest::newRow("try again") << EAGAIN << true;
        QTest::newRow("missing") << ENOENT << false;
        QTest::newRow("no such device") << ENODEV << false;
        QTest::newRow("not a terminal") << ENOTTY << false;
        QTest::newRow("link loop") << ELOOP << false;
        QTest::newRow("folder") << EISDIR << false;
        QTest::newRow("settings refused") << EINVAL << false;
        QTest::newRow("permission denied") << EACCES << false;
        QTest::newRow("not permitted") << EPERM << false;
    }
    void openFailureHint()
    {
        QFETCH(int, code);
        QFETCH(bool, hint);
        // Uses the system's own text for the code, so the test does not depend on the language.
        // The hint is decided by the code that travels in the exception.
        const QString reason = QString::fromLocal8Bit(std::strerror(code));
        const QString text = TQuorbelForm::OpenFailureText(
            serial::EComPort(QStringLiteral("Unable to open com port /dev/ttyUSB0: ") + reason, code));
        QVERIFY2(text.startsWith(QStringLiteral("Unable to open com port /dev/ttyUSB0: ") + reason), qPrintable(text));
        QCOMPARE(text.endsWith(QStringLiteral("\n\nProbably COM is busy. Select next one.")), hint);
        // The line above looks only at the end of the text; this one also makes sure that a hint
        // which is not wanted appears nowhere else in it.
        QCOMPARE(text.contains(QStringLiteral("Probably COM is busy")), hint);
    }

    // Whatever named the port (the stored settings or --port) and whenever
    // the definition file comes (before the port or after, as the command
    // line loads it), Send stays disabled until a port opens; a missing
    // device says so, without the busy hint.
    void sendStaysDisabledUntilAPortOpens_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::newRow("stored port") << false;
        QTest::newRow("--port") << true;
    }
    void sendStaysDisabledUntilAPortOpens()
    {
        QFETCH(bool, commandLine);
        const QString missing = dir_->path() + QStringLiteral("/ttyGone");
        const QString frm = file(QStringLiteral("dev.frm"), kGoodFile);
        // Left empty for the stored port, so it overrides nothing and the settings decide. Only
        // one of the two ways names the device in each row.
        TPortOverride port;
        if (commandLine)
            port.Port = missing;
        else
            StorePort(missing);
        TQuorbelForm w(nullptr, programDir(), port);
        w.LoadDefinitionFile(frm);
        // Loading commands and editing parameters both update the Send button. Neither may enable
        // it while the port is closed, so both are done before the check.
        w.CMDParametersEdit->setText(QStringLiteral("01 02"));
        QVERIFY(!w.ComPort->Connected());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        // One box from the failed opening at start; the load and the edit after it add none. The
        // full text is compared, which also shows that the busy hint is absent.
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].text, QStringLiteral("Unable to open com port %1: no such device (error code: %2)")
                                     .arg(missing)
                                     .arg(ENOENT));

        // A port chosen in Setup > COM that opens enables it.
        testsupport::PtyDevice device;
        platform::SetSetupDialogHook([&](platform::TComSetupFrm &d) {
            d.PortComboBox->setEditText(QString::fromStdString(device.SlavePath()));
            return true;
        });
        w.Help1->trigger();
        QVERIFY(w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        w.CMDParametersEdit->setText(QStringLiteral("01 02 03"));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
    }

    void setupStoreFailureLeavesThePortClosed()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        remember(file(QStringLiteral("dev.frm"), kGoodFile));
        TQuorbelForm w(nullptr, programDir());
        QVERIFY(w.SendFrameBitBtn->isEnabled());

        // The settings file cannot be written: a folder stands in its place.
        const QString settings = platform::SettingsFilePath(kKey);
        // The file has to go first, because a folder cannot be created under a name that is taken.
        // Until cleanup removes the folder, each attempt to store the settings fails.
        QFile::remove(settings);
        QVERIFY(QDir().mkpath(settings));
        w.Help1->trigger();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtError);
        QVERIFY(!w.ComPort->Connected());
        QVERIFY(w.SendFrameBitBtn->isEnabled()); // as it was
    }

    void vanishedDeviceIsReportedOnce()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        remember(file(QStringLiteral("dev.frm"), kGoodFile));
        TQuorbelForm w(nullptr, programDir());
        QVERIFY(w.ComPort->Connected() && w.SendFrameBitBtn->isEnabled());
        device.CloseSlave();
        device.Hangup();
        // The window learns of the lost device through its event loop, not within the call above,
        // so the test has to wait for the box.
        QTRY_COMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, TMsgDlgType::mtWarning);
        QVERIFY(!w.ComPort->Connected());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(w.CMDComboBox->isEnabled()); // the rest of the window works on
        // Gives a second report the time to arrive. Without this wait the count would be read too
        // early to show that there is only one.
        QTest::qWait(100);
        QCOMPARE(boxes_.size(), 1);
    }

    // ---- File > Open and the definition state ---------------------------------

    void fileOpenLoadsTheChosenFile()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        TQuorbelForm w(nullptr, programDir());
        // No dialog waits hidden between openings (it would watch its folder).
        QVERIFY(!w.OpenFileDialog);
        QVERIFY(!w.findChild<QFileDialog *>());

        // Cancel: nothing happens.
        QString title;
        QStringList filters;
        // Queued before the menu item is triggered, because the trigger returns only when the
        // dialog is closed. The dialog runs its own event loop, and the timer fires inside it. If
        // no dialog exists by then, the title stays empty and the checks fail.
        QTimer::singleShot(0, &w, [&] {
            if (!w.OpenFileDialog)
                return;
            title = w.OpenFileDialog->windowTitle();
            filters = w.OpenFileDialog->nameFilters();
            w.OpenFileDialog->reject();
        });
        w.Open1->trigger();
        QCOMPARE(title, QStringLiteral("Open file"));
        QCOMPARE(filters, QStringList{QStringLiteral("FRM (*.frm)")});
        QVERIFY(!w.findChild<QFileDialog *>());
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorbel"));
        // A cancelled dialog must not create quorbel.ini, or the next start would have something
        // to remember.
        QVERIFY(!QFile::exists(programDir() + QStringLiteral("/quorbel.ini")));

        const QString path = file(QStringLiteral("chosen.frm"), kGoodFile);
        QTimer::singleShot(0, &w, [&] {
            if (!w.OpenFileDialog)
                return;
            // Typed into the file name box, then Open, as a user does.
            auto *name = w.OpenFileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (name)
                name->setText(path);
            // QFileDialog declares accept as protected while QDialog has it public, so the call
            // goes through the base class. It is virtual, and the file dialog's own version runs
            // and takes the typed name.
            static_cast<QDialog *>(w.OpenFileDialog)->accept();
            if (w.OpenFileDialog->isVisible())
                w.OpenFileDialog->reject(); // fail below rather than hang here
        });
        w.Open1->trigger();
        QCOMPARE(w.windowTitle(), path);
        QCOMPARE(w.StatusText(), QStringLiteral("Config file successfully loaded"));
        QCOMPARE(w.CMDComboBox->count(), 2);
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QCOMPARE(ini(), path.toUtf8() + "\n");
    }

    void brokenFileAfterAGoodOne()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        const QString good = file(QStringLiteral("good.frm"), kGoodFile);
        remember(good);
        TQuorbelForm w(nullptr, programDir());
        QCOMPARE(w.CMDComboBox->count(), 2);

        // A path that cannot be opened changes nothing at all.
        w.SetStatusText(QStringLiteral("before"));
        // First a file that does not exist, then a folder. Neither can be read, so the commands
        // loaded before and the status text have to survive both calls.
        w.LoadDefinitionFile(dir_->path() + QStringLiteral("/nothing.frm"));
        w.LoadDefinitionFile(dir_->path());
        QCOMPARE(w.StatusText(), QStringLiteral("before"));
        QCOMPARE(w.CommandList.size(), std::size_t(2));
        QVERIFY(w.CMDComboBox->isEnabled());

        // A file that opens but breaks the rules goes further than one that cannot be opened: both
        // lists are emptied and the editor is disabled. The caption and quorbel.ini still name the
        // last good file.
        w.LoadDefinitionFile(file(QStringLiteral("bad.frm"), "#cmdcomment first\n"));
        QCOMPARE(w.StatusText(), QStringLiteral("Syntax error: #cmdcomment line should be after #define"));
        QCOMPARE(w.CMDComboBox->count(), 2); // the old items stay visible
        QVERIFY(!w.CMDComboBox->isEnabled());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
        QVERIFY(!w.HexCheckBox->isEnabled());
        QVERIFY(w.CommandList.empty() && w.OperationcodeList.empty());
        QVERIFY(w.DefinitionsLoaded); // keeps its value
        QCOMPARE(w.windowTitle(), good);
        QCOMPARE(ini(), good.toUtf8() + "\n");

        // A file without commands: editor disabled, the labels keep their texts.
        const QString empty = file(QStringLiteral("empty.frm"), "#operationcode\n#define OK 0\n");
        // Unlike the broken file, this one is read to its end, so the visible list is emptied as
        // well and its single operation code is taken over.
        w.LoadDefinitionFile(empty);
        QCOMPARE(w.CMDComboBox->count(), 0);
        QVERIFY(!w.CMDComboBox->isEnabled());
        QCOMPARE(w.OperationcodeList.size(), std::size_t(1));
        QCOMPARE(w.opisRozkazuLabel->text(), QStringLiteral("Checks the device"));
        QVERIFY(w.HexCheckBox->isEnabled()); // a load read to its end mends it

        w.LoadDefinitionFile(good);
        QVERIFY(w.CMDComboBox->isEnabled() && w.SendFrameBitBtn->isEnabled() && w.HexCheckBox->isEnabled());
        QCOMPARE(w.CMDComboBox->currentIndex(), 0);
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 01 20 B7"));
    }

    void selectCommandBeforeAnyLoadIsRefused()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        TQuorbelForm w(nullptr, programDir());
        // With no definitions loaded, index 0 names no command even though the list shows one
        // empty item. The call must give the message and leave the frame as it was.
        w.SelectCommand(0);
        QCOMPARE(w.StatusText(), QStringLiteral("Error: can't open config file"));
        QCOMPARE(FrameHex(w), QStringLiteral("FF 05 00 00 00"));
    }

    // ---- About and the end --------------------------------------------------

    void aboutIsOneNonBlockingBox()
    {
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        QVERIFY(CreateQuorbelForms(programDir()));
        TQuorbelForm &w = *QuorbelForm;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.About1->trigger();
        // The second request must bring back the same box, which the count of visible ones below
        // confirms.
        w.About1->trigger();
        int shown = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<TAboutForm *>(top) && top->isVisible())
                ++shown;
        QCOMPARE(shown, 1);
        QCOMPARE(AboutForm->windowTitle(), QStringLiteral("About Quorbel"));
        QCOMPARE(AboutForm->VersionLabel->text(), QStringLiteral("ver. 2.59"));
        QCOMPARE(AboutForm->Label1->text(), QStringLiteral("Visit our homepage :"));
        QCOMPARE(AboutForm->AboutOKBitBtn->text(), QStringLiteral("Close"));
        QCOMPARE(AboutForm->size(), QSize(240, 240));
        // Equal minimum and maximum sizes keep the user from resizing the box.
        QCOMPARE(AboutForm->minimumSize(), QSize(240, 240));
        QCOMPARE(AboutForm->maximumSize(), QSize(240, 240));
        QVERIFY(!AboutForm->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        QString opened;
        platform::SetUrlHook([&](const QString &url) {
            opened = url;
            return true;
        });
        QTest::mouseClick(AboutForm->WWWlinkLabel, Qt::LeftButton);
        // Put back before the test goes on, since the hook above writes to a local variable that
        // is gone once the test ends.
        platform::SetUrlHook([](const QString &) { return true; });
        QCOMPARE(opened, QStringLiteral("https://quorbel.example.org"));

        QTest::mouseClick(AboutForm->AboutOKBitBtn, Qt::LeftButton);
        // Closing only hides the box. The same object is shown again below, so AboutForm must stay
        // valid after the click.
        QVERIFY(!AboutForm->isVisible());
        QVERIFY(w.isVisible());
        w.About1->trigger();
        QVERIFY(AboutForm->isVisible());
        QCOMPARE(AboutForm->VersionLabel->text(), QStringLiteral("ver. 2.59"));
    }

    void endingStopsTheRepeatClockFirst_data()
    {
        QTest::addColumn<bool>("viaExit");
        QTest::newRow("File > Exit") << true;
        QTest::newRow("closing the window") << false;
    }

    void endingStopsTheRepeatClockFirst()
    {
        QFETCH(bool, viaExit);
        testsupport::PtyDevice device;
        StorePort(QString::fromStdString(device.SlavePath()));
        TQuorbelForm w(nullptr, programDir());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        std::atomic<int> ticks{0};
        // Starts the clock directly, with a counter in place of sending frames, and stores its id
        // in the window. The window's closing code finds the clock by this id, just as it would
        // one of its own.
        w.RepeatTimerId = platform::RepeatClockStart(1, &w, [&] { ++ticks; });
        QVERIFY(w.RepeatTimerId != 0);
        // Waits for a first tick. Without proof that the clock was running, no ticks at the end
        // would mean nothing.
        QTRY_VERIFY(ticks > 0);

        CloseProbe probe(ticks);
        w.installEventFilter(&probe);
        if (viaExit)
            w.Exit1->trigger();
        else
            w.close();
        QVERIFY(!w.isVisible());
        // Checked before the value is read: an empty one would mean that the window was closed
        // without the probe seeing it hide.
        QVERIFY(probe.ticksDuringClose.has_value());
        QCOMPARE(*probe.ticksDuringClose, 0);
        const int after = ticks;
        // The probe covers the moment of hiding, this the time after it: 50 ms of event handling
        // in which a 1 ms clock would add many ticks.
        QTest::qWait(50);
        QCOMPARE(int(ticks), after);
        QVERIFY(w.RepeatTimerId != 0); // stopping keeps the id
        w.removeEventFilter(&probe);
    }
};

// Creates the QApplication and runs the test slots in the order of their declaration. As the
// Q_OBJECT class is defined in a source file, its generated moc code has to be included after it.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
