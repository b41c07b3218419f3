#include "quorbel/rxframes_delegate.h"

#include "platform/contrast.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/rxframes_model.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

QPalette::ColorGroup Group(const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

// The column (a receive::RxColumn) a cell belongs to: its section, but for
// the table's Values column, whose section depends on the time columns.
int RxColumnOf(const QModelIndex &index)
{
    if (const auto *rows = qobject_cast<const RXFramesModel *>(index.model()))
        return rows->RxColumnAt(index.column());
    return index.column();
}

} // namespace

QColor RXFramesDelegate::TextColour(const QStyleOptionViewItem &option, const QModelIndex &index,
                                    const QColor &background)
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = Group(option);
    const QVariant own = index.data(Qt::ForegroundRole);
    const QPalette &pal = option.palette;
    if (background.isValid() && !selected) {
        // Made readable on that background whatever the palette.
        const QColor text = own.canConvert<QBrush>() ? own.value<QBrush>().color() : pal.color(group, QPalette::Text);
        return platform::ReadableTint(text, background);
    }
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

QColor RXFramesDelegate::FoundBackground(const QPalette &palette, QPalette::ColorGroup group)
{
    const QColor base = palette.color(group, QPalette::Base);
    const bool dark = platform::IsDarkPalette(base, palette.color(group, QPalette::Text));
    // Less of the amber on a dark table: enough to tell, not a glare.
    const double share = dark ? 0.25 : 0.30;
    const QColor amber(255, 214, 0);
    const auto mix = [&](int b, int a) { return int(b * (1.0 - share) + a * share + 0.5); };
    return QColor(mix(base.red(), amber.red()), mix(base.green(), amber.green()), mix(base.blue(), amber.blue()));
}

void RXFramesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor found = !selected && marked_ && marked_(index.row(), index.column())
                             ? FoundBackground(option.palette, Group(option))
                             : QColor();
    painter->save();
    if (found.isValid())
        painter->fillRect(cell, found);
    else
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
        const int column = RxColumnOf(index);
        const auto align = receive::CellAlignment(column, false);
        const int room = TextRoom(column, cell.width());
        // A text that fits is drawn as it always was; one that does not
        // starts where it would have and ends in an ellipsis. Left-aligned
        // text is placed without its width, and measured only near the edge.
        QString shown = text;
        int width = 0;
        if (align == receive::CellAlign::Left2) {
            if (!SurelyFits(text, room))
                shown = FittedText(text, column, QFontMetrics(option.font), room);
        } else {
            width = TextWidth(text, option.font);
            if (width > room)
                shown = FittedText(text, column, QFontMetrics(option.font), room);
        }
        const int x = cell.left() + receive::HorizontalOffset(align, cell.width(), width);
        const int y = cell.top() + receive::VerticalOffset(cell.height(), textHeight_);
        painter->setClipRect(cell);
        painter->setFont(option.font);
        painter->setPen(TextColour(option, index, found));
        painter->drawText(x, y + textAscent_, shown);
    }
    painter->restore();
}

int RXFramesDelegate::TextInset(int column)
{
    // Where a text that does not fit starts.
    return receive::HorizontalOffset(receive::CellAlignment(column, false), 0, 1);
}

QString RXFramesDelegate::FittedText(const QString &text, int column, const QFontMetrics &metrics, int room)
{
    // One shaping of the text finds the longest start that fits with the
    // ellipsis; the parameters then go back to the last whole byte in it.
    const QString elided = metrics.elidedText(text, Qt::ElideRight, room);
    if (elided == text || receive::CutOf(column) != receive::CellCut::AtSpaces)
        return elided;
    qsizetype kept = 0;
    while (kept < elided.size() && kept < text.size() && elided[kept] == text[kept])
        ++kept;
    const qsizetype space = kept > 0 ? text.lastIndexOf(QLatin1Char(' '), kept - 1) : -1;
    if (space < 0)
        return elided;
    return text.left(space + 1) + elided.mid(kept);
}

int RXFramesDelegate::PatternWidth(std::string_view pattern, const QFontMetrics &metrics)
{
    // The widest digits, told apart by runs of them: advances have
    // fractions that single characters round away.
    const QFontMetricsF exact(metrics);
    QChar decimal, hex;
    qreal decimalWidth = -1, hexWidth = -1;
    for (const char d : std::string_view("0123456789ABCDEF")) {
        const qreal w = exact.horizontalAdvance(QString(16, QLatin1Char(d)));
        if (w > hexWidth) {
            hexWidth = w;
            hex = QLatin1Char(d);
        }
        if (d <= '9' && w > decimalWidth) {
            decimalWidth = w;
            decimal = QLatin1Char(d);
        }
    }
    QString text;
    for (const char c : pattern)
        text += c == 'D' ? decimal : c == 'H' ? hex : QLatin1Char(c);
    return metrics.horizontalAdvance(text);
}

QString RXFramesDelegate::CellTip(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStringList lines;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() && TextWidth(text, option.font) > TextRoom(RxColumnOf(index), option.rect.width()))
        lines << text;
    if (const QString own = index.data(Qt::ToolTipRole).toString(); !own.isEmpty())
        lines << own;
    return lines.join(QLatin1Char('\n'));
}

bool RXFramesDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip = index.isValid() ? CellTip(option, index) : QString();
    // A typed text is shown as typed, never as markup.
    if (Qt::mightBeRichText(tip))
        tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
    // Gone as the pointer leaves the cell.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    event->setAccepted(!tip.isEmpty());
    return true;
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
    const QFontMetricsF exact(font);
    asciiWidths_.fill(0xFF);
    for (int c = 0x20; c < 0x7F; ++c)
        asciiWidths_[std::size_t(c)] =
            static_cast<unsigned char>(std::min(254.0, std::ceil(exact.horizontalAdvance(QLatin1Char(char(c))))));
}

bool RXFramesDelegate::SurelyFits(const QString &text, int room) const
{
    // One pixel for what kerning may add.
    int width = 1;
    for (const QChar c : text) {
        if (c.unicode() >= 128)
            return false;
        width += asciiWidths_[c.unicode()];
        if (width > room)
            return false;
    }
    return true;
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
