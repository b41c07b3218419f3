// How the programs meet a desktop: the last-file memory of an installed
// console, a port named on the command line, the table's font, readable
// colours on a dark palette and pictures drawn at any pixel density.

#include "platform/comport.h"
#include "platform/contrast.h"
#include "platform/settings_store.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/pictures.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/rxframes_delegate.h"
#include "pty_device.h"
#include "tagview/UnitQuorbel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);
// The smallest definition text the tests load. They check the title, the status and the remembered
// path rather than the parsed operations, so one operation and one code are enough.
const QByteArray kDefinitions = "#define PING 01 // no parameters\n#operationcode\n#define OK 0\n";

// A file that can't be opened reads as empty, so a missing memory file shows up as a failed
// comparison with the expected path.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY2 returns from this helper only: the failure is recorded, but the calling test goes on.
// The file is closed on return, so a program started next sees all the bytes.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

// Tests that start the console without a port override call this first, so that it finds a stored
// port. The other values are those of a newly built ComPort.
void StorePort(const QString &port)
{
    platform::ComPort p;
    p.Port = port;
    p.StoreSettings(kKey);
}

// The generic location has no application name in it, so the path does not depend on what the test
// program is called. init() removes the whole folder around this file.
QString UserIni()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quorbel/quorbel.ini");
}

