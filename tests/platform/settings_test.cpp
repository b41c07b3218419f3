// Stored serial settings: the per-user INI file standing in for the registry.
// QSettings reads some of the files stored here: what the console writes of
// plain texts must read the same to it, as files it wrote read the same to
// the console.
#include "platform/comport.h"
#include "platform/settings_store.h"
#include "pty_device.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace serial;

namespace {
// The tests share this key, so they work on one and the same file; only the row that needs a
// blocked folder takes a longer key. The last part of the key gives the file name, here
// Quorbel.ini.
const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorbel");

// Puts the body into the file as it stands, past the store code, so that broken or odd spellings
// reach the reader unaltered. QVERIFY returns only from this helper: after a failed open the test
// is marked as failed, yet its caller runs on.
void writeIni(const QString &body)
{
    const QString path = SettingsFilePath(kKey);
    // The folder may not exist yet, and opening a file does not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.toUtf8());
}

// The text of the failure op throws, empty when it throws nothing.
QString failureOf(const std::function<void()> &op)
{
    // Only EComPort is turned into text; an exception of another type goes on to the caller.
    try {
        op();
    } catch (const EComPort &e) {
        // Decoded as local 8-bit, the same way the tests decode strerror, so both sides of a
        // comparison agree in any locale.
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

// Runs op on its own thread. Should it block, release is called until it
// lets go: a regression fails the test instead of hanging it.
bool returnsUnaided(const std::function<void()> &op, const std::function<void()> &release)
{
    // The async policy matters: a deferred task would not start until asked for its result, and
    // wait_for would never report it as ready.
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return true;
    // Release is repeated because op may block again at a later step, for instance first in an
    // open and then in a read. The loop must run until op ends, as the destructor of the future
    // waits for the thread and would hang otherwise.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        release();
    // By now op has ended, but only with help, which counts as blocking.
    return false;
}

// Clears whatever a test left at the path: a file, a link or a whole folder. A path with nothing
// there is no error, since the results are ignored.
void removeSettingsPath(const QString &path)
{
    // isDir follows links, so a link to a folder needs the second test: the link itself is removed
    // and the folder it points to keeps its content.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}
} // namespace

// Each private slot is a test that QtTest calls by itself, and a slot ending in _data fills the
// table of rows for the test of the same name. The tests go through the settings file in both
// directions: they write it raw and load it, or store it and read it back raw, by QSettings or
// byte for byte. They share that one file, so they depend on init and must not run in parallel on
// the same config folder.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test and before each row of a table, so no row sees the file
    // of the row before it.
    void init()
    {
        removeSettingsPath(SettingsFilePath(kKey));
    }

    void fileLivesInTheConfigFolder()
    {
        // On Linux this location follows XDG_CONFIG_HOME, which storeFailureSaysWhy uses to move
        // the file.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QCOMPARE(SettingsFilePath(kKey), config + "/Quorbel.ini");
        // The ".." parts are dropped, not followed: Software\..\..\etc\x ends up as etc/x.ini
        // below the config folder, so a key cannot climb out of it.
        QCOMPARE(SettingsFilePath("HKEY_CURRENT_USER\\Software\\..\\..\\etc\\x"), config + "/etc/x.ini");
    }

    void existsNeverCreates()
    {
        // Asked twice, because a first call that created the file would still answer false and
        // only the second would give it away. The look at the file itself then confirms it.
        QVERIFY(!SettingsKeyExists(kKey));
        QVERIFY(!SettingsKeyExists(kKey));
        QVERIFY(!QFile::exists(SettingsFilePath(kKey)));
        CreateSettingsKey(kKey);
        QVERIFY(SettingsKeyExists(kKey));
    }

    // A custom rate of 0 means that the row sets none; the test then also expects no
    // CustomBaudRate in the file.
    void roundTrip_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("custom");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("parity");
        QTest::addColumn<QString>("flow");
        QTest::newRow("defaults") << int(TBaudRate::br9600) << 0 << int(TDataBits::dbEight)
                                  << int(TStopBits::sbOneStopBit) << int(TParityBits::prNone) << "None";
        QTest::newRow("custom rate") << int(TBaudRate::brCustom) << 250000 << int(TDataBits::dbSeven)
                                     << int(TStopBits::sbTwoStopBits) << int(TParityBits::prEven) << "Hardware";
        QTest::newRow("fast, software") << int(TBaudRate::br256000) << 0 << int(TDataBits::dbFive)
                                        << int(TStopBits::sbOne5StopBits) << int(TParityBits::prSpace) << "Software";
    }
    void roundTrip()
    {
        QFETCH(int, baud);
        QFETCH(int, custom);
        QFETCH(int, data);
        QFETCH(int, stop);
        QFETCH(int, parity);
        QFETCH(QString, flow);
        ComPort out;
        out.Port = "/dev/ttyUSB3";
        out.BaudRate = TBaudRate(baud);
        // CustomBaudRate is left at its initial value when the row has no rate of its own.
        if (custom)
            out.CustomBaudRate = custom;
        out.DataBits = TDataBits(data);
        out.StopBits = TStopBits(stop);
        out.Parity = TParityBits(parity);
        ApplyFlowControlText(out.FlowControl, flow);
        out.StoreSettings(kKey);

        // A fresh object is loaded, so a value that was never written shows up as a difference
        // instead of being left over from the store.
        ComPort in;
        in.LoadSettings(kKey);
        QCOMPARE(in.Port, out.Port);
        QCOMPARE(in.BaudRate, out.BaudRate);
        if (custom)
            QCOMPARE(in.CustomBaudRate, custom);
        QCOMPARE(in.DataBits, out.DataBits);
        QCOMPARE(in.StopBits, out.StopBits);
        QCOMPARE(in.Parity, out.Parity);
        QCOMPARE(FlowControlText(in.FlowControl), flow);

        // QSettings reads the file independently, so a mistake shared by the console's store and
        // load cannot cancel itself out. CustomBaudRate is to be there only in the row with
        // 250000, not as a 0 in the others.
        QSettings raw(SettingsFilePath(kKey), QSettings::IniFormat);
        QCOMPARE(raw.value("ComPort/FlowControl").toString(), flow);
        QCOMPARE(raw.contains("ComPort/CustomBaudRate"), custom != 0);
    }

    // Pins the spelling in the file. A round trip alone would also pass if the enum numbers were
    // stored, but here the rate has to be the text "9600".
    void defaultsAreStoredAsDesignedTexts()
    {
        ComPort port;
        port.StoreSettings(kKey);
        QSettings raw(SettingsFilePath(kKey), QSettings::IniFormat);
        raw.beginGroup("ComPort");
        QCOMPARE(raw.value("BaudRate").toString(), "9600");
        QCOMPARE(raw.value("DataBits").toString(), "8");
        QCOMPARE(raw.value("StopBits").toString(), "1");
        QCOMPARE(raw.value("Parity").toString(), "None");
        QCOMPARE(raw.value("FlowControl").toString(), "None");
        QVERIFY(!raw.contains("CustomBaudRate"));
    }

    void textsAreReadLeniently_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("parity");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("port");
        QTest::newRow("lower case") << "Port=COM2\nBaudRate=115200\nParity=none\nStopBits=2\nDataBits=7\nFlowControl=hardware"
                                    << int(TBaudRate::br115200) << int(TStopBits::sbTwoStopBits)
                                    << int(TDataBits::dbSeven) << int(TParityBits::prNone) << "Hardware" << "COM2";
        // No text matches here, though 9601 is close to a valid rate. Rate, stop bits, data bits
        // and parity fall back to their designed values, while flow control keeps what the object
        // had before the load, which the test sets to Software.
        QTest::newRow("unknown texts") << "Port=COM1\nBaudRate=9601\nParity=Purple\nStopBits=3\nDataBits=9\nFlowControl=Maybe"
                                       << int(TBaudRate::br9600) << int(TStopBits::sbOneStopBit)
                                       << int(TDataBits::dbEight) << int(TParityBits::prNone) << "Software" << "COM1";
        QTest::newRow("all missing") << "" << int(TBaudRate::br9600) << int(TStopBits::sbOneStopBit)
                                     << int(TDataBits::dbEight) << int(TParityBits::prNone) << "Software" << "";
        // A comma makes a list of the value; it matches no text either.
        QTest::newRow("commas") << "Port=COM3\nBaudRate=9,600\nParity=None, Odd\nStopBits=1,5\nDataBits=8,\n"
                                   "FlowControl=None,Hardware"
                                << int(TBaudRate::br9600) << int(TStopBits::sbOneStopBit) << int(TDataBits::dbEight)
                                << int(TParityBits::prNone) << "Software" << "COM3";
        // The port is free text, so its comma stays part of the path instead of splitting it into
        // a list.
        QTest::newRow("port with a comma") << "Port=/dev/serial/by-id/usb-a,b-port0\nStopBits=2"
                                           << int(TBaudRate::br9600) << int(TStopBits::sbTwoStopBits)
                                           << int(TDataBits::dbEight) << int(TParityBits::prNone) << "Software"
                                           << "/dev/serial/by-id/usb-a,b-port0";
    }
    void textsAreReadLeniently()
    {
        QFETCH(QString, ini);
        QFETCH(int, baud);
        QFETCH(int, stop);
        QFETCH(int, data);
        QFETCH(int, parity);
        QFETCH(QString, flow);
        QFETCH(QString, port);
        writeIni("[ComPort]\n" + ini + "\n");
        ComPort p;
        // No row expects br56000, so a load that leaves the old rate in place is noticed. An
        // unknown or missing rate must give br9600, not the previous value.
        p.BaudRate = TBaudRate::br56000;
        ApplyFlowControlText(p.FlowControl, "Software"); // "Custom"/unknown keeps this
        p.LoadSettings(kKey);
        QCOMPARE(int(p.BaudRate), baud);
        QCOMPARE(int(p.StopBits), stop);
        QCOMPARE(int(p.DataBits), data);
        QCOMPARE(int(p.Parity), parity);
        QCOMPARE(FlowControlText(p.FlowControl), flow);
        QCOMPARE(p.Port, port);
    }

