#pragma once

#include "platform/globalshortcuts.h"

#include <QHash>
#include <QList>

// Bindings in memory; combinations in `taken` belong to "another application", those in
// `unsupported` have no key here. assignByDesktop() plays a desktop that takes the keys over.
class FakeGlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT
public:
    using GlobalShortcuts::GlobalShortcuts;
    ShortcutStatus bind(const QString &name, QKeyCombination keys) override
    {
        unbind(name);
        if (unsupported.contains(keys))
            return ShortcutStatus::Unsupported;
        if (taken.contains(keys))
            return ShortcutStatus::Taken;
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            if (it.value() == keys)
                return ShortcutStatus::Taken;
        }
        bindings.insert(name, keys);
        return ShortcutStatus::Registered;
    }
    void unbind(const QString &name) override { bindings.remove(name); }
    void describe(const QString &name, const QString &description) override
    {
        descriptions.insert(name, description);
    }
    bool desktopAssigns() const override { return m_desktopAssigns; }
    bool reachesEveryWindow() const override { return m_everyWindow; }
    // From now on the keys fire in XWayland windows only (`only`), as in a Wayland session
    // whose desktop took none.
    void reachXWaylandOnly(bool only)
    {
        m_everyWindow = !only;
        emit assignmentChanged();
    }
    QString desktopTrigger(const QString &name) const override
    {
        return m_desktopAssigns ? triggers.value(name) : QString();
    }

    // From now on the desktop assigns the keys (`on`), with these triggers.
    void assignByDesktop(bool on, const QHash<QString, QString> &desktopTriggers = {})
    {
        m_desktopAssigns = on;
        triggers = desktopTriggers;
        emit assignmentChanged();
    }

    // The user presses `keys`: fires the bound name, if any.
    bool press(QKeyCombination keys)
    {
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            if (it.value() == keys) {
                emit activated(it.key());
                return true;
            }
        }
        return false;
    }

    QHash<QString, QKeyCombination> bindings;
    QList<QKeyCombination> taken;
    QList<QKeyCombination> unsupported;
    QHash<QString, QString> descriptions;
    QHash<QString, QString> triggers;

private:
    bool m_desktopAssigns = false;
    bool m_everyWindow = true;
};
