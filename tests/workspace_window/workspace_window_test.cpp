// File > "Recent files", the named workspaces ("Open workspace...", "Save
// workspace as...", --workspace) and the monitor within reach (the table
// popup's "UART monitor", --monitor), on the real window with
// pseudo-terminals as the devices; the designed menus stay as they are.

#include "platform/comport.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "platform/workspace_file.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"
#include "pty_device.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using platform::MessageBoxRequest;
using serial::TDataBits;
using serial::TParityBits;
using serial::TStopBits;

namespace {

const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);
const char kFile[] = "#define PING 01\n#define RESET 0x1F\n#operationcode\n#define OK 0\n";

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class WorkspaceWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<testsupport::PtyDevice> device_, other_;
    QList<MessageBoxRequest> boxes_;
    QList<platform::FileDialogRequest> asked_;
    QString answer_;
    int setupAsked_ = 0;

    QString path(const QString &name) const { return dir_->path() + QLatin1Char('/') + name; }
    QString programDir() const { return path(QStringLiteral("program")); }
    QString portA() const { return QString::fromStdString(device_->SlavePath()); }
    QString portB() const { return QString::fromStdString(other_->SlavePath()); }

    QString definitionFile(const QString &name)
    {
        const QString p = path(name);
        testsupport::WriteFile(p, kFile);
        return p;
    }

    TQuorbelForm &start(const QString &definition = {})
    {
        testsupport::StartConsole(programDir(), definition, portA());
        if (!QTest::qWaitForWindowExposed(QuorbelForm))
            qFatal("the main window was not shown");
        return *QuorbelForm;
    }

    QStringList menuTexts(TQuorbelForm &w)
    {
        emit w.RecentFiles1->aboutToShow();
        QStringList texts;
        for (QAction *a : w.RecentFiles1->actions())
            texts << a->text();
        return texts;
    }

    QString boxTexts() const
    {
        QStringList t;
        for (const MessageBoxRequest &b : boxes_)
            t << b.text;
        return t.join(QStringLiteral(" | "));
    }

