/*
 * Shares the bar's width between one message at the left and label fields at the right. A changed
 * message, a resize, a new field, a new yield order, a layout request or the bar being shown leads
 * to ArrangeFields, which measures the message and caps the fields' maximum widths. Painting then
 * cuts what still does not fit: a field through ShownText, the message through ShownMessage.
 * MessageRect reads the places the layout gave the fields, so it follows the caps once the layout
 * has applied them.
 */
#include "quorbel/status_line.h"

#include <QHelpEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace {

// The message's margin at the bar's left edge and its gap before the first
// field, as the bar has always drawn it.
constexpr int kMessageLeft = 6;
constexpr int kMessageGap = 2;
// The bar's spacing between two fields.
constexpr int kFieldSpacing = 6;

} // namespace

// ---------------------------------------------------------------------------
// TStatusField

TStatusField::TStatusField(Shortener shorten, QWidget *parent) : QLabel(parent), shorten_(std::move(shorten))
{
    // Markup in a text stays literal, so the width measured for text() is the width of what is
    // painted.
    setTextFormat(Qt::PlainText);
}

QString TStatusField::ShownText() const
{
    // Measured inside the frame and margins. A text that fits comes back unchanged, and
    // Shortened() relies on that by comparing the two.
    const int width = contentsRect().width();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text()) <= width)
        return text();
    // A field that gave up all its room paints nothing, and a shortener is not called with a width
    // of zero or less.
    if (width <= 0)
        return {};
    return shorten_ ? shorten_(text(), metrics, width) : metrics.elidedText(text(), Qt::ElideMiddle, width);
}

QString TStatusField::HoverText() const
{
    if (!Shortened())
        return toolTip();
    return toolTip().isEmpty() ? text() : text() + QStringLiteral("\n\n") + toolTip();
}

// Width 0 lets the layout squeeze a field below the width of its text, which QLabel's own hint
// would prevent; the height stays the label's.
QSize TStatusField::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void TStatusField::paintEvent(QPaintEvent *event)
{
    if (!Shortened()) {
        QLabel::paintEvent(event); // whole, as any label
        return;
    }
    QPainter painter(this);
    // The short form is drawn here and not set as the label's text: text() has to stay whole for
    // the hover text and for the size hint that ArrangeFields adds up.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

bool TStatusField::event(QEvent *event)
{
    // QLabel would show toolTip() alone, without the text that was cut, so a shortened field
    // answers the event itself.
    if (event->type() == QEvent::ToolTip && Shortened()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), HoverText(), this, rect());
        return true;
    }
    return QLabel::event(event);
}

// ---------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    // The signal also comes with an empty text when a message is cleared, which gives the fields
    // their room back.
    connect(this, &QStatusBar::messageChanged, this, [this] {
        ArrangeFields();
        update();
    });
}

void TStatusBar::AddField(TStatusField *field, int position)
{
    if (position < 0)
        addPermanentWidget(field);
    else
        insertPermanentWidget(position, field);
    // fields_ is in the order of adding, which can differ from left to right. The loops over it
    // take sums, minimums or maximums, so they do not depend on the order.
    fields_ << field;
    ArrangeFields();
}

void TStatusBar::SetYieldOrder(const QList<TStatusField *> &fields)
{
    yieldOrder_ = fields;
    ArrangeFields();
}

QRect TStatusBar::MessageRect() const
{
    // The right end moves left to the nearest visible size grip or field. In a bar 800 wide whose
    // leftmost field starts at 600, right becomes 598 and the message gets 592 pixels from x 6.
    int right = width() - 12;
    for (const QSizeGrip *grip : findChildren<QSizeGrip *>(QString(), Qt::FindDirectChildrenOnly))
        if (grip->isVisible())
            right = std::min(right, grip->x());
    for (const TStatusField *field : fields_)
        if (field->isVisible())
            right = std::min(right, field->x() - kMessageGap);
    return {kMessageLeft, 0, std::max(0, right - kMessageLeft), height()};
}

QString TStatusBar::ShownMessage() const
{
    const QString message = currentMessage();
    const int room = MessageRect().width();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(message) <= room)
        return message;
    return metrics.elidedText(message, Qt::ElideRight, room);
}

void TStatusBar::ArrangeFields()
{
    // Changing the widths can lead back here; the inner call returns and the outer one finishes
    // with the widths it worked out.
    if (arranging_)
        return;
    const QScopedValueRollback guard(arranging_, true);
    QList<TStatusField *> shown;
    for (TStatusField *field : fields_)
        if (!field->isHidden())
            shown << field;
    // Before the bar is shown nothing is arranged; its Show event runs this again.
    if (shown.isEmpty() || !isVisible())
        return;
    // The fields are laid out against the right edge, which their widths do
    // not move; what lies left of them, less the margins, is the message's.
    int right = 0;
    int wanted = 0;
    for (const TStatusField *field : shown) {
        right = std::max(right, field->geometry().right() + 1);
        // Counts the size hint, not the present width, so a field that was cut earlier gets its
        // room back once the message is shorter or gone.
        wanted += field->sizeHint().width();
    }
    const QString message = currentMessage();
    const int messageWidth = message.isEmpty() ? 0 : fontMetrics().horizontalAdvance(message) + 1;
    // With right 800, a messageWidth of 400 and two fields wanting 200 and 250, room is 800 - 6 -
    // 400 - 2 - 6 = 386 and the deficit 450 - 386 = 64.
    const int room = right - kMessageLeft - messageWidth - kMessageGap - kFieldSpacing * int(shown.size() - 1);
    int deficit = std::max(0, wanted - std::max(0, room));
    QList<int> widths;
    for (const TStatusField *field : shown)
        widths << field->sizeHint().width();
    // A field gives all it has before the next one gives anything: in that example the first to
    // yield drops from 200 to 136 and the other keeps 250. Hidden fields are skipped, and a
    // deficit left at the end falls on the message.
    for (TStatusField *field : yieldOrder_) {
        const qsizetype i = shown.indexOf(field);
        if (deficit == 0)
            break;
        if (i < 0)
            continue;
        const int given = std::min(deficit, widths[i]);
        widths[i] -= given;
        deficit -= given;
    }
    // Each set once: an unchanged width asks for no new layout.
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->setMaximumWidth(widths[i]);
}

void TStatusBar::paintEvent(QPaintEvent *event)
{
    // What the bar has always painted, the message cut to its room.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    const QString message = currentMessage();
    for (QWidget *field : fields_) {
        if (!field->isVisible())
            continue;
        // The frame is drawn slightly outside the field, so the repaint test has to use this
        // larger rectangle.
        const QRect frame = field->geometry().adjusted(-2, -1, 2, 1);
        if (!event->rect().intersects(frame))
            continue;
        QStyleOption item(0);
        item.rect = frame;
        item.palette = palette();
        item.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &painter, field);
    }
    if (!message.isEmpty()) {
        painter.setPen(palette().windowText().color());
        painter.drawText(MessageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, ShownMessage());
    }
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    ArrangeFields();
}

bool TStatusBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QRect area = MessageRect();
        // Only a message that was cut gets this tip; otherwise the event goes on to the base
        // class.
        if (area.contains(help->pos()) && ShownMessage() != currentMessage()) {
            QToolTip::showText(help->globalPos(), currentMessage(), this, area);
            return true;
        }
    }
    // The base class goes first, so that the fields are arranged after it has dealt with the
    // event, and its answer is what the caller gets.
    const bool handled = QStatusBar::event(event);
    // A field's text or visibility changed: the layout has placed them anew.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        ArrangeFields();
    return handled;
}
