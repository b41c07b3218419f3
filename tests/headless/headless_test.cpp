// `quorbel run` as a CI job runs it: the real program, without a display,
// against the simulated device as its own program. Each exit code, the
// progress lines on standard error and the JUnit report read back with an
// XML reader.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// One testcase element with what its children added. The outcome starts as "passed", because JUnit
// marks a success only by the absence of a failure, error or skipped child. Message and details
// stay empty for passed and skipped cases.
struct Case {
    QString name;
    QString message; // failure or error message
    QString details; // failure or error text
    QString outcome; // "passed", "failure", "error", "skipped"
    std::map<QString, QString> properties;
};

// The cases keep document order, so cases[0] is the first step's. The error text is set when the
// file could not be opened or parsed, and read is true only when the whole document was well
// formed.
struct Report {
    bool read = false;
    QString error;
    std::map<QString, QString> suite; // the testsuite's attributes
    std::vector<Case> cases;
};

// One forward pass: a testcase start appends a case, and the elements after it are put on the last
// one appended. Properties that come before the first testcase are dropped by the empty check.
Report ReadReport(const QString &path)
{
    Report r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = file.errorString();
        return r;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Reads from the element the reader stands on, so it must be called before anything moves
        // the reader on. A missing attribute gives an empty string.
        const auto attribute = [&xml](const char *name) {
            return xml.attributes().value(QLatin1String(name)).toString();
        };
        if (xml.name() == QLatin1String("testsuite")) {
            for (const auto &a : xml.attributes())
                r.suite[a.name().toString()] = a.value().toString();
        } else if (xml.name() == QLatin1String("testcase")) {
            r.cases.push_back({attribute("name"), {}, {}, QStringLiteral("passed"), {}});
        } else if (xml.name() == QLatin1String("property") && !r.cases.empty()) {
            r.cases.back().properties[attribute("name")] = attribute("value");
        } else if ((xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")) &&
                   !r.cases.empty()) {
            Case &c = r.cases.back();
            c.outcome = xml.name().toString();
            // The message has to be taken before readElementText, which moves the reader to the
            // closing tag, where the attributes are gone.
            c.message = attribute("message");
            c.details = xml.readElementText();
        } else if (xml.name() == QLatin1String("skipped") && !r.cases.empty()) {
            r.cases.back().outcome = QStringLiteral("skipped");
        }
    }
    // atEnd is true after a parse error as well, so leaving the loop does not by itself mean a
    // complete document. An empty or cut-off file is caught here.
    if (xml.hasError())
        r.error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    r.read = !xml.hasError();
    return r;
}

// Ends right after "steps:", so a test appends only list items indented by two spaces.
// EXAMPLES_DIR must be a string literal macro, since it is joined to its neighbours at compile
// time.
const char kPreamble[] = "definitions: " EXAMPLES_DIR "/demo-thermostat.frm\naddress: 01\nsteps:\n";

} // namespace

