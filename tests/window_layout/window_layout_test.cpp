// The console's windows as a user sees them on a 1280 x 800 screen: the
// status line's message beside the repeat figures, and the windows at the
// usual desktop font and at 16 and 20 pt.
#include "platform/comport.h"
#include "platform/setup_dialog.h"
#include "platform/ui.h"
#include "quorbel/about.h"
#include "quorbel/definitions/loader.h"
#include "quorbel/quorbelmain.h"
#include "quorbel/repeat_period.h"
#include "quorbel/transmit/tx_editor.h"
#include "quorbel/uart_monitor.h"
#include "console_start.h"
#include "pty_device.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

// What the mouse resting at pos over widget shows; empty when nothing.
QString HoverText(QWidget *widget, const QPoint &pos)
{
    QToolTip::hideText(); // goes after a moment
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
        return QStringLiteral("(a tooltip that stays)");
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QCoreApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The fields right of the message, as they stand: the message ends 2 pixels
// before the first one shown (or the size grip).
int MessageRoomRight(QStatusBar *bar, const QList<QLabel *> &fields)
{
    int right = bar->width() - 12;
    for (QWidget *child : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow() && !fields.contains(child))
            right = std::min(right, child->x()); // the size grip
    for (QLabel *field : fields)
        if (field->isVisible())
            right = std::min(right, field->x() - 2);
    return right;
}

// A desktop font of the given size while a test runs; 0: the usual one.
class DesktopFont {
public:
    explicit DesktopFont(double points) : old_(QApplication::font())
    {
        if (points > 0) {
            QFont font = old_;
            font.setPointSizeF(points);
            QApplication::setFont(font);
        }
    }
    ~DesktopFont() { QApplication::setFont(old_); }

private:
    QFont old_;
};

// Every label of a window shows its whole text.
void VerifyLabelsWhole(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->wordWrap())
            continue;
        QVERIFY2(label->width() >= label->sizeHint().width() && label->height() >= label->sizeHint().height(),
                 qPrintable(QStringLiteral("\"%1\" in %2 x %3, needs %4 x %5")
                                .arg(label->text())
                                .arg(label->width())
                                .arg(label->height())
                                .arg(label->sizeHint().width())
                                .arg(label->sizeHint().height())));
    }
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;

    QString startSim()
    {
        sim_ = std::make_unique<QProcess>();
        sim_->setProgram(QStringLiteral(SIM_PROGRAM));
        sim_->setArguments({QStringLiteral("--definitions"), QStringLiteral(EXAMPLE_FILE), QStringLiteral("--quiet")});
        sim_->start();
        if (!sim_->waitForStarted(10000) || !sim_->waitForReadyRead(10000))
            return {};
        return QString::fromLocal8Bit(sim_->readLine()).trimmed().section(QLatin1Char(' '), -1);
    }

    TQuorbelForm &startConsole(const QString &port)
    {
        return testsupport::StartConsole(dir_->path() + QStringLiteral("/program"), QStringLiteral(EXAMPLE_FILE), port);
    }

    static QRect Available(QWidget *w)
    {
        return (w->screen() ? w->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    }

private slots:
    void initTestCase()
    {
        // The placement checks mean something only on the screen they are
        // written for (the test's environment sets it up), here or scaled.
        const QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->availableGeometry().size() * screen->devicePixelRatio(), QSize(1280, 800));
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        platform::SetMessageBoxHook([](const platform::MessageBoxRequest &r) {
            qWarning("unexpected box: %s", qPrintable(r.text));
            return int(platform::mrOk);
        });
    }

    void cleanup()
    {
        DestroyQuorbelForms();
        if (sim_) {
            sim_->terminate();
            sim_->waitForFinished(5000);
        }
        sim_.reset();
        platform::SetMessageBoxHook({});
        RepeatPeriod = 1000;
    }

    // ---- The status line beside the repeat figures ------------------------

    // After a repetition its figures stay in the status bar; every message
    // the console gives is still shown whole at the designed window size,
    // the figures giving up their room first (shortened, whole on hover).
    void messagesStayWholeBesideTheFigures()
    {
        const QString port = startSim();
        QVERIFY2(port.startsWith(QStringLiteral("/dev/")), qPrintable(port));
        TQuorbelForm &w = startConsole(port);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(800, 416));

        RepeatPeriod = 10;
        w.AutoRepeatCheckBox->setChecked(true);
        w.SendFrameBitBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Figures().Figures().timed >= 5, 20000);
        w.SendFrameBitBtnClick(); // stop
        QTRY_VERIFY_WITH_TIMEOUT(w.Engine->Figures().Ended(), 10000);
        const QString figures = w.RepeatStatsLabel->text();
        QVERIFY2(figures.contains(QStringLiteral(" | resp ")) && figures.contains(QStringLiteral(" | period ")),
                 qPrintable(figures));
        QVERIFY(w.RepeatStatsLabel->isVisible());

        QStatusBar *bar = w.StatusBar;
        const QList<QLabel *> fields{w.LogStateLabel, w.RepeatStatsLabel, w.PortStateLabel};
        const QFontMetrics metrics(bar->font());
        const QString messages[] = {
            QString::fromLatin1(definitions::SyntaxErrorStatusText),
            QString::fromLatin1(transmit::StatusTooLongHex),
            QString::fromLatin1(transmit::StatusTooLongAscii),
            QString::fromLatin1(transmit::StatusNotInCodePage),
            QString::fromLatin1(definitions::LoadedStatusText),
            QStringLiteral("Warning: incorrect frame length (255)"),
            QStringLiteral("Port %1 reopened").arg(port),
        };
        for (const QString &message : messages) {
            w.SetStatusText(message);
            QCoreApplication::processEvents();
            QTRY_VERIFY2(MessageRoomRight(bar, fields) - 6 >= metrics.horizontalAdvance(message),
                         qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3")
                                        .arg(message)
                                        .arg(metrics.horizontalAdvance(message))
                                        .arg(MessageRoomRight(bar, fields) - 6)));
            QCOMPARE(HoverText(bar, QPoint(8, bar->height() / 2)), QString()); // whole: nothing more to tell
            // The port field keeps its whole text beside such messages.
            QVERIFY(w.PortStateLabel->width() >= w.PortStateLabel->sizeHint().width());
            // The figures make room: shorter, and whole on hover.
            if (w.RepeatStatsLabel->width() < w.RepeatStatsLabel->sizeHint().width()) {
                // Whole groups from the first, an ellipsis for the rest.
                const QString shown = w.RepeatStatsLabel->ShownText();
                QVERIFY2(shown.isEmpty() || (shown.endsWith(QStringLiteral(" \u2026")) &&
                                             figures.startsWith(shown.chopped(2))),
                         qPrintable(shown));
                const QString tip = HoverText(w.RepeatStatsLabel, w.RepeatStatsLabel->rect().center());
                QVERIFY2(tip.contains(figures), qPrintable(tip));
                QVERIFY2(tip.contains(QStringLiteral("Frames sent: ")), qPrintable(tip)); // and its details
            }
        }
        // The longest of them leaves the figures less than they need.
        QVERIFY(w.RepeatStatsLabel->width() < w.RepeatStatsLabel->sizeHint().width());

        // Without a message the figures have the room they need.
        w.SetStatusText(QString());
        QTRY_VERIFY(w.RepeatStatsLabel->width() >= w.RepeatStatsLabel->sizeHint().width());

        // A message longer than the window is cut with an ellipsis and shown
        // whole on hover.
        const QString longer = QStringLiteral("Error: ") + QString(QStringLiteral("far too long ")).repeated(20).trimmed();
        w.SetStatusText(longer);
        QCoreApplication::processEvents();
        QCOMPARE(HoverText(bar, QPoint(8, bar->height() / 2)), longer);
        QVERIFY(w.StatusBar->ShownMessage().endsWith(QChar(0x2026)));
        QVERIFY(longer.startsWith(w.StatusBar->ShownMessage().chopped(1)));
        QCOMPARE(w.StatusText(), longer);
        // Grown, the window shows the message whole again.
        w.resize(1260, 416);
        QTRY_COMPARE(w.width(), 1260);
        const QString fits = QStringLiteral("Error: ") + QString(QStringLiteral("long ")).repeated(25).trimmed();
        w.SetStatusText(fits);
        QTRY_VERIFY2(MessageRoomRight(bar, fields) - 6 >= metrics.horizontalAdvance(fits),
                     qPrintable(QStringLiteral("needs %1 px, has %2; figures %3 px, port %4 px")
                                    .arg(metrics.horizontalAdvance(fits))
                                    .arg(MessageRoomRight(bar, fields) - 6)
                                    .arg(w.RepeatStatsLabel->width())
                                    .arg(w.PortStateLabel->width()) + QStringLiteral(" bar %1 port x %2 fig x %3 max %4").arg(bar->width()).arg(w.PortStateLabel->x()).arg(w.RepeatStatsLabel->x()).arg(w.RepeatStatsLabel->maximumWidth())));
        QCOMPARE(HoverText(bar, QPoint(8, bar->height() / 2)), QString());
    }

    // ---- The windows at larger fonts -----------------------------------------

    void windowsFitTheScreen_data()
    {
        QTest::addColumn<double>("points");
        QTest::newRow("usual font") << 0.0;
        QTest::newRow("16 pt") << 16.0;
        QTest::newRow("20 pt") << 20.0;
    }

    // The main window is placed and sized within the screen's available
    // area, centred on it; at the usual font it keeps its designed size.
    void windowsFitTheScreen()
    {
        QFETCH(double, points);
        DesktopFont font(points);
        testsupport::PtyDevice device;
        TQuorbelForm &w = startConsole(QString::fromStdString(device.SlavePath()));
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect area = Available(&w);
        const QRect frame = w.frameGeometry();
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())));
        QVERIFY(std::abs(frame.center().x() - area.center().x()) <= 1);
        QVERIFY(std::abs(frame.center().y() - area.center().y()) <= 1);
        const QRect send(w.SendFrameBitBtn->mapToGlobal(QPoint()), w.SendFrameBitBtn->size());
        QVERIFY(area.contains(send));
        const QSize frameMargins = frame.size() - w.size();
        if (area.width() < 800 + frameMargins.width()) {
            // A scaled desktop's screen is smaller than the designed window.
            QCOMPARE(frame.size(), area.size());
        } else if (points == 0) {
            QCOMPARE(w.size(), QSize(800, 416));
            QCOMPARE(w.minimumSize(), QSize(800, 400));
        } else {
            QVERIFY(w.width() > 800 && w.height() > 416); // grown with the font
            // Nothing in it is squeezed below what it needs.
            QVERIFY(w.width() >= w.centralWidget()->minimumSizeHint().width());
        }
    }

    void dialogsGrowWithTheirText_data() { windowsFitTheScreen_data(); }

    // The About box, the repeat-period and setup dialogs and the monitor
    // show their whole texts; at the usual font they keep their designed
    // sizes.
    void dialogsGrowWithTheirText()
    {
        QFETCH(double, points);
        DesktopFont font(points);
        testsupport::PtyDevice device;
        TQuorbelForm &w = startConsole(QString::fromStdString(device.SlavePath()));
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        w.About1Click();
        QVERIFY(QTest::qWaitForWindowExposed(AboutForm));
        VerifyLabelsWhole(AboutForm);
        QVERIFY(Available(AboutForm).contains(AboutForm->frameGeometry()));
        if (points == 0 && Available(AboutForm).height() >= 300)
            QCOMPARE(AboutForm->size(), QSize(240, 240));
        QVERIFY(AboutForm->width() >= AboutForm->minimumSizeHint().width() &&
                AboutForm->height() >= AboutForm->minimumSizeHint().height());
        AboutForm->close();

        w.SetRepeatDelayClick();
        QVERIFY(QTest::qWaitForWindowExposed(SendDelayForm));
        SendDelayForm->TimeEdit->setText(QStringLiteral("abc")); // "incorrect" and the refusal
        SendDelayForm->AcceptBitBtn->click();
        QCoreApplication::processEvents();
        VerifyLabelsWhole(SendDelayForm);
        QVERIFY(SendDelayForm->RefusedLabel->isVisible());
        QVERIFY(SendDelayForm->RefusedLabel->height() >=
                SendDelayForm->RefusedLabel->heightForWidth(SendDelayForm->RefusedLabel->width()));
        SendDelayForm->CancelBitBtn->click();

        {
            platform::TComSetupFrm setup(*w.ComPort, &w);
            setup.show();
            QVERIFY(QTest::qWaitForWindowExposed(&setup));
            VerifyLabelsWhole(&setup);
            QVERIFY(setup.width() >= setup.minimumSizeHint().width() &&
                    setup.height() >= setup.minimumSizeHint().height());
        }

        UARTMonitorForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(UARTMonitorForm));
        const std::uint8_t frame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};
        UARTMonitorForm->LogTxPacket(frame, 5);
        QCoreApplication::processEvents();
        VerifyLabelsWhole(UARTMonitorForm);
        QVERIFY(Available(UARTMonitorForm).contains(UARTMonitorForm->frameGeometry()));
        QPushButton *deleteAll = UARTMonitorForm->DeleteAllBitBtn;
        QVERIFY(deleteAll->height() >= deleteAll->sizeHint().height() &&
                deleteAll->width() >= deleteAll->sizeHint().width());
        QTableView *table = UARTMonitorForm->UARTDataStringGrid;
        QHeaderView *header = table->horizontalHeader();
        const QFontMetrics headerMetrics(header->font());
        QVERIFY(header->height() >= headerMetrics.height());
        for (int c = 0; c < table->model()->columnCount() - 1; ++c) {
            const QString text = table->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(header->sectionSize(c) >= headerMetrics.horizontalAdvance(text),
                     qPrintable(QStringLiteral("\"%1\" in %2 px").arg(text).arg(header->sectionSize(c))));
        }
        QVERIFY(table->rowHeight(0) >= QFontMetrics(table->font()).height());
        if (points == 0 && Available(UARTMonitorForm).width() >= 700) {
            QCOMPARE(UARTMonitorForm->size(), QSize(643, 260));
            QCOMPARE(table->rowHeight(0), 18);
            QCOMPARE(header->sectionSize(0), 70);
        }
        UARTMonitorForm->hide();
    }
};

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
