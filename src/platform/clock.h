#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// A timer created by a Clock. Single-shot unless setSingleShot(false).
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }

signals:
    void timeout();

private:
    bool m_singleShot = true;
};

// Wall-clock time and timers. Every delay in the product goes through this so tests can
// drive 0.25 s / 5 s / 300 s paths without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // Runs fn after `delay` unless `context` is destroyed first.
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn);
    // Resumes the awaiting coroutine after `delay`; with a `context`, also (at once) when the
    // context is destroyed, so a coroutine its owner started ends with the owner instead of
    // staying suspended for ever.
    QCoro::Task<> sleep(std::chrono::milliseconds delay, QObject *context = nullptr);
};
