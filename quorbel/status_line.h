#pragma once
// The main window's status line: the one-line message at its left (the
// console's one way to report), fields at its right (the capture log, the
// repeat figures, the port).
//
// The message comes first. While it fits the bar it is shown whole: the
// fields give up their room to it one after the other, in their yield
// order, each painting a shorter form of its text and showing the whole
// text on hover. A message that does not fit even then ends in an ellipsis
// and shows its whole text on hover. With room to spare every field shows
// its whole text, as designed.

#include <QLabel>
#include <QList>
#include <QStatusBar>

#include <functional>

// A field of the status line. text() is always its whole text and
// toolTip() what it tells beyond it; in less room than the text needs it
// paints what its shortener makes of the text.
class TStatusField : public QLabel {
    Q_OBJECT
public:
    // The form of text that fits width; may drop parts of it, never widen.
    using Shortener = std::function<QString(const QString &text, const QFontMetrics &metrics, int width)>;
    // Without a shortener the middle of the text gives way to an ellipsis.
    explicit TStatusField(Shortener shorten = {}, QWidget *parent = nullptr);

    // What the field paints in its present width.
    QString ShownText() const;
    bool Shortened() const { return ShownText() != text(); }
    // What hovering shows: the whole text first when it is shortened, then
    // the tooltip.
    QString HoverText() const;

    // The bar decides how much of its width a field gets.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    Shortener shorten_;
};

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    // Puts field at position among the fields, counted from the left (-1:
    // at the right end).
    void AddField(TStatusField *field, int position = -1);
    // The order in which the fields give up their room to the message;
    // fields not named keep theirs.
    void SetYieldOrder(const QList<TStatusField *> &fields);

    // Where the message is painted, and what of it: the whole message, or
    // as much as fits with an ellipsis.
    QRect MessageRect() const;
    QString ShownMessage() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Gives each field the width it may take beside the message.
    void ArrangeFields();
    QList<TStatusField *> fields_;
    QList<TStatusField *> yieldOrder_;
    bool arranging_ = false;
};
