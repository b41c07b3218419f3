/*
 * Drives the table model with hand-made frames and checks what a view would get from it: cell
 * texts, roles, signals, exported lines and the pixels the delegate paints. A frame goes in
 * through Append, which fixes its texts, and becomes a visible row with the next Publish; Clear
 * drops both shown and waiting rows. Typed texts lie over the stored rows, and optional columns
 * move in and out behind the eight designed ones. The painting tests render single cells into
 * images, while the last ones use a real view.
 */
#include "fake_sink.h"

#include "platform/contrast.h"
#include "quorbel/rxframes_delegate.h"
#include "quorbel/rxframes_model.h"
#include "quorbel/receive/row_csv.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

#include <array>

using namespace testing_receive;
using receive::FrameKind;

namespace {

// Owns the bytes its frame points to, so it must outlive the frame's use and not be copied. The
// buffered count is the number of bytes given, while the length is the one the second byte
// declares, so a cut frame shows both.
struct Held {
    std::array<std::uint8_t, 256> bytes{};
    receive::ReceivedFrame frame{};

    Held(const Bytes &b, FrameKind kind)
    {
        std::copy(b.begin(), b.end(), bytes.begin());
        // The assignment also resets the members it does not name, so a frame carries no
        // wall-clock time or checksum verdict unless a test or the line below sets it.
        frame = {kind, bytes.data(), static_cast<int>(b.size()), b.size() > 1 ? b[1] : 0};
        if (kind == FrameKind::Complete)
            frame.crcOk = protocol::Check(bytes.data(), frame.crc);
    }
};

// A complete answer without parameters: its length byte is 6 and the Parameters cell stays empty.
const Bytes kA{0x01, 0x06, 0x00, 0x10, 0xD6, 0x25};
// Two parameters, 41 42, which read AB as text, so one frame shows both ways of writing the cell.
const Bytes kB{0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x8F};
// The same frame with its last byte changed: the computed CRC is 14 8F, the received one 14 00.
const Bytes kBBad{0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00};

// Reads the columns the model has at the moment, so the list grows from 8 to 10 cells with the
// time columns; tests cut it with mid before comparing rows taken at different widths.
QStringList RowTexts(const QAbstractItemModel &m, int row)
{
    QStringList cells;
    for (int c = 0; c < m.columnCount(); ++c)
        cells << m.index(row, c).data().toString();
    return cells;
}

std::string Hex(const Bytes &bytes)
{
    std::string out;
    receive::AppendHexBytes(out, bytes.data(), bytes.size());
    return out;
}

// The bar separates the cells because their texts contain spaces. Two bars in a row stand for an
// empty cell, which split keeps.
QStringList Split(const char *row) { return QString::fromLatin1(row).split(QLatin1Char('|')); }

// Returns an invalid colour when the cell names none, which keeps "no colour of its own" apart
// from black.
QColor Foreground(const QAbstractItemModel &m, int row, int column)
{
    const QVariant v = m.index(row, column).data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QBrush>().color() : QColor();
}

} // namespace

// Qt Test runs init before and cleanup after every test function and every row of a _data table,
// so no test sees another's rows, edits or columns.
class RXFramesModelTest : public QObject {
    Q_OBJECT

    RXFramesModel *model = nullptr;
    // Follows the model's signals during each test and fails the running test when they disagree
    // with the rows and columns the model reports.
    QAbstractItemModelTester *tester = nullptr;

private slots:
    void init()
    {
        model = new RXFramesModel(this);
        tester = new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }
    void cleanup()
    {
        // The tester goes first because it watches the model. Deleting both here also takes them
        // off this object's list of children, so they are not deleted again with it.
        delete tester;
        delete model;
    }

