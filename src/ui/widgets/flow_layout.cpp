/*
 * Lays items out from left to right at their hinted sizes and starts a new row when the next one
 * does not fit. arrange() holds the whole algorithm: setGeometry() runs it to place the items, and
 * with apply off it just measures the height needed for a width. The layout owns its items.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace varnok::ui {

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// Must happen here: the base destructor can no longer reach this class's takeAt(). The loop ends
// on the null that takeAt() returns for an empty list.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Wide enough for the widest item alone, as the others can wrap below it.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        // Empty items, such as hidden widgets, take up neither room nor spacing.
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The first item of a row stays even if it is too wide, which avoids an empty row above
        // it. QRect::right() is the last pixel inside, hence the + 1. In a width of 100 with a
        // spacing of 8, items 40 wide start at 0 and 48; a third at 96 would end at 136, so it
        // wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        rowHeight = qMax(rowHeight, hint.height());
    }
    // The height from the top of rect to the end of the last row, with both margins included.
    return y + rowHeight - rect.y() + margins.bottom();
}

} // namespace varnok::ui