    // RS-485 in the driver is stored only when chosen; what cannot be read
    // leaves the designed keying or a delay of 0, never a failed start-up.
    void rs485IsStoredAndReadLeniently_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("inDriver");
        QTest::addColumn<bool>("high");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // With nothing stored the driver mode is off, RTS is high on send and both delays are 0.
        QTest::newRow("designed") << "" << false << true << 0 << 0;
        // The lower-case "driver" is accepted as well, and the delays of 3 and 12 are taken as
        // they stand.
        QTest::newRow("driver, low, delays") << "RS485=driver\nRS485RTSOnSend=Low\nRS485DelayBeforeSend=3\n"
                                                "RS485DelayAfterSend=12"
                                             << true << false << 3 << 12;
        // Numbers out of range are moved to the nearest limit: -4 becomes 0 and 9999 becomes 100.
        // The unknown RTS text leaves the designed high level.
        QTest::newRow("driver, odd values") << "RS485=Driver\nRS485RTSOnSend=sideways\nRS485DelayBeforeSend=-4\n"
                                               "RS485DelayAfterSend=9999"
                                            << true << true << 0 << 100;
        // "1,2" counts as unreadable and gives 0; it is not cut down to 1.
        QTest::newRow("driver, not numbers") << "RS485=Driver\nRS485DelayBeforeSend=soon\nRS485DelayAfterSend=1,2"
                                             << true << true << 0 << 0;
        // An unknown keying leaves the driver mode off, and the delay of 5 beside it is not taken
        // over either.
        QTest::newRow("unknown keying") << "RS485=Kernel\nRS485DelayBeforeSend=5" << false << true << 0 << 0;
    }
    void rs485IsStoredAndReadLeniently()
    {
        QFETCH(QString, ini);
        QFETCH(bool, inDriver);
        QFETCH(bool, high);
        QFETCH(int, before);
        QFETCH(int, after);
        writeIni("[ComPort]\nPort=COM1\n" + ini + "\n");
        ComPort p;
        p.LoadSettings(kKey);
        QCOMPARE(p.Rs485.InDriver, inDriver);
        QCOMPARE(p.Rs485.RtsHighOnSend, high);
        QCOMPARE(p.Rs485.DelayBeforeMs, before);
        QCOMPARE(p.Rs485.DelayAfterMs, after);
        // This stores over the file just read. In the row with RS485=Kernel the old line therefore
        // has to disappear, not merely stay unwritten.
        p.StoreSettings(kKey);
        QSettings raw(SettingsFilePath(kKey), QSettings::IniFormat);
        QCOMPARE(raw.contains("ComPort/RS485"), inDriver);
        QCOMPARE(raw.contains("ComPort/RS485DelayAfterSend"), inDriver);
        // A second load has to give an equal Rs485, so limited values such as 100 must survive
        // being written and read again.
        ComPort back;
        back.LoadSettings(kKey);
        QVERIFY(back.Rs485 == p.Rs485);
    }

    // The second column is the part of the message that is special to the row; what all messages
    // share is checked in the test itself.
    void loadFailuresNameTheFile_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("words");
        QTest::newRow("custom without rate") << "[ComPort]\nBaudRate=Custom\n" << "\"CustomBaudRate\" is missing";
        QTest::newRow("rate not a number") << "[ComPort]\nBaudRate=custom\nCustomBaudRate=fast\n" << "whole number";
        // A fraction is refused, not rounded or cut to 9600.
        QTest::newRow("rate with a fraction") << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=9600.5\n" << "whole number";
        QTest::newRow("rate with a comma") << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=9,600\n" << "whole number";
        QTest::newRow("bytes where text belongs") << "[ComPort]\nParity=@ByteArray(None)\n" << "not a text";
        QTest::newRow("garbage file") << "[ComPort\n\x01\x02=\n[[[" << "Failed to load settings";
        // A value spelled as another type than a text, however it is escaped.
        QTest::newRow("binary value") << "[ComPort]\nPort=@Variant(\\0\\0\\0\\x7f\\xff\\xff\\xff)\n" << "not a text";
        // \x40 is the code of "@", so after decoding this is the same @Variant spelling as in the
        // row before. The check must look at the decoded text, not at the raw line.
        QTest::newRow("binary value, escaped") << "[ComPort]\nPort=\\x40Variant(\\0\\0\\0\\x7f)\n" << "not a text";
        // Leading zeros do not end the escape: \x00040 is 0x40 and again gives "@".
        QTest::newRow("binary value, long escape") << "[ComPort]\nPort=\\x00040Variant(\\0)\n" << "not a text";
        QTest::newRow("date and time") << "[ComPort]\nBaudRate=@DateTime(\\0\\0\\0\\x10)\n" << "not a text";
        QTest::newRow("group without its bracket") << "[View]\nA=1\n[ComPort\nPort=x\n" << "line 3";
    }
    void loadFailuresNameTheFile()
    {
        QFETCH(QString, ini);
        QFETCH(QString, words);
        writeIni(ini);
        ComPort p;
        // A marker that has to survive the failed load. It shows that a load applies its values
        // only once all of them have been read.
        p.Port = "keep";
        try {
            p.LoadSettings(kKey);
            QFAIL("load succeeded");
        } catch (const EComPort &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.startsWith("Failed to load settings"), qPrintable(text));
            QVERIFY2(text.contains(SettingsFilePath(kKey)), qPrintable(text));
            QVERIFY2(text.contains(words), qPrintable(text));
        }
        QCOMPARE(p.Port, QString("keep")); // nothing applied
    }

    // A value in any binary spelling is a text that matches nothing: the
    // designed values around it are read, and a store changes only the
    // lines of the values it stores, whatever else the file holds.
    void binarySpellingsAreTexts_data()
    {
        // The spellings differ only in how they reach the same binary form. They stand in values
        // the console does not ask for, and later in a flag, where they must not raise an error.
        QTest::addColumn<QString>("spelling");
        QTest::newRow("plain") << "@Variant(\\0\\0\\0\\x7f\\xff\\xff\\xff)";
        QTest::newRow("long hexadecimal escape") << "\\x00040Variant(\\0\\0\\0\\x7f)";
        // The number is 0x10040, whose low 16 bits are 0x0040, the code of "@". A reader that
        // keeps 16 bits sees @Variant here.
        QTest::newRow("escape over 16 bits") << "\\x10040Variant(\\0\\0\\0\\x7f)";
        // Octal 0100 is 64, the code of "@".
        QTest::newRow("octal escape") << "\\0100Variant(\\0)";
        QTest::newRow("date and time") << "@DateTime(\\0\\0\\0\\x10\\0)";
        QTest::newRow("date and time, octal") << "\\100DateTime(\\0\\0\\0\\x10\\0)";
        QTest::newRow("bytes") << "@ByteArray(\\0\\x1)";
        QTest::newRow("rectangle") << "@Rect(1 2 3 4)";
        QTest::newRow("in a list") << "a, @Variant(\\0\\0\\0\\x7f), b";
        // The value runs over two lines of the file, so a store that treats each line as an entry
        // of its own would tear it apart.
        QTest::newRow("quoted, over a line break") << "\"@Variant(\\0\n\\0\\0\\x7f)\"";
    }
    void binarySpellingsAreTexts()
    {
        QFETCH(QString, spelling);
        // The spelling stands in four groups, before, between and after the values that are read,
        // and a comment and blank lines are mixed in. The comparisons below thus cover all that a
        // store might disturb.
        const QString body = "; kept by hand\n[View]\nOther=" + spelling + "\nShowTimeColumns=true\n\n[Texts]\n"
                             "CodePage=cp1250\nOdd=" + spelling + "\n\n[ComPort]\nPort=/dev/ttyS1\nExtra=" + spelling +
                             "\n\n[Elsewhere]\nX=" + spelling + "\n";
        writeIni(body);
        QCOMPARE(LoadSettingsFlag(kKey, "View/ShowTimeColumns", false), true);
        QCOMPARE(LoadTextCodePageName(kKey), "cp1250");
        ComPort p;
        p.LoadSettings(kKey);
        QCOMPARE(p.Port, "/dev/ttyS1");

        StoreSettingsFlag(kKey, "View/ShowTimeColumns", false);
        // The expected file is the original text with one replacement, so the comparison covers
        // every other byte, including comment, blank lines and order.
        QString expected = body;
        expected.replace("ShowTimeColumns=true", "ShowTimeColumns=false");
        QFile f(SettingsFilePath(kKey));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), expected);
        f.close();

        p.Port = "/dev/ttyUSB0";
        p.StoreSettings(kKey);
        // Port is replaced where it stands. The values the group lacked are added after its last
        // entry, before the blank line and the next group. No CustomBaudRate or RS485 lines
        // appear, as neither is chosen.
        expected.replace("Port=/dev/ttyS1\nExtra=" + spelling + "\n",
                         "Port=/dev/ttyUSB0\nExtra=" + spelling +
                             "\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), expected);

        // Spelled so, the values read as none.
        writeIni("[View]\nShowTimeColumns=" + spelling + "\n[ComPort]\nParity=Odd\n");
        // Asked with both defaults: the answer follows the default each time, so the value counts
        // as absent and not as a fixed false.
        QCOMPARE(LoadSettingsFlag(kKey, "View/ShowTimeColumns", false), false);
        QCOMPARE(LoadSettingsFlag(kKey, "View/ShowTimeColumns", true), true);
        ComPort q;
        q.LoadSettings(kKey);
        // The unreadable flag in another group does not keep the parity from being loaded.
        QCOMPARE(q.Parity, TParityBits::prOdd);
    }

    // An object nested a hundred thousand deep (about 2 MB) is a text like
    // any other: reading and storing neither recurse into it nor change it.
    void deepBinaryValueIsATextToo_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("octal escape") << "\\0100Variant(";
        QTest::newRow("date and time") << "@DateTime(";
    }
    void deepBinaryValueIsATextToo()
    {
        QFETCH(QString, start);
        QString deep = start;
        // Each round adds 17 characters to the file, which decode to 8: three zeros, a tab, three
        // zeros and a one. For 100000 rounds that is 1.7 MB of text.
        for (int i = 0; i < 100000; ++i)
            deep += "\\0\\0\\0\\t\\0\\0\\0\\x1"; // a list holding one list ...
        deep += ")";
        const QString body = "[View]\nShowTimeColumns=" + deep + "\n[Texts]\nCodePage=" + deep +
                             "\n[ComPort]\nPort=/dev/ttyS2\nOther=" + deep + "\n";
        writeIni(body);
        QCOMPARE(LoadSettingsFlag(kKey, "View/ShowTimeColumns", true), true);
        const QString page = LoadTextCodePageName(kKey); // no code page: the default, with a note
        // The octal start decodes to "@Variant(", so the name returned begins with the decoded
        // form, while the date row starts with "@" already.
        const QString spelled = start.startsWith("@") ? start : "@Variant(";
        QVERIFY(page.startsWith(spelled));
        // The whole value must come back decoded and uncut: 9 characters for "@Variant(", 8 for
        // each of the 100000 rounds and 1 for the closing bracket make 800010.
        QCOMPARE(page.size(), spelled.size() + 8 * 100000 + 1);
        ComPort p;
        p.LoadSettings(kKey);
        QCOMPARE(p.Port, "/dev/ttyS2");
        StoreSettingsFlag(kKey, "View/ShowTimeColumns", false);
        // Only the flag's own deep value is replaced; the copies under CodePage and Other have to
        // stay as they were.
        QString expected = body;
        expected.replace("ShowTimeColumns=" + deep, "ShowTimeColumns=false");
        QFile f(SettingsFilePath(kKey));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()) == expected);
        f.close();
        // Setup > COM stores beside it.
        p.StoreSettings(kKey);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString stored = QString::fromUtf8(f.readAll());
        // The new lines follow directly after the deep value, which shows that the store found its
        // end correctly.
        QVERIFY(stored.contains("\nOther=" + deep + "\nBaudRate=9600\n"));
        QVERIFY(stored.contains("CodePage=" + deep + "\n"));
    }

    // The rate is a whole number, so the load takes it; the port refuses it
    // when it opens, which start-up reports as a warning and runs on.
    void nonPositiveCustomRateLoadsAndOpenRefusesIt_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("rate");
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-5" << -5;
        // Blanks around the number are ignored, and the sign is kept.
        QTest::newRow("negative, blanks") << " -9600 " << -9600;
    }
    void nonPositiveCustomRateLoadsAndOpenRefusesIt()
    {
        QFETCH(QString, stored);
        QFETCH(int, rate);
        writeIni("[ComPort]\nBaudRate=Custom\nCustomBaudRate=" + stored + "\n");
        // An existing pseudo-terminal stands behind the port, so the refusal cannot come from a
        // missing device.
        testsupport::PtyDevice dev;
        ComPort p;
        p.LoadSettings(kKey);
        QCOMPARE(p.BaudRate, TBaudRate::brCustom);
        QCOMPARE(p.CustomBaudRate, rate);
        // Set after the load, as the stored file names no port.
        p.Port = QString::fromStdString(dev.SlavePath());
        const QString text = failureOf([&] { p.Open(); });
        QVERIFY2(text.startsWith("Unable to open com port"), qPrintable(text));
        // The message has to quote the rate as loaded, for example "baud rate -9600", so that the
        // user can find the wrong entry.
        QVERIFY2(text.contains(QStringLiteral("baud rate %1").arg(rate)), qPrintable(text));
        QVERIFY(!p.Connected());
    }

    // Something other than a file at the settings path (opening it could
    // block for ever on a FIFO or a terminal) fails every operation at
    // once. The device is a pseudo-terminal of the test's own, so that a
    // regression cannot replace a system device.
    void notAFileFailsAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo" << "it is not a regular file";
        QTest::newRow("link to a device") << "device" << "it is not a regular file";
        QTest::newRow("folder") << "folder" << "it is a folder, not a file";
    }
    // Each row puts something other than a regular file at the path and runs five operations
    // against it. Each must return unaided, the failures must give the exact reason, and the thing
    // at the path must still be there afterwards.
    void notAFileFailsAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = SettingsFilePath(kKey);
        QDir().mkpath(QFileInfo(path).absolutePath());
        testsupport::PtyDevice dev;
        // Does nothing for the folder row; the other two replace it with what unblocks their kind.
        // It must stay harmless when called many times.
        std::function<void()> release = [] {};
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            // Opening the other end lets a blocked open go on; closing it
            // ends a blocked read.
            std::signal(SIGPIPE, SIG_IGN);
            // Ignoring SIGPIPE keeps a write to a FIFO without a reader from ending the whole test
            // program. Opening for both reading and writing does not wait for a partner on Linux.
            // The encoded path is captured by value, as the lambda is used after this block has
            // ended.
            release = [native = QFile::encodeName(path)] {
                const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            };
        } else if (kind == "device") {
            dev.CloseSlave();
            QVERIFY(QFile::link(QString::fromStdString(dev.SlavePath()), path));
            // Holds dev by reference, which is valid because dev is declared before release and
            // outlives it.
            release = [&dev] { dev.Hangup(); };
        } else {
            QVERIFY(QDir().mkpath(path));
        }

        bool exists = false;
        // codePage starts with a text, so the null expected at the end proves that the call really
        // returned one.
        QString loaded, stored, created, codePage = "unread";
        ComPort p;
        // A braced list is evaluated from left to right, so the operations run one after the other
        // in this order. They all finish before the first check, and the strings they fill are no
        // longer touched by another thread.
        const bool returned[] = {
            returnsUnaided([&] { exists = SettingsKeyExists(kKey); }, release),
            returnsUnaided([&] { codePage = platform::LoadTextCodePageName(kKey); }, release),
            returnsUnaided([&] { loaded = failureOf([&] { p.LoadSettings(kKey); }); }, release),
            returnsUnaided([&] { stored = failureOf([&] { p.StoreSettings(kKey); }); }, release),
            returnsUnaided([&] { created = failureOf([&] { CreateSettingsKey(kKey); }); }, release),
        };
        for (bool r : returned)
            QVERIFY2(r, "an operation blocked");
        // Start-up goes on to load, and that names the problem.
        QVERIFY(exists);
        QCOMPARE(loaded, QStringLiteral("Failed to load settings from %1: %2").arg(path, reason));
        QCOMPARE(stored, QStringLiteral("Failed to store settings in %1: %2").arg(path, reason));
        // Creating the key reports the same text as storing, since both have to write the file.
        QCOMPARE(created, stored);
        QVERIFY(codePage.isNull()); // the default; the load above names the problem

        const QFileInfo after(path);
        QCOMPARE(after.isDir(), kind == "folder");
        // A store that put a new file in place of the old one would have turned the link into a
        // plain file.
        QCOMPARE(after.isSymLink(), kind == "device");
        struct stat st;
        // stat follows the link, so in the device row this looks at the terminal behind it.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(!S_ISREG(st.st_mode)); // nothing was put in its place
        removeSettingsPath(path);
    }

    // Settings kept elsewhere (a dotfile repository) and linked in: a store
    // writes the target and leaves the link as it is.
    void storeWritesThroughALink_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("relative link") << "relative";
        QTest::newRow("absolute link") << "absolute";
        QTest::newRow("link to a link") << "chain";
        QTest::newRow("link to a file not made yet") << "dangling";
    }
    void storeWritesThroughALink()
    {
        QFETCH(QString, shape);
        const QString path = SettingsFilePath(kKey);
        const QString config = QFileInfo(path).absolutePath();
        const QString repo = config + "/dotfiles-" + shape;
        // Removes what an interrupted earlier run may have left, which would make creating the
        // links fail.
        QDir(repo).removeRecursively();
        QVERIFY(QDir().mkpath(repo));
        const QString target = repo + "/Quorbel.ini";
        if (shape != "dangling") {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // An entry of another group, which shows later that the store changed the target's
            // content instead of starting it afresh.
            f.write("[Other]\nKept=yes\n");
        }
        if (shape == "relative") {
            // A relative target counts from the folder of the link, not from the current folder of
            // the process, and the store has to resolve it that way.
            QVERIFY(QFile::link("dotfiles-relative/Quorbel.ini", path));
        } else if (shape == "chain") {
            QVERIFY(QFile::link(target, repo + "/middle.ini"));
            QVERIFY(QFile::link(repo + "/middle.ini", path));
        } else {
            // Serves the absolute and the dangling row; in the latter the target does not exist
            // yet and the store has to create it.
            QVERIFY(QFile::link(target, path));
        }

        ComPort out;
        out.Port = "/dev/ttyUSB7";
        out.BaudRate = TBaudRate::br115200;
        out.StoreSettings(kKey);

        // Renaming a finished file onto the path would replace the link, so the new content must
        // go to where the links end.
        QVERIFY(QFileInfo(path).isSymLink());
        if (shape == "chain")
            QVERIFY(QFileInfo(repo + "/middle.ini").isSymLink());
        QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
        QSettings raw(target, QSettings::IniFormat);
        QCOMPARE(raw.value("ComPort/Port").toString(), "/dev/ttyUSB7");
        QCOMPARE(raw.value("ComPort/BaudRate").toString(), "115200");
        if (shape != "dangling")
            QCOMPARE(raw.value("Other/Kept").toString(), "yes");
        ComPort in;
        // Loading by the key goes through the link too, while the checks above read the target
        // directly.
        in.LoadSettings(kKey);
        QCOMPARE(in.Port, out.Port);

        QFile::remove(path);
        QDir(repo).removeRecursively();
    }

    // Links that go round name no file: every operation says so, and no
    // store puts a file in place of a link.
    void linkLoopIsRefusedAndKept()
    {
        // Two links that point at each other: the settings path leads to loop.ini and that leads
        // back.
        const QString path = SettingsFilePath(kKey);
        const QString other = QFileInfo(path).absolutePath() + "/loop.ini";
        QFile::remove(other);
        QVERIFY(QFile::link(other, path));
        QVERIFY(QFile::link(path, other));
        // The wording comes from the system, so the test holds in any locale.
        const QString why = QString::fromLocal8Bit(std::strerror(ELOOP));
        ComPort p;
        QCOMPARE(failureOf([&] { p.StoreSettings(kKey); }),
                 QStringLiteral("Failed to store settings in %1: %2").arg(path, why));
        QCOMPARE(failureOf([&] { CreateSettingsKey(kKey); }),
                 QStringLiteral("Failed to store settings in %1: %2").arg(path, why));
        QCOMPARE(failureOf([&] { p.LoadSettings(kKey); }),
                 QStringLiteral("Failed to load settings from %1: %2").arg(path, why));
        // Checked after two store attempts and a load; both links must still be links.
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(other).isSymLink());
        QFile::remove(other);
    }

    // The store failure says why; these fail for every user, root included.
    void storeFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("folder in place of the file") << "folder";
        QTest::newRow("config folder is a file") << "file";
        QTest::newRow("config folder the system refuses") << "sys";
        QTest::newRow("content that is not settings") << "garbage";
        QTest::newRow("a quote never closed") << "quote";
    }
    void storeFailureSaysWhy()
    {
        QFETCH(QString, setup);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Kept because one row points the variable elsewhere, which would otherwise hold for the
        // tests that follow.
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        QString key = kKey;
        QString reason;
        if (setup == "folder") {
            QVERIFY(QDir().mkpath(SettingsFilePath(key)));
            reason = "it is a folder, not a file";
        } else if (setup == "file") {
            // The extra part of the key becomes a folder, so the file would be
            // Blocked/Quorbel.ini. As Blocked is made a plain file, the system answers ENOTDIR.
            key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Blocked\\Quorbel");
            QFile f(config + "/Blocked");
            QVERIFY(f.open(QIODevice::WriteOnly));
            reason = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        } else if (setup == "garbage") {
            writeIni("[ComPort\n\x01\x02=\n[[[");
            reason = "its content cannot be read as settings: line 1 opens a group without \"]\"";
        } else if (setup == "quote") {
            // What is added after it would fall into it.
            writeIni("[ComPort]\nPort=\"COM1\n");
            reason = "its content cannot be read as settings: line 2 opens a quote that is never closed";
        } else {
            // Whatever the system answers a new file there, the store must
            // pass it on.
            const int fd = ::open("/sys/Quorbel.ini.probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
            // O_EXCL makes the probe succeed only if it created the file itself, so the unlink
            // cannot remove a file that was there before.
            if (fd >= 0) {
                ::close(fd);
                ::unlink("/sys/Quorbel.ini.probe");
                QSKIP("this system lets files be made in /sys");
            }
            // errno still belongs to the failed open, as no other call comes between on this path.
            reason = QString::fromLocal8Bit(std::strerror(errno));
            qputenv("XDG_CONFIG_HOME", "/sys");
        }
        // Worked out only now, as one row has changed the key and another the config folder.
        const QString path = SettingsFilePath(key);
        ComPort p;
        const QString text = failureOf([&] { p.StoreSettings(key); });
        // Restored before the comparison: a failing QCOMPARE leaves the function at once, and
        // later tests would then look for their file in /sys.
        qputenv("XDG_CONFIG_HOME", savedConfig);
        QCOMPARE(text, QStringLiteral("Failed to store settings in %1: %2").arg(path, reason));

        // The path is resolved again, now with the restored variable, so this clears the usual
        // place and not the one in /sys.
        removeSettingsPath(SettingsFilePath(kKey));
        QFile::remove(config + "/Blocked");
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included after the class, because Q_OBJECT stands in a source file and the generated code needs
// the full declaration.
QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