// Qt Test calls init and cleanup around each test and each data row, so no row sees the files,
// settings or simulator of another. The helpers stay outside the private slots, or Qt Test could
// take them for tests.
class HeadlessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Null until startSim is called, which cleanup relies on for tests that need no device.
    std::unique_ptr<QProcess> sim_;

    QString path(const QString &name) const { return dir_->filePath(name); }

    // Gives the full path, or an empty string on failure, which callers can check. The file is
    // closed when f goes out of scope, so a program started afterwards reads the whole text.
    QString write(const QString &name, const QByteArray &text) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return {};
        return f.fileName();
    }

    // Starts the simulator; the device path it serves, empty on failure.
    QString startSim(const QStringList &options)
    {
        // Kept in a member rather than a local, so the device goes on serving after this returns
        // and cleanup can end it even when a check fails midway.
        sim_ = std::make_unique<QProcess>();
        sim_->setProgram(QStringLiteral(SIM_PROGRAM));
        sim_->setArguments(QStringList{QStringLiteral("--quiet")} + options);
        // Keeps messages on standard error out of the line read below.
        sim_->setProcessChannelMode(QProcess::SeparateChannels);
        sim_->start();
        // readLine does not block, so the wait for output must come first. Both waits are bounded,
        // so a simulator that says nothing fails the test instead of hanging it.
        if (!sim_->waitForStarted(20000) || !sim_->waitForReadyRead(20000))
            return {};
        const QString first = QString::fromLocal8Bit(sim_->readLine()).trimmed();
        // The last word of the line is the path: "Simulated device 01 on /dev/pts/3" gives
        // "/dev/pts/3".
        return first.section(QLatin1Char(' '), -1); // "Simulated device 01 on /dev/pts/N"
    }

    // The program with no display of any kind and a config folder of its own.
    std::unique_ptr<QProcess> startRun(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value such as "offscreen" inherited from the CI job would
        // let a program that wants a display pass unnoticed.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // Points the settings at the folder made by init, so the settings of whoever runs the
        // tests neither affect a run nor get changed. storedPort and noPort look for Quorbel.ini
        // there.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(QUORBEL_PROGRAM));
        p->setArguments(QStringList{QStringLiteral("run")} + args);
        // Returns without waiting for the program to be up. Callers go on with finish, or with
        // waitForStarted when they need the process id.
        p->start();
        return p;
    }

    // A code of -1 stands for a run that gave no exit code of its own; no test expects it, so such
    // a run fails its check.
    struct Ran {
        int code = -1;
        QString out, err;
    };
    // Waits up to three minutes, then kills the program and leaves the code at -1. waitForFinished
    // is also false for a program that could not be started, so that ends here too.
    static Ran finish(QProcess &p)
    {
        Ran r;
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished(10000);
            r.err = QStringLiteral("(did not end)");
            return r;
        }
        // A program ended by a signal has no meaningful exit code and counts as -1. This is how
        // interrupted tells a handled signal from one that simply killed the run.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // QProcess buffers both channels while it waits, so the output can be read after the end.
        // Anything the caller has already read is not in it again.
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // write creates no folders, so this one must exist before storedPort puts its settings
        // file there.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("config")));
    }

    // Runs after failed checks too, so no simulator outlives its test. It is ended before the
    // folder is removed.
    void cleanup()
    {
        if (sim_) {
            // A polite request first, then a kill after ten seconds. The wait below collects the
            // killed process, as a QProcess must not be destroyed while its process still runs.
            sim_->terminate();
            if (!sim_->waitForFinished(10000))
                sim_->kill();
            sim_->waitForFinished(10000);
            sim_.reset();
        }
        dir_.reset();
    }

    // Each row is one run of the program, carried out by outcomes. Across the rows the exit codes
    // are 0 when every step passed, 1 for a failed step, 3 for a port that cannot be used or is
    // lost, 4 for input or options that are refused, and 5 for a sequence without steps.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("steps");      // after the preamble; empty: the file is "file"
        QTest::addColumn<QStringList>("simOptions"); // no device when empty and "port" names none
        QTest::addColumn<QStringList>("args");       // "SEQ", "PORT", "DIR" replaced
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("stderrHas");
        // The report's tests, failures, errors and skipped; empty: none written.
        QTest::addColumn<QList<int>>("counts");

        const QStringList junit{QStringLiteral("--junit"), QStringLiteral("DIR/report.xml")};
        // The usual command line, asking for a report. Rows that use it with empty counts
        // therefore also check that a refused run writes no report.
        const QStringList run = QStringList{QStringLiteral("SEQ"), QStringLiteral("--port"), QStringLiteral("PORT")} + junit;
        const QStringList device{QStringLiteral("--address"), QStringLiteral("01")};

        // The simulated device sends a command's parameters back, so GET_TEMP with "01" is
        // answered with "01".
        QTest::newRow("all passed")
            << QByteArray("  - send: PING\n    expect: {status: CRC OK, operation: OP_PING}\n"
                          "  - send: GET_TEMP\n    parameters: \"01\"\n    expect: {parameters: \"01\"}\n")
            << device << run << 0 << QStringList{QStringLiteral("step 1/2"), QStringLiteral("step 2/2")}
            << QList<int>{2, 0, 0, 0};
        // The same echo of "01" against an expected "02". With one failure and no skipped test out
        // of two, the PING after the failed step must still have run.
        QTest::newRow("a wrong answer")
            << QByteArray("  - send: GET_TEMP\n    parameters: \"01\"\n    expect: {parameters: \"02\"}\n"
                          "  - send: PING\n")
            << device << run << 1 << QStringList{QStringLiteral("step 1/2")} << QList<int>{2, 1, 0, 0};
        // Every answer is corrupted, and the step asks for exactly that, so a bad checksum counts
        // as a pass.
        QTest::newRow("a corrupted answer expected")
            << QByteArray("  - send: PING\n    expect: {status: CRC FAIL}\n")
            << (device + QStringList{QStringLiteral("--corrupt-every"), QStringLiteral("1")}) << run << 0
            << QStringList{QStringLiteral("step 1/1")} << QList<int>{1, 0, 0, 0};
        // Every second command goes unanswered, so the second PING meets its demand for 300 ms of
        // silence.
        QTest::newRow("a skipped command expected")
            << QByteArray("  - send: PING\n  - send: PING\n    expect: {none-within: 300}\n")
            << (device + QStringList{QStringLiteral("--skip-every"), QStringLiteral("2")}) << run << 0
            << QStringList{QStringLiteral("step 2/2")} << QList<int>{2, 0, 0, 0};
        // The device goes away after one command. All four steps must still be in the report, one
        // of them as an error; -1 leaves the skipped count unchecked.
        QTest::newRow("the device vanishes")
            << QByteArray("  - send: PING\n  - wait: 500\n  - send: PING\n  - send: PING\n")
            << (device + QStringList{QStringLiteral("--vanish-after"), QStringLiteral("1")}) << run << 3
            << QStringList{QStringLiteral("step 1/4")} << QList<int>{4, 0, 1, -1};
        // An empty YAML list. The port does not exist either, yet the code is 5 and not 3, and a
        // report with no tests is still written.
        QTest::newRow("no steps") << QByteArray("  []\n") << QStringList() << run << 5 << QStringList()
                                  << QList<int>{0, 0, 0, 0};
        QTest::newRow("a port that does not exist")
            << QByteArray("  - send: PING\n") << QStringList()
            << QStringList{QStringLiteral("SEQ"), QStringLiteral("--port"), QStringLiteral("DIR/no-such-tty")} << 3
            << QStringList{QStringLiteral("no-such-tty")} << QList<int>();
        // The step has an unknown key. The message must name the file, followed by a colon.
        QTest::newRow("a bad file")
            << QByteArray("  - send: PING\n    frobnicate: 1\n") << QStringList() << run << 4
            << QStringList{QStringLiteral("sequence.yaml:")} << QList<int>();
        QTest::newRow("a missing file")
            << QByteArray() << QStringList()
            << QStringList{QStringLiteral("DIR/missing.yaml"), QStringLiteral("--port"), QStringLiteral("PORT")} << 4
            << QStringList{QStringLiteral("missing.yaml")} << QList<int>();
        // The message starts with the command's own name, so it can be recognised in a CI log.
        QTest::newRow("an unknown option")
            << QByteArray("  - send: PING\n") << QStringList() << (run + QStringList{QStringLiteral("--frobnicate")})
            << 4 << QStringList{QStringLiteral("quorbel run: Unknown option 'frobnicate'")} << QList<int>();
        QTest::newRow("no file") << QByteArray() << QStringList() << QStringList{QStringLiteral("--port"), QStringLiteral("x")}
                                 << 4 << QStringList{QStringLiteral("a sequence file is needed")} << QList<int>();
        QTest::newRow("a bad rate")
            << QByteArray("  - send: PING\n") << QStringList() << (run + QStringList{QStringLiteral("--baud"), QStringLiteral("fast")})
            << 4 << QStringList{QStringLiteral("--baud needs a rate")} << QList<int>();
        // QApplication would take -style for itself. Here it must be refused like any other
        // unknown option.
        QTest::newRow("a window option")
            << QByteArray("  - send: PING\n") << QStringList() << (run + QStringList{QStringLiteral("-style"), QStringLiteral("fusion")})
            << 4 << QStringList{QStringLiteral("Unknown option 'style'")} << QList<int>();
        QTest::newRow("a report into a folder")
            << QByteArray("  - send: PING\n") << device
            << QStringList{QStringLiteral("SEQ"), QStringLiteral("--port"), QStringLiteral("PORT"), QStringLiteral("--junit"), QStringLiteral("DIR")}
            << 4 << QStringList{QStringLiteral("it is a folder, not a file")} << QList<int>();
        // Opening a FIFO for writing normally blocks until a reader comes, so an accepted one
        // could stall the run until finish gives up.
        QTest::newRow("a report into a FIFO")
            << QByteArray("  - send: PING\n") << device
            << QStringList{QStringLiteral("SEQ"), QStringLiteral("--port"), QStringLiteral("PORT"), QStringLiteral("--junit"), QStringLiteral("DIR/fifo")}
            << 4 << QStringList{QStringLiteral("it is not a regular file")} << QList<int>();
        // The device is there and the report path is usable, so only the log target can be the
        // reason. No report may be left behind.
        QTest::newRow("a log into a folder")
            << QByteArray("  - send: PING\n") << device
            << (run + QStringList{QStringLiteral("--log"), QStringLiteral("DIR")}) << 4
            << QStringList{QStringLiteral("cannot be logged to")} << QList<int>();
    }

    // Builds the files and the device a row asks for, runs the program, then checks in turn the
    // exit code, both output channels, the files left behind and the report's counts.
    void outcomes()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QStringList, simOptions);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QStringList, stderrHas);
        QFETCH(QList<int>, counts);

        // Made for every row, though only one row uses it, so it is taken out of the list of
        // leftovers below.
        QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600) == 0);
        const QString sequence =
            steps.isEmpty() ? QString() : write(QStringLiteral("sequence.yaml"), QByteArray(kPreamble) + steps);
        // Nothing creates this path, so rows without a device get a port that cannot be opened.
        QString port = path(QStringLiteral("no-device"));
        if (!simOptions.isEmpty()) {
            port = startSim(simOptions);
            QVERIFY2(!port.isEmpty(), "the simulated device did not start");
        }
        // Plain case-sensitive replacement inside each argument: "DIR/report.xml" becomes the
        // report's full path, while "--port" is left alone.
        for (QString &a : args) {
            a.replace(QStringLiteral("SEQ"), sequence);
            a.replace(QStringLiteral("PORT"), port);
            a.replace(QStringLiteral("DIR"), dir_->path());
        }
        auto p = startRun(args);
        const Ran ran = finish(*p);
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("exit code %1, stderr:\n%2").arg(ran.code).arg(ran.err)));
        for (const QString &text : stderrHas)
            QVERIFY2(ran.err.contains(text), qPrintable(QStringLiteral("stderr lacks \"%1\":\n%2").arg(text, ran.err)));
        // Progress and errors belong on standard error; a run leaves standard output empty. Only
        // help writes there.
        QVERIFY2(ran.out.isEmpty(), qPrintable(ran.out));
        if (code == 4)
            QCOMPARE(ran.err.count(QLatin1Char('\n')), 1); // one line saying why
        // Nothing but the report (if any) is left in its folder.
        QStringList left = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("sequence.yaml"));
        left.removeAll(QStringLiteral("fifo"));
        // Must come before counts is indexed below, since the list is empty for these rows.
        if (counts.isEmpty()) {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
            return;
        }
        QCOMPARE(left, QStringList{QStringLiteral("report.xml")});
        const Report report = ReadReport(path(QStringLiteral("report.xml")));
        QVERIFY2(report.read, qPrintable(report.error));
        // The testcase elements are counted on their own, so a "tests" attribute that disagrees
        // with them is caught.
        QCOMPARE(int(report.cases.size()), counts[0]);
        const char *names[] = {"tests", "failures", "errors", "skipped"};
        for (int i = 0; i < 4; ++i)
            if (counts[i] >= 0)
                QCOMPARE(report.suite.at(QString::fromLatin1(names[i])), QString::number(counts[i]));
    }

    // A wrong answer's case names what was expected against what came, and
    // the response time of the answer.
    void failureTexts()
    {
        const QString port = startSim({QStringLiteral("--address"), QStringLiteral("01")});
        QVERIFY(!port.isEmpty());
        const QString sequence = write(QStringLiteral("sequence.yaml"),
                                       QByteArray(kPreamble) +
                                           "  - name: read channel 1\n    send: GET_TEMP\n    parameters: \"01\"\n"
                                           "    expect: {parameters: \"7E\"}\n"
                                           "  - repeat: {send: PING, period: 50, count: 5}\n");
        auto p = startRun({sequence, QStringLiteral("--port"), port, QStringLiteral("--junit"), path("report.xml")});
        const Ran ran = finish(*p);
        QCOMPARE(ran.code, 1);
        // The repeat sends five commands but is one step, so it gets one progress line. The
        // summary must not contain "step " followed by a space, or the count would be off.
        QCOMPARE(ran.err.count(QStringLiteral("step ")), 2); // one progress line per step (and a summary)
        const Report report = ReadReport(path("report.xml"));
        QVERIFY2(report.read, qPrintable(report.error));
        QCOMPARE(int(report.cases.size()), 2);
        const Case &failed = report.cases[0];
        QCOMPARE(failed.outcome, QStringLiteral("failure"));
        // A step's case name is its number, counted from 1, and then its name from the sequence.
        QCOMPARE(failed.name, QStringLiteral("1 read channel 1"));
        QVERIFY2(failed.details.contains(QStringLiteral("expected: ")) && failed.details.contains(QStringLiteral("7E")),
                 qPrintable(failed.details));
        QVERIFY2(failed.details.contains(QStringLiteral("received: ")) && failed.details.contains(QStringLiteral("01")),
                 qPrintable(failed.details));
        QVERIFY(!failed.message.isEmpty());
        QCOMPARE(failed.properties.count(QStringLiteral("response-ms")), 1u);
        QCOMPARE(failed.properties.at(QStringLiteral("answers")), QStringLiteral("1"));
        const Case &repeat = report.cases[1];
        QCOMPARE(repeat.outcome, QStringLiteral("passed"));
        QCOMPARE(repeat.properties.at(QStringLiteral("sent")), QStringLiteral("5"));
        QCOMPARE(repeat.properties.at(QStringLiteral("answers")), QStringLiteral("5"));
        // Only the presence of these is checked, because the measured times differ from run to
        // run.
        for (const char *name : {"response-p99-ms", "response-max-ms", "period-mean-ms"})
            QVERIFY2(repeat.properties.count(QString::fromLatin1(name)), name);
    }

    // Fields by name against the simulated device, which echoes a command's
    // parameters under its code: the send's fields come back as the
    // answer's. A line of the definition file that cannot be used is warned
    // with its line, and the run goes on.
    void fields()
    {
        const QString port = startSim({QStringLiteral("--address"), QStringLiteral("01")});
        QVERIFY(!port.isEmpty());
        // The sequence names this file without a folder, and the run is given no working
        // directory, so it has to be found beside the sequence. Command and answer share code
        // 0x11, which lets the echo be read as OP_SETPOINT.
        QVERIFY(!write(QStringLiteral("dev.frm"),
                       "#define SET_POINT 0x11\n"
                       "#field command SET_POINT setpoint i16 scale=0.1 unit=C min=5 max=35\n"
                       "#field command SET_POINT mode enum 0=OFF 1=AUTO\n"
                       "#operationcode\n"
                       "#define OP_SETPOINT 0x11\n"
                       "#field answer OP_SETPOINT setpoint i16 scale=0.1 unit=C\n"
                       "#field answer OP_SETPOINT mode enum 0=OFF 1=AUTO\n"
                       "#field answer OP_SETPOINT broken u33\n")
                     .isEmpty());
        // With a scale of 0.1, 21.5 is sent as 215, which is 00 D7 with the high byte first, and
        // AUTO adds 01. In the second step 35 is still allowed by the command's max=35, but lies
        // above the 30 expected of the answer.
        const QString sequence = write(
            QStringLiteral("sequence.yaml"),
            "definitions: dev.frm\naddress: 01\nsteps:\n"
            "  - send: SET_POINT\n    fields: {setpoint: 21.5, mode: AUTO}\n"
            "    expect: {operation: OP_SETPOINT, parameters: \"00 D7 01\", fields: {setpoint: {min: 20, max: 30}, mode: AUTO}}\n"
            "  - name: too warm\n    send: SET_POINT\n    fields: {setpoint: 35, mode: OFF}\n"
            "    expect: {operation: OP_SETPOINT, fields: {setpoint: {max: 30}, mode: OFF}}\n");
        auto p = startRun({sequence, QStringLiteral("--port"), port, QStringLiteral("--junit"), path("report.xml")});
        const Ran ran = finish(*p);
        QVERIFY2(ran.code == 1, qPrintable(QStringLiteral("exit code %1: %2").arg(ran.code).arg(ran.err)));
        // The u33 field is on the eighth line of dev.frm. The warning has to come before any
        // progress line.
        QVERIFY2(ran.err.startsWith(path(QStringLiteral("dev.frm")) + QStringLiteral(":8: ")), qPrintable(ran.err));
        const Report report = ReadReport(path("report.xml"));
        QVERIFY2(report.read, qPrintable(report.error));
        QCOMPARE(int(report.cases.size()), 2);
        QCOMPARE(report.cases[0].outcome, QStringLiteral("passed"));
        const Case &warm = report.cases[1];
        QCOMPARE(warm.outcome, QStringLiteral("failure"));
        QVERIFY2(warm.details.contains(QStringLiteral("expected: setpoint at most 30 C")), qPrintable(warm.details));
        QVERIFY2(warm.details.contains(QStringLiteral("received: setpoint=35.0 C")), qPrintable(warm.details));
        // The mode matched, so the failure text must name only the field that did not.
        QVERIFY2(!warm.details.contains(QStringLiteral("mode")), qPrintable(warm.details));
    }

    // A signal to end during a long wait: the run ends as interrupted, the
    // steps not run are in the report as skipped.
    void interrupted_data()
    {
        // By default each of these signals ends a process at once, which would leave no report.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void interrupted()
    {
        QFETCH(int, signal);
        const QString port = startSim({QStringLiteral("--address"), QStringLiteral("01")});
        QVERIFY(!port.isEmpty());
        const QString sequence = write(QStringLiteral("sequence.yaml"),
                                       QByteArray(kPreamble) + "  - send: PING\n  - wait: 600000\n  - send: PING\n");
        auto p = startRun({sequence, QStringLiteral("--port"), port, QStringLiteral("--junit"), path("report.xml")});
        // The process id used for the signal is valid only once the program has started.
        QVERIFY(p->waitForStarted(20000));
        QByteArray err;
        QDeadlineTimer bound(120000);
        // Ends when the first step is reported, after two minutes, or when the program ends early.
        // The check below then shows what had been written.
        while (!err.contains("step 1/3") && !bound.hasExpired() && p->state() == QProcess::Running) {
            // Waits for standard output, which stays silent here, so it works as a poll of at most
            // a second while standard error is gathered.
            p->waitForReadyRead(1000);
            err += p->readAllStandardError();
        }
        QVERIFY2(err.contains("step 1/3"), err.constData());
        // The progress line belongs to the PING; the pause lets the run reach the wait. That wait
        // lasts ten minutes, longer than finish allows, so a run that ignored the signal fails
        // here.
        QTest::qWait(300); // into the wait step
        ::kill(pid_t(p->processId()), signal);
        const Ran ran = finish(*p);
        QVERIFY2(ran.code == 2, qPrintable(QStringLiteral("exit code %1: %2").arg(ran.code).arg(ran.err)));
        const Report report = ReadReport(path("report.xml"));
        QVERIFY2(report.read, qPrintable(report.error));
        QCOMPARE(int(report.cases.size()), 3);
        // Only the steps before and after the wait are pinned down. The outcome of the interrupted
        // wait itself is left open.
        QCOMPARE(report.cases[0].outcome, QStringLiteral("passed"));
        QCOMPARE(report.cases[2].outcome, QStringLiteral("skipped"));
    }

    // The window's stored port is used when none is named, and a port named
    // for the run is never stored.
    void storedPort()
    {
        const QString port = startSim({QStringLiteral("--address"), QStringLiteral("01")});
        QVERIFY(!port.isEmpty());
        // Kept as exact bytes, so the comparison at the end notices any rewriting of the file,
        // even one that keeps the same values.
        const QByteArray ini = "[ComPort]\nPort=" + QFile::encodeName(port) + "\n";
        QVERIFY(!write(QStringLiteral("config/Quorbel.ini"), ini).isEmpty());
        const QString sequence = write(QStringLiteral("sequence.yaml"), QByteArray(kPreamble) + "  - send: PING\n");
        {
            // No port is given, so a code of 0 shows that the run reached the simulator through
            // the stored one.
            auto p = startRun({sequence});
            const Ran ran = finish(*p);
            QVERIFY2(ran.code == 0, qPrintable(ran.err));
        }
        {
            // The stored port works, so code 3 proves that the named one was used in its place.
            // The rate is given as well, to see that it is not stored either.
            auto p = startRun({sequence, QStringLiteral("--port"), path("no-such-tty"), QStringLiteral("--baud"),
                               QStringLiteral("19200")});
            const Ran ran = finish(*p);
            QCOMPARE(ran.code, 3);
        }
        QFile f(path("config/Quorbel.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), ini);
    }

    // A fresh user (no settings) with no port named: told what to do, asked nothing.
    void noPort()
    {
        const QString sequence = write(QStringLiteral("sequence.yaml"), QByteArray(kPreamble) + "  - send: PING\n");
        auto p = startRun({sequence});
        const Ran ran = finish(*p);
        QCOMPARE(ran.code, 3);
        QVERIFY2(ran.err.contains(QStringLiteral("--port")), qPrintable(ran.err));
        // Merely looking for a port must not create a settings file.
        QVERIFY(!QFile::exists(path("config/Quorbel.ini")));
    }

    // Help that was asked for goes to standard output with code 0, and needs neither a sequence
    // file nor a port.
    void help()
    {
        auto p = startRun({QStringLiteral("--help")});
        const Ran ran = finish(*p);
        QCOMPARE(ran.code, 0);
        QVERIFY2(ran.out.startsWith(QStringLiteral("Usage: quorbel run [options] FILE")), qPrintable(ran.out));
        for (const char *option : {"--port <PATH>", "--baud <N>", "--junit <FILE>", "--log <FILE>"})
            QVERIFY2(ran.out.contains(QString::fromLatin1(option)), option);
        QVERIFY(ran.err.isEmpty());
    }
};

// Sets up a QCoreApplication instead of a GUI one, so the test itself runs without a display too.
QTEST_GUILESS_MAIN(HeadlessTest)
#include "headless_test.moc"
