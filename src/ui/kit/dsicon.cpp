/*
 * Paints one icon from the bundled SVG set. setName resolves the name through glyphFor and reads
 * the file's text once. Each change of name, colour or stroke width goes through reload, which
 * rewrites a copy of that text with tinted and loads it into the renderer. paint draws the loaded
 * SVG centred.
 */
#include "ui/kit/dsicon.h"

#include "log/console.h"

#include <QDir>
#include <QFile>
#include <QPainter>

namespace {

const QString kFilledSuffix = QStringLiteral("-filled");
const QString kIconDir = QStringLiteral(":/Corvelle/icons");

// Only names made of the set's own characters reach the file system.
bool isIconName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        // Example: "eye-off" passes, while "Eye", "a/b" and ".." fail, so no separator or parent
        // step can enter the resource path.
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            return false;
    }
    return true;
}

} // namespace

DSIcon::DSIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

DSIcon::Glyph DSIcon::glyphFor(const QString &name)
{
    const bool filled = name.endsWith(kFilledSuffix);
    // The suffix is cut before the check, so "star-filled" looks for star.svg with filled set.
    const QString file = filled ? name.chopped(kFilledSuffix.size()) : name;
    if (!isIconName(file))
        return {};
    const QString path = kIconDir + QLatin1Char('/') + file + QStringLiteral(".svg");
    if (!QFile::exists(path))
        return {};
    return { path, filled };
}

QStringList DSIcon::names()
{
    QStringList names = QDir(kIconDir, QStringLiteral("*.svg")).entryList(QDir::Files, QDir::Name);
    for (QString &name : names)
        name.chop(4);
    return names;
}

QByteArray DSIcon::tinted(const QByteArray &svg, const QColor &color, bool filled, qreal strokeWidth)
{
    QByteArray out = svg;
    const QByteArray c = color.name(QColor::HexRgb).toLatin1();
    // Plain text substitution: only attributes spelled exactly like these strings are changed.
    out.replace("currentColor", c);
    if (filled)
        out.replace("fill=\"none\"", "fill=\"" + c + "\"");
    // Only stroke-width="2" is rewritten; e.g. a strokeWidth of 1.5 makes it stroke-width="1.5".
    out.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeWidth) + "\"");
    // Opacity is applied separately: SVG colours here are opaque.
    if (color.alphaF() < 1.0)
        out.replace("<svg", "<svg opacity=\"" + QByteArray::number(color.alphaF()) + "\"");
    return out;
}

void DSIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    const Glyph g = glyphFor(name);
    m_svg.clear();
    m_filled = g.filled;
    if (!g.file.isEmpty()) {
        QFile f(g.file);
        if (f.open(QIODevice::ReadOnly))
            m_svg = f.readAll();
    }
    // An empty name clears the icon without a warning.
    if (m_svg.isEmpty() && !name.isEmpty())
        qCWarning(lcApp, "DSIcon: no icon named \"%s\"", qPrintable(name));
    reload();
    emit nameChanged();
}

void DSIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    reload();
    emit colorChanged();
}

void DSIcon::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
}

void DSIcon::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(width, m_strokeWidth))
        return;
    m_strokeWidth = width;
    reload();
    emit strokeWidthChanged();
}

void DSIcon::reload()
{
    // With no SVG an empty array is loaded, which leaves the renderer invalid, so paint draws
    // nothing.
    m_renderer.load(m_svg.isEmpty() ? QByteArray() : tinted(m_svg, m_color, m_filled, m_strokeWidth));
    update();
}

void DSIcon::paint(QPainter *painter)
{
    if (m_svg.isEmpty() || !m_renderer.isValid())
        return;
    // The glyph is square; draw it centred at `size` inside whatever the item was given.
    const qreal side = std::min({ m_size, width(), height() });
    // Example: size 16 in a 24×20 item gives a 16 px square at (4,2).
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    m_renderer.render(painter, r);
}
