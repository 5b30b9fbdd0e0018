/*
 * OtpCodeFilter cleans the field's text to ASCII digits and reports each full code once,
 * remembering the last reported code until the text stops being a full code or the length changes.
 * ResendCountdown counts remainingSeconds down on a repeating one-second timer from the kit clock,
 * made on the first start and kept afterwards.
 */
#include "ui/kit/otp.h"

#include "platform/clock.h"
#include "ui/kit/kitclock.h"

using namespace std::chrono_literals;

QString OtpCodeFilter::clean(const QString &text, int length)
{
    QString out;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    }
    if (length >= 0 && out.size() > length)
        out.truncate(length);
    return out;
}

void OtpCodeFilter::setLength(int length)
{
    length = std::max(0, length);
    if (length == m_length)
        return;
    m_length = length;
    // A new length makes the remembered code stale, so the next full code is reported even if it
    // matches.
    m_reported.clear();
    emit lengthChanged();
}

QString OtpCodeFilter::accept(const QString &text)
{
    const QString code = clean(text, m_length);
    // With length 0 nothing is ever complete, since clean() then returns an empty string.
    if (m_length > 0 && code.size() == m_length) {
        if (code != m_reported) {
            m_reported = code;
            emit completed(code);
        }
    } else {
        // The code no longer stands: typing it again is a new attempt.
        m_reported.clear();
    }
    return code;
}

ResendCountdown::ResendCountdown(QObject *parent)
    : QObject(parent)
{
}

ResendCountdown::~ResendCountdown() = default;

void ResendCountdown::setCooldownSeconds(int seconds)
{
    if (seconds == m_cooldown)
        return;
    m_cooldown = seconds;
    emit cooldownSecondsChanged();
}

bool ResendCountdown::isTicking() const
{
    return m_timer && m_timer->isActive();
}

void ResendCountdown::start()
{
    setRemaining(m_cooldown);
    if (!m_timer) {
        m_timer = kitClock().createTimer();
        m_timer->setSingleShot(false);
        connect(m_timer.get(), &Timer::timeout, this, &ResendCountdown::tick);
    }
    // Restarting while ticking resets the count without a second tickingChanged.
    const bool wasTicking = m_timer->isActive();
    m_timer->start(1s);
    if (!wasTicking)
        emit tickingChanged();
}

void ResendCountdown::stop()
{
    if (!isTicking())
        return;
    m_timer->stop();
    emit tickingChanged();
}

void ResendCountdown::tick()
{
    // With cooldownSeconds 2 the count reads 2, 1, 0 a second apart, and the tick after it reaches
    // 0 stops the timer.
    if (m_remaining > 0)
        setRemaining(m_remaining - 1);
    else
        stop();
}

void ResendCountdown::setRemaining(int seconds)
{
    if (seconds == m_remaining)
        return;
    m_remaining = seconds;
    emit remainingSecondsChanged();
}
