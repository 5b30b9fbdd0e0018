#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

class WebAuthError : public std::runtime_error
{
public:
    enum class Reason { Cancelled, StartFailed };
    WebAuthError(Reason reason, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_reason(reason)
    {
    }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// Web sign-in in the user's own browser (so it shares the browser's cookies and saved logins).
// authenticate() opens the URL and completes with the callback URL that the deep-link hand-off
// passes to deliverCallback() later. One session at a time: starting a new one cancels the old.
class WebAuthenticator : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebAuthenticator() override;

    // Throws WebAuthError: Cancelled (cancel() or a newer session), StartFailed (no browser).
    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme);
    void cancel();
    // True when a running session took the URL (its scheme matches); otherwise the caller
    // handles the URL as an ordinary deep link.
    bool deliverCallback(const QUrl &url);
    bool isActive() const { return m_pending != nullptr; }

signals:
    void sessionEnded();

protected:
    // Hands the URL to the browser; false when that is not possible.
    virtual bool openExternally(const QUrl &url) = 0;

private:
    struct Pending;
    std::shared_ptr<Pending> m_pending;
};
