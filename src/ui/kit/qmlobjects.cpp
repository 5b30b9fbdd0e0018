#include "ui/kit/qmlobjects.h"

#include <QQmlComponent>

QObject *createQmlObject(QQmlComponent &component, const QVariantMap &properties)
{
    if (!component.isReady())
        return nullptr;
    return component.createWithInitialProperties(properties);
}
