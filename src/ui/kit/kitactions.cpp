/*
 * Hands every QML engine the one process-wide instance, marked C++-owned so no engine's garbage
 * collector deletes it.
 */
#include "ui/kit/kitactions.h"

#include <QJSEngine>

KitActions *KitActions::instance()
{
    static KitActions *actions = new KitActions(nullptr);
    return actions;
}

KitActions *KitActions::create(QQmlEngine *, QJSEngine *)
{
    KitActions *a = instance();
    QJSEngine::setObjectOwnership(a, QJSEngine::CppOwnership);
    return a;
}
