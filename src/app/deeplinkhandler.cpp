/*
 * Turns a link on the application's scheme into a sign-in. handle() first offers the whole link to
 * the session; only when that fails and the host matches does it read the query and fragment
 * parameters itself, then reports the service's refusal, fails a token pair, or verifies a token
 * hash. attempt() wraps each session call so that a ReplacesSession refusal becomes an alert and,
 * if the user agrees, one retry with replacement allowed. Every outcome that reaches a verdict
 * goes through signedIn() or fail(), which update AppState's flows and emit
 * openSettingsRequested(). The free helpers shape console text so no parameter value or odd host
 * or path is printed, and decode fragment values.
 */
#include "app/deeplinkhandler.h"

#include "core/appstate.h"
#include "core/auth/supabasemanager.h"
#include "core/errors.h"
#include "log/console.h"
#include "selection/alertpresenter.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace {

constexpr LogTag appDelegateLog { "AppDelegate", lcApp };

// The text before the first ":", as sent (QUrl would lower-case it); empty unless it has a
// scheme's form. What comes first may as well be a fragment with its tokens.
QString rawScheme(const QString &uri)
{
    // One letter then up to 31 letters, digits, "+", "." or "-". A link gives its scheme, while
    // "#access_token=a:b" gives "#access_token=a", which fails the form and yields empty instead
    // of putting the token in a log line.
    static const QRegularExpression form(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]{0,31}\\z"));
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    const QString scheme = colon > 0 ? uri.left(colon) : QString();
    return form.match(scheme).hasMatch() ? scheme : QString();
}

// `part` (a host or path) when it is short and plain, as links of this scheme have them; else
// a placeholder. A link of any other shape may carry a token there.
QString plainPart(const QString &part)
{
    // Up to 32 letters, digits, ".", "_", "/" or "-", empty allowed: "/callback" is shown as it
    // is, while a path holding "=" or "%", or one longer than 32 characters, becomes the
    // placeholder.
    static const QRegularExpression form(QStringLiteral("\\A[A-Za-z0-9._/-]{0,32}\\z"));
    return form.match(part).hasMatch() ? part : QStringLiteral("<not shown>");
}

// The parameter names a console line may show: the ones the service and this client use.
// Any other name could be a value in a link of another shape.
bool isKnownParameter(const QString &name)
{
    static const QStringList known { QStringLiteral("access_token"), QStringLiteral("code"),
        QStringLiteral("error"), QStringLiteral("error_code"), QStringLiteral("error_description"),
        QStringLiteral("expires_at"), QStringLiteral("expires_in"), QStringLiteral("provider_refresh_token"),
        QStringLiteral("provider_token"), QStringLiteral("refresh_token"), QStringLiteral("sb"),
        QStringLiteral("state"), QStringLiteral("token"), QStringLiteral("token_hash"),
        QStringLiteral("token_type"), QStringLiteral("type") };
    return known.contains(name);
}

// "code, type" (sorted), with "N other" for names that are not shown.
QString parameterNames(const QHash<QString, QString> &params)
{
    QStringList names;
    int others = 0;
    // Known names are listed and the rest only counted: {code, type, foo, bar} gives "code, type,
    // 2 other".
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (isKnownParameter(it.key()))
            names << it.key();
        else
            ++others;
    }
    // Sorting keeps the line the same whatever the hash's iteration order.
    names.sort();
    if (others > 0)
        names << QStringLiteral("%1 other").arg(others);
    return names.join(QStringLiteral(", "));
}

