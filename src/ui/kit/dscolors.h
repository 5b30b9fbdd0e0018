/*
 * Declares the QML singleton that serves the kit's colour tokens. Each colour property reads
 * through the static resolve with the current m_dark. All the properties share appearanceChanged
 * as their notify signal, so one emission refreshes every binding. The QML engine builds the
 * instance through create, which picks the platform's scheme source. Code can also construct one
 * directly with any source or with none.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Forward declarations are enough here, because only pointers to these types appear.
class ColorSchemeSource;
class QQmlEngine;
class QJSEngine;

// The colour tokens. Fixed colours are the desktop's standard colours (their dark forms are the
// standard's own), the light/dark colours carry one opaque RGB set per appearance. Everything
// switches live: the desktop's preference when it states one, else the palette's window colour.
class DSColors : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor success READ success NOTIFY appearanceChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY appearanceChanged)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY appearanceChanged)
    Q_PROPERTY(QColor info READ info NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surfaceSecondary READ surfaceSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surfaceTertiary READ surfaceTertiary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surfaceMuted READ surfaceMuted NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor border READ border NOTIFY appearanceChanged)
    Q_PROPERTY(QColor borderSubtle READ borderSubtle NOTIFY appearanceChanged)

public:
    // Each Token has one case in resolve that returns a light and a dark colour.
    enum class Token {
        Primary,
        Success,
        Warning,
        Destructive,
        Info,
        Surface,
        SurfaceSecondary,
        SurfaceTertiary,
        SurfaceMuted,
        TextPrimary,
        TextSecondary,
        TextTertiary,
        Border,
        BorderSubtle,
    };
    // Registers Token with the meta-object system, so its names can be used through QMetaEnum and
    // from QML.
    Q_ENUM(Token)

    // `source` may be null: then only the palette decides.
    explicit DSColors(ColorSchemeSource *source, QObject *parent = nullptr);
    // The factory the engine calls for the singleton; neither engine argument is used.
    static DSColors *create(QQmlEngine *, QJSEngine *);

    // Depends only on its arguments and needs no instance; e.g. resolve(Token::Surface, true)
    // gives the dark surface colour.
    static QColor resolve(Token token, bool dark);

    bool isDark() const { return m_dark; }
    QColor primary() const { return resolve(Token::Primary, m_dark); }
    QColor success() const { return resolve(Token::Success, m_dark); }
    QColor warning() const { return resolve(Token::Warning, m_dark); }
    QColor destructive() const { return resolve(Token::Destructive, m_dark); }
    QColor info() const { return resolve(Token::Info, m_dark); }
    // The application's accent colour, which the desktop does not give us: the standard blue.
    QColor accent() const { return primary(); }
    QColor surface() const { return resolve(Token::Surface, m_dark); }
    QColor surfaceSecondary() const { return resolve(Token::SurfaceSecondary, m_dark); }
    QColor surfaceTertiary() const { return resolve(Token::SurfaceTertiary, m_dark); }
    QColor surfaceMuted() const { return resolve(Token::SurfaceMuted, m_dark); }
    QColor textPrimary() const { return resolve(Token::TextPrimary, m_dark); }
    QColor textSecondary() const { return resolve(Token::TextSecondary, m_dark); }
    QColor textTertiary() const { return resolve(Token::TextTertiary, m_dark); }
    QColor border() const { return resolve(Token::Border, m_dark); }
    QColor borderSubtle() const { return resolve(Token::BorderSubtle, m_dark); }

signals:
    // The single notify signal for isDark and for every colour property.
    void appearanceChanged();

protected:
    // Reacts only to the application object's palette changes and passes every event on.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    // A QPointer, so if the source is destroyed, update() sees null and falls back to the palette.
    QPointer<ColorSchemeSource> m_source;
    // Set by the constructor's first update(), which may flip it before anything is connected to
    // appearanceChanged.
    bool m_dark = false;
};
