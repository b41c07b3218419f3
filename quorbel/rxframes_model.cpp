/*
 * Shows the rows of a receive::RowStore as a flat, editable table and writes them out as CSV
 * fields. Frames enter the store first and reach the views only at Publish, which raises shown_,
 * the number of rows the views know about, so the store may run ahead of the table. Typed cell
 * texts live in edits_, laid over the store's texts in both display and export, and leave the
 * store itself unchanged. Optional time and Values columns shift what the views call a section, so
 * cells are looked up by their fixed receive column, with RxColumnAt and SectionOf translating
 * between the two.
 */
#include "quorbel/rxframes_model.h"

#include <QBrush>
#include <QColor>

#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_values.h"

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Takes the length from the view, so the text needs no terminating zero, and the returned string
// no longer depends on the buffer behind it.
QString Latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The model fills its own store here, through Append. store_ refers to what ownStore_ holds, so
// ownStore_ has to be initialised first.
RXFramesModel::RXFramesModel(QObject *parent)
    : QAbstractTableModel(parent), ownStore_(std::make_unique<receive::RowStore>()), store_(*ownStore_)
{
}

// Reads a store that belongs to the caller and must outlive the model. ownStore_ stays null, which
// turns Append and SetOperationCodes into no-ops; whoever empties that store has to do so between
// RowsClearing and RowsCleared.
RXFramesModel::RXFramesModel(const receive::RowStore &rows, QObject *parent) : QAbstractTableModel(parent), store_(rows) {}

void RXFramesModel::SetOperationCodes(std::span<const receive::OperationCodeName> list)
{
    if (!ownStore_)
        return;
    const std::vector<std::string> shown = ShownNames(list);
    std::vector<receive::OperationCodeName> named;
    named.reserve(list.size());
    // ShownNames keeps the order and number of the entries, so the same index pairs a code with
    // its converted name.
    for (std::size_t i = 0; i < list.size(); ++i)
        named.push_back({list[i].Code, shown[i]});
    ownStore_->SetOperationCodes(named);
}

std::vector<std::string> RXFramesModel::ShownNames(std::span<const receive::OperationCodeName> list) const
{
    // The rows keep the names as shown, so that rows written before a file
    // in another encoding was loaded keep their text.
    std::vector<std::string> shown;
    shown.reserve(list.size());
    for (const auto &entry : list)
        shown.push_back(codepage::ShownText(entry.Name, nameEncoding_));
    return shown;
}

// Raises no signal: many frames can be appended before one Publish shows them together.
void RXFramesModel::Append(const receive::ReceivedFrame &frame, bool ascii, std::uint32_t responseUs)
{
    if (ownStore_)
        ownStore_->Append(frame, ascii, responseUs);
}

void RXFramesModel::SetTimeColumnsShown(bool shown)
{
    // Announcing an insertion or removal that does not happen would leave the views with a wrong
    // column count.
    if (shown == timeColumns_)
        return;
    if (shown) {
        // The time columns go in before Values, which moves right when it is shown. The flag
        // changes between begin and end because columnCount() depends on it: views must see the
        // old count before and the new one after. The last section given is inclusive.
        beginInsertColumns({}, receive::ColumnCount, receive::ColumnCountWithTimes - 1);
        timeColumns_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, receive::ColumnCount, receive::ColumnCountWithTimes - 1);
        timeColumns_ = false;
        endRemoveColumns();
    }
    // The CRC cells of CRC FAIL rows add or drop the bytes that came.
    if (store_.CrcFailRows() > 0 && shown_ > 0)
        emit dataChanged(index(0, receive::ColCrc), index(rowCount() - 1, receive::ColCrc));
}

void RXFramesModel::SetValuesColumnShown(bool shown)
{
    if (shown == valuesColumn_)
        return;
    // Values is the last section, directly after whichever other columns are shown now.
    const int section = timeColumns_ ? receive::ColumnCountWithTimes : receive::ColumnCount;
    if (shown) {
        beginInsertColumns({}, section, section);
        valuesColumn_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, section, section);
        valuesColumn_ = false;
        endRemoveColumns();
    }
}

void RXFramesModel::FieldsChanged()
{
    // CellText decodes the values at each request, so a repaint is enough to apply new fields.
    // SectionOf gives -1 while the column is hidden; ValuesChanged goes out even then.
    if (const int section = SectionOf(receive::ColValues); section >= 0 && shown_ > 0)
        emit dataChanged(index(0, section), index(rowCount() - 1, section));
    emit ValuesChanged();
}

// Gives the receive column behind a section, or -1 for a section past the last. With only Values
// added, section ColumnCount is ColValues; once the time columns are shown too, the same section
// is the first of them and Values sits at ColumnCountWithTimes.
int RXFramesModel::RxColumnAt(int section) const
{
    if (section < receive::ColumnCount)
        return section;
    if (timeColumns_ && section < receive::ColumnCountWithTimes)
        return section;
    return valuesColumn_ && section == columnCount() - 1 ? int(receive::ColValues) : -1;
}

