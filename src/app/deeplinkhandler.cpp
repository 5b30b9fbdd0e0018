#include "app/deeplinkhandler.h"

#include "core/appstate.h"
#include "core/auth/supabasemanager.h"
#include "core/console.h"
#include "core/errors.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrlQuery>

#include <optional>

namespace {

void log(const QString &text)
{
    consoleLine(QStringLiteral("[AppDelegate] ") + text);
}

// The text before the first ":", as sent (QUrl would lower-case it).
QString rawScheme(const QString &uri)
{
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    return colon > 0 ? uri.left(colon) : QString();
}

// The authority of "scheme://authority/...", as sent.
std::optional<QString> rawHost(const QString &uri)
{
    const qsizetype start = uri.indexOf(QLatin1String("://"));
    if (start < 0)
        return std::nullopt;
    QString rest = uri.mid(start + 3);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        rest.truncate(end);
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// Percent-decodes `text` when every escape is complete and the result is UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(utf8[i + 1]));
        const int low = hexValue(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString errorText(const std::exception &e)
{
    if (const auto *corvelle = dynamic_cast<const CorvelleError *>(&e))
        return corvelle->message();
    return QString::fromUtf8(e.what());
}

} // namespace

DeepLinkHandler::DeepLinkHandler(DeepLinkSession &session, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_appState(appState)
{
}

QHash<QString, QString> DeepLinkHandler::parameters(const QUrl &url)
{
    QHash<QString, QString> result;
    const QUrlQuery query(url);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!value.isNull())
            result.insert(name, value);
    }
    if (!url.hasFragment())
        return result;
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    for (const QString &piece : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        const QString key = piece.left(equals);
        const QString value = piece.mid(equals + 1);
        result.insert(key, percentDecoded(value).value_or(value));
    }
    return result;
}

QString DeepLinkHandler::describe(const QString &uri)
{
    const QUrl url(uri);
    QString text = rawScheme(uri) + QStringLiteral("://") + url.host() + url.path();
    QStringList names = parameters(url).keys();
    if (!names.isEmpty()) {
        names.sort();
        text += QStringLiteral(" (parameters: ") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return text;
}

void DeepLinkHandler::openUrls(const QStringList &uris)
{
    if (uris.isEmpty())
        return;
    log(QStringLiteral("Received URL: ") + describe(uris.constFirst()));
    handle(uris.constFirst());
}

void DeepLinkHandler::fail(const QString &message)
{
    if (!m_appState)
        return;
    m_appState->flows()->setAuthLinkError(message);
    m_appState->setPendingSettingsTab(0);
    emit openSettingsRequested();
}

QCoro::Task<> DeepLinkHandler::handle(QString uri)
{
    const QString scheme = rawScheme(uri);
    if (scheme != Scheme) {
        log(QStringLiteral("Unknown scheme: ") + (scheme.isEmpty() ? QStringLiteral("nil") : scheme));
        co_return;
    }
    log(QStringLiteral("Received deep link: ") + describe(uri));
    QPointer<DeepLinkHandler> self(this);
    const QUrl url(uri);

    log(QStringLiteral("Trying Supabase session(from:) method..."));
    QString failure;
    try {
        co_await m_session.sessionFromUrl(url);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        log(QStringLiteral("Session obtained from URL successfully!"));
        if (m_appState) {
            m_appState->flows()->setAuthLinkError({});
            m_appState->flows()->clearEmailConfirmationPending();
        }
        emit openSettingsRequested();
        co_return;
    }
    log(QStringLiteral("session(from:) failed: ") + failure);

    const std::optional<QString> host = rawHost(uri);
    if (host != Host) {
        log(QStringLiteral("Unknown host: ") + host.value_or(QStringLiteral("nil")));
        co_return;
    }
    log(QStringLiteral("Fallback: parsing URL manually, path=") + url.path());
    const QHash<QString, QString> params = parameters(url);
    QStringList names = params.keys();
    names.sort();
    log(QStringLiteral("All params: ") + names.join(QStringLiteral(", ")));

    // A token pair that the session read refused is not set on its own: only a flow this client
    // started may sign it in, and that road has just failed.
    if (params.contains(QStringLiteral("access_token")) && params.contains(QStringLiteral("refresh_token"))) {
        log(QStringLiteral("Failed to set session: ") + failure);
        fail(failure);
        co_return;
    }

    const QString tokenHash
        = params.value(QStringLiteral("token_hash"), params.value(QStringLiteral("token")));
    const QString type = params.value(QStringLiteral("type"));
    if (!tokenHash.isEmpty() && !type.isEmpty()) {
        const std::optional<EmailCodeType> codeType = emailCodeTypeFromText(type);
        log(QStringLiteral("Verifying OTP: type=")
            + (codeType ? emailCodeTypeValue(*codeType) : QStringLiteral("unknown")));
        QString verifyFailure;
        try {
            if (!codeType)
                throw AuthError(AuthError::Kind::unsupportedLinkType);
            const QString typeValue = emailCodeTypeValue(*codeType);
            co_await m_session.verifyTokenHash(tokenHash, typeValue);
        } catch (const std::exception &e) {
            verifyFailure = errorText(e);
        }
        if (!self)
            co_return;
        if (!verifyFailure.isEmpty()) {
            log(QStringLiteral("Failed to verify OTP: ") + verifyFailure);
            fail(verifyFailure);
            co_return;
        }
        if (m_appState) {
            m_appState->flows()->setAuthLinkError({});
            m_appState->flows()->clearEmailConfirmationPending();
            if (codeType == EmailCodeType::recovery)
                m_appState->flows()->enterPasswordRecoveryMode();
        }
        log(QStringLiteral("OTP verified successfully!"));
        emit openSettingsRequested();
        co_return;
    }

    // Nothing to sign in with: the confirmation may have completed on the service's side. The
    // pending e-mail state stays until a session confirms it.
    log(QStringLiteral("No tokens in URL - confirmation may have completed server-side"));
    if (m_appState)
        m_appState->setPendingSettingsTab(0);
    emit openSettingsRequested();
}