// A palette of the kind dark desktop themes use.
QPalette DarkPalette()
{
    // Roles not set below keep their default. setColor without a colour group covers active,
    // inactive and disabled alike, so a widget that is not active gets the same colours.
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The designed colours of the table and of tagview's link.
const QColor kBlue(0, 0, 255), kGreen(0, 128, 0), kRed(255, 0, 0);

// Compares hue alone, so a colour may be made lighter or darker and still match: (102, 102, 255)
// has hue 240, just as pure blue does. The 3 degrees leave room for rounding in the colour
// channels.
bool SameHue(const QColor &a, const QColor &b)
{
    // Hue is a circle. 359 and 1 differ by 358 here, and the shorter way round on the next line
    // makes that 2.
    const int d = std::abs(a.toHsl().hslHue() - b.toHsl().hslHue());
    return std::min(d, 360 - d) <= 3;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each row of its
// _data function. So every row gets a new folder, a new device and no stored settings, and no test
// may rely on what another one left.
class DesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Stands in for a serial port: its slave path is the port name given to the console.
    std::unique_ptr<testsupport::PtyDevice> device;

    // Only builds the name and creates nothing. A test that needs the folder itself has to call
    // mkpath.
    QString path(const QString &name) const { return tmp->filePath(name); }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        device = std::make_unique<testsupport::PtyDevice>();
        // Earlier tests store a port under this key, which would spoil the row that expects a
        // first run.
        QFile::remove(platform::SettingsFilePath(kKey));
        // Tests with a read-only program folder leave a memory file here. The next test would find
        // it and miss the status for having no memory.
        QDir(QFileInfo(UserIni()).path()).removeRecursively();
        // Answers in place of a real box, so an unattended run does not wait for a click. The
        // warning puts the text in the log but does not by itself fail the test.
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) -> int {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return platform::mrOk;
        });
        platform::SetSetupDialogHook([](platform::TComSetupFrm &) -> bool {
            qWarning("unexpected setup dialog");
            return true;
        });
    }

    // Also runs after a failed check, which leaves the test function early, so forms still open
    // then are closed here.
    void cleanup()
    {
        // Goes first, while the hooks are still set and the device still exists, so a box raised
        // during closing is answered too.
        DestroyQuorbelForms();
        platform::SetMessageBoxHook({});
        platform::SetSetupDialogHook({});
        // The palette belongs to the whole application; a dark one left by a failed test would
        // change the colours in later tests.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // --- The last-file memory ------------------------------------------

    void lastFileMemoryFollowsWhereItCanBeWritten_data()
    {
        QTest::addColumn<bool>("programDirWritable");
        QTest::newRow("program folder writable: beside the program") << true;
        QTest::newRow("program folder not writable: the user's config folder") << false;
    }

    // Goes through two program starts: the first finds no memory and writes one, the second must
    // find it in the same place.
    void lastFileMemoryFollowsWhereItCanBeWritten()
    {
        QFETCH(bool, programDirWritable);
        StorePort(QString::fromStdString(device->SlavePath()));
        const QString frm = path(QStringLiteral("device.frm"));
        WriteAll(frm, kDefinitions);
        // A folder below a regular file cannot be written or created, even
        // by root.
        QString programDir = path(QStringLiteral("bin"));
        if (programDirWritable) {
            QVERIFY(QDir().mkpath(programDir));
        } else {
            WriteAll(path(QStringLiteral("file")), "x");
            programDir = path(QStringLiteral("file/bin"));
        }

        // No memory anywhere yet: the designed status, no box.
        QVERIFY(CreateQuorbelForms(programDir));
        QCOMPARE(QuorbelForm->StatusText(), QStringLiteral("Can't open file: quorbel.ini"));
        QuorbelForm->LoadDefinitionFile(frm);
        QCOMPARE(QuorbelForm->windowTitle(), frm);
        const QString beside = programDir + QStringLiteral("/quorbel.ini");
        const QString written = programDirWritable ? beside : UserIni();
        // Read while the form is still open, so the path has to be written when the definition
        // file is loaded, not when the program closes. trimmed() leaves a line end out of the
        // comparison.
        QCOMPARE(ReadAll(written).trimmed(), frm.toUtf8());
        // The choice is the reverse of the one for the written path: the memory must exist in one
        // place only.
        QCOMPARE(QFile::exists(programDirWritable ? UserIni() : beside), false);
        // The old form has to go first, so that what the second start shows comes from the file
        // and not from a living form.
        DestroyQuorbelForms();

        // The next start loads it again.
        QVERIFY(CreateQuorbelForms(programDir));
        QCOMPARE(QuorbelForm->windowTitle(), frm);
        QCOMPARE(QuorbelForm->StatusText(), QStringLiteral("Config file successfully loaded"));
    }

    void memoryPutBesideAReadOnlyProgramIsReadUntilTheUserHasOne()
    {
        // Permission bits do not hold root back, so the folder below would stay writable and the
        // test would prove nothing.
        if (::geteuid() == 0)
            QSKIP("root writes into any folder; the install test runs this as an ordinary user");
        StorePort(QString::fromStdString(device->SlavePath()));
        const QString first = path(QStringLiteral("first.frm")), second = path(QStringLiteral("second.frm"));
        WriteAll(first, kDefinitions);
        WriteAll(second, kDefinitions);
        const QString programDir = path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(programDir));
        // The line end is deliberate: the title checked below must be the path without it.
        WriteAll(programDir + QStringLiteral("/quorbel.ini"), first.toUtf8() + "\n");
        // Both the file and its folder are closed to writing. A writable file in a read-only
        // folder could still be changed in place, and a read-only file in a writable folder could
        // be replaced.
        QFile::setPermissions(programDir + QStringLiteral("/quorbel.ini"), QFile::ReadOwner | QFile::ReadGroup);
        // The execute bit stays, as without it the file inside could not be reached for reading.
        QFile::setPermissions(programDir, QFile::ReadOwner | QFile::ExeOwner);

        QVERIFY(CreateQuorbelForms(programDir));
        QCOMPARE(QuorbelForm->windowTitle(), first);
        // The new path can't go beside the program, so it has to go to the user's folder. From the
        // next start on that one wins, while the file beside the program keeps the first path.
        QuorbelForm->LoadDefinitionFile(second);
        DestroyQuorbelForms();
        QVERIFY(CreateQuorbelForms(programDir));
        QCOMPARE(QuorbelForm->windowTitle(), second);
        QCOMPARE(ReadAll(programDir + QStringLiteral("/quorbel.ini")).trimmed(), first.toUtf8());
        // Deleting a file needs write permission on its folder, so this lets the temporary folder
        // be removed.
        QFile::setPermissions(programDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // --- A port named on the command line -------------------------------

    void portNamedForOneRunIsUsedAndNotStored_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("first run: no setup question") << false;
        QTest::newRow("stored settings: the named port wins") << true;
    }

    void portNamedForOneRunIsUsedAndNotStored()
    {
        QFETCH(bool, storedBefore);
        // The stored name differs from the test device's path, so the check of Port below shows
        // which of the two was used.
        if (storedBefore)
            StorePort(QStringLiteral("/dev/quorbel-test-stored"));
        const QString pts = QString::fromStdString(device->SlavePath());
        QVERIFY(CreateQuorbelForms(path(QStringLiteral("bin")), TPortOverride{pts, 57600}));
        QVERIFY(QuorbelForm->ComPort->Connected());
        QCOMPARE(QuorbelForm->ComPort->Port, pts);
        QCOMPARE(QuorbelForm->ComPort->BaudRate, serial::TBaudRate::br57600);
        // The override must neither create settings on a first run nor remove those already
        // stored.
        QCOMPARE(platform::SettingsKeyExists(kKey), storedBefore);
        if (storedBefore) {
            const auto port = platform::LoadSettingsValue(kKey, QStringLiteral("ComPort/Port"));
            QVERIFY(port);
            QCOMPARE(port->Text(), QStringLiteral("/dev/quorbel-test-stored"));
        }
    }

    void unlistedRateIsACustomRate()
    {
        // One object is used throughout, so the way back from a custom rate to a listed one is
        // tested as well.
        platform::ComPort p;
        serial::SetBaudRate(p, 250000);
        QCOMPARE(p.BaudRate, serial::TBaudRate::brCustom);
        QCOMPARE(p.CustomBaudRate, 250000);
        serial::SetBaudRate(p, 115200);
        QCOMPARE(p.BaudRate, serial::TBaudRate::br115200);
    }

    // --- The table's font -------------------------------------------------

    void tableUsesTheDesktopFontAndRowsGrowWithIt_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::newRow("small desktop font: the designed 18 px rows") << 11;
        QTest::newRow("large desktop font") << 22;
    }

    void tableUsesTheDesktopFontAndRowsGrowWithIt()
    {
        QFETCH(int, pixels);
        StorePort(QString::fromStdString(device->SlavePath()));
        const QFont before = QApplication::font();
        QVERIFY(CreateQuorbelForms(path(QStringLiteral("bin"))));
        QFont desktop = before;
        desktop.setPixelSize(pixels);
        // Set after the forms exist, so the running table has to follow the change and not merely
        // start with the right font.
        QApplication::setFont(desktop); // as a desktop's font change arrives
        QCoreApplication::processEvents();
        QTableView *table = QuorbelForm->RXFrameStringGrid;
        // Four pixels are added to the font's height, with 18 as the least: a height of 14 gives
        // 18, one of 26 gives 30.
        const int expectedRow = std::max(18, QFontMetrics(desktop).height() + 4);
        QCOMPARE(table->font().pixelSize(), pixels);
        QCOMPARE(table->horizontalHeader()->font().pixelSize(), pixels);
        QCOMPARE(table->verticalHeader()->defaultSectionSize(), expectedRow);
        // The default size above is for rows in general; this asks for the height a row really
        // has.
        QCOMPARE(table->rowHeight(0), expectedRow);
        // The header's captions are not cut.
        for (const char *caption : {"Length", "Answer", "Status"}) {
            // The column is looked up by its caption, so the test does not depend on the column
            // order. It stays -1 if the caption is missing.
            int column = -1;
            for (int c = 0; c < table->model()->columnCount(); ++c)
                if (table->model()->headerData(c, Qt::Horizontal).toString() == QLatin1String(caption))
                    column = c;
            QVERIFY(column >= 0);
            // Only the small font is held to the column widths; with the large one the caption
            // merely has to exist.
            if (pixels <= 12)
                QVERIFY2(QFontMetrics(table->horizontalHeader()->font()).horizontalAdvance(QLatin1String(caption)) <
                             table->columnWidth(column),
                         caption);
        }
        QApplication::setFont(before);
    }

    // --- Colours ------------------------------------------------------------

    void designedColoursOnLightAndDarkPalettes_data()
    {
        QTest::addColumn<QColor>("designed");
        QTest::addColumn<bool>("selected");
        for (const auto &[name, colour] : {std::pair{"blue", kBlue}, std::pair{"green", kGreen}, std::pair{"red", kRed}}) {
            QTest::newRow((QByteArray(name) + " cell").constData()) << colour << false;
            QTest::newRow((QByteArray(name) + " selected cell").constData()) << colour << true;
        }
    }

    void designedColoursOnLightAndDarkPalettes()
    {
        QFETCH(QColor, designed);
        QFETCH(bool, selected);
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QStringLiteral("CRC OK"));
        // The delegate gets the designed colour from the model's foreground role, as a brush.
        model.setData(model.index(0, 0), QBrush(designed), Qt::ForegroundRole);
        QStyleOptionViewItem option;
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        if (selected)
            option.state |= QStyle::State_Selected;

        // Light: exactly as designed; selected, the designed colour is the
        // cell's mark and the text reads on the selection.
        option.palette = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
        const QColor light = RXFramesDelegate::TextColour(option, model.index(0, 0));
        if (selected) {
            QCOMPARE(RXFramesDelegate::MarkColour(option, model.index(0, 0)), designed);
            QVERIFY(platform::ContrastRatio(light, option.palette.color(QPalette::Highlight)) >=
                    platform::MinimumContrast);
        } else {
            QCOMPARE(light, designed);
        }

        // Dark: the same hue, readable against what is painted behind it
        // (the mark on the table's background).
        option.palette = DarkPalette();
        // In a selected cell the text lies on the highlight, so the designed colour is carried by
        // the mark instead.
        const QColor shown = selected ? RXFramesDelegate::MarkColour(option, model.index(0, 0))
                                      : RXFramesDelegate::TextColour(option, model.index(0, 0));
        const QColor behind = option.palette.color(QPalette::Base);
        // Pure blue has a ratio of only about 1.7 to this dark base, so the designed colour can't
        // simply be passed through.
        QVERIFY2(platform::ContrastRatio(shown, behind) >= platform::MinimumContrast,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(shown.name(), behind.name())
                                .arg(platform::ContrastRatio(shown, behind))));
        // Keeps readability from being bought by giving up the colour: white has hue -1, which is
        // 119 degrees from blue's 240.
        QVERIFY2(SameHue(shown, designed), qPrintable(shown.name()));
        if (selected) {
            // Text on the selection only has to be readable; its hue is free, as the mark already
            // shows the designed colour.
            const QColor text = RXFramesDelegate::TextColour(option, model.index(0, 0));
            QVERIFY(platform::ContrastRatio(text, option.palette.color(QPalette::Highlight)) >=
                    platform::MinimumContrast);
        }
    }

    void contrastRatios_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21
        // here. Blue has luminance 0.0722, so against white it gives 1.05 / 0.1222 = 8.59.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << kRed << kRed << 1.0;
        QTest::newRow("designed blue on white") << kBlue << QColor(Qt::white) << 8.59;
        QTest::newRow("designed green on white") << kGreen << QColor(Qt::white) << 5.14;
        QTest::newRow("designed red on white") << kRed << QColor(Qt::white) << 4.0;
    }

    void contrastRatios()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(platform::ContrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(platform::ContrastRatio(a, b))));
        // The order of the two colours must not matter, so callers may pass text and background
        // either way round.
        QVERIFY(std::abs(platform::ContrastRatio(b, a) - ratio) < 0.01);
    }

    void tagviewLinkIsReadableOnADarkWindow()
    {
        TForm1 light;
        QCOMPARE(light.LabelLien->palette().color(QPalette::WindowText), kBlue);
        // The handler is called directly, so no real pointer is needed.
        light.LabelLienMouseEnter();
        QCOMPARE(light.LabelLien->palette().color(QPalette::WindowText), kRed);

        // Set before the second form is built, so this one has to pick readable colours from the
        // start.
        QApplication::setPalette(DarkPalette());
        TForm1 dark;
        const QColor window = dark.palette().color(QPalette::Window);
        // The order matters: blue is checked before the mouse enters, red after. No leave follows,
        // so the link is still in its red state at the end.
        for (const QColor &designed : {kBlue, kRed}) {
            if (designed == kRed)
                dark.LabelLienMouseEnter();
            const QColor shown = dark.LabelLien->palette().color(QPalette::WindowText);
            QVERIFY2(platform::ContrastRatio(shown, window) >= platform::MinimumContrast, qPrintable(shown.name()));
            QVERIFY2(SameHue(shown, designed), qPrintable(shown.name()));
        }
        // Back to a light desktop: the designed colour again.
        QApplication::setPalette(QApplication::style()->standardPalette());
        // Lets pending events be handled before the colour is read again.
        QCoreApplication::processEvents();
        QCOMPARE(dark.LabelLien->palette().color(QPalette::WindowText), kRed);
    }

    // --- Pictures ---------------------------------------------------------

    void picturesAreDrawnForThePixelDensity()
    {
        const std::pair<QIcon, QSize> icons[] = {{pictures::WindowIcon(), QSize(32, 32)},
                                                 {pictures::SendPicture(), pictures::SendPictureSize}};
        for (const auto &[icon, size] : icons) {
            QVERIFY(!icon.isNull());
            // QIcon does not enlarge a bitmap beyond its own size, so an icon holding only the
            // ordinary size would fail the size checks: 32 by 32 at density 2 needs 64 by 64
            // pixels.
            const QPixmap twice = icon.pixmap(size, 2.0);
            QCOMPARE(twice.deviceIndependentSize().toSize(), size);
            QCOMPARE(twice.size(), size * 2);
        }

        // The banner at twice the density holds detail that its ordinary
        // rendering, enlarged, cannot have.
        TImage banner;
        banner.resize(pictures::BannerSize);
        QImage once(pictures::BannerSize, QImage::Format_ARGB32_Premultiplied);
        QImage twice(pictures::BannerSize * 2, QImage::Format_ARGB32_Premultiplied);
        // Has to be set before rendering. The banner then keeps its logical size and fills all the
        // pixels; at density 1 it would cover only the top left quarter.
        twice.setDevicePixelRatio(2);
        banner.render(&once);
        banner.render(&twice);
        // Drawn from an ordinary-size bitmap it would equal one of these.
        for (const auto mode : {Qt::FastTransformation, Qt::SmoothTransformation}) {
            const QImage enlarged =
                once.scaled(twice.size(), Qt::IgnoreAspectRatio, mode).convertToFormat(twice.format());
            int differing = 0;
            for (int y = 0; y < twice.height(); ++y)
                for (int x = 0; x < twice.width(); ++x)
                    if (qGray(twice.pixel(x, y)) / 24 != qGray(enlarged.pixel(x, y)) / 24)
                        ++differing;
            // More than one pixel in a hundred must differ. For an enlarged picture of 200 by 100
            // that means more than 200 of 20000.
            QVERIFY2(differing > twice.width() * twice.height() / 100, qPrintable(QString::number(differing)));
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The constants at the top of the
// file are built before it exists, so they must not depend on it.
QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
