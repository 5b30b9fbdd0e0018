#include "ui/kit/qmlobjects.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>

QObject *createQmlObject(QQmlComponent &component, const QVariantMap &properties)
{
    if (!component.isReady())
        return nullptr;
    return component.createWithInitialProperties(properties);
}

void releaseSceneGraphTextures()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QQuickWindow frame;
    // A frame of no size would be drawn on a null image (a QPainter warning for each step).
    frame.resize(1, 1);
    const QSGRendererInterface *renderer = frame.rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::Software)
        return;
    // Images no item shows any more let go of their textures first (as when a window closes).
    frame.releaseResources();
    // The software renderer draws a window that was never shown; its frame deletes the textures.
    frame.grabWindow();
}
