/*
 * Steps a frame counter through 0-8 on a repeating kit-clock timer while running; pure functions
 * map path positions to opacities and grid cells to path positions.
 */
#include "ui/kit/pixelloader.h"

#include "platform/clock.h"
#include "ui/kit/kitclock.h"

PixelLoaderTicker::PixelLoaderTicker(QObject *parent)
    : QObject(parent)
{
}

PixelLoaderTicker::~PixelLoaderTicker() = default;

qreal PixelLoaderTicker::pixelOpacity(int k, int frame)
{
    // d is how far k lies ahead of the frame, wrapped into 0-8 even for negative differences: k 1
    // at frame 3 gives d 7, so off.
    const int d = (((k - frame) % kPixels) + kPixels) % kPixels;
    if (d <= 4)
        return 1.0;
    if (d == 5 || d == 8)
        return 0.35;
    return 0.0;
}

int PixelLoaderTicker::pathPosition(int row, int column)
{
    // Odd rows run right to left: row 1, column 0 is position 5.
    return row * 3 + (row % 2 == 1 ? 2 - column : column);
}

void PixelLoaderTicker::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (running) {
        // One timer for the ticker's whole life, restarted on each showing: never two at once.
        if (!m_timer) {
            m_timer = kitClock().createTimer();
            m_timer->setSingleShot(false);
            connect(m_timer.get(), &Timer::timeout, this, &PixelLoaderTicker::advanceFrame);
        }
        m_timer->start(std::chrono::milliseconds(kStepMs));
    } else if (m_timer) {
        m_timer->stop();
    }
    emit runningChanged();
}

void PixelLoaderTicker::advanceFrame()
{
    m_frame = (m_frame + 1) % kPixels;
    emit currentFrameChanged();
}
