#pragma once
// The find bar below RXFrameStringGrid (Ctrl+F; hidden as the window
// starts): a text in the cells as shown, in every column or one, or bytes
// anywhere in the frames ("Hex bytes"); Next and Previous go from match to
// match and wrap, every match is marked and the count shown. The search
// itself is receive::RowFinder's; the bar asks it and shows. A million rows
// are searched in steps between the window's events, and rows that come
// while the bar is open are searched as they are shown.

#include "quorbel/receive/row_find.h"

#include <QWidget>

#include <cstddef>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class RXFramesDelegate;
class RXFramesModel;
class RXFramesView;

class FindBar : public QWidget {
    Q_OBJECT
public:
    // Keys go to window: Ctrl+F, F3 and Shift+F3.
    FindBar(RXFramesView *table, RXFramesModel *rows, RXFramesDelegate *delegate, QWidget *window,
            QWidget *parent = nullptr);

    QLineEdit *FindEdit;
    QComboBox *FindColumnComboBox;   // "All columns", then the table's columns
    QCheckBox *FindHexCheckBox;      // "Hex bytes"
    QToolButton *FindPreviousButton; // Shift+Enter, Shift+F3
    QToolButton *FindNextButton;     // Enter, F3
    QLabel *FindCountLabel;          // "3 of 120 matches"
    QToolButton *FindCloseButton;    // Escape

    // Ctrl+F: shown, the text field focused and its text selected; a text
    // already there is searched again.
    void Open();
    // Escape: hidden, the marks gone, the table focused.
    void Close();
    // The next and the previous match after or before the table's current
    // row; past the last the first, before the first the last.
    void FindNextClick();
    void FindPreviousClick();

    const receive::RowFinder &Finder() const { return finder_; }
    // The match shown as current: its index in Finder().Matches().
    std::optional<std::size_t> CurrentMatch() const { return current_; }
    // Rows are still being searched in steps.
    bool Searching() const;
    // Whether the delegate paints the cell as found.
    bool Marked(int row, int column) const;

    // Rows searched per turn of the event loop: a few milliseconds' work.
    static constexpr std::size_t kRowsPerStep = 50000;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void Restart();
    void SearchStep();
    void RowsShown();
    void RowsCleared();
    void FillColumns();
    void ShowCount();
    void Select(std::size_t match);
    bool VisibleMatchSince(std::size_t firstNew) const;

    RXFramesView *table_;
    RXFramesModel *rows_;
    QTimer *stepTimer_;
    receive::RowFinder finder_;
    std::optional<std::size_t> current_;
    bool selectFirst_ = false; // a new query: its first match becomes current
    QString error_;
};
