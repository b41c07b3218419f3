#include "quorbel/rxframes_delegate.h"

#include "platform/contrast.h"
#include "quorbel/receive/row_texts.h"

#include <QBrush>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace {

QPalette::ColorGroup Group(const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

} // namespace

QColor RXFramesDelegate::TextColour(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = Group(option);
    const QVariant own = index.data(Qt::ForegroundRole);
    const QPalette &pal = option.palette;
    if (own.canConvert<QBrush>() && !selected) {
        // The designed Status and CRC colours are made for a light table.
        const bool dark = platform::IsDarkPalette(pal.color(group, QPalette::Base), pal.color(group, QPalette::Text));
        return platform::DesignedTextColour(own.value<QBrush>().color(), dark, pal.color(group, QPalette::Base));
    }
    // On the selection no designed colour reads (red on blue is 1.1:1): the
    // selection's own text colour, its status colour kept as a mark.
    const QColor text = pal.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    return selected ? platform::ReadableTint(text, pal.color(group, QPalette::Highlight)) : text;
}

QColor RXFramesDelegate::MarkColour(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QVariant own = index.data(Qt::ForegroundRole);
    if (!(option.state & QStyle::State_Selected) || !own.canConvert<QBrush>())
        return {};
    const QPalette::ColorGroup group = Group(option);
    const QPalette &pal = option.palette;
    const bool dark = platform::IsDarkPalette(pal.color(group, QPalette::Base), pal.color(group, QPalette::Text));
    return platform::DesignedTextColour(own.value<QBrush>().color(), dark, pal.color(group, QPalette::Base));
}

void RXFramesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(cell, selected ? option.palette.brush(Group(option), QPalette::Highlight)
                                     : option.palette.brush(Group(option), QPalette::Base));

    // A selected Status or CRC cell keeps its colour as a bar along its
    // lower edge, below the text, on the table's own background so that it
    // shows as it would there.
    if (const QColor mark = MarkColour(option, index); mark.isValid() && cell.width() > 8 && cell.height() > 8) {
        painter->fillRect(QRect(cell.left() + 2, cell.bottom() - 4, cell.width() - 4, 4),
                          option.palette.brush(Group(option), QPalette::Base));
        painter->fillRect(QRect(cell.left() + 3, cell.bottom() - 3, cell.width() - 6, 2), mark);
    }

    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        UseFont(option.font);
        const auto align = receive::CellAlignment(index.column(), false);
        // Left-aligned text is placed without its width.
        const int width = align == receive::CellAlign::Left2 ? 0 : TextWidth(text, option.font);
        const int x = cell.left() + receive::HorizontalOffset(align, cell.width(), width);
        const int y = cell.top() + receive::VerticalOffset(cell.height(), textHeight_);
        painter->setClipRect(cell);
        painter->setFont(option.font);
        painter->setPen(TextColour(option, index));
        painter->drawText(x, y + textAscent_, text);
    }
    painter->restore();
}

void RXFramesDelegate::UseFont(const QFont &font) const
{
    if (textHeight_ > 0 && font == widthsFont_)
        return;
    widths_.clear();
    widthsFont_ = font;
    const QFontMetrics metrics(font);
    textHeight_ = metrics.height();
    textAscent_ = metrics.ascent();
}

int RXFramesDelegate::TextWidth(const QString &text, const QFont &font) const
{
    UseFont(font);
    if (const auto it = widths_.constFind(text); it != widths_.cend())
        return *it;
    // Bounded: a line of ever-new texts (counters, parameters) keeps the
    // last few screens' worth.
    if (widths_.size() >= 4096)
        widths_.clear();
    const int width = QFontMetrics(widthsFont_).horizontalAdvance(text);
    widths_.insert(text, width);
    return width;
}

bool RXFramesDelegate::eventFilter(QObject *editor, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (const auto *line = qobject_cast<QLineEdit *>(editor); line && !line->isModified()) {
            // Left to the window's Copy shortcut.
            event->ignore();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(editor, event);
}
