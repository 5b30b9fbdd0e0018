/*
 * Counts an HTTP reply's body against a byte limit, chosen by the reply's status, while the reply
 * is still arriving. The constructor connects the reply's header and data signals to a State that
 * those handlers share with the intake, so the handlers keep working however long the intake
 * object lives. finish() reads what is left, and takeBody() hands over what was kept.
 */
#include "core/answerintake.h"

#include <QNetworkReply>

#include <utility>

struct AnswerIntake::State
{
    qint64 success = 0;
    qint64 error = 0;
    QByteArray body;
    bool tooLarge = false;
    qint64 limit = 0;

    qint64 limitOf(QNetworkReply *reply) const
    {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        // A reply with no status attribute yet counts as status 0, so it gets the error limit.
        return code >= 200 && code <= 299 ? success : error;
    }
    // Queued: the reply does not finish inside its own signal.
    void refuse(QNetworkReply *reply, qint64 allowed)
    {
        tooLarge = true;
        limit = allowed;
        body = QByteArray();
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    void take(QNetworkReply *reply)
    {
        if (tooLarge || !reply->isOpen()) // an aborted reply has nothing left to read
            return;
        const qint64 allowed = limitOf(reply);
        // The check runs before reading. With 300 KB held, 256 KB unread and a 512 KB limit, 556
        // KB is over the limit, so the reply is refused and nothing past the limit is ever
        // appended.
        if (body.size() + reply->bytesAvailable() > allowed) {
            refuse(reply, allowed);
            return;
        }
        body += reply->readAll();
    }
};

AnswerIntake::AnswerIntake(QNetworkReply *reply, qint64 success, qint64 error)
    : m_reply(reply)
    , m_state(std::make_shared<State>())
{
    m_state->success = success;
    m_state->error = error;
    reply->setReadBufferSize(ReadStep);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state = m_state] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length over the limit refuses the reply before any body arrives. A
        // reply without that header is checked chunk by chunk in take().
        if (!state->tooLarge && length.isValid() && length.toLongLong() > state->limitOf(reply))
            state->refuse(reply, state->limitOf(reply));
    });
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [reply, state = m_state] { state->take(reply); });
}

bool AnswerIntake::finish()
{
    m_state->take(m_reply);
    return !m_state->tooLarge;
}

qint64 AnswerIntake::limit() const
{
    return m_state->limit;
}

QByteArray AnswerIntake::takeBody()
{
    return std::exchange(m_state->body, QByteArray());
}
