#pragma once
// Paints a cell of RXFrameStringGrid: background first, then the text in
// the colour the model gives for Status and CRC (a readable tint of it on a
// dark palette; in selected cells the selection's text colour, the status
// colour kept as a bar along the cell's lower edge), Parameters 2 pixels from
// the left and everything else centred.

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class RXFramesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The pen colour a cell's text is drawn with.
    static QColor TextColour(const QStyleOptionViewItem &option, const QModelIndex &index);
    // The colour of a selected cell's mark; invalid when it has none.
    static QColor MarkColour(const QStyleOptionViewItem &option, const QModelIndex &index);

private:
    // Cell texts as laid out for font: most cells of a line's rows repeat
    // (address, length, code, status), and shaping a text again for every
    // paint was most of what painting a row cost.
    const QStaticText &LaidOut(const QString &text, const QFont &font) const;
    mutable QHash<QString, QStaticText> texts_;
    mutable QFont textsFont_;
    mutable int textsHeight_ = 0;

protected:
    // Ctrl+C in a cell editor that holds no change copies the table's
    // selection (the editor opens at every click), not the cell's text.
    bool eventFilter(QObject *editor, QEvent *event) override;
};
