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
    if (own.canConvert<QBrush>()) {
        // The designed Status and CRC colours are made for a light table.
        const QPalette &pal = option.palette;
        const bool dark = platform::IsDarkPalette(pal.color(group, QPalette::Base), pal.color(group, QPalette::Text));
        const QColor painted = pal.color(group, selected ? QPalette::Highlight : QPalette::Base);
        return platform::DesignedTextColour(own.value<QBrush>().color(), dark, painted);
    }
    return option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
}

void RXFramesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(cell, selected ? option.palette.brush(Group(option), QPalette::Highlight)
                                     : option.palette.brush(Group(option), QPalette::Base));

    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        const QFontMetrics metrics(option.font);
        const int width = metrics.horizontalAdvance(text);
        const int height = metrics.height();
        const auto align = receive::CellAlignment(index.column(), false);
        const int x = cell.left() + receive::HorizontalOffset(align, cell.width(), width);
        const int y = cell.top() + receive::VerticalOffset(cell.height(), height);
        painter->setClipRect(cell);
        painter->setFont(option.font);
        painter->setPen(TextColour(option, index));
        painter->drawText(x, y + metrics.ascent(), text);
    }
    painter->restore();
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