// The reverse of RxColumnAt: -1 means that the column is not shown now, so check the result before
// building an index from it.
int RXFramesModel::SectionOf(int column) const
{
    if (column >= 0 && column < receive::ColumnCount)
        return column;
    if (column >= receive::ColumnCount && column < receive::ColumnCountWithTimes)
        return timeColumns_ ? column : -1;
    return column == receive::ColValues && valuesColumn_ ? columnCount() - 1 : -1;
}

receive::ShownNumbers RXFramesModel::ShownNumbers() const
{
    receive::ShownNumbers shown;
    shown.any = shown_ > 0;
    // Rows are numbered from 0: with 250 rows shown the last number is 249. The measures below
    // come from the whole store, rows not yet published included.
    shown.lastNr = shown_ > 0 ? shown_ - 1 : 0;
    shown.longestResponseUs = store_.LongestResponseUs();
    shown.crcWithReceived = timeColumns_ && store_.CrcFailRows() > 0;
    shown.checksumWidth = store_.WidestChecksum();
    return shown;
}

void RXFramesModel::AppendExportHeader(std::string &out) const
{
    receive::AppendExportHeader(out);
    if (valuesColumn_)
        receive::AddCsvField(out, receive::ColumnOf(receive::ColValues).header);
}

// Values goes last, as in AppendExportHeader, and under the same condition; otherwise the fields
// would no longer line up with their headers.
void RXFramesModel::AppendExportRow(std::string &out, std::size_t row) const
{
    if (valuesColumn_) {
        // Edits are keyed by an int row, so a row beyond INT_MAX cannot have one and must not be
        // narrowed for the lookup.
        const auto edited = row <= std::size_t(INT_MAX) && !edits_.isEmpty()
                                ? edits_.constFind(key(int(row), receive::ColValues))
                                : edits_.cend();
        std::string values;
        if (edited != edits_.cend())
            values = edited->toStdString();
        else
            store_.AppendValuesText(row, values);
        AppendShownExportRow(out, row);
        receive::AddCsvField(out, values);
        return;
    }
    AppendShownExportRow(out, row);
}

void RXFramesModel::AppendShownExportRow(std::string &out, std::size_t row) const
{
    if (edits_.isEmpty() || row > std::size_t(INT_MAX)) {
        receive::AppendExportRow(out, store_, row);
        return;
    }
    // texts owns the UTF-8 bytes that the views in shown point into, so it has to live until the
    // row is written. An entry left empty in shown marks a cell without typed text.
    std::array<QByteArray, receive::ColumnCountWithTimes> texts;
    std::array<std::optional<std::string_view>, receive::ColumnCountWithTimes> shown;
    bool edited = false;
    // Goes through the time columns even while they are hidden, so a text typed there earlier is
    // still handed to the export.
    for (int c = 0; c < receive::ColumnCountWithTimes; ++c) {
        const auto it = edits_.constFind(key(int(row), c));
        if (it == edits_.cend())
            continue;
        texts[std::size_t(c)] = it->toUtf8();
        shown[std::size_t(c)] = std::string_view(texts[std::size_t(c)].constData(), std::size_t(texts[std::size_t(c)].size()));
        edited = true;
    }
    receive::AppendExportRow(out, store_, row, edited ? std::span(shown) : std::span<const std::optional<std::string_view>>());
}

// Returns the index of the last row now shown, or -1 when the store holds nothing new. From an
// empty table with 3 frames stored, row 0 is changed in place, rows 1 to 2 are inserted, and 2 is
// returned.
int RXFramesModel::Publish()
{
    // A view counts rows in int.
    const std::size_t total = std::min<std::size_t>(store_.Size(), INT_MAX);
    if (total <= shown_)
        return -1;
    if (shown_ == 0) {
        // The first frame fills the empty row and replaces what was typed there.
        for (int c = 0; c < receive::ColumnCountWithValues; ++c)
            edits_.remove(key(0, c));
        // rowCount() is 1 both before and after this, so the row is announced as changed, not
        // inserted.
        shown_ = 1;
        emit dataChanged(index(0, 0), index(0, columnCount() - 1));
    }
    if (total > shown_) {
        // beginInsertRows takes the last row, not one past it.
        beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(total - 1));
        shown_ = total;
        endInsertRows();
    }
    return static_cast<int>(total - 1);
}

void RXFramesModel::Clear()
{
    // A reset lets the views drop what they keep per row at once; removing
    // millions of rows walks them.
    RowsClearing();
    // With a caller's store only the view is reset: its rows stay there, and the next Publish
    // shows them again.
    if (ownStore_)
        ownStore_->Clear();
    RowsCleared();
}

// Call before the store is emptied: cells are checked against shown_, not against the store's
// size, so a view reading in between would ask for rows that are gone.
void RXFramesModel::RowsClearing()
{
    beginResetModel();
}