private slots:
    void initTestCase()
    {
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetFileDialogHook([this](const platform::FileDialogRequest &r) {
            asked_ << r;
            return answer_;
        });
        platform::SetSetupDialogHook([this](platform::TComSetupFrm &) {
            ++setupAsked_;
            return false;
        });
        platform::SetUrlHook([](const QString &) { return true; });
    }

    void init()
    {
        // Each case with settings of its own.
        config_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(programDir()));
        device_ = std::make_unique<testsupport::PtyDevice>();
        other_ = std::make_unique<testsupport::PtyDevice>();
        boxes_.clear();
        asked_.clear();
        answer_.clear();
        setupAsked_ = 0;
        RepeatPeriod = 1000;
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        device_.reset();
        other_.reset();
    }

    // The designed menus: File's designed items in their order with the new
    // ones between, the Tool menu hidden and disabled, the popup's designed
    // item first.
    void designedMenusStay()
    {
        TQuorbelForm &w = start();
        const QList<QAction *> file = w.File1->actions();
        QCOMPARE(file.first(), w.Open1);
        QCOMPARE(file.at(1), w.RecentFiles1->menuAction());
        QCOMPARE(file.last(), w.Exit1);
        QVERIFY(file.indexOf(w.OpenWorkspace1) < file.indexOf(w.SaveWorkspace1));
        QVERIFY(file.indexOf(w.SaveWorkspace1) < file.indexOf(w.Exit1));
        QCOMPARE(w.RecentFiles1->title(), QStringLiteral("Recent &files"));
        QCOMPARE(w.OpenWorkspace1->text(), QStringLiteral("Open &workspace..."));
        QCOMPARE(w.SaveWorkspace1->text(), QStringLiteral("Save workspace &as..."));
        // Nothing opened yet: an empty list, its menu disabled.
        QVERIFY(w.RecentFiles().isEmpty());
        QVERIFY(!w.RecentFiles1->menuAction()->isEnabled());

        const QList<QAction *> bar = w.MainMenu1->actions();
        QVERIFY(bar.indexOf(w.File1->menuAction()) < bar.indexOf(w.UART1->menuAction()));
        QVERIFY(bar.indexOf(w.UART1->menuAction()) < bar.indexOf(w.Tool1->menuAction()));
        QVERIFY(bar.indexOf(w.Tool1->menuAction()) < bar.indexOf(w.Help2->menuAction()));
        QVERIFY(!w.Tool1->menuAction()->isVisible());
        QVERIFY(!w.Tool1->menuAction()->isEnabled());
        QVERIFY(!w.Tool1->isEnabled());
        QCOMPARE(w.RXFramesPopupMenu->actions().first(), w.RXFramesDeleteall);
        QVERIFY(!UARTMonitorForm->isVisible());
    }

    // The popup's "UART monitor", in a group of its own behind the rest,
    // shows the monitor; the Tool menu stays as designed.
    void popupShowsTheMonitor()
    {
        TQuorbelForm &w = start();
        const QList<QAction *> popup = w.RXFramesPopupMenu->actions();
        QCOMPARE(popup.last(), w.RXFramesUARTmonitor);
        QCOMPARE(w.RXFramesUARTmonitor->text(), QStringLiteral("UART monitor"));
        QVERIFY(popup.at(popup.size() - 2)->isSeparator());
        QVERIFY(!UARTMonitorForm->isVisible());
        w.RXFramesUARTmonitor->trigger();
        QVERIFY(UARTMonitorForm->isVisible());
        QVERIFY(!w.Tool1->menuAction()->isVisible());
        QVERIFY(!w.Tool1->menuAction()->isEnabled());
        // Closing it only hides it; the item shows it again.
        UARTMonitorForm->close();
        QVERIFY(!UARTMonitorForm->isVisible());
        w.RXFramesUARTmonitor->trigger();
        QVERIFY(UARTMonitorForm->isVisible());
    }

    // Newest first, one entry per file, eight at most; a missing file shown
    // as missing and disabled; choosing one loads it as File > Open does;
    // the list outlives the run, and quorbel.ini stays the designed memory.
    void recentFilesList()
    {
        TQuorbelForm &w = start();
        QStringList files;
        for (int i = 0; i < 10; ++i)
            files << definitionFile(QStringLiteral("f%1.frm").arg(i));
        for (const QString &f : files)
            w.LoadDefinitionFile(f);
        // Another spelling of the same file counts once.
        w.LoadDefinitionFile(dir_->path() + QStringLiteral("/./f3.frm"));
        const QStringList expected = {files[3], files[9], files[8], files[7], files[6], files[5], files[4], files[2]};
        QCOMPARE(w.RecentFiles(), expected);
        QVERIFY(w.RecentFiles1->menuAction()->isEnabled());
        QStringList texts = menuTexts(w);
        QCOMPARE(texts.size(), 8);
        QCOMPARE(texts[0], QStringLiteral("&1 ") + files[3]);
        QCOMPARE(texts[7], QStringLiteral("&8 ") + files[2]);

        // A file that went is shown so, and cannot be chosen.
        QVERIFY(QFile::remove(files[9]));
        texts = menuTexts(w);
        QCOMPARE(texts[1], QStringLiteral("&2 ") + files[9] + QStringLiteral(" (missing)"));
        QVERIFY(!w.RecentFiles1->actions().at(1)->isEnabled());
        QVERIFY(w.RecentFiles1->actions().at(0)->isEnabled());

        // Choosing one loads it and puts it first.
        w.RecentFiles1->actions().at(5)->trigger();
        QCOMPARE(w.windowTitle(), files[5]);
        QCOMPARE(w.StatusText(), QStringLiteral("Config file successfully loaded"));
        QCOMPARE(w.RecentFiles().first(), files[5]);
        QCOMPARE(w.RecentFiles().size(), 8);
        QCOMPARE(ReadAll(programDir() + QStringLiteral("/quorbel.ini")), files[5].toUtf8() + "\n");

        // Kept in the user's settings, a group of its own beside the port's.
        const QByteArray settings = ReadAll(platform::SettingsFilePath(kKey));
        QVERIFY(settings.contains("[RecentFiles]"));
        QVERIFY(settings.contains("[ComPort]"));
        const QStringList before = w.RecentFiles();
        DestroyQuorbelForms();

        // The next start loads quorbel.ini's file, which is first already.
        TQuorbelForm &again = start(files[5]);
        QCOMPARE(again.RecentFiles(), before);
        QCOMPARE(again.windowTitle(), files[5]);
        QVERIFY(boxes_.isEmpty());
    }

    // A value that cannot be a path is passed over: the others stay, and
    // the store leaves every other line of the settings as it was.
    void recentFilesCorruptValue()
    {
        const QString good = definitionFile(QStringLiteral("good.frm"));
        const QString loaded = definitionFile(QStringLiteral("loaded.frm"));
        platform::ComPort settings;
        settings.Port = portA();
        settings.StoreSettings(kKey);
        QFile f(platform::SettingsFilePath(kKey));
        QVERIFY(f.open(QIODevice::Append));
        f.write("\n[View]\nShowTimeColumns=true\n; kept as it is\n\n[RecentFiles]\n"
                "File1=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xffQString)\n"
                "File2=" + good.toUtf8() + "\nFile3=\nFile4=" + good.toUtf8() + "\n");
        f.close();
        TQuorbelForm &w = start();
        QCOMPARE(w.RecentFiles(), QStringList{good});
        QVERIFY(w.RXFrames->TimeColumnsShown());
        w.LoadDefinitionFile(loaded);
        QCOMPARE(w.RecentFiles(), (QStringList{loaded, good}));
        const QByteArray after = ReadAll(platform::SettingsFilePath(kKey));
        QVERIFY(after.contains("[View]\nShowTimeColumns=true\n; kept as it is\n"));
        QVERIFY(!after.contains("@Variant"));
        QCOMPARE(platform::LoadSettingsValue(kKey, QStringLiteral("RecentFiles/File1"))->Text(), loaded);
        QCOMPARE(platform::LoadSettingsValue(kKey, QStringLiteral("RecentFiles/File2"))->Text(), good);
        QVERIFY(!platform::LoadSettingsValue(kKey, QStringLiteral("RecentFiles/File3")));
    }

    // The first run still asks for the port: the file loaded from
    // quorbel.ini before that question must not create the settings.
    void firstRunStillAsks()
    {
        const QString file = definitionFile(QStringLiteral("first.frm"));
        testsupport::WriteFile(programDir() + QStringLiteral("/quorbel.ini"), file.toUtf8() + "\n");
        QVERIFY(!platform::SettingsKeyExists(kKey));
        QVERIFY(CreateQuorbelForms(programDir()));
        QCOMPARE(setupAsked_, 1);
        QCOMPARE(QuorbelForm->RecentFiles(), QStringList{file});
        // Stored once the first run has stored its settings.
        QCOMPARE(platform::LoadSettingsValue(kKey, QStringLiteral("RecentFiles/File1"))->Text(), file);
        QVERIFY(platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/Port")));
    }

    // Saved and opened again, a workspace brings back every item: the file,
    // the port and its line, the period, the check boxes, the time columns,
    // the log and the window's place.
    void workspaceRoundTrip()
    {
        const QString dev = definitionFile(QStringLiteral("dev.frm"));
        const QString other = definitionFile(QStringLiteral("other.frm"));
        const QString log = path(QStringLiteral("capture.csv"));
        TQuorbelForm &w = start(dev);
        QVERIFY(w.ComPort->Connected());
        w.DelBeforeSendCheckBox->setChecked(true);
        w.HexCheckBox->setChecked(true);
        w.AutoRepeatCheckBox->setChecked(true);
        RepeatPeriod = 250;
        w.SetTimeColumnsShown(true, false);
        QVERIFY(w.StartCaptureLog(log));
        w.setGeometry(QRect(40, 50, 900, 520));
        const QRect place = w.geometry();
        // The line as Setup > COM would leave it.
        serial::SetBaudRate(*w.ComPort, 19200);
        w.ComPort->DataBits = TDataBits::dbSeven;
        w.ComPort->StopBits = TStopBits::sbTwoStopBits;
        w.ComPort->Parity = TParityBits::prEven;
        serial::ApplyFlowControlText(w.ComPort->FlowControl, QStringLiteral("Software"));

        const QString saved = path(QStringLiteral("bench.qws"));
        answer_ = saved;
        w.SaveWorkspace1->trigger();
        QCOMPARE(asked_.size(), 1);
        QVERIFY(asked_[0].save);
        QCOMPARE(asked_[0].defaultSuffix, QStringLiteral("qws"));
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxTexts()));
        const QByteArray text = ReadAll(saved);
        // Files below the workspace's folder are kept relative to it.
        QVERIFY2(text.contains("DefinitionFile=dev.frm\n"), text.constData());
        QVERIFY2(text.contains("LogFile=capture.csv\n"), text.constData());
        QVERIFY2(text.contains("Port=" + portA().toUtf8() + "\n"), text.constData());
        QVERIFY(!QDir(dir_->path()).entryList(QDir::Files).join(u' ').contains(QStringLiteral(".qws.")));

        // Everything else: another file, port and line, period, boxes, no
        // log, another place.
        w.LoadDefinitionFile(other);
        w.DelBeforeSendCheckBox->setChecked(false);
        w.HexCheckBox->setChecked(false);
        w.AutoRepeatCheckBox->setChecked(false);
        RepeatPeriod = 1000;
        w.SetTimeColumnsShown(false, false);
        w.StopCaptureLog();
        w.setGeometry(QRect(10, 20, 820, 430));
        static_cast<serial::LineSettings &>(*w.ComPort) = serial::LineSettings{};
        w.ComPort->Port = portB();
        w.Engine->ClosePort();
        QVERIFY(w.OpenComPort());

        answer_ = saved;
        w.OpenWorkspace1->trigger();
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(w.windowTitle(), dev);
        QVERIFY(w.DelBeforeSendCheckBox->isChecked());
        QVERIFY(w.HexCheckBox->isChecked());
        QVERIFY(w.AutoRepeatCheckBox->isChecked());
        QVERIFY(!w.AutoRepeatRunning()); // nothing sent by the opening
        QCOMPARE(RepeatPeriod, 250);
        QVERIFY(w.RXFrames->TimeColumnsShown());
        QVERIFY(w.CaptureLogging());
        QCOMPARE(QFileInfo(w.Engine->CaptureLogPath()).absoluteFilePath(), log);
        QCOMPARE(w.geometry(), place);
        QCOMPARE(w.ComPort->Port, portA());
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(w.ComPort->BitsPerSecond(), 19200);
        QCOMPARE(w.ComPort->DataBits, TDataBits::dbSeven);
        QCOMPARE(w.ComPort->StopBits, TStopBits::sbTwoStopBits);
        QCOMPARE(w.ComPort->Parity, TParityBits::prEven);
        QCOMPARE(serial::FlowControlText(w.ComPort->FlowControl), QStringLiteral("Software"));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        QVERIFY(w.StatusText().startsWith(QStringLiteral("Workspace ")));
        // For this run: the stored port and the user's [View] are untouched.
        QCOMPARE(platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/Port"))->Text(), portA());
        QVERIFY(!platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/BaudRate")) ||
                platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/BaudRate"))->Text() == QStringLiteral("9600"));
        QVERIFY(!platform::LoadSettingsValue(kKey, QStringLiteral("View/ShowTimeColumns")));

        // The port it names is in use elsewhere now: the designed opening
        // failure, the rest applied.
        w.Engine->ClosePort();
        QVERIFY(w.OpenComPort());
        testsupport::WriteFile(saved, "[Workspace]\nRepeatPeriod=300\n[ComPort]\nPort=" +
                                          path(QStringLiteral("no-such-port")).toUtf8() + "\n");
        QVERIFY(w.OpenWorkspace(saved));
        QCOMPARE(RepeatPeriod, 300);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].type, platform::TMsgDlgType::mtWarning);
        QVERIFY(!w.ComPort->Connected());
        QVERIFY(!w.SendFrameBitBtn->isEnabled());
    }

    // A bad file: one box naming the file and the line, and nothing of it
    // applied, also what stood before the bad line.
    void badWorkspaceFiles()
    {
        const QString dev = definitionFile(QStringLiteral("dev.frm"));
        definitionFile(QStringLiteral("other.frm"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
        TQuorbelForm &w = start(dev);
        const QString ws = path(QStringLiteral("bad.qws"));
        struct Case {
            QByteArray text;
            QString error; // behind "bad.qws"
        };
        const QList<Case> cases = {
            {"[Workspace\nRepeatPeriod=5\n", QStringLiteral(":1: a group without \"]\"")},
            {"[Workspace]\nDefinitionFile=other.frm\nRepeatPeriod=fast\n",
             QStringLiteral(":3: [Workspace] RepeatPeriod \"fast\" is not a repeat period")},
            {"[Workspace]\nRepeatPeriod=0\n", QStringLiteral(":2: [Workspace] RepeatPeriod \"0\"")},
            {"[Workspace]\nDefinitionFile=other.frm\nASCII=maybe\n",
             QStringLiteral(":3: [Workspace] ASCII must be true or false, not \"maybe\"")},
            {"[Workspace]\nGeometry=1 2 3\n", QStringLiteral(":2: [Workspace] Geometry must be four whole numbers")},
            {"[Workspace]\nRepeatPeriod=20\n\n[ComPort]\nParity=Sometimes\n",
             QStringLiteral(":5: [ComPort] Parity must be one of")},
            {"[Workspace]\nRepeatPeriod=20\n[ComPort]\nBaudRate=9600.5\n",
             QStringLiteral(":4: [ComPort] BaudRate must be a rate")},
            {"[Workspace]\nRepeatPeriod=20\n[ComPort]\nFlowControl=Both\n",
             QStringLiteral(":4: [ComPort] FlowControl must be one of")},
            {"[Workspace]\nRepeatPeriod=20\nstray words\n", QStringLiteral(":3: neither a [group]")},
            {"[Workspace]\nRepeatPeriod=20\nDefinitionFile=\"other.frm\n", QStringLiteral(":3: a quote")},
            {"[Workspace]\nDataBits=8\n", QStringLiteral(":2: [Workspace] DataBits is not a setting")},
            {"[ComPort]\nPort=/dev/ttyS0\n", QStringLiteral(":1: not a workspace file")},
            {"[Workspace]\nRepeatPeriod=20\nDefinitionFile=gone.frm\n",
             QStringLiteral(":3: definition file ") + path(QStringLiteral("gone.frm")) +
                 QStringLiteral(": no such file")},
            {"[Workspace]\nLogFile=folder\n",
             QStringLiteral(":2: log file ") + path(QStringLiteral("folder")) +
                 QStringLiteral(": it is a folder, not a file")},
            {"[Workspace]\nRepeatPeriod=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x14)\n",
             QStringLiteral(":2: [Workspace] RepeatPeriod is not a plain value")},
        };
        for (const Case &c : cases) {
            testsupport::WriteFile(ws, c.text);
            boxes_.clear();
            answer_ = ws;
            w.OpenWorkspace1->trigger();
            QVERIFY2(boxes_.size() == 1, c.text.constData());
            QVERIFY2(boxes_[0].text.contains(ws + c.error), qPrintable(c.text + " gave: " + boxes_[0].text));
            QCOMPARE(boxes_[0].type, platform::TMsgDlgType::mtError);
            QCOMPARE(w.windowTitle(), dev);
            QCOMPARE(RepeatPeriod, 1000);
            QCOMPARE(w.ComPort->Port, portA());
            QVERIFY(w.ComPort->Connected());
            QVERIFY(!w.HexCheckBox->isChecked());
        }
        // Not a file at all: refused before anything could hold the window.
        const QString fifo = path(QStringLiteral("fifo.qws"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &p : {fifo, path(QStringLiteral("folder")), QStringLiteral("/dev/null")}) {
            boxes_.clear();
            QVERIFY(!w.OpenWorkspace(p));
            QCOMPARE(boxes_.size(), 1);
            QVERIFY2(boxes_[0].text.contains(p + QStringLiteral(": it is")), qPrintable(boxes_[0].text));
        }
    }

    // Saving goes under a temporary name that takes the name only once
    // complete: a FIFO, a device or a folder is refused and left as it is.
    void saveRefusals()
    {
        TQuorbelForm &w = start();
        const QString fifo = path(QStringLiteral("fifo.qws"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString folder = path(QStringLiteral("folder.qws"));
        QVERIFY(QDir().mkpath(folder));
        for (const QString &p : {fifo, folder, QStringLiteral("/dev/null")}) {
            boxes_.clear();
            answer_ = p;
            w.SaveWorkspace1->trigger();
            QCOMPARE(boxes_.size(), 1);
            QVERIFY2(boxes_[0].text.contains(QStringLiteral("could not be saved")), qPrintable(boxes_[0].text));
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 0);
        // Cancelled: nothing asked of the file system.
        boxes_.clear();
        answer_.clear();
        w.SaveWorkspace1->trigger();
        QVERIFY(boxes_.isEmpty());
    }

    // --workspace: the console starts with it, the port it names opened
    // from the start, --port and --baud over it; --monitor shows the
    // monitor; a file named on the line goes over the workspace's.
    void startWithWorkspace()
    {
        const QString dev = definitionFile(QStringLiteral("dev.frm"));
        const QString named = definitionFile(QStringLiteral("named.frm"));
        const QString ws = path(QStringLiteral("start.qws"));
        testsupport::WriteFile(ws, "[Workspace]\nDefinitionFile=dev.frm\nRepeatPeriod=400\nASCII=true\n"
                                   "ShowTimeColumns=true\nLogFile=start.csv\nGeometry=30 40 880 500\n"
                                   "[ComPort]\nPort=" + portB().toUtf8() +
                                       "\nBaudRate=19200\nDataBits=7\nParity=Odd\nStopBits=2\nFlowControl=None\n");
        platform::ComPort stored;
        stored.Port = portA();
        stored.StoreSettings(kKey);

        const platform::WorkspaceReading reading = platform::ReadWorkspaceFile(ws);
        QVERIFY2(reading.workspace, qPrintable(reading.error));
        TQuorbelStart startAsked;
        startAsked.ProgramDir = programDir();
        startAsked.Workspace = reading.workspace;
        QVERIFY(StartQuorbelForms(startAsked));
        TQuorbelForm &w = *QuorbelForm;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(w.windowTitle(), dev);
        QCOMPARE(RepeatPeriod, 400);
        QVERIFY(w.HexCheckBox->isChecked());
        QVERIFY(w.RXFrames->TimeColumnsShown());
        QVERIFY(w.CaptureLogging());
        QCOMPARE(QFileInfo(w.Engine->CaptureLogPath()).absoluteFilePath(), path(QStringLiteral("start.csv")));
        QCOMPARE(w.geometry(), QRect(30, 40, 880, 500));
        QCOMPARE(w.ComPort->Port, portB());
        QVERIFY(w.ComPort->Connected());
        QCOMPARE(w.ComPort->BitsPerSecond(), 19200);
        QCOMPARE(w.ComPort->DataBits, TDataBits::dbSeven);
        QCOMPARE(w.ComPort->Parity, TParityBits::prOdd);
        QCOMPARE(w.ComPort->StopBits, TStopBits::sbTwoStopBits);
        QVERIFY(!UARTMonitorForm->isVisible()); // as designed without --monitor
        QCOMPARE(w.RecentFiles().first(), dev);
        QCOMPARE(platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/Port"))->Text(), portA());
        DestroyQuorbelForms();

        // --port and --baud over the workspace's line, FILE.frm over its
        // file, --monitor.
        TQuorbelStart over = startAsked;
        over.PortPath = portA();
        over.BaudRate = 57600;
        over.DefinitionFile = named;
        over.Monitor = true;
        QVERIFY(StartQuorbelForms(over));
        TQuorbelForm &v = *QuorbelForm;
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(v.windowTitle(), named);
        QCOMPARE(v.RecentFiles().first(), named);
        QVERIFY(!v.RecentFiles().contains(dev) || v.RecentFiles().indexOf(dev) > 0);
        QCOMPARE(v.ComPort->Port, portA());
        QVERIFY(v.ComPort->Connected());
        QCOMPARE(v.ComPort->BitsPerSecond(), 57600);
        QCOMPARE(v.ComPort->DataBits, TDataBits::dbSeven);
        QVERIFY(UARTMonitorForm->isVisible());
    }

    // A place kept on a screen that is gone: the same size, on this one.
    void placeOffEveryScreen()
    {
        TQuorbelForm &w = start();
        const QString ws = path(QStringLiteral("far.qws"));
        testsupport::WriteFile(ws, "[Workspace]\nGeometry=90000 90000 880 480\n");
        QVERIFY(w.OpenWorkspace(ws));
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(w.geometry().size(), QSize(880, 480));
        QVERIFY(w.screen()->availableGeometry().contains(w.geometry().center()));
    }

    // Without a workspace and without --monitor the console starts as
    // designed: the stored port, the designed period and boxes.
    void startWithoutWorkspace()
    {
        TQuorbelStart plain;
        plain.ProgramDir = programDir();
        platform::ComPort stored;
        stored.Port = portA();
        stored.StoreSettings(kKey);
        QVERIFY(StartQuorbelForms(plain));
        TQuorbelForm &w = *QuorbelForm;
        QCOMPARE(w.ComPort->Port, portA());
        QCOMPARE(w.ComPort->BitsPerSecond(), 9600);
        QCOMPARE(RepeatPeriod, 1000);
        QVERIFY(!w.HexCheckBox->isChecked());
        QVERIFY(!w.DelBeforeSendCheckBox->isChecked());
        QVERIFY(!w.AutoRepeatCheckBox->isChecked());
        QVERIFY(!w.CaptureLogging());
        QVERIFY(!UARTMonitorForm->isVisible());
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorbel"));
    }
};

QTEST_MAIN(WorkspaceWindowTest)
#include "workspace_window_test.moc"
