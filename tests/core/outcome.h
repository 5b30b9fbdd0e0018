#pragma once

// Runs a client coroutine to its end without letting it throw into the test: the result or
// the error is kept in an Outcome that the test polls with a time-out.

#include "core/settled.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <type_traits>

template <class T> struct Outcome : Settled<T>
{
    bool done = false;

    // "ok", or the kind of error with its user-facing message where it has one.
    QString summary() const
    {
        if (!done)
            return QStringLiteral("pending");
        if (!this->error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(this->error);
        } catch (const APIError &e) {
            return e.message();
        } catch (const DecodingError &) {
            return QStringLiteral("DecodingError");
        } catch (const TransportError &e) {
            return e.timedOut() ? QStringLiteral("TransportError: timed out")
                                : QStringLiteral("TransportError");
        } catch (const FileReadError &) {
            return QStringLiteral("FileReadError");
        } catch (const AnswerTooLargeError &) {
            return QStringLiteral("AnswerTooLargeError");
        } catch (const RequestCancelledError &) {
            return QStringLiteral("cancelled");
        } catch (const std::exception &e) {
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
    }
};

template <class T> QCoro::Task<> settleInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    static_cast<Settled<T> &>(*out) = co_await settled(std::move(task));
    out->done = true;
}

template <class T> std::shared_ptr<Outcome<T>> settle(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    settleInto(std::move(task), out);
    return out;
}

#define AWAIT_OUTCOME(o) QTRY_VERIFY_WITH_TIMEOUT((o)->done, 20000)
