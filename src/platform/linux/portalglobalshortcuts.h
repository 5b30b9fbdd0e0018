#pragma once

#include "platform/globalshortcuts.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>

class QDBusMessage;

// Global shortcuts through the desktop's portal (org.freedesktop.portal.GlobalShortcuts), which
// reach every window of a Wayland session. The desktop assigns the keys: the first bind()s
// (those made in one turn of the event loop) open one session that offers their combinations
// as preferred triggers, and from then on the user changes the keys in the desktop's settings.
// Until the portal has opened the session, and for good where it offers none (no portal, no
// backend with the interface, session refused), `fallback` (the X11 grabs) binds as before.
// A session binds once: names bound for the first time after it opened are not offered to the
// desktop until the next start. Every call is asynchronous. Main thread only; `fallback`
// outlives this object.
class PortalGlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT
public:
    enum class State {
        Idle, // nothing bound yet
        Asking, // the session is being opened; the fallback binds
        Open, // the desktop assigns the keys
        Unavailable, // no session: the fallback binds
    };

    explicit PortalGlobalShortcuts(GlobalShortcuts &fallback,
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    // Closes the session: the desktop stops listening for our keys.
    ~PortalGlobalShortcuts() override;

    ShortcutStatus bind(const QString &name, QKeyCombination keys) override;
    void unbind(const QString &name) override;
    std::optional<QKeyCombination> resolve(QKeyCombination typed) const override;
    void describe(const QString &name, const QString &description) override;
    bool desktopAssigns() const override { return m_state == State::Open; }
    // Until the desktop took them, the keys are the fallback's grabs: XWayland windows only.
    bool reachesEveryWindow() const override { return m_state == State::Open; }
    QString desktopTrigger(const QString &name) const override;

    State state() const { return m_state; }

    // `keys` as the shortcuts specification writes a trigger ("LOGO+SHIFT+i"); empty when the
    // key has no keysym name.
    static QString trigger(QKeyCombination keys);
    // Tells the portal which application this bus connection is (xdg-desktop-portal 1.19 and
    // later; from 1.21 a shortcuts session needs it). `appId` names the desktop file. It must be
    // the connection's first call to the portal; the answer is not awaited (the portal holds the
    // connection's later calls until it has taken it), and a portal without it refuses.
    static void registerApplication(QDBusConnection bus, const QString &appId);

private slots:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { CreateSession, BindShortcuts, ListShortcuts };
    void open();
    void request(Step step, const QString &method, QList<QVariant> arguments);
    void listen(const QString &requestPath, Step step);
    void forget(const QString &requestPath);
    QVariant shortcutList() const;
    void created(uint response, const QVariantMap &results);
    // No session: the fallback binds for good. Logged once, with `reason`.
    void unavailable(const QString &reason);
    void listed(uint response, const QVariantMap &results);
    // Ends an opened session that turned out to have failed: the fallback binds again.
    void fallBack(const QString &reason);

    GlobalShortcuts &m_fallback;
    QDBusConnection m_bus;
    State m_state = State::Idle;
    QHash<QString, QKeyCombination> m_wanted;
    QHash<QString, QString> m_descriptions;
    QSet<QString> m_offered; // the names the session carries
    QHash<QString, QString> m_triggers; // the desktop's, by name
    QString m_session; // the session's object path once open
    QHash<QString, Step> m_pending; // request object path -> the call it answers
};
