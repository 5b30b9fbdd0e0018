#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QtQml/qqmlregistration.h>

// An icon of the vendored line-icon set (resources/icons), named by its file without ".svg"
// ("sparkles", "eye-off", "copy"...), tinted with `color`. A "-filled" suffix ("star-filled")
// fills the outline as well.
class DSIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)

public:
    explicit DSIcon(QQuickItem *parent = nullptr);

    struct Glyph
    {
        QString file; // resource path of the SVG
        bool filled = false; // the outline is filled too
    };
    // The glyph for an icon name, or an empty file for a name the set does not have.
    static Glyph glyphFor(const QString &name);
    // Every icon of the set, by name (without the "-filled" variants).
    static QStringList names();
    // The SVG text with its stroke (and fill, for filled glyphs) set to `color`.
    static QByteArray tinted(const QByteArray &svg, const QColor &color, bool filled, qreal strokeWidth);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    bool isValid() const { return !m_svg.isEmpty(); }

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void colorChanged();
    void sizeChanged();
    void strokeWidthChanged();

private:
    void reload();

    QString m_name;
    QColor m_color = Qt::black;
    qreal m_size = 16;
    qreal m_strokeWidth = 2;
    QByteArray m_svg;
    bool m_filled = false;
    QSvgRenderer m_renderer;
};
