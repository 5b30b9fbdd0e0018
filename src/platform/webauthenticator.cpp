/*
 * Runs one browser sign-in at a time. A shared Pending record links the suspended authenticate()
 * coroutine with whichever of cancel() or deliverCallback() ends it. Both of those detach
 * m_pending, mark the record done and emit sessionEnded. The coroutine wakes on that signal,
 * checks its own record (not the member) and then either throws Cancelled or returns the callback
 * URL.
 */
#include "platform/webauthenticator.h"

#include <QCoroSignal>

struct WebAuthenticator::Pending
{
    QString scheme;
    QUrl callback;
    bool cancelled = false;
    bool done = false;
};

WebAuthenticator::~WebAuthenticator()
{
    cancel();
}

QCoro::Task<QUrl> WebAuthenticator::authenticate(QUrl url, QString callbackScheme)
{
    cancel();
    // The coroutine holds its own reference, so the record outlives m_pending being reset or
    // replaced by a newer session.
    auto pending = std::make_shared<Pending>();
    pending->scheme = callbackScheme;
    m_pending = pending;
    if (!openExternally(url)) {
        m_pending.reset();
        throw WebAuthError(
            WebAuthError::Reason::StartFailed, QStringLiteral("Could not open the web browser"));
    }
    // sessionEnded fires for whichever session ends. The loop re-checks its own record, in case
    // the wake-up came from another session's signal.
    while (!pending->done)
        co_await qCoro(this, &WebAuthenticator::sessionEnded);
    if (pending->cancelled)
        throw WebAuthError(WebAuthError::Reason::Cancelled, QStringLiteral("Sign in was cancelled"));
    co_return pending->callback;
}

void WebAuthenticator::cancel()
{
    if (auto pending = std::exchange(m_pending, nullptr)) {
        pending->cancelled = true;
        pending->done = true;
        emit sessionEnded();
    }
}

bool WebAuthenticator::deliverCallback(const QUrl &url)
{
    // Scheme comparison ignores case.
    if (!m_pending || url.scheme().compare(m_pending->scheme, Qt::CaseInsensitive) != 0)
        return false;
    auto pending = std::exchange(m_pending, nullptr);
    pending->callback = url;
    pending->done = true;
    emit sessionEnded();
    return true;
}
