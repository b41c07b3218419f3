// Help > User guide: the guide in the console's own window, readable and
// with its pictures, without any outside viewer; its links; the message when
// it cannot be shown.
#include "platform/contrast.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/user_guide.h"
#include "console_start.h"
#include "pty_device.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <memory>
#include <unistd.h>

using platform::MessageBoxRequest;

namespace {

// Every anchor name and every "#..." link target of a document.
struct Anchors {
    QStringList names;
    QStringList links;
};
Anchors AnchorsOf(const QTextDocument &document)
{
    Anchors found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            found.names += format.anchorNames();
            if (format.anchorHref().startsWith(QLatin1Char('#')) && !found.links.contains(format.anchorHref()))
                found.links << format.anchorHref();
        }
    return found;
}

// The shown size of the first picture named name.
QSizeF ShownSize(const QTextDocument &document, const QString &name)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && format.toImageFormat().name() == name)
                return {format.toImageFormat().width(), format.toImageFormat().height()};
        }
    return {};
}

// The colours of every link of a document.
QList<QColor> LinkColours(const QTextDocument &document)
{
    QList<QColor> colours;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                colours << format.foreground().color();
        }
    return colours;
}

// A dark desktop palette that, as many do, leaves the link colour at its
// default blue.
QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::Text, Qt::white);
    return p;
}

} // namespace

class UserGuideTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::PtyDevice> device_;
    QList<MessageBoxRequest> boxes_;
    QStringList opened_;

    TQuorbelForm &start()
    {
        TQuorbelForm &w = testsupport::StartConsole(dir_->filePath(QStringLiteral("bin")), QString(),
                                                    QString::fromStdString(device_->SlavePath()));
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the main window was not shown");
        return w;
    }

