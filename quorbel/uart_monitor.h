#pragma once
#include "quorbel/transmit/packet_log.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPainter;
class QPushButton;
class QShowEvent;
class QStyleOptionViewItem;
class QTableView;

// The packet rows of the monitor, as a table model over PacketLog. Row 0 of
// the log (the headers) is the view's header; model row i is packet i. Row
// changes reach the views only through Sync.
class TUARTPacketModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TUARTPacketModel(const transmit::PacketLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Tells the views what the last change of the log did: rows added or
    // gone, and the log row written in place (writtenRow) or emptied
    // (cleared).
    void Sync(int writtenRow, bool cleared);

private:
    const transmit::PacketLog &log_;
    int shownRows_ = 1;
};

// "UART monitor": counts and lists the packets of the serial line.
class TUARTMonitorForm : public QWidget {
    Q_OBJECT
public:
    explicit TUARTMonitorForm(QWidget *parent = nullptr);

    // A frame written to the port (after its write completed).
    void LogTxPacket(const std::uint8_t *bytes, int count);
    // A chunk read from the port.
    void LogRxPacket(const std::uint8_t *bytes, int count);

    std::int64_t TXBytesCount() const { return Log.TXBytesCount(); }
    std::int64_t RXBytesCount() const { return Log.RXBytesCount(); }
    int PacketsCount() const { return Log.PacketsCount(); }

    void ClearPacketRows();
    void DeleteAllBitBtnClick();
    void FormShow();
    void FormResize();
    void UARTDataStringGridDrawCell(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const;
    void PaintCellText(QPainter *painter, const QString &text, Qt::Alignment alignment,
                       const QRect &rect) const;

    QTableView *UARTDataStringGrid;
    QPushButton *DeleteAllBitBtn;
    QLabel *TXBytesLabel;
    QLabel *RXBytesLabel;
    QLabel *PacketsLabel;
    TUARTPacketModel *Model;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LogPacket(transmit::PacketType type, const std::uint8_t *bytes, int count);
    // A window grown with a large font is moved, and if need be shrunk,
    // into the screen's available area, its frame included.
    void KeepWithinScreen();

    transmit::PacketLog Log;
};

extern TUARTMonitorForm *UARTMonitorForm;
