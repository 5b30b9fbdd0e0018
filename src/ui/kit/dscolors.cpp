/*
 * Supplies the light or dark colour for each token and tracks which appearance applies. The
 * constructor listens to the scheme source and filters application events, so update() reruns on a
 * scheme change or a palette change. update settles m_dark from the stated preference, or from the
 * palette when none is stated. It emits appearanceChanged only when the value flips, and every
 * colour property then re-reads through resolve.
 */
#include "ui/kit/dscolors.h"

#include "platform/colorschemesource.h"
#include "platform/platform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {
QColor rgb(double r, double g, double b)
{
    // Takes channels from 0 to 1 and always gives full opacity.
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}
QColor grey(double v)
{
    return rgb(v, v, v);
}
QColor rgb8(int r, int g, int b)
{
    return QColor(r, g, b);
}
} // namespace

DSColors::DSColors(ColorSchemeSource *source, QObject *parent)
    : QObject(parent)
    , m_source(source)
{
    if (m_source)
        connect(m_source, &ColorSchemeSource::schemeChanged, this, &DSColors::update);
    // This filter on the application object is what delivers ApplicationPaletteChange to
    // eventFilter.
    if (qApp)
        qApp->installEventFilter(this);
    update();
}

DSColors *DSColors::create(QQmlEngine *, QJSEngine *)
{
    // Without an installed platform, the singleton has no source and follows only the palette.
    ColorSchemeSource *source = Platform::isInstalled() ? Platform::current().colorScheme : nullptr;
    return new DSColors(source);
}

QColor DSColors::resolve(Token token, bool dark)
{
    switch (token) {
    // The desktop's standard colours, in their light and dark forms.
    case Token::Primary:
    case Token::Info:
        // Info has no case of its own; it falls through to Primary's colours.
        return dark ? rgb8(10, 132, 255) : rgb8(0, 122, 255);
    case Token::Success:
        return dark ? rgb8(48, 209, 88) : rgb8(52, 199, 89);
    case Token::Warning:
        return dark ? rgb8(255, 159, 10) : rgb8(255, 149, 0);
    case Token::Destructive:
        return dark ? rgb8(255, 69, 58) : rgb8(255, 59, 48);
    case Token::Surface:
        return dark ? grey(0.1) : rgb(1, 1, 1);
    case Token::SurfaceSecondary:
        return dark ? grey(0.149) : rgb(0.969, 0.965, 0.953);
    case Token::SurfaceTertiary:
        return dark ? grey(0.184) : rgb(0.929, 0.925, 0.914);
    case Token::SurfaceMuted:
        return dark ? grey(0.149) : rgb(0.945, 0.945, 0.937);
    case Token::TextPrimary:
        return dark ? grey(0.882) : rgb(0.216, 0.208, 0.184);
    case Token::TextSecondary:
        return dark ? rgb(0.608, 0.604, 0.592) : rgb(0.471, 0.467, 0.455);
    case Token::TextTertiary:
        return dark ? grey(0.353) : rgb(0.608, 0.604, 0.592);
    case Token::Border:
        return dark ? grey(0.184) : rgb(0.914, 0.914, 0.906);
    case Token::BorderSubtle:
        return dark ? grey(0.216) : rgb(0.945, 0.945, 0.937);
    }
    // Reached only for a value outside the enum, which gives an invalid QColor.
    return {};
}

bool DSColors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    // The event is never consumed, so the palette change still reaches the rest of the
    // application.
    return QObject::eventFilter(watched, event);
}

void DSColors::update()
{
    bool dark = false;
    const auto scheme = m_source ? m_source->scheme() : ColorSchemeSource::Scheme::Unknown;
    if (scheme == ColorSchemeSource::Scheme::PreferDark)
        dark = true;
    else if (scheme == ColorSchemeSource::Scheme::PreferLight)
        dark = false;
    else
        dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Bindings re-read the colours only when the appearance actually flips.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit appearanceChanged();
}
