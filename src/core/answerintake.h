#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QNetworkReply;

// An HTTP answer taken as it arrives, up to `success` bytes when its status is 2xx and `error`
// bytes otherwise. One that declares or reaches more is refused: what came is dropped and the
// reply aborted, so no answer's size decides what the client holds in memory, and the network
// thread waits while a little is unread, so a refused answer stops coming.
class AnswerIntake
{
public:
    // What the network thread may hold unread for a reply.
    static constexpr qint64 ReadStep = 256 * 1024;

    AnswerIntake(QNetworkReply *reply, qint64 success, qint64 error);

    // Once the reply finished: takes what is left. True when the answer is within its limit.
    bool finish();
    // The limit the answer went over (valid once it did).
    qint64 limit() const;
    QByteArray takeBody();

private:
    struct State;
    QNetworkReply *m_reply;
    std::shared_ptr<State> m_state;
};
