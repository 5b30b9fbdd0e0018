#pragma once

#include <QObject>
#include <QRect>
#include <QtQml/qqmlregistration.h>

class QWindow;

// Where the application's own windows go: centred in the usable part of a screen, and never
// past its edges (a dialog that grows keeps its centre and stays on screen).
class WindowPlacement : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WindowPlacement(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The top-left corner of a window of `size` centred in `available`, kept inside it (the
    // top-left wins for a window larger than the space).
    static QPoint centredIn(QSize size, const QRect &available);
    // Moves `window` (its frame) to the centre of the usable area of `near`'s screen, or of
    // its own screen when `near` is null.
    Q_INVOKABLE static void centre(QWindow *window, QWindow *near = nullptr);
};
