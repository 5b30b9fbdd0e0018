#pragma once

#include <QVariantMap>

class QObject;
class QQmlComponent;

// The root object of `component`, made with `properties` set before its bindings first run;
// null when the component did not load or its object could not be made (errorString() then
// says why). A component in the error state is never asked for an object: Qt 6.4's
// createWithInitialProperties() crashes on one instead of returning null.
QObject *createQmlObject(QQmlComponent &component, const QVariantMap &properties = {});

// Frees what Qt Quick's software renderer keeps for the images of windows that are gone. Qt 6.4
// frees an image's texture only at the renderer's next frame (fixed in Qt 6.5.1: QTBUG-106968),
// and after the last window goes there is none, so those textures outlive the program's objects.
// Call once every window is gone; it renders one frame of a window that is never shown. Does
// nothing with another renderer, or without a GUI application.
void releaseSceneGraphTextures();
