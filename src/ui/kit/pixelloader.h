#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Timer;

// The pixel loader's animation: a frame counter stepped every 110 ms while `running`, and the
// opacity of each of the nine pixels along the snake path for the current frame. The view sets
// `running` from its visibility, so a hidden loader costs no timer and showing it again never
// starts a second one.
class PixelLoaderTicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY currentFrameChanged)

public:
    static constexpr int kStepMs = 110;
    static constexpr int kPixels = 9;

    explicit PixelLoaderTicker(QObject *parent = nullptr);
    ~PixelLoaderTicker() override;

    // Opacity of path position k (0-8) at frame f: the five positions from f on are full, the
    // one just ahead and the one just behind are faint, the other two are off.
    Q_INVOKABLE static qreal pixelOpacity(int k, int frame);
    // Path position of the cell at (row, column): rows alternate direction, like a snake.
    Q_INVOKABLE static int pathPosition(int row, int column);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    int currentFrame() const { return m_frame; }

signals:
    void runningChanged();
    void currentFrameChanged();

private:
    void advanceFrame();

    bool m_running = false;
    int m_frame = 0;
    std::unique_ptr<Timer> m_timer;
};
