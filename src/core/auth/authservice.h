#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class APIClient;
class SecureStorage;
class SessionSink;
class SupabaseManager;

// Password sign-in and sign-out for the screens, and the one-time hand-over of the tokens that
// earlier versions kept in the keychain.
class AuthService : public QObject
{
    Q_OBJECT
public:
    static inline const QString legacyKeychainService = QStringLiteral("com.tamberlow.auth");
    static inline const QString accessTokenKey = QStringLiteral("accessToken");
    static inline const QString refreshTokenKey = QStringLiteral("refreshToken");
    // Said where the user signs in and looks while the desktop has no keychain at all.
    static inline const QString NoKeychainNotice = QStringLiteral(
        "No keychain was found on this desktop, so Corvelle cannot keep your sign-in: you will "
        "have to sign in each time it starts. Install and start a keyring (such as GNOME Keyring "
        "or KWallet) to stay signed in.");

    AuthService(SupabaseManager *supabase, SecureStorage *storage, SessionSink *state, APIClient *api,
        QObject *parent = nullptr);

    SupabaseManager *supabase() const { return m_supabase; }
    // Where the session is kept.
    SecureStorage *storage() const { return m_storage; }

    // Fails with the authentication client's error; the session arrives as a signed-in event.
    QCoro::Task<> signIn(QString email, QString password);
    // Never fails. The stored session is always removed; a failed revocation is logged and the
    // local state cleared here as well.
    QCoro::Task<> signOut();
    // Never fails. Hands legacy tokens to the client once and removes them whatever happens.
    QCoro::Task<> migrateLegacyTokensIfNeeded();

    // A missing, unreadable or non-UTF-8 item reads as none.
    QCoro::Task<std::optional<QString>> keychainRead(QString account);
    // Failures are ignored.
    QCoro::Task<> keychainDelete(QString account);

private:
    SupabaseManager *m_supabase;
    SecureStorage *m_storage;
    SessionSink *m_state;
    APIClient *m_api;
};