private slots:
    void initTestCase()
    {
        platform::SetMessageBoxHook([this](const MessageBoxRequest &r) {
            boxes_ << r;
            return int(platform::mrOk);
        });
        platform::SetUrlHook([this](const QString &url) {
            opened_ << url;
            return true;
        });
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        device_ = std::make_unique<testsupport::PtyDevice>();
        boxes_.clear();
        opened_.clear();
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        QCOMPARE(UserGuideForm, nullptr);
        device_.reset();
        QFile::remove(platform::SettingsFilePath(QString::fromLatin1(TQuorbelForm::SettingsKey)));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // F1 shows the guide itself, rendered, in one window of the console's
    // own within the screen; the desktop is not asked to show a .md file.
    void f1ShowsTheGuideInItsOwnWindow()
    {
        TQuorbelForm &w = start();
        boxes_.clear(); // the port's, if any
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F1);
        QVERIFY(UserGuideForm);
        QVERIFY(QTest::qWaitForWindowExposed(UserGuideForm));
        QVERIFY2(opened_.isEmpty(), qPrintable(opened_.join(", ")));
        QVERIFY2(boxes_.isEmpty(), boxes_.isEmpty() ? "" : qPrintable(boxes_.first().text));

        QCOMPARE(UserGuideForm->GuidePath(), TQuorbelForm::UserGuidePath());
        QCOMPARE(UserGuideForm->windowTitle(), QStringLiteral("Quorbel user guide"));
        const QTextDocument &document = *UserGuideForm->GuideBrowser->document();
        const QString text = document.toPlainText();
        QVERIFY(text.startsWith(QStringLiteral("Quorbel user guide")));
        // Raw Markdown would show its links and its heading marks at the
        // start of lines; a "# " inside a line is a comment of an example.
        static const QRegularExpression heading(QStringLiteral("^#+ "), QRegularExpression::MultilineOption);
        QVERIFY2(!text.contains(QStringLiteral("](")) && !text.contains(heading), "Markdown shown as raw text");
        // The pictures beside the guide are loaded, and none is wider than
        // the text area.
        const QVariant picture =
            document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("screenshots/port-reopened.png")));
        QCOMPARE(picture.value<QPixmap>().size(), QSize(800, 416));
        const QSizeF large = ShownSize(document, QStringLiteral("screenshots/large-font-dark.png"));
        QVERIFY(large.width() > 0);
        QVERIFY2(large.width() <= UserGuideForm->GuideBrowser->viewport()->width(),
                 qPrintable(QStringLiteral("%1 in %2")
                                .arg(large.width())
                                .arg(UserGuideForm->GuideBrowser->viewport()->width())));

        // Within the screen's available area.
        const QRect avail = w.screen()->availableGeometry();
        QVERIFY2(avail.contains(UserGuideForm->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(UserGuideForm->frameGeometry().x())
                                .arg(UserGuideForm->frameGeometry().y())
                                .arg(UserGuideForm->frameGeometry().width())
                                .arg(UserGuideForm->frameGeometry().height())));

        // Every "#..." link of the contents leads to a heading of the guide,
        // and following one scrolls there.
        const Anchors anchors = AnchorsOf(document);
        QVERIFY(anchors.links.size() >= 5);
        for (const QString &link : anchors.links)
            QVERIFY2(anchors.names.contains(link.mid(1)), qPrintable(link + " leads nowhere"));
        QScrollBar *scroll = UserGuideForm->GuideBrowser->verticalScrollBar();
        QCOMPARE(scroll->value(), 0);
        UserGuideForm->GuideBrowserAnchorClicked(QUrl(QStringLiteral("#the-answer-table")));
        QVERIFY(scroll->value() > 0);
        QVERIFY(opened_.isEmpty());
        // Outside addresses go to the desktop.
        UserGuideForm->GuideBrowserAnchorClicked(QUrl(QStringLiteral("https://quorbel.example.org/x")));
        QCOMPARE(opened_, QStringList{QStringLiteral("https://quorbel.example.org/x")});

        // F1 again brings up the same window, as it was left.
        TUserGuideForm *first = UserGuideForm;
        const int at = scroll->value();
        UserGuideForm->close();
        QVERIFY(!first->isVisible());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(UserGuideForm, first);
        QVERIFY(first->isVisible());
        QCOMPARE(scroll->value(), at);
        int guides = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            guides += qobject_cast<TUserGuideForm *>(top) != nullptr;
        QCOMPARE(guides, 1);
    }

    // A guide elsewhere finds its pictures beside it, whatever the working
    // folder; a picture wider than the window is shown scaled to fit, and
    // at its own size again once there is room.
    void picturesAreFoundBesideTheGuideAndFitTheWindow()
    {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("doc/pics")));
        QImage wide(1400, 100, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        QVERIFY(wide.save(dir_->filePath(QStringLiteral("doc/pics/wide.png"))));
        const QString guide = dir_->filePath(QStringLiteral("doc/guide.md"));
        testsupport::WriteFile(guide, "# A guide\n\nText.\n\n![Wide](pics/wide.png)\n\n## Second part\n");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QDir::rootPath()));

        TQuorbelForm &w = start();
        w.ShowUserGuide(guide);
        QDir::setCurrent(cwd);
        QVERIFY(UserGuideForm);
        QVERIFY(QTest::qWaitForWindowExposed(UserGuideForm));
        QCOMPARE(UserGuideForm->windowTitle(), QStringLiteral("A guide"));
        const QTextDocument &document = *UserGuideForm->GuideBrowser->document();
        QCOMPARE(document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("pics/wide.png")))
                     .value<QPixmap>()
                     .size(),
                 QSize(1400, 100));

        UserGuideForm->resize(600, 400);
        QTRY_VERIFY(UserGuideForm->GuideBrowser->viewport()->width() < 600);
        const int room = UserGuideForm->GuideBrowser->viewport()->width();
        const QSizeF fitted = ShownSize(document, QStringLiteral("pics/wide.png"));
        QVERIFY2(fitted.width() <= room && fitted.width() > room - 40, qPrintable(QString::number(fitted.width())));
        QCOMPARE(qRound(fitted.height()), qRound(100 * fitted.width() / 1400));
        QVERIFY(document.documentLayout()->documentSize().width() <= room + 1);

        UserGuideForm->GuideBrowser->setMinimumWidth(1500);
        UserGuideForm->resize(1600, 400);
        QTRY_VERIFY(UserGuideForm->GuideBrowser->viewport()->width() > 1450);
        QCOMPARE(ShownSize(document, QStringLiteral("pics/wide.png")), QSizeF(1400, 100));
        QVERIFY(AnchorsOf(document).names.contains(QStringLiteral("second-part")));
    }

    // Links can be read on the palette the guide was opened with and on one
    // the desktop changes to while it is shown; a readable link colour of
    // the palette's own is kept as it is.
    void linksCanBeReadOnLightAndDarkPalettes_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QColor>("ownLink"); // invalid: the palette's default
        QTest::newRow("light") << "opened" << QColor();
        QTest::newRow("dark") << "opened" << QColor();
        QTest::newRow("dark, changed to while shown") << "changed" << QColor();
        QTest::newRow("dark, its own light link") << "opened" << QColor(0x7f, 0xb8, 0xff);
    }
    void linksCanBeReadOnLightAndDarkPalettes()
    {
        QFETCH(QString, when);
        QFETCH(QColor, ownLink);
        QPalette palette = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("dark"))
                               ? DarkPalette()
                               : QApplication::style()->standardPalette();
        if (ownLink.isValid())
            palette.setColor(QPalette::Link, ownLink);
        if (when == QStringLiteral("opened"))
            QApplication::setPalette(palette);
        TQuorbelForm &w = start();
        w.ShowUserGuide(TQuorbelForm::UserGuidePath());
        QVERIFY(UserGuideForm);
        if (when == QStringLiteral("changed"))
            QApplication::setPalette(palette);
        // The desktop's change reaches the windows as an event.
        QTRY_COMPARE(UserGuideForm->GuideBrowser->palette().color(QPalette::Base), palette.color(QPalette::Base));
        const QColor base = palette.color(QPalette::Base);
        const QList<QColor> colours = LinkColours(*UserGuideForm->GuideBrowser->document());
        QVERIFY(colours.size() >= 5);
        for (const QColor &c : colours) {
            QVERIFY2(platform::ContrastRatio(c, base) >= platform::MinimumContrast,
                     qPrintable(c.name() + " on " + base.name()));
            if (ownLink.isValid())
                QCOMPARE(c, ownLink);
        }
    }

    // The heading names the guide's contents links use.
    void headingAnchors_data()
    {
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("anchor");
        QTest::newRow("words") << "First steps" << "first-steps";
        QTest::newRow("punctuation") << "Real adapters: stable names, latency, RS-485"
                                     << "real-adapters-stable-names-latency-rs-485";
        QTest::newRow("code and case") << "The `--log` FILE, CSV" << "the---log-file-csv";
        QTest::newRow("non-ASCII letters") << u8"Zażółć gęślą" << u8"zażółć-gęślą";
    }
    void headingAnchors()
    {
        QFETCH(QString, heading);
        QFETCH(QString, anchor);
        QCOMPARE(TUserGuideForm::HeadingAnchor(heading), anchor);
    }

    // A guide that cannot be shown says where and why, and no window opens.
    void aGuideThatCannotBeShownSaysWhy_data()
    {
        QTest::addColumn<QString>("path"); // relative to the temporary folder; "-" none found
        QTest::addColumn<QString>("says");
        QTest::newRow("none installed") << "-" << "The user guide is not installed: neither ";
        QTest::newRow("missing") << "gone/user-guide.md" << "is missing.";
        QTest::newRow("a folder") << "folder" << "is not a file.";
        QTest::newRow("unreadable") << "locked.md" << "cannot be read: ";
    }
    void aGuideThatCannotBeShownSaysWhy()
    {
        QFETCH(QString, path);
        QFETCH(QString, says);
        if (path == QStringLiteral("locked.md") && ::geteuid() == 0)
            QSKIP("root reads any file");
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("folder")));
        testsupport::WriteFile(dir_->filePath(QStringLiteral("locked.md")), "# Locked\n");
        QVERIFY(QFile::setPermissions(dir_->filePath(QStringLiteral("locked.md")), QFileDevice::WriteOwner));
        const QString full = path == QStringLiteral("-") ? QString() : dir_->filePath(path);

        TQuorbelForm &w = start();
        w.ShowUserGuide(full);
        QCOMPARE(UserGuideForm, nullptr);
        QVERIFY(opened_.isEmpty());
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_[0].text.contains(says), qPrintable(boxes_[0].text));
        if (full.isEmpty()) {
            for (const QString &place : TQuorbelForm::UserGuidePlaces())
                QVERIFY2(boxes_[0].text.contains(QDir::toNativeSeparators(place)), qPrintable(boxes_[0].text));
        } else {
            QVERIFY2(boxes_[0].text.contains(QDir::toNativeSeparators(full)), qPrintable(boxes_[0].text));
        }
    }
};

QTEST_MAIN(UserGuideTest)
#include "user_guide_test.moc"
