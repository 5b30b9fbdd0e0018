#include "ui/kit/windowplacement.h"

#include <QScreen>
#include <QWindow>

QPoint WindowPlacement::centredIn(QSize size, const QRect &available)
{
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + (available.height() - size.height()) / 2;
    return { qMax(available.left(), x), qMax(available.top(), y) };
}

void WindowPlacement::centre(QWindow *window, QWindow *near)
{
    if (!window)
        return;
    QScreen *screen = near && near->screen() ? near->screen() : window->screen();
    if (!screen)
        return;
    if (window->screen() != screen)
        window->setScreen(screen);
    // The frame margins are known once the window manager has framed the window; before that
    // the content's size stands for the whole.
    const QMargins frame = window->frameMargins();
    const QSize outer = window->size().grownBy(frame);
    window->setFramePosition(centredIn(outer, screen->availableGeometry()));
}
