/*
 * Forwards password sign-in and sign-out to the authentication client held by the SupabaseManager,
 * and moves tokens stored under the legacy keychain service into that client once. Each coroutine
 * keeps a QPointer to itself and stops after an await if the service was destroyed meanwhile.
 * Keychain access goes through SecureStorage: read failures become "no item" and remove failures
 * are ignored, so storage errors during the migration are not thrown to the caller.
 */
#include "core/auth/authservice.h"

#include "core/apiclient.h"
#include "core/auth/supabasemanager.h"
#include "core/errors.h"
#include "core/settled.h"
#include "log/console.h"
#include "platform/securestorage.h"

#include <QStringDecoder>

constexpr LogTag authServiceLog { "AuthService", lcAuth };

AuthService::AuthService(
    SupabaseManager *supabase, SecureStorage *storage, SessionSink *state, APIClient *api, QObject *parent)
    : QObject(parent)
    , m_supabase(supabase)
    , m_storage(storage)
    , m_state(state)
    , m_api(api)
{
}

QCoro::Task<> AuthService::signIn(QString email, QString password)
{
    co_await m_supabase->client().signInWithPassword(email, password);
}

QCoro::Task<> AuthService::signOut()
{
    // The QPointer lets the code after the await check whether this object was destroyed while
    // signing out; members are used only if it still exists.
    QPointer<AuthService> self(this);
    QCoro::Task<> signingOut = m_supabase->client().signOut();
    // settled() holds the client's failure instead of throwing it, so a failed revocation is
    // handled here rather than passed to the caller.
    const Settled<> signedOut = co_await settled(std::move(signingOut));
    // On a failure the branch below clears the user and the API token itself, so the app leaves
    // the signed-in state even when the service could not be told.
    if (signedOut || !self)
        co_return;
    authServiceLog.warning(QStringLiteral("Sign out error: ") + signedOut.description());
    m_state->setUser(std::nullopt);
    m_api->setAccessToken(std::nullopt);
}

QCoro::Task<> AuthService::migrateLegacyTokensIfNeeded()
{
    QPointer<AuthService> self(this);
    // Both tokens must be present and readable; a missing or non-UTF-8 token ends the migration
    // before anything is deleted.
    const std::optional<QString> access = co_await keychainRead(accessTokenKey);
    if (!access || !self)
        co_return;
    const std::optional<QString> refresh = co_await keychainRead(refreshTokenKey);
    if (!refresh || !self)
        co_return;
    authServiceLog.info(u"Found legacy tokens, attempting migration...");
    QCoro::Task<AuthSession> migrating = m_supabase->client().setSession(*access, *refresh);
    // settled() keeps a failed setSession from ending the method, so the deletions below still
    // run.
    const Settled<AuthSession> migrated = co_await settled(std::move(migrating));
    if (!self)
        co_return;
    if (!migrated)
        authServiceLog.warning(QStringLiteral("Migration failed: ") + migrated.description());
    // One attempt only: the old items go whatever the outcome.
    co_await keychainDelete(accessTokenKey);
    co_await keychainDelete(refreshTokenKey);
    if (migrated)
        authServiceLog.info(u"Migration successful, legacy tokens deleted");
}

QCoro::Task<std::optional<QString>> AuthService::keychainRead(QString account)
{
    std::optional<QByteArray> bytes;
    try {
        // Any exception from storage, of whatever type, reads as no item.
        bytes = co_await m_storage->read(legacyKeychainService, account);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!bytes)
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Invalid UTF-8 is reported through hasError rather than by failing the conversion; such an
    // item is treated as absent.
    QString text = decoder(*bytes);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<> AuthService::keychainDelete(QString account)
{
    try {
        co_await m_storage->remove(legacyKeychainService, account);
    } catch (...) {
    }
}
