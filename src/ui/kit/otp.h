#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Timer;

// What the code input accepts: ASCII digits only (other numerals look alike but are not what
// the mail contains), at most `length` of them. Reports a complete code once; the same code
// standing in the field, or written back after cleaning, does not report it again, so one
// paste never starts two verifications of a one-time code.
class OtpCodeFilter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int length READ length WRITE setLength NOTIFY lengthChanged)

public:
    using QObject::QObject;

    // The ASCII digits of `text`, in order, cut to the first `length`.
    static QString clean(const QString &text, int length);

    int length() const { return m_length; }
    void setLength(int length);

    // Takes the field's new text and returns the text it should hold. Emits completed() when the
    // result is a full code other than the one last reported.
    Q_INVOKABLE QString accept(const QString &text);

signals:
    void lengthChanged();
    void completed(const QString &code);

private:
    int m_length = 8;
    QString m_reported;
};

// The resend countdown: start() sets `remainingSeconds` to `cooldownSeconds` and ticks once a
// second; a tick at 0 stops the timer. Runs on the kit's clock.
class ResendCountdown : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        int cooldownSeconds READ cooldownSeconds WRITE setCooldownSeconds NOTIFY cooldownSecondsChanged)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)
    Q_PROPERTY(bool ticking READ isTicking NOTIFY tickingChanged)

public:
    explicit ResendCountdown(QObject *parent = nullptr);
    ~ResendCountdown() override;

    int cooldownSeconds() const { return m_cooldown; }
    void setCooldownSeconds(int seconds);
    int remainingSeconds() const { return m_remaining; }
    bool isTicking() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

signals:
    void cooldownSecondsChanged();
    void remainingSecondsChanged();
    void tickingChanged();

private:
    void tick();
    void setRemaining(int seconds);

    int m_cooldown = 60;
    int m_remaining = 0;
    std::unique_ptr<Timer> m_timer;
};
