#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <optional>

enum class ShortcutStatus {
    Registered,
    Taken, // another application holds the combination
    Unsupported, // no key for it here, or no global shortcuts at all (e.g. no X display)
};

// Named key combinations that reach us from any application. activated() fires once per
// physical press: held keys that repeat do not fire again. Where the desktop assigns the keys
// (its shortcuts portal), bind() only states the preferred combination: the user changes the
// keys in the desktop's settings, and desktopTrigger() says what the desktop chose.
class GlobalShortcuts : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Binds `name` to `keys`, replacing its earlier binding. On failure the name is unbound.
    virtual ShortcutStatus bind(const QString &name, QKeyCombination keys) = 0;
    virtual void unbind(const QString &name) = 0;
    // The combination bound for what the user typed: a symbol typed with Shift stands for the
    // key that makes it (Ctrl+Shift+! is Ctrl+Shift+1 on a US layout). Nothing when no key of
    // this keyboard makes it with these modifiers: a grab could never fire.
    virtual std::optional<QKeyCombination> resolve(QKeyCombination typed) const { return typed; }
    // What `name` does, in the words a desktop lists beside it. Before bind().
    virtual void describe(const QString &name, const QString &description)
    {
        Q_UNUSED(name)
        Q_UNUSED(description)
    }
    virtual bool desktopAssigns() const { return false; }
    // Whether the keys fire whichever window has the keyboard. Not so in a Wayland session whose
    // desktop took no keys through its portal: grabs there reach XWayland windows only.
    virtual bool reachesEveryWindow() const { return true; }
    // The desktop's own trigger for `name`, in its words ("Meta+Shift+I"); empty when it
    // assigned none.
    virtual QString desktopTrigger(const QString &name) const
    {
        Q_UNUSED(name)
        return {};
    }

signals:
    void activated(const QString &name);
    // desktopAssigns() or a desktopTrigger() changed.
    void assignmentChanged();
};
