#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>

// A wait that is resumed exactly once, normally or with an error. The waiting coroutine owns
// it through a shared_ptr, so it outlives whoever resumes it.
class OneShot : public QObject
{
    Q_OBJECT
public:
    bool isDone() const { return m_done; }

    void resume()
    {
        if (m_done)
            return;
        m_done = true;
        emit done();
    }
    void resumeWithError(std::exception_ptr error)
    {
        if (m_done)
            return;
        m_error = std::move(error);
        m_done = true;
        emit done();
    }

    // Suspends until resumed; rethrows the error it was resumed with.
    static QCoro::Task<> wait(std::shared_ptr<OneShot> shot)
    {
        if (!shot->m_done)
            co_await qCoro(shot.get(), &OneShot::done);
        if (shot->m_error)
            std::rethrow_exception(shot->m_error);
    }

signals:
    void done();

private:
    bool m_done = false;
    std::exception_ptr m_error;
};
