/*
 * Drives the repeat-period dialog with simulated keys and clicks and checks what reaches
 * RepeatPeriod, which lives outside the form, and the PeriodAccepted signal. For most tests init
 * builds a new form; the centring test makes its own under a parent window. The usual path is to
 * show the form, change TimeEdit, let NewValueLabel follow and then press a button. A value is
 * taken on OK or Return, while Cancel, Escape and the close box have to leave RepeatPeriod as it
 * was.
 */
#include "quorbel/repeat_period.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class RepeatPeriodDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TSendDelayForm> form;

    // By default a failed QVERIFY returns from this helper alone, so the calling test runs on,
    // already marked as failed.
    void Show()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

private slots:
    void init()
    {
        // RepeatPeriod outlives the form, so a value taken in one test would otherwise be the
        // starting value of the next.
        RepeatPeriod = 1000;
        form = std::make_unique<TSendDelayForm>();
    }
    void cleanup() { form.reset(); }

    void Created()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Set repeat period"));
        QCOMPARE(form->Label1->text(), QStringLiteral("Time in ms :"));
        QCOMPARE(form->Label2->text(), QStringLiteral("New value : "));
        // Both texts are 0 although RepeatPeriod is already 1000: the form picks the period up
        // when it is shown, not when it is built.
        QCOMPARE(form->TimeEdit->text(), QStringLiteral("0"));
        QCOMPARE(form->NewValueLabel->text(), QStringLiteral("0"));
        QVERIFY(form->AcceptBitBtn->isDefault());
        QVERIFY(!form->isModal());
        QVERIFY(!form->isVisible());
        // Room for the whole title.
        QVERIFY(form->sizeHint().width() >= form->fontMetrics().horizontalAdvance(form->windowTitle()) + 100);
    }

    void ShowingShowsThePeriodAndOkDoesNothing()
    {
        QSignalSpy accepted(form.get(), &TSendDelayForm::PeriodAccepted);
        Show();
        QCOMPARE(form->TimeEdit->text(), QStringLiteral("1000"));
        QCOMPARE(form->NewValueLabel->text(), QStringLiteral("1000"));
        // NewPeriod is still 0 while the edit reads 1000, so filling the edit on show does not
        // count as a typed value.
        QCOMPARE(form->NewPeriod, 0);
        QTest::mouseClick(form->AcceptBitBtn, Qt::LeftButton);
        QVERIFY(form->isVisible());
        QVERIFY(!form->RefusedLabel->isVisible()); // nothing typed, nothing refused
        QCOMPARE(RepeatPeriod, 1000);
        QCOMPARE(accepted.count(), 0);
    }

    void TypedValue_data()
    {
        // The label shows what was read, even when OK refuses it: "-5" is read as -5 but is not
        // positive, so the period stays 1000. Reading stops at the first character that is no
        // digit, so "12x" gives 12 and is taken.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("period");
        QTest::newRow("250") << "250" << "250" << true << 250;
        QTest::newRow("abc") << "abc" << "incorrect" << false << 1000;
        QTest::newRow("0") << "0" << "0" << false << 1000;
        QTest::newRow("-5") << "-5" << "-5" << false << 1000;
        QTest::newRow("12x") << "12x" << "12" << true << 12;
        QTest::newRow("empty") << "" << "incorrect" << false << 1000;
    }
    void TypedValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(bool, taken);
        QFETCH(int, period);
        QSignalSpy accepted(form.get(), &TSendDelayForm::PeriodAccepted);
        Show();
        // The edit already holds 1000; selecting it makes the typed keys replace that text instead
        // of adding to it.
        form->TimeEdit->selectAll();
        QTest::keyClicks(form->TimeEdit, text);
        // An empty text sends no keys at all, so the selected 1000 has to be deleted by hand.
        if (text.isEmpty())
            QTest::keyClick(form->TimeEdit, Qt::Key_Delete);
        QCOMPARE(form->TimeEdit->text(), text);
        QCOMPARE(form->NewValueLabel->text(), label);
        QTest::mouseClick(form->AcceptBitBtn, Qt::LeftButton);
        QCOMPARE(form->isVisible(), !taken);
        // A refused value is said to be refused.
        QCOMPARE(form->RefusedLabel->isVisible(), !taken);
        QCOMPARE(RepeatPeriod, period);
        QCOMPARE(accepted.count(), taken ? 1 : 0);
        if (taken)
            QCOMPARE(accepted.at(0).at(0).toInt(), period);
    }

    void EnterPressesOkAndEscapeCancels()
    {
        Show();
        // setText emits textChanged but not textEdited, and the form still has to take the value.
        form->TimeEdit->setText(QStringLiteral("40"));
        QTest::keyClick(form->TimeEdit, Qt::Key_Return);
        QVERIFY(!form->isVisible());
        QCOMPARE(RepeatPeriod, 40);

        // The second round starts from 40, so an Escape that wrongly took the 70 would show.
        Show();
        form->TimeEdit->setText(QStringLiteral("70"));
        QTest::keyClick(form->TimeEdit, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QCOMPARE(RepeatPeriod, 40);
    }

    void CancelKeepsPeriodAndReshowStartsOver()
    {
        Show();
        form->TimeEdit->setText(QStringLiteral("250"));
        QTest::mouseClick(form->CancelBitBtn, Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QCOMPARE(RepeatPeriod, 1000);

        Show();
        QCOMPARE(form->TimeEdit->text(), QStringLiteral("1000"));
        QCOMPARE(form->NewPeriod, 0);
    }

    // Here the period and the edit both hold 250, unlike after Cancel, where the edit goes from
    // 250 back to 1000 and does report a change.
    void ReshowWithUnchangedTextKeepsOkInert()
    {
        Show();
        form->TimeEdit->setText(QStringLiteral("250"));
        QTest::mouseClick(form->AcceptBitBtn, Qt::LeftButton);
        QCOMPARE(RepeatPeriod, 250);

        // The edit already reads "250": no change event, but OK must still
        // wait for the user.
        Show();
        QCOMPARE(form->TimeEdit->text(), QStringLiteral("250"));
        QCOMPARE(form->NewValueLabel->text(), QStringLiteral("250"));
        QTest::mouseClick(form->AcceptBitBtn, Qt::LeftButton);
        QVERIFY(form->isVisible());
    }

    void CentredOnTheMainWindow_data()
    {
        QTest::addColumn<QRect>("mainGeometry");
        QTest::addColumn<QPoint>("movedBy");
        QTest::addColumn<bool>("framed");
        QTest::newRow("wide, framed") << QRect(0, 40, 800, 416) << QPoint(0, 80) << true;
        QTest::newRow("small, framed") << QRect(60, 40, 400, 300) << QPoint(200, 120) << true;
        // No frame to measure: the window system's frame is not known yet,
        // or it has no side borders.
        QTest::newRow("wide, no frames") << QRect(0, 40, 800, 416) << QPoint(0, 80) << false;
        QTest::newRow("small, no frames") << QRect(60, 40, 400, 300) << QPoint(200, 120) << false;
    }
    void CentredOnTheMainWindow()
    {
        QFETCH(QRect, mainGeometry);
        QFETCH(QPoint, movedBy);
        QFETCH(bool, framed);
        const Qt::WindowFlags noFrame = framed ? Qt::WindowFlags() : Qt::FramelessWindowHint;
        QWidget main(nullptr, Qt::Window | noFrame);
        main.setGeometry(mainGeometry);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        TSendDelayForm dialog(&main);
        // Added to the dialog's own flags before the first show, because setWindowFlags hides a
        // window that is already visible.
        dialog.setWindowFlags(dialog.windowFlags() | noFrame);
        // Compares centres with the frames included. Up to 2 pixels in sum are allowed, so 1 and 1
        // passes and 2 and 1 fails; the text puts the offset into the failure message.
        auto offCentre = [&] {
            const QPoint d = dialog.frameGeometry().center() - main.frameGeometry().center();
            return d.manhattanLength() <= 2 ? QString() : QStringLiteral("off by %1, %2").arg(d.x()).arg(d.y());
        };

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(offCentre(), QString());

        // Shown again after the main window moved: centred on it again.
        dialog.hide();
        // pos and move both count the frame, so the window shifts by exactly movedBy.
        main.move(main.pos() + movedBy);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(offCentre(), QString());
    }

    void CloseBoxActsAsCancel()
    {
        Show();
        form->TimeEdit->setText(QStringLiteral("300"));
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(RepeatPeriod, 1000);
    }
};

// The class with Q_OBJECT stands in a source file, so its moc output has to be included after it.
QTEST_MAIN(RepeatPeriodDialogTest)
#include "repeat_period_qtest.moc"
