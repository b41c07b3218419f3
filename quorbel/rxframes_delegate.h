#pragma once
// Paints a cell of RXFrameStringGrid: background first, then the text in
// the colour the model gives for Status and CRC (also in selected cells; a
// readable tint of it on a dark palette), Parameters 2 pixels from the left
// and everything else centred.

#include <QStyledItemDelegate>

class RXFramesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The pen colour a cell's text is drawn with.
    static QColor TextColour(const QStyleOptionViewItem &option, const QModelIndex &index);

protected:
    // Ctrl+C in a cell editor that holds no change copies the table's
    // selection (the editor opens at every click), not the cell's text.
    bool eventFilter(QObject *editor, QEvent *event) override;
};
