#pragma once
// Paints a cell of RXFrameStringGrid: background first, then the text in
// the colour the model gives for Status and CRC (a readable tint of it on a
// dark palette; in selected cells the selection's text colour, the status
// colour kept as a bar along the cell's lower edge), Parameters 2 pixels from
// the left and everything else centred. A text too wide for its cell ends in
// an ellipsis and shows whole on hover.

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <string_view>

class RXFramesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The pen colour a cell's text is drawn with; background: what is
    // painted behind an unselected cell when not the table's own.
    static QColor TextColour(const QStyleOptionViewItem &option, const QModelIndex &index,
                             const QColor &background = {});

    // Cells a find marks, asked at paint time: painted on FoundBackground.
    using MarkTest = std::function<bool(int row, int column)>;
    void SetMarks(MarkTest marked) { marked_ = std::move(marked); }
    // A tint of the table's background towards amber, light or dark as the
    // palette is, so that the texts drawn on it stay readable.
    static QColor FoundBackground(const QPalette &palette, QPalette::ColorGroup group = QPalette::Active);
    // The colour of a selected cell's mark; invalid when it has none.
    static QColor MarkColour(const QStyleOptionViewItem &option, const QModelIndex &index);

    // Room for a cell's text: what its alignment leaves of the cell (all of
    // it when centred, all but the 2 pixels before the parameters).
    static int TextInset(int column);
    static int TextRoom(int column, int cellWidth) { return cellWidth - TextInset(column); }
    // text as it fits room in column: whole when it fits, else cut as the
    // column cuts (whole bytes of the parameters, any character elsewhere)
    // and ended by an ellipsis.
    static QString FittedText(const QString &text, int column, const QFontMetrics &metrics, int room);
    // The width of a number pattern (see receive::NumberPattern) with the
    // widest digit of the font wherever a digit may stand.
    static int PatternWidth(std::string_view pattern, const QFontMetrics &metrics);

    // A cut cell shows its whole text on hover, and a CRC FAIL row's CRC cell
    // the bytes that came.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // What the hover over a cell shows; empty for none.
    QString CellTip(const QStyleOptionViewItem &option, const QModelIndex &index) const;

private:
    MarkTest marked_;
    // The width of a cell text in font: most cells of a line's rows repeat
    // (address, length, code, status), and measuring is a second shaping of
    // the text besides the one that draws it.
    int TextWidth(const QString &text, const QFont &font) const;
    // The measures below are font's from now on.
    void UseFont(const QFont &font) const;
    // Whether text surely fits room, told without shaping it: from the
    // widths of its characters rounded up (false for any beyond ASCII).
    // The parameters, new in every row, are measured only near the edge.
    bool SurelyFits(const QString &text, int room) const;
    mutable std::array<unsigned char, 128> asciiWidths_{};
    mutable QHash<QString, int> widths_;
    mutable QFont widthsFont_;
    mutable int textHeight_ = 0;
    mutable int textAscent_ = 0;

protected:
    // Ctrl+C in a cell editor that holds no change copies the table's
    // selection (the editor opens at every click), not the cell's text.
    bool eventFilter(QObject *editor, QEvent *event) override;
};
