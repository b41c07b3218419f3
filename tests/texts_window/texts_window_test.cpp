// Single-byte texts in the real console: a definition file's texts in the
// command box, the two description labels and the operation-code cells, in
// UTF-8 or in the code page the settings name; `$` tokens typed in the
// parameters box go out in that code page or are refused.
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/quorbelmain.h"
#include "console_start.h"
#include "pty_device.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QToolTip>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::Hex;
using namespace std::chrono_literals;

namespace {

// Names the settings file that start() writes and that init() and cleanup() remove, so all three
// must use this one key.
const QString kKey = QString::fromLatin1(TQuorbelForm::SettingsKey);

// The same commands written in Windows-1250 and in UTF-8.
const QByteArray kPolish1250 = "#define Pami\xEA\xE6 01 //Warto\x9C\xE6 \xBF\xF3\xB3tej diody\n"
                               "#cmdcomment Zapisuje \xB3\xB9" "cznie\n";
// In the literal above, the break before "cznie" is needed: c is a hex digit, and without the
// break it would become part of the \xB9 escape.
const QByteArray kPolishUtf8 = QStringLiteral(u"#define Pamięć 01 //Wartość żółtej diody\n"
                                              u"#cmdcomment Zapisuje łącznie\n").toUtf8();

// The byte at LengthOffset counts the whole frame, from its first byte to its last, so only that
// part of the TxFrame buffer is turned into hex and leftovers behind it don't disturb a
// comparison.
QString FrameHex(const TQuorbelForm &w)
{
    return QString::fromStdString(Hex(Bytes(w.TxFrame, w.TxFrame + w.TxFrame[protocol::LengthOffset])));
}

// Seals a copy and leaves the form's own frame alone. When the result equals FrameHex, the frame
// in the form was already sealed for its present contents.
QString SealedHex(const TQuorbelForm &w)
{
    std::uint8_t copy[protocol::TxFrameSize];
    std::copy(std::begin(w.TxFrame), std::end(w.TxFrame), copy);
    protocol::Seal(copy);
    return QString::fromStdString(Hex(Bytes(copy, copy + copy[protocol::LengthOffset])));
}

// What the program writes to the standard error stream while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        // Text still waiting in the C buffer belongs to the time before the capture, so it goes
        // out to the old stream first.
        std::fflush(stderr);
        // The temporary file has a descriptor only once it is open, and dup2 below needs that
        // descriptor.
        file_.open();
        // The duplicate keeps the old stream reachable after descriptor 2 is pointed at the file;
        // restore() puts it back from here.
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    // A failed QCOMPARE returns from the test early, and the error stream must come back then too.
    ~StderrCapture() { restore(); }
    // Ends the capture as well as reading it: what is written to stderr after this call is not
    // collected. A second call gives the same text again.
    QString text()
    {
        restore();
        // Descriptor 2 shared its file position with file_, so after the writes that position is
        // at the end and reading from there would give nothing.
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll());
    }

