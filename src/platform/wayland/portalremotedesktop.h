#pragma once

#include "platform/typingconsent.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QVariantMap>

#include <chrono>
#include <optional>

class Clock;
class SecureStorage;
class QDBusMessage;

// Key presses through the desktop's remote-desktop portal (org.freedesktop.portal.RemoteDesktop):
// on compositors that give no client a virtual keyboard (GNOME, KDE Plasma) the one way to send
// a native Wayland window a chord. A keyboard-only session opens at the first chord, and the
// desktop asks the user then. Where the portal can keep the permission (interface version 2),
// its restore token is kept in the keychain, so later starts need no question. A refused
// question is not asked again until the next start; one left unanswered is asked again at the
// next chord. While the desktop may be asking (Start without a restore token to stand for an
// earlier answer), isAsking() says so. Main thread only.
class PortalRemoteDesktop : public TypingConsent
{
    Q_OBJECT
public:
    enum class State {
        Idle, // no session (yet, or the desktop closed it): the next chord opens one
        Starting, // opening; the desktop may be asking the user
        Started, // keys go through
        Refused, // the user said no, or left the keyboard out
        Unavailable, // no portal, no RemoteDesktop with a keyboard, or the session failed
    };
    enum class Opening {
        WasOpen,
        Opened, // just now: the desktop's question may have had the keyboard focus meanwhile
        Failed,
    };

    // How long the desktop's question may wait for the user; the paste waits with it.
    static constexpr std::chrono::seconds ConsentWait { 30 };
    // How long a step the desktop answers by itself may take.
    static constexpr std::chrono::seconds CallWait { 10 };
    // Where the restore token is kept (a credential: the keychain, never the settings).
    static constexpr auto TokenService = "com.tamberlow.Corvelle";
    static constexpr auto TokenAccount = "remote-desktop-restore-token";

    // `storage` may be null: then every start may ask.
    PortalRemoteDesktop(SecureStorage *storage, Clock &clock,
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    // Closes the session: the desktop stops showing that we may type.
    ~PortalRemoteDesktop() override;

    State state() const { return m_state; }
    bool isAsking() const override { return m_asking; }

    // Opens the session unless it is open; chords that come meanwhile wait for the same one.
    QCoro::Task<Opening> open();
    // Presses and releases Control with `keysym` (layout-independent: the desktop finds the key
    // in the user's own layout). False when no session is open or the desktop refused a key.
    // A chord that ends early (refused, abandoned, this object gone) releases what it pressed.
    QCoro::Task<bool> sendControlChord(quint32 keysym);

signals:
    void settled();

private slots:
    void onResponse(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    struct Answer
    {
        uint response = 2; // 0 success, 1 cancelled by the user, 2 ended otherwise
        QVariantMap results;
    };
    struct Pending;

    QCoro::Task<State> startSession();
    QCoro::Task<std::optional<bool>> keyboardOffered();
    QCoro::Task<bool> createSession();
    // One portal request: the call, then its Request's Response. None when the call failed,
    // `ceiling` passed (the request is closed then) or this object went.
    QCoro::Task<std::optional<Answer>> ask(
        QString method, QList<QVariant> arguments, std::chrono::milliseconds ceiling);
    // A plain call's reply; none on an error or when this object went.
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
    QCoro::Task<std::optional<QString>> storedToken();
    QCoro::Task<> keepToken(QString token);
    void closeSession();
    void setAsking(bool asking);
    // One key; true once the desktop took it.
    QCoro::Task<bool> sendKey(quint32 keysym, bool pressed);
    // Releases every key pressed and not yet released.
    void releaseHeld();

    SecureStorage *m_storage;
    Clock &m_clock;
    QDBusConnection m_bus;
    State m_state = State::Idle;
    bool m_asking = false;
    QString m_session;
    QHash<QString, Pending *> m_pending; // Request path -> the ask() waiting for it
    QList<quint32> m_held; // keysyms pressed and not yet released, in order
};
