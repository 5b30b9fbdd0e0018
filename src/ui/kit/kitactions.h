#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Requests from the kit's controls that only the application shell can carry out. One
// process-wide instance, so the shell connects once whatever engine a control lives in.
class KitActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static KitActions *instance();
    static KitActions *create(QQmlEngine *, QJSEngine *);

    // Open the settings window and bring it, and the application, to the front.
    Q_INVOKABLE void requestOpenSettings() { emit openSettingsRequested(); }

signals:
    void openSettingsRequested();

private:
    // Not default-constructible, so the QML engine takes the one instance from create().
    explicit KitActions(QObject *parent)
        : QObject(parent)
    {
    }
};
