#pragma once
// RXFrameStringGrid: a table view that learns of rows added at its end
// without repainting what it shows. A slow line adds a few rows per
// refresh; repainting the whole table for them was most of what the line
// cost. Rows have one fixed height.

#include <QTableView>

class RXFramesView : public QTableView {
    Q_OBJECT
public:
    explicit RXFramesView(QWidget *parent = nullptr);

    // The model is about to append rows after its last one, and nothing
    // else changes with them: the layout pass that follows sets the scroll
    // range and paints only the rows that come into view where the table
    // ended. Scrolling down to them moves the shown pixels.
    void ExpectAppendedRows();


    // The column header keeps a selection of its own, which nothing
    // selects: it shows none (sections are not highlighted), and sharing
    // the table's made it repaint a section at every new row.
    void setSelectionModel(QItemSelectionModel *selectionModel) override;

protected:
    void doItemsLayout() override;
    // A view at the end of its range stays there whatever changes the
    // range (rows, a resize, the window maximised): it follows the newest
    // row until scrolled away.
    // The row header's offset may also change here without the view
    // scrolling: at the end of the range the last row is aligned with the
    // lower edge, elsewhere the top row with the upper edge, and a range that
    // grows under a view at its end switches from one to the other. The
    // shown pixels move with the offset, so that what is not painted again
    // stays where its rows now are.
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    // Hover follows the rows only while the pointer is over them: the base
    // asks the display server where the pointer is at every scroll, a
    // round trip for every showing of new rows.
    void verticalScrollbarValueChanged(int value) override;

private:
    int appendedAfter_ = -1; // rows before the append; -1: none expected
    int scrolledPixels_ = 0; // rows' pixels moved up by scrolls, in all
};
