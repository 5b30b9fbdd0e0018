#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>

class AlertPresenter;
class AppState;

// What the deep-link road asks of the session. Both operations throw on failure and accept a
// link only for a flow this client started and still holds; a refused link makes no request.
// While a session is held they fail with AuthClientError::Kind::ReplacesSession, before any
// request, unless `replaceSession` says the user agreed to end it.
class DeepLinkSession
{
public:
    virtual ~DeepLinkSession() = default;
    // Completes the flow from the whole link (a code or the service's error).
    virtual QCoro::Task<> sessionFromUrl(QUrl url, bool replaceSession) = 0;
    // Verifies an e-mailed link's token hash of the given type.
    virtual QCoro::Task<> verifyTokenHash(QString tokenHash, QString type, bool replaceSession) = 0;
};

// Handles links on the application's scheme (`tamberlo://auth/...`): e-mail confirmation,
// sign-in by e-mail link and password recovery. A link that signs in clears the pending
// e-mail state and opens the settings window; a link that fails or that nobody asked for opens
// it on the Account tab with the reason. A link that would end the session of a signed-in user
// is used only when the user agrees in an alert; without alerts it fails. Console lines name the
// link's scheme, host, path and parameter names, never a value. Main thread only.
class DeepLinkHandler : public QObject
{
    Q_OBJECT
public:
    static inline const QString Scheme = QStringLiteral("tamberlo");
    static inline const QString Host = QStringLiteral("auth");
    // What the Account tab says for a link that came back expired (or already used).
    static inline const QString ExpiredLinkMessage = QStringLiteral(
        "This link has expired or was used already. Sign in with your email and password to get a new code.");

    // `alerts`: where the user is asked before a link ends their session (must outlive the
    // handler); without them such a link fails.
    DeepLinkHandler(DeepLinkSession &session, AppState *appState, AlertPresenter *alerts = nullptr,
        QObject *parent = nullptr);

    // Handles the first of `uris` (as received, so the scheme's case is what was sent); the
    // rest are ignored. Returns at once; the work continues on the event loop.
    void openUrls(const QStringList &uris);
    // Handles one link and completes when its road has ended.
    QCoro::Task<> handle(QString uri);

    // The query's items, then the fragment's pairs (the fragment wins). Fragment values are
    // percent-decoded when that is valid, else kept as they are; "+" stays "+".
    static QHash<QString, QString> parameters(const QUrl &url);
    // "tamberlo://auth/callback (parameters: code, type)": what a console line may say, whatever
    // the text's shape (a part that is not what it should be is left out).
    static QString describe(const QString &uri);

signals:
    // The settings window should open (on AppState's pending tab, if any).
    void openSettingsRequested();

private:
    struct Attempt
    {
        std::exception_ptr error;
        bool declined = false; // the user kept the session the link would have ended
    };
    // One session operation (the URL road, or a token hash when one is given), run a second
    // time only when it would end the held session and the user agrees.
    QCoro::Task<Attempt> attempt(QUrl url, QString tokenHash, QString type);
    QCoro::Task<bool> confirmReplacingSession();
    QCoro::Task<> verifyLinkCode(QUrl url, QString tokenHash, QString type);
    void signedIn(bool recovery);
    void fail(const QString &message);

    DeepLinkSession &m_session;
    QPointer<AppState> m_appState;
    AlertPresenter *const m_alerts;
};
