#pragma once

#include "island/islandtypes.h"

#include <QJSValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class Clipboard;
class QQmlEngine;
class QJSEngine;

// The island views' rules that are worth a unit test.
class IslandViewSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static IslandViewSupport *create(QQmlEngine *, QJSEngine *);

    // Menu labels of the expanded island, from the menus' names of the selection (empty when
    // the lists do not hold it): "Auto" for auto, a short name, else the slug as it is;
    // "General" for the general model and any the lists do not name.
    Q_INVOKABLE static QString skillMenuLabelText(const QString &selectedSkill, const QString &skillName);
    Q_INVOKABLE static QString modelMenuLabelText(const QString &modelName);
    // `text` when it has at most `limit` user-perceived characters, else its first `keep` and "...".
    static QString truncated(const QString &text, int limit, int keep);

    // "Press Super+Shift+I": the stored improve shortcut in its display form, or the default.
    Q_INVOKABLE static QString shortcutHint(const QString &displayText);

    // Milliseconds of the ease-in-out swap between two states, 0 for a swap without animation:
    // the start of processing and the refusals of Improve itself come at once; a phase step keeps
    // its view and is not a swap.
    Q_INVOKABLE static int swapDuration(const FloatingIslandState &from, const FloatingIslandState &to);

    // Replaces the clipboard with `text` as plain text (through the platform's clipboard port
    // when one is installed).
    Q_INVOKABLE static void copyText(const QString &text);
    // The same through `clipboard`, a write the user keeps; without one, through Qt's.
    static void copyTextTo(Clipboard *clipboard, const QString &text);

    // Runs `callback` after `ms` on the kit's clock (so tests drive it), unless `context` dies.
    Q_INVOKABLE void after(int ms, QObject *context, const QJSValue &callback);

    // States for QML, which cannot build these values itself.
    Q_INVOKABLE static FloatingIslandState collapsedState() { return FloatingIslandState::collapsed(); }
    Q_INVOKABLE static FloatingIslandState expandedState() { return FloatingIslandState::expanded(); }

private:
    using QObject::QObject;
};
