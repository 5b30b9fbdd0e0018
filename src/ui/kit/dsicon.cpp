#include "ui/kit/dsicon.h"

#include <QFile>
#include <QHash>
#include <QPainter>

namespace {

struct Entry
{
    const char *symbol;
    const char *file;
    bool filled;
};

// Symbol names used by the screens, and the line icon that stands for each.
constexpr Entry kEntries[] = {
    { "apple.logo", "apple", false },
    { "arrow.clockwise", "rotate-cw", false },
    { "arrow.left", "arrow-left", false },
    { "arrow.right", "arrow-right", false },
    { "arrow.up.left.and.arrow.down.right", "maximize-2", false },
    { "bell.slash.fill", "bell-off", false },
    { "brain.head.profile", "brain", false },
    { "checkmark", "check", false },
    { "checkmark.circle.fill", "circle-check", false },
    { "checkmark.shield.fill", "shield-check", false },
    { "chevron.down", "chevron-down", false },
    { "chevron.right", "chevron-right", false },
    { "chevron.up.chevron.down", "chevrons-up-down", false },
    { "circle", "circle", false },
    { "clock", "clock", false },
    { "clock.fill", "clock", false },
    { "cursorarrow.rays", "mouse-pointer-click", false },
    { "doc.on.doc", "copy", false },
    { "ellipsis", "ellipsis", false },
    { "ellipsis.circle", "circle-ellipsis", false },
    { "envelope.badge", "mail-check", false },
    { "envelope.fill", "mail", false },
    { "exclamationmark.circle.fill", "circle-alert", false },
    { "exclamationmark.triangle", "triangle-alert", false },
    { "exclamationmark.triangle.fill", "triangle-alert", false },
    { "eye", "eye", false },
    { "eye.slash", "eye-off", false },
    { "g.circle.fill", "globe", false },
    { "gear", "settings", false },
    { "heart", "heart", false },
    { "info.circle.fill", "info", false },
    { "key.fill", "key-round", false },
    { "keyboard", "keyboard", false },
    { "lightbulb.fill", "lightbulb", false },
    { "lock.fill", "lock", false },
    { "lock.shield.fill", "shield-check", false },
    { "magnifyingglass", "search", false },
    { "mic.fill", "mic", false },
    { "paperplane.fill", "send", false },
    { "pencil", "pencil", false },
    { "person.circle", "circle-user", false },
    { "person.circle.fill", "circle-user-round", false },
    { "person.crop.circle.badge.questionmark", "circle-user-round", false },
    { "person.fill", "user", false },
    { "plus.circle", "circle-plus", false },
    { "questionmark.circle.fill", "circle-question-mark", false },
    { "quote.opening", "quote", false },
    { "rectangle.portrait.and.arrow.right", "log-out", false },
    { "sparkles", "sparkles", false },
    { "square.grid.2x2", "layout-grid", false },
    { "square.grid.2x2.fill", "layout-grid", true },
    { "star", "star", false },
    { "star.fill", "star", true },
    { "text.quote", "text-quote", false },
    { "trash", "trash-2", false },
    { "wand.and.stars", "wand-sparkles", false },
    { "xmark", "x", false },
    { "xmark.circle.fill", "circle-x", false },
};

const QHash<QString, DSIcon::Glyph> &table()
{
    static const QHash<QString, DSIcon::Glyph> t = [] {
        QHash<QString, DSIcon::Glyph> h;
        for (const Entry &e : kEntries)
            h.insert(QString::fromLatin1(e.symbol),
                { QStringLiteral(":/Corvelle/icons/%1.svg").arg(QLatin1String(e.file)), e.filled });
        return h;
    }();
    return t;
}

} // namespace

DSIcon::DSIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

DSIcon::Glyph DSIcon::glyphFor(const QString &symbol)
{
    return table().value(symbol);
}

QStringList DSIcon::symbols()
{
    return table().keys();
}

QByteArray DSIcon::tinted(const QByteArray &svg, const QColor &color, bool filled, qreal strokeWidth)
{
    QByteArray out = svg;
    const QByteArray c = color.name(QColor::HexRgb).toLatin1();
    out.replace("currentColor", c);
    if (filled)
        out.replace("fill=\"none\"", "fill=\"" + c + "\"");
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
    if (m_svg.isEmpty() && !name.isEmpty())
        qWarning("DSIcon: no glyph for symbol \"%s\"", qPrintable(name));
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
    m_renderer.load(m_svg.isEmpty() ? QByteArray() : tinted(m_svg, m_color, m_filled, m_strokeWidth));
    update();
}

void DSIcon::paint(QPainter *painter)
{
    if (m_svg.isEmpty() || !m_renderer.isValid())
        return;
    // The glyph is square; draw it centred at `size` inside whatever the item was given.
    const qreal side = std::min({ m_size, width(), height() });
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    m_renderer.render(painter, r);
}
