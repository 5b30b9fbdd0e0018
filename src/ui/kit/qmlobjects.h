#pragma once

#include <QVariantMap>

class QObject;
class QQmlComponent;

// The root object of `component`, made with `properties` set before its bindings first run;
// null when the component did not load or its object could not be made (errorString() then
// says why). A component in the error state is never asked for an object: Qt 6.4's
// createWithInitialProperties() crashes on one instead of returning null.
QObject *createQmlObject(QQmlComponent &component, const QVariantMap &properties = {});
