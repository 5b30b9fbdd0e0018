/*
 * Places the visible children, Repeaters aside, in wrapping rows and sets the implicit size from
 * the result; the geometry itself is the pure arrange(), usable without items. Changes to spacing,
 * width, a child's size or visibility, or the child list all go through scheduleLayout. It does
 * nothing before component completion, polishes for the next frame inside a window, and lays out
 * at once outside one.
 */
#include "ui/kit/flowlayout.h"

#include <limits>

FlowLayout::Arrangement FlowLayout::arrange(const QList<QSizeF> &sizes, qreal limit, qreal spacing)
{
    const qreal max = limit < 0 ? std::numeric_limits<qreal>::infinity() : limit;
    Arrangement a;
    qreal x = 0, y = 0, rowHeight = 0, maxX = 0;
    for (const QSizeF &s : sizes) {
        // Only a row that already holds a child wraps. With widths 40, 50, 30, limit 100 and
        // spacing 5, x goes 0, 45, 100; 100 + 30 passes 100, so the third child starts the next
        // row, and the result is 95 wide.
        if (x > 0 && x + s.width() > max) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        a.positions << QPointF(x, y);
        rowHeight = std::max(rowHeight, s.height());
        x += s.width() + spacing;
        // x carries a trailing spacing, so the widest row is measured without it.
        maxX = std::max(maxX, x - spacing);
    }
    a.size = QSizeF(maxX, y + rowHeight);
    return a;
}

FlowLayout::FlowLayout(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void FlowLayout::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(spacing, m_spacing))
        return;
    m_spacing = spacing;
    emit spacingChanged();
    scheduleLayout();
}

QList<QQuickItem *> FlowLayout::laidOutChildren() const
{
    QList<QQuickItem *> out;
    const auto children = childItems();
    for (QQuickItem *c : children) {
        // A Repeater is a child item that only makes the others; hidden items take no slot.
        if (!c->isVisible() || c->inherits("QQuickRepeater"))
            continue;
        out << c;
    }
    return out;
}

void FlowLayout::forceLayout()
{
    // setImplicitSize can resize this item when no width is set, and that comes back through
    // geometryChange; the flag keeps it from starting a nested layout.
    if (m_laying)
        return;
    m_laying = true;
    const QList<QQuickItem *> items = laidOutChildren();
    QList<QSizeF> sizes;
    sizes.reserve(items.size());
    for (QQuickItem *c : items)
        sizes << QSizeF(c->width(), c->height());
    // Without a valid width the limit is -1, so every child stays on one row.
    const Arrangement a = arrange(sizes, widthValid() ? width() : -1, m_spacing);
    for (int i = 0; i < items.size(); ++i)
        items[i]->setPosition(a.positions[i]);
    setImplicitSize(a.size.width(), a.size.height());
    m_laying = false;
}

void FlowLayout::scheduleLayout()
{
    if (!isComponentComplete())
        return;
    if (window())
        polish();
    else
        forceLayout();
}

void FlowLayout::updatePolish()
{
    forceLayout();
}

void FlowLayout::componentComplete()
{
    QQuickItem::componentComplete();
    const auto children = childItems();
    for (QQuickItem *c : children)
        watch(c);
    forceLayout();
}

void FlowLayout::watch(QQuickItem *child)
{
    connect(child, &QQuickItem::widthChanged, this, &FlowLayout::scheduleLayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::heightChanged, this, &FlowLayout::scheduleLayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &FlowLayout::scheduleLayout, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange) {
        watch(data.item);
        scheduleLayout();
    } else if (change == ItemChildRemovedChange) {
        // A removed child's size and visibility signals must no longer schedule layouts here.
        disconnect(data.item, nullptr, this, nullptr);
        scheduleLayout();
    }
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        scheduleLayout();
}
