/*
 * Hands QML and C++ one lazily created, never-deleted notifications object, kept in C++ ownership
 * so no engine frees it.
 */
#include "core/appnotifications.h"

#include <QJSEngine>

AppNotifications *AppNotifications::instance()
{
    static AppNotifications *notifications = new AppNotifications(nullptr);
    return notifications;
}

AppNotifications *AppNotifications::create(QQmlEngine *, QJSEngine *)
{
    AppNotifications *n = instance();
    QJSEngine::setObjectOwnership(n, QJSEngine::CppOwnership);
    return n;
}
