/*
 * Paints a bundled SVG in a QML item. `setSource` reads the file's bytes once, and both
 * `setSource` and `setColor` call `reload`. `reload` writes the colour into every "currentColor"
 * and feeds the renderer, which `paint` draws at the top left.
 */
#include "onboarding/brandmark.h"

#include "log/console.h"

#include <QFile>
#include <QPainter>

BrandMark::BrandMark(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(16, 16);
}

void BrandMark::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_svg.clear();
    QFile f(source);
    if (f.open(QIODevice::ReadOnly))
        m_svg = f.readAll();
    else
        qCWarning(lcApp, "BrandMark: cannot read %s", qPrintable(source));
    reload();
    emit sourceChanged();
}

void BrandMark::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    reload();
    emit colorChanged();
}

void BrandMark::reload()
{
    QByteArray svg = m_svg;
    // For example, red becomes "#ff0000" in each occurrence; HexRgb drops alpha, so transparency
    // in `m_color` is lost.
    svg.replace("currentColor", m_color.name(QColor::HexRgb).toLatin1());
    m_renderer.load(svg);
    update();
}

void BrandMark::paint(QPainter *painter)
{
    if (!m_renderer.isValid())
        return;
    // Keep the mark's proportions, at the top-left of a canvas that is not square.
    const qreal side = qMin(width(), height());
    // On a 40×20 canvas the mark is drawn in a 20×20 square.
    m_renderer.render(painter, QRectF(0, 0, side, side));
}