private:
    void restore()
    {
        // saved_ is -1 once the stream is back, so the destructor does nothing after text() and
        // the old descriptor is not closed twice.
        if (saved_ < 0)
            return;
        // Flushed while descriptor 2 still points at the file; later, the buffered end of the
        // output would go to the real stream and be missing from text().
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace

// Each test, and each data row, gets a fresh directory, pseudo-terminal and settings file from
// init(). It then calls start() to open a console on a definition file and works with that form's
// widgets, until cleanup() takes everything down again.
class TextsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Filled in only when XDG_CONFIG_HOME was unset or empty. It is a member, not a local, because
    // the directory is deleted with the object and must last for all the tests.
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<testsupport::PtyDevice> device_;

    // The console with the file remembered and, unless codePage is null, the
    // code page named in the settings.
    TQuorbelForm &start(const QByteArray &file, const QString &codePage)
    {
        // Stored before the console starts, so the name is already in place when the definition
        // file is first loaded. The test is for null, not for empty: a null codePage leaves the
        // setting out altogether.
        if (!codePage.isNull())
            platform::StoreSettingsValues(kKey, {{QStringLiteral("Texts/CodePage"), codePage}});
        const QString frm = dir_->path() + QStringLiteral("/dev.frm");
        testsupport::WriteFile(frm, file);
        // The form is not the caller's to delete; cleanup() destroys it through
        // DestroyQuorbelForms, so the reference is good only within the test.
        return testsupport::StartConsole(dir_->path() + QStringLiteral("/program"), frm,
                                         QString::fromStdString(device_->SlavePath()));
    }

    static QString cell(TQuorbelForm &w, int row, int column)
    {
        return w.RXFrameStringGrid->model()->index(row, column).data().toString();
    }

private slots:
    void initTestCase()
    {
        // A directory chosen by whoever runs the tests is respected; otherwise a temporary one is
        // used. This happens before the first test, as start() and init() depend on where settings
        // are kept.
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        }
        // Answers a message box at once, as nobody is there to press a button and the run would
        // otherwise hang. The box's text goes out as a warning, which by itself fails no test.
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        // Also removed before the test, in case an interrupted run left a file whose code page
        // would change the expected texts.
        QFile::remove(platform::SettingsFilePath(kKey));
    }

    void cleanup()
    {
        // The forms go first, while the device they have open still exists; only then is the
        // pseudo-terminal closed.
        DestroyQuorbelForms();
        device_.reset();
        QFile::remove(platform::SettingsFilePath(kKey));
    }

    // In each row's file the #cmdcomment line must be the last one and end in a newline: the
    // test's final check takes everything after "#cmdcomment " (12 characters), less one
    // character, as the stored comment.
    void definitionTextsShowInTheirEncoding_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("codePage"); // null: no setting
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("diagnostic"); // on stderr; empty: none

        // The parameter text is what follows the two slashes, with its leading space kept, hence "
        // no parameters".
        QTest::newRow("plain ascii, no settings")
            << QByteArray("#define PING 01 // no parameters\n#cmdcomment Checks the device\n") << QString()
            << "0x01  PING" << "Checks the device" << " no parameters" << QString();
        QTest::newRow("windows-1250 by default")
            << kPolish1250 << QString() << "0x01  Pamięć" << "Zapisuje łącznie" << "Wartość żółtej diody"
            << QString();
        QTest::newRow("utf-8")
            << kPolishUtf8 << QString() << "0x01  Pamięć" << "Zapisuje łącznie" << "Wartość żółtej diody"
            << QString();
        // Valid UTF-8 is recognised from the bytes, so the page in the settings has no say for
        // such a file. Read as windows-1252, the same bytes would show two or more characters for
        // each Polish letter.
        QTest::newRow("utf-8 whatever the setting")
            << kPolishUtf8 << "windows-1252" << "0x01  Pamięć" << "Zapisuje łącznie" << "Wartość żółtej diody"
            << QString();
        // 9C is a C1 control there, B9 is š.
        QTest::newRow("iso-8859-2 from the settings")
            << kPolish1250 << "ISO-8859-2" << "0x01  Pamięć" << "Zapisuje łšcznie" << "Warto\\x9Cć żółtej diody"
            << QString();
        QTest::newRow("unknown name: default and a line on stderr")
            << kPolish1250 << "klingon" << "0x01  Pamięć" << "Zapisuje łącznie" << "Wartość żółtej diody"
            << "Unknown code page \"klingon\" in [Texts] CodePage";
        // The diagnostic quotes only the first 64 characters of the name: the 9 of "@Variant(" and
        // 55 of the x's, then three dots. A damaged settings file therefore can't flood the error
        // stream.
        QTest::newRow("a long name: its start on stderr")
            << kPolish1250 << "@Variant(" + QString(100000, u'x') + ")" << "0x01  Pamięć" << "Zapisuje łącznie"
            << "Wartość żółtej diody" << "Unknown code page \"@Variant(" + QString(55, u'x') + "...\" in [Texts]";
        QTest::newRow("bytes windows-1250 leaves undefined")
            << QByteArray("#define A 01 //\x81\x83\x88\x90\x98\n#cmdcomment x\x81y\n") << QString() << "0x01  A"
            << "x\\x81y" << "\\x81\\x83\\x88\\x90\\x98" << QString();
    }

    void definitionTextsShowInTheirEncoding()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, codePage);
        QFETCH(QString, item);
        QFETCH(QString, comment);
        QFETCH(QString, params);
        QFETCH(QString, diagnostic);

        // The capture must exist before start(), because the line about an unknown page is written
        // while the console starts and loads the file.
        StderrCapture err;
        TQuorbelForm &w = start(file, codePage);
        const QString written = err.text();
        QCOMPARE(w.CMDComboBox->count(), 1);
        QCOMPARE(w.CMDComboBox->itemText(0), item);
        QCOMPARE(w.CMDComboBox->currentText(), item);
        QCOMPARE(w.opisRozkazuLabel->text(), comment);
        QCOMPARE(w.opisParametrowLabel->text(), params);
        // Without an expected diagnostic only the words "code page" are forbidden, so unrelated
        // output on stderr doesn't fail the row.
        if (diagnostic.isEmpty())
            QVERIFY2(!written.contains(QStringLiteral("code page")), qPrintable(written));
        else
            QVERIFY2(written.contains(diagnostic), qPrintable(written));
        // The records keep the file's bytes.
        QCOMPARE(QByteArray::fromStdString(w.CommandList.at(0).Comment.value_or(std::string())),
                 file.mid(file.indexOf("#cmdcomment ") + 12).chopped(1));
    }

    void operationCodeNamesShowInTheTable()
    {
        TQuorbelForm &w = start("#define PING 01\n#operationcode\n#define Zapisano_w_pami\xEA\xE6 0x10\n", QString());
        // The 10 in this frame is the operation code that both definition files name. The same
        // bytes are sent again after the second file is loaded, so a different name in the cell
        // can come only from that file.
        device_->Write(FromHex("01 06 00 10 D6 25"));
        // The bytes arrive through the pseudo-terminal and the event loop, so the count is polled
        // for up to 5 seconds; a plain comparison would run before the frame is there.
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 1, 5000);
        QCOMPARE(cell(w, 0, 5), QStringLiteral(u"0x10   Zapisano_w_pamięć"));

        // A UTF-8 file loaded next names the new rows; the row written before
        // keeps the text it was shown with.
        const QString utf8 = dir_->path() + QStringLiteral("/utf8.frm");
        testsupport::WriteFile(utf8, QStringLiteral(u"#define PING 01\n#operationcode\n#define Odczyt_żółty 0x10\n")
                                         .toUtf8());
        w.LoadDefinitionFile(utf8);
        device_->Write(FromHex("01 06 00 10 D6 25"));
        QTRY_COMPARE_WITH_TIMEOUT(w.FrameCount, 2, 5000);
        QCOMPARE(cell(w, 1, 5), QStringLiteral(u"0x10   Odczyt_żółty"));
        QCOMPARE(cell(w, 0, 5), QStringLiteral(u"0x10   Zapisano_w_pamięć"));
    }

    // The definition file's hints above the frame are one line each: a hint
    // too long for its place ends in an ellipsis at a whole character and
    // shows whole on hover; one that fits is painted as a plain label.
    void cutHintsEndInAnEllipsisAndShowWholeOnHover()
    {
        const QString params = QStringLiteral(" [channel] [high] [low]  e.g. 00 00 D7 = 21.5 C, then [mode] [hysteresis]");
        TQuorbelForm &w = start("#define SET_POINT 0x11 //" + params.toUtf8() + "\n#cmdcomment Sets a channel\n",
                                QString());
        // Widths are read and labels painted below, and they are final only after the window has
        // been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Paints the label on white without its window background, so two labels can be compared
        // pixel by pixel. The fill is needed because a new QImage holds undefined pixels.
        auto painted = [](QLabel *label) {
            QImage image(label->size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            label->render(&image, {}, {}, QWidget::DrawChildren);
            return image;
        };
        // What a plain label holding text would paint in label's place.
        auto plain = [&](QLabel *label, const QString &text) {
            // Font, palette and size are copied from the label under test, so the text and how it
            // is cut are all that can make the two images differ.
            QLabel reference(text);
            reference.setTextFormat(Qt::PlainText);
            reference.setFont(label->font());
            reference.setPalette(label->palette());
            reference.resize(label->size());
            return painted(&reference);
        };
        // Sends the tooltip event straight to the label, so no mouse pointer is needed, and
        // returns the tip's text or a null string if none shows. A tip from an earlier call may
        // take a moment to vanish, so it is hidden and waited for, up to 500 times 10 ms;
        // otherwise it would pass for the new one.
        auto hover = [](QLabel *label) -> QString {
            QToolTip::hideText();
            for (int i = 0; i < 500 && QToolTip::isVisible(); ++i)
                QTest::qWait(10);
            const QPoint at = label->rect().center();
            QHelpEvent help(QEvent::ToolTip, at, label->mapToGlobal(at));
            QApplication::sendEvent(label, &help);
            QCoreApplication::processEvents();
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };

        QLabel *cut = w.opisParametrowLabel;
        QCOMPARE(cut->text(), params); // the text itself stays whole
        const int room = cut->contentsRect().width();
        // With a wider window or a narrower font the whole hint could fit, and the checks below
        // would then prove nothing about cutting.
        QVERIFY2(cut->fontMetrics().horizontalAdvance(params) > room, "the hint fits; the test tells nothing");
        const QString shown = cut->fontMetrics().elidedText(params, Qt::ElideRight, room);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QCOMPARE(painted(cut), plain(cut, shown));
        QCOMPARE(hover(cut), params);

        QLabel *fits = w.opisRozkazuLabel;
        QCOMPARE(fits->text(), QStringLiteral("Sets a channel"));
        QCOMPARE(painted(fits), plain(fits, fits->text()));
        QCOMPARE(hover(fits), QString());
        QToolTip::hideText();
    }

    void dollarTokensGoOutInTheCodePage_data()
    {
        QTest::addColumn<QString>("codePage"); // null: no setting
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parameters"); // hex; null: refused

        QTest::newRow("polish letter") << QString() << "$ą" << "B9";
        // One byte for each letter after the dollar sign: Z is 5A, a is 61, and ż, ó, ł, ć are BF,
        // F3, B3, E6 in windows-1250.
        QTest::newRow("polish word") << QString() << "$Zażółć" << "5A 61 BF F3 B3 E6";
        QTest::newRow("euro sign") << QString() << "$€" << "80";
        // Typed as a plain a followed by U+0328, which together are the letter ą. The pair must be
        // composed before the lookup, since the page has no byte for the combining mark alone.
        QTest::newRow("letter with a combining ogonek") << QString() << "$a\u0328" << "B9";
        QTest::newRow("iso-8859-2") << "iso-8859-2" << "$ą" << "B1";
        QTest::newRow("CJK character") << QString() << "$中x" << QString();
        // One bad character refuses the whole text; the 01 and the ą before it are not used.
        QTest::newRow("CJK after good letters") << QString() << "01 $ą中" << QString();
        QTest::newRow("not in windows-1252") << "windows-1252" << "$ą" << QString();
        // Outside a `$` token such characters are no digits and are ignored,
        // as every character beyond ASCII is.
        QTest::newRow("CJK outside a token") << QString() << "01 中 02" << "01 02";
    }

    void dollarTokensGoOutInTheCodePage()
    {
        QFETCH(QString, codePage);
        QFETCH(QString, text);
        QFETCH(QString, parameters);

        TQuorbelForm &w = start(kPolish1250, codePage);
        // Valid parameters first, so that there is a known frame and length which a refused text
        // must leave as they were.
        w.CMDParametersEdit->setText(QStringLiteral("01 02"));
        const QString before = FrameHex(w);
        const QString lengthBefore = w.CMDLengthEdit->text();

        w.CMDParametersEdit->setText(text);
        // A refusal shows in the status line and disables sending, while the frame stays the one
        // built from 01 02. This keeps a half-converted token from going out.
        if (parameters.isNull()) {
            QCOMPARE(w.StatusText(), QStringLiteral("Error: Character not in the code page"));
            QVERIFY(!w.SendFrameBitBtn->isEnabled());
            QCOMPARE(FrameHex(w), before);
            QCOMPARE(w.CMDLengthEdit->text(), lengthBefore);
            return;
        }
        QCOMPARE(w.StatusText(), QStringLiteral(" "));
        QVERIFY(w.SendFrameBitBtn->isEnabled());
        const QString hex = FrameHex(w);
        // Three bytes come before the parameters, and each takes two digits and a space, so the
        // parameters start at 9. The 6 in the next check stands for the two closing bytes with a
        // space before each. For $ą that makes 9 + 2 + 6 = 17 characters, which is 6 bytes.
        QCOMPARE(hex.mid(9, parameters.size()), parameters);
        QCOMPARE(hex.size(), 9 + parameters.size() + 6);
        QCOMPARE(hex, SealedHex(w));
    }

    void dollarTokenIsSentInItsCodePageBytes()
    {
        TQuorbelForm &w = start(kPolish1250, QString());
        w.CMDParametersEdit->setText(QStringLiteral(u"$ą"));
        w.SendFrameBitBtn->click();
        const Bytes sent = device_->ReadSome(2000ms, 150ms);
        // Compares what reached the device with the form's frame, so this covers the way out
        // through the port and not just the building of the frame.
        QCOMPARE(QString::fromStdString(Hex(sent)), FrameHex(w));
        QCOMPARE(QString::fromStdString(Hex(sent)).left(11), QStringLiteral("FF 06 01 B9"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp; its data lets QTest find the private slots
// by name.
QTEST_MAIN(TextsWindowTest)
#include "texts_window_test.moc"
