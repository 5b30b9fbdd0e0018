#pragma once

// Runs a client coroutine to its end without letting it throw into the test: the result or
// the error is kept in an Outcome that the test polls with a time-out.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

template <class T> struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // "ok", or the kind of error with its user-facing message where it has one.
    QString summary() const
    {
        if (!done)
            return QStringLiteral("pending");
        if (!error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(error);
        } catch (const APIError &e) {
            return e.message();
        } catch (const DecodingError &) {
            return QStringLiteral("DecodingError");
        } catch (const TransportError &e) {
            return e.timedOut() ? QStringLiteral("TransportError: timed out")
                                : QStringLiteral("TransportError");
        } catch (const FileReadError &) {
            return QStringLiteral("FileReadError");
        } catch (const std::exception &e) {
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
    }
    QString description() const { return error ? diagnosticDescription(error) : QString(); }
    QString message() const { return error ? userMessage(error) : QString(); }
};

template <class T> QCoro::Task<> settleInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

inline QCoro::Task<> settleInto(QCoro::Task<> task, std::shared_ptr<Outcome<std::monostate>> out)
{
    try {
        co_await std::move(task);
        out->value = std::monostate {};
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

template <class T> auto settle(QCoro::Task<T> task)
{
    using V = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    auto out = std::make_shared<Outcome<V>>();
    settleInto(std::move(task), out);
    return out;
}

#define AWAIT_OUTCOME(o) QTRY_VERIFY_WITH_TIMEOUT((o)->done, 20000)
