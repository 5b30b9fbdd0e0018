/*
 * captured awaits an auth task and records how it ended in an Outcome: ok on success (plus the
 * value in a ValueOutcome), the message, kind and status of an AuthClientError, or only the what()
 * text of any other std::exception. run wraps a task this way and blocks on it with
 * QCoro::waitFor, so a test always gets a plain struct back.
 */
#pragma once
// Runs auth coroutines to completion in tests. QCoro 0.8's waitFor hangs on a thrown
// exception, so every error is turned into a value first.

#include "core/auth/authtypes.h"

#include <QCoroTask>
#include <QString>

#include <optional>

struct Outcome
{
    bool ok = false;
    QString error;
    // Stays empty, with status 0, when the error was not an AuthClientError.
    std::optional<AuthClientError::Kind> kind;
    int status = 0;
};

template <typename T> struct ValueOutcome : Outcome
{
    std::optional<T> value;
};

inline QCoro::Task<Outcome> captured(QCoro::Task<> task)
{
    Outcome o;
    try {
        co_await std::move(task);
        o.ok = true;
    } catch (const AuthClientError &e) {
        o.error = e.message();
        o.kind = e.kind();
        o.status = e.status();
    } catch (const std::exception &e) {
        o.error = QString::fromUtf8(e.what());
    }
    co_return o;
}

template <typename T> QCoro::Task<ValueOutcome<T>> captured(QCoro::Task<T> task)
{
    ValueOutcome<T> o;
    try {
        o.value = co_await std::move(task);
        o.ok = true;
    } catch (const AuthClientError &e) {
        o.error = e.message();
        o.kind = e.kind();
        o.status = e.status();
    } catch (const std::exception &e) {
        o.error = QString::fromUtf8(e.what());
    }
    co_return o;
}

template <typename T> auto run(QCoro::Task<T> task)
{
    return QCoro::waitFor(captured(std::move(task)));
}
