#pragma once

#include <QList>
#include <QNetworkReply>
#include <QPointer>

#include <utility>

// The replies a network client's coroutines are waiting on. Left waiting on a reply that dies
// with the client's network manager, a coroutine would never be resumed or freed: the client
// aborts them all when it is destroyed, and each resumed coroutine sees that it is closing.
class InFlightReplies
{
public:
    void add(QNetworkReply *reply) { m_replies.append(reply); }
    void remove(QNetworkReply *reply) { m_replies.removeOne(reply); }
    // True once abortAll() has run: the client is going and its members must not be used.
    bool closing() const { return m_closing; }
    // Resumes every waiting coroutine at once (from the client's destructor).
    void abortAll()
    {
        m_closing = true;
        const auto replies = std::exchange(m_replies, {});
        for (const QPointer<QNetworkReply> &reply : replies) {
            if (reply)
                reply->abort();
        }
    }

private:
    QList<QPointer<QNetworkReply>> m_replies;
    bool m_closing = false;
};
