/*
 * Drives a real TUARTMonitorForm through its log calls, its button and its window, and checks the
 * table model, the three labels and the running totals. Each test gets a new form with a model
 * tester attached, so no rows or totals carry over from one test to the next. A form starts
 * hidden, and packets logged then are counted without getting rows; tests that expect rows
 * therefore show it first. The table is compared through the model as text, while one test reads
 * the painted pixels.
 */
#include "quorbel/uart_monitor.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Five bytes, so a count passed along with it must not exceed 5.
const std::uint8_t kFrame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};

} // namespace

// QtTest runs the private slots as tests, with init() before and cleanup() after each one; the
// members and helpers above them are not run as tests.
class UartMonitorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TUARTMonitorForm> form;
    // Declared after the form, so it is also destroyed before it if cleanup() has not run.
    std::unique_ptr<QAbstractItemModelTester> tester;

    void Show()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    QString Cell(int modelRow, int column) const
    {
        // Rows count from 0. An invalid index reads as an empty string, just like a blank cell, so
        // checks for blank rows need a rowCount() check beside them.
        return form->Model->index(modelRow, column).data().toString();
    }
    QStringList Row(int modelRow) const
    {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << Cell(modelRow, c);
        return cells;
    }
    QStringList Labels() const
    {
        return {form->TXBytesLabel->text(), form->RXBytesLabel->text(), form->PacketsLabel->text()};
    }
    // What Row() gives for an unused row; it needs as many entries as Row() reads columns.
    const QStringList blank{"", "", "", ""};

    void AttachTester()
    {
        // In this mode a broken model rule fails the running test. The tester reacts to the
        // model's signals, so it covers every later change without further calls.
        tester = std::make_unique<QAbstractItemModelTester>(
            form->Model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

private slots:
    void init()
    {
        form = std::make_unique<TUARTMonitorForm>();
        AttachTester();
    }
    void cleanup()
    {
        // The tester goes first, as it watches a model reached through the form.
        tester.reset();
        form.reset();
    }

    void Created()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("UART monitor"));
        QVERIFY(!form->isVisible());
        QCOMPARE(form->size(), QSize(643, 260));
        QCOMPARE(Labels(), QStringList({"0", "0", "0"}));
        QCOMPARE(form->DeleteAllBitBtn->text(), QStringLiteral("Delete all"));
        // An empty table is one blank row, not zero rows; the first packet fills it.
        QCOMPARE(form->Model->rowCount(), 1);
        QCOMPARE(Row(0), blank);
        QStringList headers;
        // Looping to columnCount() makes an unexpected fifth column fail the comparison too.
        for (int c = 0; c < form->Model->columnCount(); ++c)
            headers << form->Model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({"Packet nr", "Type", "Length", "Data"}));
        const QHeaderView *columns = form->UARTDataStringGrid->horizontalHeader();
        QCOMPARE(columns->sectionSize(0), 70);
        QCOMPARE(columns->sectionSize(1), 50);
        QCOMPARE(columns->sectionSize(2), 50);
        QCOMPARE(form->UARTDataStringGrid->verticalHeader()->defaultSectionSize(), 18);
    }

    void FirstFrameWhileShown()
    {
        Show();
        QSignalSpy changed(form->Model, &QAbstractItemModel::dataChanged);
        form->LogTxPacket(kFrame, 5);
        QCOMPARE(Row(0), QStringList({"0", "TX", "5", "FF 05 01 20 B7 "}));
        QCOMPARE(form->Model->rowCount(), 1);
        // Row 1 existed blank: the view must be told it changed.
        QCOMPARE(changed.count(), 1);
        // The first argument of dataChanged is the top left index of the changed area.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(Labels(), QStringList({"5", "0", "1"}));

        const QModelIndex type = form->Model->index(0, 1);
        QCOMPARE(type.data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
        const auto dataAlign = form->Model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        // Tested as a flag, since a vertical alignment may be combined with it.
        QVERIFY(dataAlign & Qt::AlignLeft);
        const auto lengthAlign = form->Model->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        QVERIFY(lengthAlign & Qt::AlignHCenter);
        QVERIFY(!(form->Model->flags(form->Model->index(0, 0)) & Qt::ItemIsSelectable));
        QVERIFY(!(form->Model->flags(form->Model->index(0, 3)) & Qt::ItemIsEditable));
    }

    void TypeTextIsDrawnBlue()
    {
        Show();
        form->LogTxPacket(kFrame, 5);
        QTableView *grid = form->UARTDataStringGrid;
        // Only the viewport is grabbed, because visualRect() gives viewport coordinates.
        const QImage image = grid->viewport()->grab().toImage();
        // Counts exact blue only; blended pixels at the edges of letters are left out.
        auto bluePixels = [&](const QRect &r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += image.pixelColor(x, y) == QColor(0, 0, 255);
            return n;
        };
        const qreal dpr = image.devicePixelRatio();
        // The image is in device pixels and the cell in logical ones: at a ratio of 2 a left edge
        // of 70 becomes 140. The intersection keeps pixelColor() inside the image.
        auto scaled = [&](const QRect &r) {
            return QRect(QPoint(int(r.left() * dpr), int(r.top() * dpr)), r.size() * dpr)
                .intersected(image.rect());
        };
        QVERIFY(bluePixels(scaled(grid->visualRect(form->Model->index(0, 1)))) > 0);
        // The Length cell has no blue, so the colour belongs to the Type column and not to the
        // whole row.
        QCOMPARE(bluePixels(scaled(grid->visualRect(form->Model->index(0, 2)))), 0);
    }

    void HiddenWindowCountsWithoutRows()
    {
        std::vector<int> lengths{5, 6, 7, 8, 9};
        // Lengths are capped at the size of kFrame, so five calls add 5 x 5 = 25 bytes.
        for (int n : lengths)
            form->LogTxPacket(kFrame, n < 5 ? n : 5);
        QCOMPARE(form->PacketsCount(), 5);
        QCOMPARE(form->Model->rowCount(), 1);
        QCOMPARE(Row(0), blank);
        QCOMPARE(form->TXBytesCount(), 25);

        Show();
        QCOMPARE(Labels(), QStringList({"25", "0", "5"}));

        form->LogTxPacket(kFrame, 5);
        // The row index equals the packet number: the sixth packet is number 5 and lands in row 5,
        // and the five counted while hidden leave rows 0 to 4 blank.
        QCOMPARE(form->Model->rowCount(), 6);
        QCOMPARE(Row(5), QStringList({"5", "TX", "5", "FF 05 01 20 B7 "}));
        for (int r = 0; r < 5; ++r)
            QCOMPARE(Row(r), blank);
        QCOMPARE(Labels(), QStringList({"30", "0", "6"}));

        // Closing only hides: counting goes on, the rows and TX label wait.
        form->close();
        QVERIFY(!form->isVisible());
        form->LogTxPacket(kFrame, 5);
        QCOMPARE(form->PacketsCount(), 7);
        QCOMPARE(form->Model->rowCount(), 6);
        Show();
        QCOMPARE(Labels(), QStringList({"35", "0", "7"}));
    }

    void CountZeroAndLongest()
    {
        Show();
        // An empty packet still takes a number and a row, so the next one goes to row 1.
        form->LogTxPacket(kFrame, 0);
        QCOMPARE(Row(0), QStringList({"0", "TX", "0", ""}));
        QCOMPARE(form->TXBytesLabel->text(), QStringLiteral("0"));
        std::vector<std::uint8_t> big(255, 0xC3);
        form->LogTxPacket(big.data(), 255);
        // Each byte takes two digits and a space: 255 x 3 = 765.
        QCOMPARE(Cell(1, 3).size(), 765);
        QCOMPARE(Cell(1, 2), QStringLiteral("255"));
    }

    void ReceivedChunksAreRxRows()
    {
        const std::uint8_t answer[] = {0x01, 0x06, 0x00, 0x10, 0xD6, 0x25};
        form->LogRxPacket(answer, 6); // hidden
        QCOMPARE(form->PacketsCount(), 1);
        Show();
        QCOMPARE(Labels(), QStringList({"0", "6", "1"}));
        form->LogTxPacket(kFrame, 5);
        form->LogRxPacket(answer, 4);
        // Chunks are not joined: 4 and 2 bytes give two rows, and with the 6 logged while hidden
        // the RX total is 12.
        form->LogRxPacket(answer + 4, 2);
        QCOMPARE(Row(1), QStringList({"1", "TX", "5", "FF 05 01 20 B7 "}));
        QCOMPARE(Row(2), QStringList({"2", "RX", "4", "01 06 00 10 "}));
        QCOMPARE(Row(3), QStringList({"3", "RX", "2", "D6 25 "}));
        QCOMPARE(Labels(), QStringList({"5", "12", "4"}));
        QCOMPARE(form->Model->index(2, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    }

    void TenThousandthPacketEmptiesTheTable()
    {
        Show();
        // The tester walks every row after each insert: it watches the
        // clear, not the 9999 inserts before it.
        tester.reset();
        for (int i = 0; i < 9999; ++i)
            form->LogTxPacket(kFrame, 5);
        AttachTester();
        QCOMPARE(form->Model->rowCount(), 9999);
        QCOMPARE(Cell(9998, 0), QStringLiteral("9998"));
        QCOMPARE(form->PacketsLabel->text(), QStringLiteral("9999"));

        form->LogTxPacket(kFrame, 5);
        QCOMPARE(form->Model->rowCount(), 1);
        QCOMPARE(Row(0), blank);
        // The 10000th packet is added to the TX total (10000 x 5 = 50000) but gets no row: the
        // table and the packet count start again while the bytes stay.
        QCOMPARE(Labels(), QStringList({"50000", "0", "0"}));

        form->LogTxPacket(kFrame, 5);
        QCOMPARE(Row(0), QStringList({"0", "TX", "5", "FF 05 01 20 B7 "}));
        QCOMPARE(Labels(), QStringList({"50005", "0", "1"}));
    }

    void DeleteAll()
    {
        Show();
        const std::uint8_t answer[] = {0x01, 0x06};
        form->LogTxPacket(kFrame, 5);
        form->LogRxPacket(answer, 2);
        form->LogTxPacket(kFrame, 5);
        QCOMPARE(form->Model->rowCount(), 3);
        // Created after the logging, so it counts only the signals of the click.
        QSignalSpy changed(form->Model, &QAbstractItemModel::dataChanged);
        QTest::mouseClick(form->DeleteAllBitBtn, Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(Labels(), QStringList({"0", "0", "0"}));
        QCOMPARE(form->Model->rowCount(), 1);
        QCOMPARE(Row(0), blank);
        // Unlike the clear at the 10000th packet, the button also resets the byte totals.
        QCOMPARE(form->TXBytesCount(), 0);
        QCOMPARE(form->RXBytesCount(), 0);
        form->LogTxPacket(kFrame, 5);
        QCOMPARE(Cell(0, 0), QStringLiteral("0"));
    }

    void LastColumnFillsTheWidth()
    {
        Show();
        QHeaderView *columns = form->UARTDataStringGrid->horizontalHeader();
        // Reads the widths at each call, so it follows the current layout; 30 pixels stay free and
        // 20 is the floor.
        auto expected = [&] {
            const int rest = form->UARTDataStringGrid->width() - columns->sectionSize(0) - columns->sectionSize(1)
                             - columns->sectionSize(2) - 30;
            return std::max(rest, 20);
        };
        QCOMPARE(columns->sectionSize(3), expected());
        QVERIFY(columns->sectionSize(3) > 20);

        // Columns the user widened keep their width; the last one gives way
        // down to 20 pixels.
        columns->resizeSection(0, 450);
        form->resize(500, 260);
        // The grid follows the form's resize through the event loop, hence the wait.
        QTRY_COMPARE(form->UARTDataStringGrid->width(), 500);
        QCOMPARE(columns->sectionSize(0), 450);
        // 500 - 550 - 30 is negative, so the floor applies.
        QCOMPARE(columns->sectionSize(3), 20);

        form->resize(900, 300);
        QTRY_COMPARE(form->UARTDataStringGrid->width(), 900);
        // The widened column still counts: 450 + 50 + 50 = 550, which leaves 320.
        QCOMPARE(columns->sectionSize(3), 900 - 550 - 30);
    }
};

// Supplies main() with a QApplication; the .moc include is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(UartMonitorTest)
#include "uart_monitor_qtest.moc"
