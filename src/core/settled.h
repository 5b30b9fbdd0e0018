#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>

// How an awaited operation ended: its value, or what it threw. Coroutines that report a
// failure in their own state (a form's error line, a toast, a console line) await
// settled(task) instead of wrapping the await in try/catch, and then check `this` as usual.
template <class T = void> struct Settled;

struct SettledBase
{
    std::exception_ptr error; // null when the operation succeeded

    bool ok() const { return !error; }
    explicit operator bool() const { return ok(); }
    // The failure's user-facing message and its diagnostic description (for console lines);
    // both empty on success.
    QString message() const { return error ? userMessage(error) : QString(); }
    QString description() const { return error ? diagnosticDescription(error) : QString(); }
    // Whether the failure is of type E (or derived from it).
    template <class E> bool is() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

template <class T> struct Settled : SettledBase
{
    std::optional<T> value; // set when the operation succeeded

    // The value; only after a success.
    T &operator*() { return *value; }
    const T &operator*() const { return *value; }
    T *operator->() { return &*value; }
    const T *operator->() const { return &*value; }
};

// Also holds how an operation of any result type ended, without its value.
template <> struct Settled<void> : SettledBase
{
    Settled() = default;
    template <class T>
    Settled(const Settled<T> &other)
        : SettledBase(other)
    {
    }
};

// Awaits `task` and never throws. Pass a named task (GCC 12 mishandles temporaries built in
// a co_await's argument list):
//     QCoro::Task<User> loading = api->request<User>(path, HTTPMethod::GET);
//     const Settled<User> user = co_await settled(std::move(loading));
template <class T> QCoro::Task<Settled<T>> settled(QCoro::Task<T> task)
{
    Settled<T> result;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            result.value = co_await std::move(task);
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}
