#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Wrapping rows: children left to right at their own sizes, a new row when the next child would
// pass the width, except that the first child of a row never wraps (it overflows instead).
// Without a width everything stays on one row. Rows are as tall as their tallest child and
// children sit at the top-left of their slot. The implicit size is the widest row by the rows
// and the gaps between them.
class FlowLayout : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    struct Arrangement
    {
        QList<QPointF> positions;
        QSizeF size;
    };
    // `limit` < 0 means no width was given.
    static Arrangement arrange(const QList<QSizeF> &sizes, qreal limit, qreal spacing);

    explicit FlowLayout(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

    // Lays the children out now rather than at the next frame.
    Q_INVOKABLE void forceLayout();

signals:
    void spacingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    QList<QQuickItem *> laidOutChildren() const;
    void watch(QQuickItem *child);
    void scheduleLayout();

    qreal m_spacing = 0;
    bool m_laying = false;
};