void RXFramesModel::RowsCleared()
{
    // Both are dropped before endResetModel, since views may query the model again as soon as it
    // signals.
    edits_ = {};
    shown_ = 0;
    endResetModel();
}

QString RXFramesModel::CellText(int row, int section) const
{
    const int column = RxColumnAt(section);
    if (column < 0)
        return QString();
    // Typed text comes before the range check, because the empty row of a table without frames can
    // be edited but has no row in the store.
    if (!edits_.isEmpty()) {
        const auto it = edits_.constFind(key(row, column));
        if (it != edits_.cend())
            return *it;
    }
    if (shown_ == 0 || row < 0 || static_cast<std::size_t>(row) >= shown_)
        return QString();
    if (column == receive::ColValues) {
        // Decoded here, for the cell asked for: nothing is kept per row.
        std::string values;
        store_.AppendValuesText(static_cast<std::size_t>(row), values);
        return QString::fromUtf8(values.data(), static_cast<qsizetype>(values.size()));
    }
    // Scratch space that the returned views may point into, so the text is converted to a QString
    // before this goes out of scope.
    receive::CellBuffer buf;
    if (column == receive::ColCrc)
        return Latin1(receive::CrcCellText(store_.Facts(static_cast<std::size_t>(row)), timeColumns_, buf));
    const std::string_view text = store_.CellText(static_cast<std::size_t>(row), column, buf);
    // Only a name from the definition file can hold more than ASCII; it was
    // kept as shown.
    if (column == receive::ColOperationCode)
        return QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return Latin1(text);
}

int RXFramesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // An empty table still shows one blank row, which Publish later fills with the first frame.
    return shown_ == 0 ? 1 : static_cast<int>(shown_);
}

int RXFramesModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return (timeColumns_ ? receive::ColumnCountWithTimes : receive::ColumnCount) + (valuesColumn_ ? 1 : 0);
}

QVariant RXFramesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int column = RxColumnAt(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return CellText(index.row(), index.column());
    case Qt::ToolTipRole: {
        // The row's own CRC bytes, whatever was typed into its cells.
        if (column != receive::ColCrc || shown_ == 0 || static_cast<std::size_t>(index.row()) >= shown_)
            return {};
        receive::CellBuffer buf;
        const std::string_view tip = receive::CrcFailTip(store_.Facts(static_cast<std::size_t>(index.row())), buf);
        return tip.empty() ? QVariant() : QVariant(Latin1(tip));
    }
    case Qt::TextAlignmentRole:
        return receive::CellAlignment(column, false) == receive::CellAlign::Left2
                   ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                   : QVariant(Qt::AlignCenter);
    case Qt::ForegroundRole: {
        if (column != receive::ColCrc && column != receive::ColStatus)
            return {};
        // Decided by the Status text as shown now, an edited one included.
        const QByteArray status = CellText(index.row(), receive::ColStatus).toLatin1();
        const auto colour = receive::DataCellColour(column, std::string_view(status.constData(), status.size()));
        // No brush is given here, and RXFramesDelegate then takes the text colour from the
        // palette.
        if (colour == receive::TextColour::Prepared)
            return {};
        const auto rgb = receive::ColourValue(colour);
        return QBrush(QColor(rgb.r, rgb.g, rgb.b));
    }
    default:
        return {};
    }
}

QVariant RXFramesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and sections out of range go to Qt's default, which numbers from 1. Past this
    // point RxColumnAt finds a real column, as ColumnOf needs.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return Latin1(receive::ColumnOf(RxColumnAt(section)).header);
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignCenter);
    case Qt::ToolTipRole:
        if (RxColumnAt(section) == receive::ColResponse)
            return QStringLiteral("Milliseconds from the moment the sent frame had left the port to the answer's first "
                                  "byte: the device's own answer time, that byte's time on the wire, and however "
                                  "long the adapter and its driver held it (a USB adapter's latency timer, 16 ms by "
                                  "default on some)");
        if (RxColumnAt(section) == receive::ColValues)
            return QStringLiteral("The answer's parameters decoded by the fields that the definition file loaded now "
                                  "describes for its operation code");
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags RXFramesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

bool RXFramesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    // Keyed by receive column, so a text typed into Values stays with Values when the time columns
    // push it right. An empty text is kept as an edit too: it blanks the cell and does not bring
    // the store's text back.
    edits_.insert(key(index.row(), RxColumnAt(index.column())), value.toString());
    if (index.column() == receive::ColStatus) {
        // The CRC cell's colour follows the Status text.
        const QModelIndex crc = index.siblingAtColumn(receive::ColCrc);
        // The range runs from top left to bottom right, so this relies on the CRC column standing
        // to the left of Status.
        emit dataChanged(crc, index);
    } else {
        emit dataChanged(index, index);
    }
    return true;
}
