#pragma once
// Rows of RXFrameStringGrid for a QTableView: the rows live compactly in a
// receive::RowStore (the engine's, or one of the model's own) and their
// texts are made when asked for. Edits change only what is shown and are
// kept beside the rows.

#include "quorbel/receive/row_store.h"
#include "quorbel/codepage/codepage.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <vector>

class RXFramesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // With rows of its own.
    explicit RXFramesModel(QObject *parent = nullptr);
    // A view of rows another owns: it appends and clears them, calling
    // RowsClearing before and RowsCleared after each clear.
    explicit RXFramesModel(const receive::RowStore &rows, QObject *parent = nullptr);

    // How the names of lists given from now on are shown (their file's).
    void SetNameEncoding(codepage::TextEncoding encoding) { nameEncoding_ = encoding; }
    // The list rows written from now on are named from (copied); rows of
    // its own only.
    void SetOperationCodes(std::span<const receive::OperationCodeName> list);

    // AddReceivedRow, in two halves: Append keeps the row (sampling "ASCII"
    // now; rows of its own only) without telling the views; Publish shows every row kept since in
    // one insertion and returns the newest row, or -1 when none was new.
    void Append(const receive::ReceivedFrame &frame, bool ascii, std::uint32_t responseUs = receive::kNoResponse);
    int Publish();

    // The columns "Time" and "Response" behind "Status"; off as designed.
    void SetTimeColumnsShown(bool shown);
    bool TimeColumnsShown() const { return timeColumns_; }

    // The column "Values" behind the others (the decoded answer fields);
    // off as designed. Its cells are made only when asked for.
    void SetValuesColumnShown(bool shown);
    bool ValuesColumnShown() const { return valuesColumn_; }
    // The fields the rows are read by changed: the Values cells are asked
    // for anew.
    void FieldsChanged();
    // The column (a receive::RxColumn) that section `section` of the views
    // shows, and the section that shows a column (-1 when not shown).
    int RxColumnAt(int section) const;
    int SectionOf(int column) const;

    // Row `row` as an exported CSV line, with the texts the user gave its
    // cells instead of the row's own; with the Values column shown, its
    // text as the last field.
    void AppendExportRow(std::string &out, std::size_t row) const;
    // The export's header line for the columns shown.
    void AppendExportHeader(std::string &out) const;

    // ClearRXFrames: no rows, the one empty row shown, memory given back.
    void Clear();
    void RowsClearing();
    void RowsCleared();

    // Rows added since the last clear, shown or not yet.
    std::size_t FrameCount() const { return store_.Size(); }
    // Rows the views know of (0 while the one empty row stands alone).
    std::size_t ShownRows() const { return shown_; }
    // The names of a list as shown in the names' encoding, in its order.
    std::vector<std::string> ShownNames(std::span<const receive::OperationCodeName> list) const;
    const receive::RowStore &Store() const { return store_; }

    // With the time columns shown, a CRC FAIL row's CRC cell reads
    // "computed / received"; its tooltip names both always. column is the
    // section shown.
    QString CellText(int row, int column) const;
    // What the rows shown need of each column so that no number is cut.
    receive::ShownNumbers ShownNumbers() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    // FieldsChanged: what the Values cells read may be new.
    void ValuesChanged();

private:
    // The row's export line of the ten columns, with the user's edits.
    void AppendShownExportRow(std::string &out, std::size_t row) const;
    // Edits are kept by row and RxColumn, so that they stay with their
    // column as others come and go.
    static quint64 key(int row, int column) { return (quint64(row) << 4) | quint64(column); }

    std::unique_ptr<receive::RowStore> ownStore_;
    const receive::RowStore &store_;
    std::size_t shown_ = 0; // rows the views know of; the rest are kept only
    QHash<quint64, QString> edits_;
    codepage::TextEncoding nameEncoding_;
    bool timeColumns_ = false;
    bool valuesColumn_ = false;
};
