// Stored serial settings: the per-user INI file standing in for the registry.
#include "platform/comport.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

using namespace platform;

namespace {
const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorbel");

void writeIni(const QString &body)
{
    const QString path = SettingsFilePath(kKey);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.toUtf8());
}
} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(SettingsFilePath(kKey));
    }

    void fileLivesInTheConfigFolder()
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QCOMPARE(SettingsFilePath(kKey), config + "/Quorbel.ini");
        QCOMPARE(SettingsFilePath("HKEY_CURRENT_USER\\Software\\..\\..\\etc\\x"), config + "/etc/x.ini");
    }

    void existsNeverCreates()
    {
        QVERIFY(!SettingsKeyExists(kKey));
        QVERIFY(!SettingsKeyExists(kKey));
        QVERIFY(!QFile::exists(SettingsFilePath(kKey)));
        CreateSettingsKey(kKey);
        QVERIFY(SettingsKeyExists(kKey));
    }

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
        if (custom)
            out.CustomBaudRate = custom;
        out.DataBits = TDataBits(data);
        out.StopBits = TStopBits(stop);
        out.Parity = TParityBits(parity);
        ApplyFlowControlText(out.FlowControl, flow);
        out.StoreSettings(kKey);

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

        QSettings raw(SettingsFilePath(kKey), QSettings::IniFormat);
        QCOMPARE(raw.value("ComPort/FlowControl").toString(), flow);
        QCOMPARE(raw.contains("ComPort/CustomBaudRate"), custom != 0);
    }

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
        QTest::newRow("unknown texts") << "Port=COM1\nBaudRate=9601\nParity=Purple\nStopBits=3\nDataBits=9\nFlowControl=Maybe"
                                       << int(TBaudRate::br9600) << int(TStopBits::sbOneStopBit)
                                       << int(TDataBits::dbEight) << int(TParityBits::prNone) << "Software" << "COM1";
        QTest::newRow("all missing") << "" << int(TBaudRate::br9600) << int(TStopBits::sbOneStopBit)
                                     << int(TDataBits::dbEight) << int(TParityBits::prNone) << "Software" << "";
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

    void loadFailuresNameTheFile_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("words");
        QTest::newRow("custom without rate") << "[ComPort]\nBaudRate=Custom\n" << "\"CustomBaudRate\" is missing";
        QTest::newRow("rate not a number") << "[ComPort]\nBaudRate=custom\nCustomBaudRate=fast\n" << "positive whole number";
        QTest::newRow("rate negative") << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=-5\n" << "positive whole number";
        QTest::newRow("list where text belongs") << "[ComPort]\nParity=None, Odd\n" << "not a text";
        QTest::newRow("garbage file") << "[ComPort\n\x01\x02=\n[[[" << "Failed to load settings";
    }
    void loadFailuresNameTheFile()
    {
        QFETCH(QString, ini);
        QFETCH(QString, words);
        writeIni(ini);
        ComPort p;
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

    void storeFailureIsReported()
    {
        // A folder where the file should be cannot be written.
        QDir().mkpath(SettingsFilePath(kKey));
        ComPort p;
        try {
            p.StoreSettings(kKey);
            QFAIL("store succeeded");
        } catch (const EComPort &e) {
            QVERIFY(QString::fromLocal8Bit(e.what()).startsWith("Failed to store settings"));
        }
        QDir(SettingsFilePath(kKey)).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