    void startsWithHeaderAndOneEmptyRow()
    {
        // The empty row is there without any frame: rowCount is 1 while FrameCount is 0.
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->columnCount(), 8);
        QCOMPARE(RowTexts(*model, 0), QStringList(8, QString()));
        QStringList headers;
        for (int c = 0; c < 8; ++c) {
            headers << model->headerData(c, Qt::Horizontal).toString();
            QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        }
        QCOMPARE(headers, Split("Nr|SAddr|Length|Answer|Parameters|Operation code|CRC|Status"));
        QVERIFY(model->flags(model->index(0, 3)) & Qt::ItemIsEditable);
    }

    void firstFrameFillsTheEmptyRowThenOneInsertPerBatch()
    {
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // Typed into the empty row, so that the first frame can be seen to replace it: the Length
        // cell reads 06 afterwards.
        model->setData(model->index(0, 2), QStringLiteral("typed"));
        Held a(kA, FrameKind::Complete);
        model->Append(a.frame, false);
        QCOMPARE(model->rowCount(), 1); // not shown before Publish
        QCOMPARE(model->index(0, 0).data().toString(), QString());
        // Publish returns the newest shown row. Here that is row 0, filled in place, so no
        // insertion may be signalled.
        QCOMPARE(model->Publish(), 0);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(RowTexts(*model, 0), Split("0|01|06|00||0x10|D6 25|CRC OK"));
        // With nothing new since the last call the result is -1, which a caller can tell from row
        // 0.
        QCOMPARE(model->Publish(), -1);

        changed.clear();
        Held b(kB, FrameKind::Complete);
        for (int i = 0; i < 3; ++i)
            model->Append(b.frame, false);
        // Three frames after row 0 become rows 1 to 3 in a single insertion. Announcing them one
        // by one would make every view update three times.
        QCOMPARE(model->Publish(), 3);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][1].toInt(), 1);
        QCOMPARE(inserted[0][2].toInt(), 3); // inclusive last row
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(RowTexts(*model, 3), Split("3|01|08|00|41 42 |0x10|14 8F|CRC OK"));

        // A batch that starts on the empty row inserts the rest at once.
        model->Clear();
        inserted.clear();
        for (int i = 0; i < 5; ++i)
            model->Append(b.frame, true);
        // Five frames, but row 0 exists already: it is filled, and rows 1 to 4 are inserted.
        QCOMPARE(model->Publish(), 4);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][1].toInt(), 1);
        QCOMPARE(inserted[0][2].toInt(), 4);
        // With the text flag the parameters read AB, without the space that follows each byte in
        // hex.
        QCOMPARE(RowTexts(*model, 0), Split("0|01|08|00|AB|0x10|14 8F|CRC OK"));
    }

    void clearShowsOneEmptyRowAndNumbersFromZero()
    {
        Held a(kA, FrameKind::Complete);
        for (int i = 0; i < 10; ++i)
            model->Append(a.frame, false);
        model->Publish();
        // Leaves a typed text far below the single row that remains, so Clear has an edit to drop
        // as well as rows.
        model->setData(model->index(4, 7), QStringLiteral("edited"));
        // One reset, so that a view drops what it keeps per row at once.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        model->Clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->FrameCount(), std::size_t(0));
        QCOMPARE(RowTexts(*model, 0), QStringList(8, QString()));
        // Rows kept but not shown yet go as well.
        model->Append(a.frame, false);
        model->Clear();
        // The result -1 shows that the waiting frame is gone, not just hidden until the next
        // Publish.
        QCOMPARE(model->Publish(), -1);
        model->Append(a.frame, false);
        model->Publish();
        // Numbering starts again with the first frame after a Clear, although eleven were appended
        // before.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("0"));
        model->Clear();
        model->Clear(); // twice is harmless
        QCOMPARE(model->rowCount(), 1);
    }

    void asciiIsSampledWhenTheRowIsWritten()
    {
        // The same frame is appended with the flag off, on and off again. Each row keeps the form
        // given to its own Append, so switching the display never rewrites older rows.
        Held b(kB, FrameKind::Complete);
        model->Append(b.frame, false);
        model->Publish();
        model->Append(b.frame, true);
        model->Publish();
        model->Append(b.frame, false);
        model->Publish();
        QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("41 42 "));
        QCOMPARE(model->index(1, 4).data().toString(), QStringLiteral("AB"));
        QCOMPARE(model->index(2, 4).data().toString(), QStringLiteral("41 42 "));
    }

    void operationNamesAreThoseOfWriteTime()
    {
        // The code is listed twice, and the first name wins.
        const receive::OperationCodeName read[] = {{0x10, "Read"}, {0x10, "Other"}};
        model->SetOperationCodes(read);
        Held a(kA, FrameKind::Complete);
        model->Append(a.frame, false);
        // The names are taken away before Publish, yet row 0 keeps its own: a name is bound by
        // Append, not when the row is shown.
        model->SetOperationCodes({});
        model->Append(a.frame, false);
        model->Publish();
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("0x10   Read"));
        QCOMPARE(model->index(1, 5).data().toString(), QStringLiteral("0x10"));
        // Names are text of the definition file, UTF-8 until the window
        // names the file's encoding.
        const QByteArray utf8 = QStringLiteral("Zähler").toUtf8();
        // The view carries a byte count, not a number of letters: the name has six letters but
        // seven bytes, as the ä takes two in UTF-8. The byte array stays in scope until the row
        // has been checked.
        const receive::OperationCodeName named[] = {{0x10, std::string_view(utf8.constData(), utf8.size())}};
        model->SetOperationCodes(named);
        model->Append(a.frame, false);
        model->Publish();
        QCOMPARE(model->index(2, 5).data().toString(), QStringLiteral("0x10   Zähler"));
    }

    void editsChangeOnlyWhatIsShownAndTheCrcColourFollows()
    {
        Held a(kA, FrameKind::Complete);
        Held s(Bytes{0x01, 0x03, 0x07}, FrameKind::Short);
        model->Append(a.frame, false);
        model->Append(s.frame, false);
        model->Publish();
        // Status is blue in each row. The CRC cell is green or red after an OK or a FAIL, and
        // black where the status says neither, as for the short frame.
        const QColor blue(0, 0, 255), green(0, 128, 0), red(255, 0, 0), black(0, 0, 0);
        QCOMPARE(Foreground(*model, 0, 7), blue);
        QCOMPARE(Foreground(*model, 0, 6), green);
        QCOMPARE(Foreground(*model, 1, 6), black);
        QCOMPARE(Foreground(*model, 1, 7), blue);
        QVERIFY(!model->index(0, 4).data(Qt::ForegroundRole).isValid());

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The CRC colour is taken from the Status text as shown, so typing over that text
        // recolours the neighbouring cell and the change signal has to begin one column earlier.
        QVERIFY(model->setData(model->index(0, 7), QStringLiteral("CRC FAIL")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), model->index(0, 6)); // the CRC cell repaints too
        QCOMPARE(Foreground(*model, 0, 6), red);
        // Even a frame too short to have a CRC turns green, since the typed text decides and not
        // the frame.
        QVERIFY(model->setData(model->index(1, 7), QStringLiteral("CRC OK")));
        QCOMPARE(Foreground(*model, 1, 6), green);
        // The comparison is exact: in lower case the text is neither OK nor FAIL, so the colour
        // falls back to black.
        QVERIFY(model->setData(model->index(0, 7), QStringLiteral("crc ok")));
        QCOMPARE(Foreground(*model, 0, 6), black);
        QVERIFY(model->setData(model->index(0, 1), QStringLiteral("zz")));
        QCOMPARE(RowTexts(*model, 0), Split("0|zz|06|00||0x10|D6 25|crc ok"));
        // An editor opens with the typed text, not with the address the frame came with.
        QCOMPARE(model->index(0, 1).data(Qt::EditRole).toString(), QStringLiteral("zz"));
        // New rows are untouched by edits of old ones.
        model->Append(a.frame, false);
        model->Publish();
        QCOMPARE(RowTexts(*model, 2), Split("2|01|06|00||0x10|D6 25|CRC OK"));
    }

    // The time columns come and go behind Status (the tester checks the
    // insertion and removal); a cell typed into them belongs to its own row
    // and column only.
    void timeColumnsComeAndGoAndKeepTheirEdits()
    {
        Held a(kA, FrameKind::Complete);
        a.frame.time = {1700000000123456, 1};
        // The response time of 12345 is shown as 12.3, in milliseconds with one decimal. The
        // second row gets none, so its cell must stay empty.
        model->Append(a.frame, false, 12345);
        model->Append(a.frame, false);
        model->Publish();
        QSignalSpy inserted(model, &QAbstractItemModel::columnsInserted);
        model->SetTimeColumnsShown(true);
        model->SetTimeColumnsShown(true); // no second insertion
        // Both columns arrive in one insertion, and asking again for a state that already holds
        // signals nothing.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model->columnCount(), 10);
        QCOMPARE(model->headerData(8, Qt::Horizontal).toString(), QString("Time"));
        QCOMPARE(model->headerData(9, Qt::Horizontal).toString(), QString("Response (ms)"));
        QCOMPARE(model->index(0, 9).data().toString(), QString("12.3"));
        QCOMPARE(model->index(1, 9).data().toString(), QString());
        QVERIFY(!model->index(0, 8).data().toString().isEmpty());
        // Taken with ten columns shown and before the edits, so it can prove both that row 1 is
        // unaffected and that its first eight cells survive the columns going away.
        const QStringList second = RowTexts(*model, 1);
        QVERIFY(model->setData(model->index(0, 9), QStringLiteral("typed")));
        QVERIFY(model->setData(model->index(0, 8), QStringLiteral("noon")));
        QCOMPARE(model->index(0, 9).data().toString(), QString("typed"));
        QCOMPARE(RowTexts(*model, 1), second);
        model->SetTimeColumnsShown(false);
        QCOMPARE(model->columnCount(), 8);
        QCOMPARE(RowTexts(*model, 1), second.mid(0, 8));
    }

    // The Values column comes and goes behind the others, the time columns
    // shown or not; the designed cells and every edit stay as they were.
    void valuesColumnComesAndGoesBehindTheOthers()
    {
        // The model here works on a store it is given. The store is declared first and so outlives
        // the model; frames go straight into it, and Publish makes the model show them.
        receive::RowStore store;
        fields::Field temp;
        temp.name = "temp";
        temp.type = fields::Type::U16;
        temp.size = 2;
        // A scale of 0.5 turns 00 2F, which is 47, into 23.5.
        temp.scale = 0.5;
        temp.unit = "K";
        store.SetFields({{}, {{0x10, {temp}}}});
        RXFramesModel rows(store);
        QAbstractItemModelTester check(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Held withFields(Answer(0x01, 0x00, {0x00, 0x2F}, 0x10), FrameKind::Complete);
        const Held noFit(kA, FrameKind::Complete);
        // The first five bytes of an eight-byte answer: two parameters came but no operation code,
        // so the row can't be matched to any fields and its Values cell is empty.
        const Held timeout(Bytes(kB.begin(), kB.begin() + 5), FrameKind::Timeout);
        for (const Held *h : {&withFields, &noFit, &timeout})
            store.Append(h->frame, false);
        rows.Publish();
        QVERIFY(rows.setData(rows.index(1, 7), QStringLiteral("typed")));
        // Taken after the Status edit, so the comparisons below also prove that the edit survives
        // each change of columns.
        const QStringList designed[] = {RowTexts(rows, 0), RowTexts(rows, 1), RowTexts(rows, 2)};

        rows.SetValuesColumnShown(true);
        QCOMPARE(rows.columnCount(), 9);
        QCOMPARE(rows.headerData(8, Qt::Horizontal).toString(), QString("Values"));
        // A section is a place on screen, a column number says what is shown there. With the time
        // columns hidden Values sits in section 8, and a hidden column has section -1.
        QCOMPARE(rows.RxColumnAt(8), int(receive::ColValues));
        QCOMPARE(rows.SectionOf(receive::ColValues), 8);
        QCOMPARE(rows.SectionOf(receive::ColTime), -1);
        QCOMPARE(rows.index(0, 8).data().toString(), QString("temp=23.5 K"));
        QCOMPARE(rows.index(1, 8).data().toString(), QString("(does not fit: 0 bytes, the fields take 2)"));
        QCOMPARE(rows.index(2, 8).data().toString(), QString());
        QCOMPARE(rows.index(0, 8).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
        for (int r = 0; r < 3; ++r)
            QCOMPARE(RowTexts(rows, r).mid(0, 8), designed[r]);
        // Typed at section 8, which will show Time as soon as those columns return. The edit has
        // to follow the column, not the place.
        QVERIFY(rows.setData(rows.index(2, 8), QStringLiteral("noted")));

        // The time columns go in between; Values stays last with its edit.
        rows.SetTimeColumnsShown(true);
        // Eight designed columns, two for time and one for values; Values moves from section 8 to
        // 10.
        QCOMPARE(rows.columnCount(), 11);
        QCOMPARE(rows.headerData(8, Qt::Horizontal).toString(), QString("Time"));
        QCOMPARE(rows.headerData(10, Qt::Horizontal).toString(), QString("Values"));
        QCOMPARE(rows.index(0, 10).data().toString(), QString("temp=23.5 K"));
        QCOMPARE(rows.index(2, 10).data().toString(), QString("noted"));
        QCOMPARE(rows.index(2, 9).data().toString(), QString());
        rows.SetValuesColumnShown(false);
        QCOMPARE(rows.columnCount(), 10);
        QCOMPARE(rows.headerData(9, Qt::Horizontal).toString(), QString("Response (ms)"));
        rows.SetTimeColumnsShown(false);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(RowTexts(rows, r), designed[r]);

        // Shown, the export has the Values column last, after the bytes.
        rows.SetValuesColumnShown(true);
        std::string csv;
        rows.AppendExportHeader(csv);
        // The export keeps its Time and Response columns although they are hidden here. Row 2
        // carries the typed note in place of its values and a question mark for the operation code
        // and the CRC that never came.
        rows.AppendExportRow(csv, 0);
        rows.AppendExportRow(csv, 2);
        QCOMPARE(QString::fromStdString(csv),
                 QString("Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes,Values\r\n"
                         "0,01,08,00,00 2F ,0x10,%1,CRC OK,,,%2,temp=23.5 K\r\n"
                         "2,01,08,00,41 42 ,?,?,Timeout,,,01 08 00 41 42,noted\r\n")
                     .arg(QString::fromStdString(Hex(Bytes(withFields.bytes.begin() + 6, withFields.bytes.begin() + 8))),
                          QString::fromStdString(Hex(Bytes(withFields.bytes.begin(), withFields.bytes.begin() + 8)))));
        // New fields: the cells are asked for anew.
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        // Changing the fields in the store does not reach the views by itself. FieldsChanged has
        // to follow, and it signals the cells once for all rows.
        store.SetFields({});
        rows.FieldsChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rows.index(0, 8).data().toString(), QString());
    }

    void alignmentRoles()
    {
        // Parameters, column 4, is the one left-aligned cell, as its text varies in length and is
        // read from the first byte.
        for (int c = 0; c < 8; ++c)
            QCOMPARE(model->index(0, c).data(Qt::TextAlignmentRole).toInt(),
                     c == 4 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter));
    }

    void delegatePaintsBackgroundThenColouredAlignedText()
    {
        Held a(kB, FrameKind::Complete);
        model->Append(a.frame, false);
        model->Publish();
        RXFramesDelegate delegate;
        QStyleOptionViewItem option;
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        // Set without a colour group, so the colours hold for active and inactive alike and the
        // group does not affect this test.
        option.palette.setColor(QPalette::Base, Qt::white);
        option.palette.setColor(QPalette::Text, Qt::black);
        option.palette.setColor(QPalette::Highlight, QColor(10, 20, 30));
        option.palette.setColor(QPalette::HighlightedText, Qt::white);
        option.font = QApplication::font();

        // Paints one cell into an image of its own. The option is shared between calls, so the
        // rectangle and the selected flag are set anew each time.
        auto render = [&](int column, int width, bool selected) {
            QImage image(width, 18, QImage::Format_RGB32);
            image.fill(Qt::magenta); // anything the delegate leaves shows
            option.rect = QRect(0, 0, width, 18);
            option.state.setFlag(QStyle::State_Selected, selected);
            QPainter p(&image);
            delegate.paint(&p, option, model->index(0, column));
            return image;
        };
        struct Ink {
            // These start beyond any real pixel, so the first inked pixel replaces both and an
            // image without ink keeps right at -1.
            int left = INT_MAX, right = -1, count = 0;
            bool onlyMagentaFree = true;
        };
        // Alpha is masked off before comparing. The count takes pixels of exactly the pen's
        // colour, which proves the colour, while left and right take everything that isn't
        // background, which gives the extent.
        auto inkOf = [](const QImage &img, QRgb background, QRgb pen) {
            Ink ink;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb px = img.pixel(x, y) & 0xFFFFFF;
                    if (px == (qRgb(255, 0, 255) & 0xFFFFFF))
                        ink.onlyMagentaFree = false;
                    if (px == (pen & 0xFFFFFF))
                        ++ink.count;
                    if (px != (background & 0xFFFFFF)) { // antialiased edges included
                        ink.left = std::min(ink.left, x);
                        ink.right = std::max(ink.right, x);
                    }
                }
            return ink;
        };

        // Status: blue, centred.
        const QImage status = render(7, 120, false);
        Ink ink = inkOf(status, qRgb(255, 255, 255), qRgb(0, 0, 255));
        QVERIFY(ink.onlyMagentaFree);
        QVERIFY(ink.count > 0);
        // The middle of the ink should lie at 60, half of the 120 pixels. A few pixels of play
        // allow for the empty space around the glyphs and for rounding.
        QVERIFY(std::abs((ink.left + ink.right) / 2 - 60) <= 3);

        // CRC selected: the selection's text colour, green kept as a mark
        // along the lower edge on the table's background.
        const QImage crc = render(6, 80, true);
        ink = inkOf(crc, qRgb(10, 20, 30), qRgb(255, 255, 255));
        QVERIFY(ink.onlyMagentaFree);
        QVERIFY(ink.count > 0);
        QCOMPARE(QColor(crc.pixel(0, 0)), QColor(10, 20, 30));
        // In a cell 18 pixels high the mark covers row 15, with the table's white already at row
        // 13: green directly on the dark selection would be hard to see.
        QCOMPARE(QColor(crc.pixel(40, 15)), QColor(0, 128, 0));
        QCOMPARE(QColor(crc.pixel(40, 13)), QColor(Qt::white));

        // Parameters: 2 pixels in, in the prepared colour.
        const QImage params = render(4, 200, false);
        ink = inkOf(params, qRgb(255, 255, 255), qRgb(0, 0, 0));
        QVERIFY(ink.count > 0);
        // The text starts at 2; a third pixel is allowed because a glyph may leave a little space
        // before its first ink.
        QVERIFY2(ink.left >= 2 && ink.left <= 3, QByteArray::number(ink.left));
        QCOMPARE(RXFramesDelegate::TextColour(option, model->index(0, 4)), QColor(Qt::black));

        // Wider text than the cell: drawn from the left edge, clipped.
        model->setData(model->index(0, 3), QStringLiteral("a rather long text that cannot fit"));
        const QImage clipped = render(3, 30, false);
        ink = inkOf(clipped, qRgb(255, 255, 255), qRgb(0, 0, 0));
        QVERIFY(ink.onlyMagentaFree);
        // Centring a text wider than the cell would give a negative offset and lose its beginning,
        // so the ink has to start at the left edge.
        QVERIFY(ink.left <= 2);
    }

    // Every text of a row reads at 4.5:1 or better against what is painted
    // behind it, selected or not, on a light and a dark palette; unselected
    // on the light palette the designed colours are exact.
    void rowTextsReadOnEveryBackground_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("active");
        // Three switches make eight data rows, and each of them checks the 24 cells of three table
        // rows.
        for (const bool dark : {false, true})
            for (const bool selected : {false, true})
                for (const bool active : {true, false})
                    QTest::addRow("%s, %s, %s", dark ? "dark" : "light", selected ? "selected" : "not selected",
                                  active ? "active" : "inactive")
                        << dark << selected << active;
    }
    void rowTextsReadOnEveryBackground()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, active);
        // A desktop's usual palettes: Fusion's light one, and a dark one.
        QStyleOptionViewItem option;
        option.state = QStyle::State_Enabled;
        // The state picks the palette group, and the background worked out below has to use the
        // same group, or the contrast would be measured against a colour that isn't painted.
        option.state.setFlag(QStyle::State_Active, active);
        option.state.setFlag(QStyle::State_Selected, selected);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            option.palette.setColor(group, QPalette::Base, dark ? QColor(42, 42, 42) : Qt::white);
            option.palette.setColor(group, QPalette::Text, dark ? QColor(224, 224, 224) : Qt::black);
            // An inactive selection is grey, near white on the light palette and dark on the dark
            // one, so a text colour that suits the active blue needn't suit it.
            option.palette.setColor(group, QPalette::Highlight,
                                    group == QPalette::Active ? QColor(48, 140, 198) : QColor(dark ? 80 : 240, dark ? 80 : 240, dark ? 80 : 240));
            option.palette.setColor(group, QPalette::HighlightedText,
                                    group == QPalette::Active ? Qt::white : (dark ? Qt::white : Qt::black));
        }
        const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
        const QColor behind = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);

        // OK (green), FAIL (red), a timeout (blue status), and plain cells.
        Held ok(kB, FrameKind::Complete);
        Held fail(kB, FrameKind::Complete);
        // The bytes are good, but the verdict is overridden: the status and the colours follow
        // crcOk, so this is enough for a red CRC cell.
        fail.frame.crcOk = false;
        Held cut(kB, FrameKind::Timeout);
        for (Held *h : {&ok, &fail, &cut})
            model->Append(h->frame, false);
        model->Publish();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 8; ++column) {
                const QModelIndex index = model->index(row, column);
                const QColor pen = RXFramesDelegate::TextColour(option, index);
                const QVariant designed = index.data(Qt::ForegroundRole);
                // On the light palette an unselected cell must keep its designed colour unchanged,
                // so the ratio is not asked for here: pure red on white comes to about 4.0:1 by
                // the WCAG formula and would miss 4.5.
                if (!dark && !selected && designed.canConvert<QBrush>()) {
                    QCOMPARE(pen, designed.value<QBrush>().color());
                    continue;
                }
                const double ratio = platform::ContrastRatio(pen, behind);
                QVERIFY2(ratio >= platform::MinimumContrast,
                         qPrintable(QStringLiteral("row %1 column %2: %3:1").arg(row).arg(column).arg(ratio)));
                // A selected coloured cell keeps its colour as a mark that
                // reads on the table's background.
                const QColor mark = RXFramesDelegate::MarkColour(option, index);
                // The mark exists just for a selected cell with a colour of its own. Plain cells
                // have nothing to preserve, and an unselected cell shows its colour in the text.
                QCOMPARE(mark.isValid(), selected && designed.canConvert<QBrush>());
            }
    }

    // A CRC FAIL row tells what came: its CRC cell's tooltip always, and
    // "computed / received" in the cell beside the time columns. The
    // designed cell, and the export's CRC column, stay the computed CRC.
    void crcFailRowTellsTheBytesThatCame()
    {
        Held ok(kB, FrameKind::Complete);
        Held bad(kBBad, FrameKind::Complete);
        // Guards the test data: the rest proves something only if the check really rejects this
        // frame.
        QVERIFY(!bad.frame.crcOk);
        model->Append(ok.frame, false);
        model->Append(bad.frame, false);
        model->Publish();
        QCOMPARE(model->index(1, 6).data().toString(), QString("14 8F"));
        QCOMPARE(model->index(1, 6).data(Qt::ToolTipRole).toString(), QString("CRC computed 14 8F, received 14 00"));
        // Neither a good row nor the Status cell of the bad one has a tooltip; the facts belong to
        // the one cell that shows the computed value.
        QVERIFY(!model->index(0, 6).data(Qt::ToolTipRole).isValid());
        QVERIFY(!model->index(1, 7).data(Qt::ToolTipRole).isValid());

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        model->SetTimeColumnsShown(true);
        QCOMPARE(model->index(1, 6).data().toString(), QString("14 8F / 14 00"));
        QCOMPARE(model->index(0, 6).data().toString(), QString("14 8F"));
        QVERIFY(!changed.isEmpty()); // the views repaint the CRC cells
        // Both corners of the last change lie in column 6, so a view repaints the CRC cells alone.
        QCOMPARE(changed.last()[0].toModelIndex().column(), 6);
        QCOMPARE(changed.last()[1].toModelIndex().column(), 6);
        std::string line;
        model->AppendExportRow(line, 1);
        // Splitting at commas is enough here because no earlier cell of this row contains one,
        // which leaves the CRC at index 6.
        QVERIFY2(QByteArray::fromStdString(line).split(',').value(6) == "14 8F", line.c_str());
        // The Bytes column holds the frame as it came, ending in 14 00, so the exported line
        // carries the received CRC even though its CRC column has the computed one.
        QVERIFY2(QByteArray::fromStdString(line).endsWith("41 42 10 14 00\r\n"), line.c_str());

        // A text typed over the cell is shown; the tooltip keeps the row's facts.
        QVERIFY(model->setData(model->index(1, 6), QStringLiteral("checked")));
        QCOMPARE(model->index(1, 6).data().toString(), QString("checked"));
        QCOMPARE(model->index(1, 6).data(Qt::ToolTipRole).toString(), QString("CRC computed 14 8F, received 14 00"));
        model->SetTimeColumnsShown(false);
        QCOMPARE(model->index(0, 6).data().toString(), QString("14 8F"));
        model->Clear();
        QVERIFY(!model->index(0, 6).data(Qt::ToolTipRole).isValid());
    }

    // A text too wide for its cell is drawn from where it would start and
    // ends in an ellipsis (the parameters at a whole byte); a text that fits
    // is drawn exactly as the designed rule places it.
    void cutTextsEndInAnEllipsis_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        // The numbers in each entry are the table row, the column and the cell width. The rows
        // refer to the order in which the test appends its frames, so the two have to be changed
        // together.
        QTest::newRow("Too short/timeout in Status") << 0 << 7 << 79 << true;
        QTest::newRow("a long operation name") << 1 << 5 << 109 << true;
        QTest::newRow("parameters lose whole bytes") << 1 << 4 << 119 << true;
        QTest::newRow("CRC OK fits") << 1 << 7 << 79 << false;
        QTest::newRow("a short name fits") << 2 << 5 << 109 << false;
        QTest::newRow("parameters that fit") << 2 << 4 << 119 << false;
        QTest::newRow("Nr fits") << 1 << 0 << 39 << false;
    }
    void cutTextsEndInAnEllipsis()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, width);
        QFETCH(bool, cut);
        const receive::OperationCodeName names[] = {{0x10, "OP_TEMPERATURE"}, {0x11, "OP_A"}};
        model->SetOperationCodes(names);
        Held lone(Bytes{0x01}, FrameKind::ShortTimeout);
        Bytes many;
        // Forty parameters, A0 to C7, make a text of 120 characters at three per byte, far wider
        // than the 119 pixels of the cell.
        for (int i = 0; i < 40; ++i)
            many.push_back(std::uint8_t(0xA0 + i));
        const Bytes longAnswer = Answer(0x01, 0x00, many, 0x10);
        Held full(longAnswer, FrameKind::Complete);
        const Bytes shortAnswer = Answer(0x01, 0x00, {0x41, 0x42}, 0x11);
        Held small(shortAnswer, FrameKind::Complete);
        for (Held *h : {&lone, &full, &small})
            model->Append(h->frame, false);
        model->Publish();

        RXFramesDelegate delegate;
        QStyleOptionViewItem option;
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        option.palette.setColor(QPalette::Base, Qt::white);
        option.palette.setColor(QPalette::Text, Qt::black);
        option.font = QApplication::font();
        option.rect = QRect(0, 0, width, 18);
        const QModelIndex index = model->index(row, column);
        QImage painted(width, 18, QImage::Format_RGB32);
        // The expected image starts white instead, so any pixel the delegate fails to paint makes
        // the two differ.
        painted.fill(Qt::magenta);
        {
            QPainter p(&painted);
            delegate.paint(&p, option, index);
        }

        // The same cell as the designed rule paints it, with the text the
        // cell should show.
        const QString text = index.data().toString();
        const QFontMetrics metrics(option.font);
        // The parameters start 2 pixels in, which leaves that much less room for their text.
        const int inset = column == 4 ? 2 : 0;
        QString shown = text;
        if (cut) {
            // Text width depends on the font of the machine. If the text happened to fit, nothing
            // would be cut and the case would pass without testing anything.
            QVERIFY2(metrics.horizontalAdvance(text) > width - inset, "the text fits; the row tells nothing");
            if (column == 4) {
                // Whole "HH " groups, as many as leave room for the ellipsis.
                for (qsizetype end = text.size(); end > 0; end -= 3) {
                    shown = text.left(end) + QStringLiteral("\u2026");
                    if (metrics.horizontalAdvance(shown) <= width - inset)
                        break;
                }
                QVERIFY(QRegularExpression(QStringLiteral("^([0-9A-F]{2} )+\u2026$")).match(shown).hasMatch());
            } else {
                shown = metrics.elidedText(text, Qt::ElideRight, width);
            }
            QVERIFY(shown.endsWith(QChar(0x2026)));
        }
        // The offset is worked out from the whole text, not the shortened one. A cut text would
        // otherwise be centred by its smaller width and start further right.
        const int x = receive::HorizontalOffset(receive::CellAlignment(column, false), width,
                                                metrics.horizontalAdvance(text));
        QImage designed(width, 18, QImage::Format_RGB32);
        designed.fill(Qt::white);
        {
            QPainter p(&designed);
            p.setClipRect(option.rect);
            p.setFont(option.font);
            p.setPen(RXFramesDelegate::TextColour(option, index));
            // drawText takes the baseline, so the ascent is added to the top of the centred line.
            p.drawText(x, receive::VerticalOffset(18, metrics.height()) + metrics.ascent(), shown);
        }
        QCOMPARE(painted, designed);
    }

    // Hovering a cell shows its whole text when it is cut, a CRC FAIL
    // row's CRC cell the bytes that came, and a cell that fits nothing.
    void hoverShowsWhatACellLeavesOut()
    {
        const receive::OperationCodeName names[] = {{0x10, "OP_TEMPERATURE"}};
        model->SetOperationCodes(names);
        Held lone(Bytes{0x01}, FrameKind::ShortTimeout);
        Held bad(kBBad, FrameKind::Complete);
        Held ok(kB, FrameKind::Complete);
        for (Held *h : {&lone, &bad, &ok})
            model->Append(h->frame, false);
        model->Publish();
        QTableView view;
        view.setModel(model);
        // A view does not own its delegate; the parent given here is what deletes it.
        view.setItemDelegate(new RXFramesDelegate(&view));
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(receive::RowHeight);
        // Whether a text is cut depends on the column width, so the starting widths are set
        // explicitly for the expectations below.
        for (int c = 0; c < receive::ColumnCount; ++c)
            view.setColumnWidth(c, receive::kColumns[std::size_t(c)].startWidth);
        view.resize(800, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Sends the help event a resting mouse would cause to the middle of the cell and returns
        // the tooltip's text, or an empty string if none appears.
        auto hover = [&](int row, int column) -> QString {
            QToolTip::hideText();
            // hideText takes effect with a delay. Without waiting, up to about five seconds, the
            // previous cell's tooltip could be taken for this one's.
            for (int i = 0; i < 500 && QToolTip::isVisible(); ++i)
                QTest::qWait(10);
            const QPoint at = view.visualRect(model->index(row, column)).center();
            // The event needs both positions: the local one finds the cell, the global one places
            // the tooltip on the screen.
            QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
            QApplication::sendEvent(view.viewport(), &help);
            QCoreApplication::processEvents();
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(hover(0, 7), QString("Too short/timeout"));
        QCOMPARE(hover(1, 5), QString("0x10   OP_TEMPERATURE"));
        QCOMPARE(hover(1, 6), QString("CRC computed 14 8F, received 14 00"));
        QCOMPARE(hover(1, 7), QString()); // "CRC FAIL" fits
        QCOMPARE(hover(2, 6), QString()); // a CRC OK row has nothing to add
        QCOMPARE(hover(0, 0), QString());
        // A typed text is shown as typed, never as markup.
        model->setData(model->index(2, 3), QStringLiteral("<b>bold</b> and more than fits"));
        // QToolTip renders text that looks like markup as rich text, so the typed characters have
        // to be escaped to appear as they are.
        QVERIFY(hover(2, 3).contains(QStringLiteral("&lt;b&gt;bold")));
        QToolTip::hideText();
    }

    // A real view over many rows, inserted in batches and cleared.
    void viewFollowsBatchesAndClears()
    {
        QTableView view;
        view.setModel(model);
        view.setItemDelegate(new RXFramesDelegate(&view));
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(receive::RowHeight);
        view.resize(600, 300);
        view.show();
        Held a(kA, FrameKind::Complete);
        for (int batch = 0; batch < 20; ++batch) {
            for (int i = 0; i < 500; ++i)
                model->Append(a.frame, false);
            // The last row of the batch just shown: 499 after the first, 9999 after the twentieth.
            const int newest = model->Publish();
            view.setCurrentIndex(model->index(newest, 0));
            view.scrollTo(model->index(newest, 0));
            // Lets the view lay out and paint between batches, so that it meets each insertion
            // with a current and scrolled-to row from the one before.
            QCoreApplication::processEvents();
        }
        QCOMPARE(model->rowCount(), 10000);
        QCOMPARE(view.currentIndex().row(), 9999);
        QCOMPARE(model->index(9999, 0).data().toString(), QStringLiteral("9999"));
        // The current index and the scroll position are still at row 9999 when all rows go.
        // Processing events afterwards makes the view repaint with the one row left.
        model->Clear();
        QCoreApplication::processEvents();
        QCOMPARE(model->rowCount(), 1);
    }
};

// The tests need an application object with widgets for their fonts, tooltips and views, which
// this macro supplies in a widgets build. The include after it brings in the moc output a Q_OBJECT
// class in a source file needs.
QTEST_MAIN(RXFramesModelTest)
#include "rxframes_model_test.moc"