// The authority of "scheme://authority/...", as sent.
std::optional<QString> rawHost(const QString &uri)
{
    const qsizetype start = uri.indexOf(QLatin1String("://"));
    if (start < 0)
        return std::nullopt;
    QString rest = uri.mid(start + 3);
    const auto end = std::find_if(rest.cbegin(), rest.cend(),
        [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'); });
    rest.truncate(end - rest.cbegin());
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
    // Works on UTF-8 bytes so escapes of one multi-byte character, such as "%C3%A9", rejoin before
    // decoding: "a%2Bb" gives "a+b", while "%zz" or a trailing "%4" gives nullopt.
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
    // The stateless decoder counts invalid or incomplete UTF-8 as an error, so "%C3" alone is
    // rejected rather than turned into a replacement character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString errorText(const std::exception &e)
{
    // The application's own error type carries a message meant for the user; any other exception
    // gives its what() read as UTF-8.
    if (const auto *corvelle = dynamic_cast<const CorvelleError *>(&e))
        return corvelle->message();
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr error)
{
    // Rethrowing is how the stored exception's type is seen; anything not derived from
    // std::exception gets a generic sign-in failure text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Sign in failed");
    }
}

bool replacesSession(std::exception_ptr error)
{
    // True only for an AuthClientError of kind ReplacesSession; other kinds and every other
    // exception give false.
    try {
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        return e.kind() == AuthClientError::Kind::ReplacesSession;
    } catch (...) {
        return false;
    }
}

} // namespace

DeepLinkHandler::DeepLinkHandler(
    DeepLinkSession &session, AppState *appState, AlertPresenter *alerts, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_appState(appState)
    , m_alerts(alerts)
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
    // The fragment is taken still encoded so it is split on "&" and "=" first; an encoded "%26" or
    // "%3D" stays inside its value until that value is decoded.
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    for (const QString &piece : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // Skips pieces with no "=", an empty name ("=x") or an empty value ("x="); names are kept
        // undecoded.
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        const QString key = piece.left(equals);
        const QString value = piece.mid(equals + 1);
        // "#access_token=a%2Fb&type=recovery" gives access_token "a/b" and type "recovery"; a
        // value such as "50%" that cannot be decoded is kept as written.
        result.insert(key, percentDecoded(value).value_or(value));
    }
    return result;
}

QString DeepLinkHandler::describe(const QString &uri)
{
    // The scheme comes from the raw text because QUrl would lower-case it; host and path pass
    // through plainPart and only parameter names are added, so no value is printed.
    const QString scheme = rawScheme(uri);
    if (scheme.isEmpty())
        return QStringLiteral("<not a link>");
    const QUrl url(uri);
    QString text = scheme + QStringLiteral("://") + plainPart(url.host()) + plainPart(url.path());
    const QString names = parameterNames(parameters(url));
    if (!names.isEmpty())
        text += QStringLiteral(" (parameters: ") + names + QLatin1Char(')');
    return text;
}

void DeepLinkHandler::openUrls(const QStringList &uris)
{
    if (uris.isEmpty())
        return;
    appDelegateLog.info(QStringLiteral("Received URL: ") + describe(uris.constFirst()));
    handle(uris.constFirst());
}

QCoro::Task<DeepLinkHandler::Attempt> DeepLinkHandler::attempt(QUrl url, QString tokenHash, QString type)
{
    // The handler may be destroyed while an operation or the alert is pending; self is then null
    // and the loop returns without touching members.
    QPointer<DeepLinkHandler> self(this);
    Attempt result;
    bool replace = false;
    while (true) {
        // Cleared on each pass so a retry that succeeds reports no error.
        result.error = nullptr;
        try {
            if (tokenHash.isEmpty())
                co_await m_session.sessionFromUrl(url, replace);
            else
                co_await m_session.verifyTokenHash(tokenHash, type, replace);
        } catch (...) {
            result.error = std::current_exception();
        }
        // Returns on success, on any other error, when there are no alerts, when the handler is
        // gone, or after the pass that already allowed replacement, so the operation runs at most
        // twice.
        if (!self || replace || !m_alerts || !result.error || !replacesSession(result.error))
            co_return result;
        // A yes repeats the same operation with replacement allowed; a no ends with declined set
        // and the refusal kept.
        replace = co_await confirmReplacingSession();
        if (!self)
            co_return result;
        if (!replace) {
            result.declined = true;
            co_return result;
        }
    }
}

QCoro::Task<bool> DeepLinkHandler::confirmReplacingSession()
{
    // Names the account with " as " and its e-mail when AppState has one; otherwise the sentence
    // just says "You are signed in".
    const std::optional<User> user = m_appState ? m_appState->session()->user() : std::nullopt;
    const QString who = user && !user->email.isEmpty() ? QStringLiteral(" as ") + user->email : QString();
    const QString title = QStringLiteral("Use This Sign-In Link?");
    const QString text = QStringLiteral("You are signed in%1. Using the link ends that session and "
                                        "signs in with the link, which may be for another account.")
                             .arg(who);
    // Cancel first: it is the default, so a stray Return keeps the session.
    const QStringList buttons { QStringLiteral("Cancel"), QStringLiteral("Use Link") };
    const int chosen = co_await m_alerts->present(title, text, buttons);
    // Only index 1, "Use Link", agrees; any other returned value keeps the session.
    co_return chosen == 1;
}

void DeepLinkHandler::fail(const QString &message)
{
    // Without AppState nothing is recorded and no window is requested.
    if (!m_appState)
        return;
    m_appState->flows()->setAuthLinkError(message);
    // The reason and pending tab 0 are set before the signal, so the settings window opens on that
    // tab with the reason already shown.
    m_appState->setPendingSettingsTab(0);
    emit openSettingsRequested();
}

QCoro::Task<> DeepLinkHandler::handle(QString uri)
{
    const QString scheme = rawScheme(uri);
    // Compared case-sensitively: a scheme written in capitals is logged as unknown and dropped,
    // like a text with no scheme.
    if (scheme != Scheme) {
        appDelegateLog.info(
            QStringLiteral("Unknown scheme: ") + (scheme.isEmpty() ? QStringLiteral("nil") : scheme));
        co_return;
    }
    appDelegateLog.info(QStringLiteral("Received deep link: ") + describe(uri));
    QPointer<DeepLinkHandler> self(this);
    const QUrl url(uri);

    appDelegateLog.info(u"Trying Supabase session(from:) method...");
    // First road: the whole link goes to the session with no token hash; the parameters are read
    // here only if it fails.
    const Attempt fromUrl = co_await attempt(url, {}, {});
    if (!self)
        co_return;
    if (fromUrl.declined) {
        appDelegateLog.info(u"Link not used: the signed-in session was kept");
        co_return;
    }
    const QString failure = fromUrl.error ? errorText(fromUrl.error) : QString();
    if (failure.isEmpty()) {
        appDelegateLog.info(u"Session obtained from URL successfully!");
        signedIn(false);
        co_return;
    }
    appDelegateLog.info(QStringLiteral("session(from:) failed: ") + failure);

    const std::optional<QString> host = rawHost(uri);
    // An absent authority (nullopt) also differs from Host; such a link is only logged and no
    // window opens.
    if (host != Host) {
        appDelegateLog.info(
            QStringLiteral("Unknown host: ") + (host ? plainPart(*host) : QStringLiteral("nil")));
        co_return;
    }
    appDelegateLog.info(QStringLiteral("Fallback: parsing URL manually, path=") + plainPart(url.path()));
    const QHash<QString, QString> params = parameters(url);
    appDelegateLog.info(QStringLiteral("All params: ") + parameterNames(params));

    // The service sent the user back with its refusal (a link expired or used already): that is
    // what the Account tab says, not nothing.
    if (params.contains(QStringLiteral("error")) || params.contains(QStringLiteral("error_code"))
        || params.contains(QStringLiteral("error_description"))) {
        // Only error_code "otp_expired" picks the fixed expiry message; any other refusal shows
        // the failed URL attempt's text.
        const bool expired = params.value(QStringLiteral("error_code")) == QLatin1String("otp_expired");
        appDelegateLog.info(QStringLiteral("The link carries the service's refusal")
            + (expired ? QStringLiteral(": expired") : QString()));
        fail(expired ? ExpiredLinkMessage : failure);
        co_return;
    }

    // A token pair that the session read refused is not set on its own: only a flow this client
    // started may sign it in, and that road has just failed.
    if (params.contains(QStringLiteral("access_token")) && params.contains(QStringLiteral("refresh_token"))) {
        appDelegateLog.info(QStringLiteral("Failed to set session: ") + failure);
        fail(failure);
        co_return;
    }

    // token_hash wins over token when both are present; verification needs one of them plus a
    // type.
    const QString tokenHash
        = params.value(QStringLiteral("token_hash"), params.value(QStringLiteral("token")));
    const QString type = params.value(QStringLiteral("type"));
    if (!tokenHash.isEmpty() && !type.isEmpty()) {
        co_await verifyLinkCode(url, tokenHash, type);
        co_return;
    }

    // Nothing to sign in with: the confirmation may have completed on the service's side. The
    // pending e-mail state stays until a session confirms it.
    appDelegateLog.info(u"No tokens in URL - confirmation may have completed server-side");
    // No error is set here: the window opens on tab 0 as after success, but the pending
    // confirmation is left as it is.
    if (m_appState)
        m_appState->setPendingSettingsTab(0);
    emit openSettingsRequested();
}

// The link's one-time code, checked with the service: the road of links this client asked for.
QCoro::Task<> DeepLinkHandler::verifyLinkCode(QUrl url, QString tokenHash, QString type)
{
    QPointer<DeepLinkHandler> self(this);
    // A type text naming no known e-mail code type fails with the unsupported-link message and
    // makes no request.
    const std::optional<EmailCodeType> codeType = emailCodeTypeFromText(type);
    appDelegateLog.info(QStringLiteral("Verifying OTP: type=")
        + (codeType ? emailCodeTypeValue(*codeType) : QStringLiteral("unknown")));
    QString verifyFailure;
    if (!codeType) {
        verifyFailure = AuthError(AuthError::Kind::unsupportedLinkType).message();
    } else {
        const QString typeValue = emailCodeTypeValue(*codeType);
        const Attempt verified = co_await attempt(url, tokenHash, typeValue);
        if (!self)
            co_return;
        if (verified.declined) {
            appDelegateLog.info(u"Link not used: the signed-in session was kept");
            co_return;
        }
        if (verified.error)
            verifyFailure = errorText(verified.error);
    }
    if (!verifyFailure.isEmpty()) {
        appDelegateLog.info(QStringLiteral("Failed to verify OTP: ") + verifyFailure);
        fail(verifyFailure);
        co_return;
    }
    appDelegateLog.info(u"OTP verified successfully!");
    // A recovery link signs in and then switches the flows into password recovery.
    signedIn(codeType == EmailCodeType::recovery);
}

void DeepLinkHandler::signedIn(bool recovery)
{
    if (m_appState) {
        // The old link error and pending e-mail confirmation are cleared before the window is
        // requested, so it shows the signed-in state.
        m_appState->flows()->setAuthLinkError({});
        m_appState->flows()->clearEmailConfirmationPending();
        if (recovery)
            m_appState->flows()->enterPasswordRecoveryMode();
    }
    emit openSettingsRequested();
}
