#include "core/appstate.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/settingsstore.h"

#include <QJSEngine>
#include <QVariantMap>

AppState::AppState(SettingsStore *settings, Clock *clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock)
{
    Q_ASSERT(m_settings && m_clock);
    // The store's own change signal covers writes made by anyone, not only through us.
    connect(m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == contextSuggestionsKey)
            emit contextSuggestionsEnabledChanged();
    });
    loadMuteState();
}

AppState *AppState::shared()
{
    // Lives until the process ends; never deleted, so no destruction-order issues at exit.
    static AppState *instance = new AppState(Platform::current().settings, Platform::current().clock);
    return instance;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    AppState *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

template<typename T>
void AppState::assign(T &field, const T &value, void (AppState::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void AppState::post(std::function<void()> change)
{
    // A queued call on this object: runs after the current turn, FIFO with other posts.
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void AppState::setIsProcessing(bool value)
{
    assign(m_isProcessing, value, &AppState::isProcessingChanged);
}

void AppState::setLastError(const QString &value)
{
    assign(m_lastError, value, &AppState::lastErrorChanged);
}

void AppState::setSelectedSkill(const QString &value)
{
    assign(m_selectedSkill, value, &AppState::selectedSkillChanged);
}

void AppState::setSelectedTargetModel(const QString &value)
{
    assign(m_selectedTargetModel, value, &AppState::selectedTargetModelChanged);
}

void AppState::setGeneralInstructionsEnabled(bool value)
{
    assign(m_generalInstructionsEnabled, value, &AppState::generalInstructionsEnabledChanged);
}

void AppState::setPendingSettingsTab(int tab)
{
    const std::optional<int> value = tab < 0 ? std::nullopt : std::optional<int>(tab);
    assign(m_pendingSettingsTab, value, &AppState::pendingSettingsTabChanged);
}

bool AppState::contextSuggestionsEnabled() const
{
    return m_settings->boolValue(contextSuggestionsKey, true);
}

void AppState::setContextSuggestionsEnabled(bool value)
{
    // The store's change signal notifies observers.
    m_settings->setValue(contextSuggestionsKey, value);
}

// ---- banner mute ----

void AppState::setPopupMuteEndDate(const QDateTime &date)
{
    if (m_popupMuteEndDate == date && m_popupMuteEndDate.isValid() == date.isValid())
        return;
    m_popupMuteEndDate = date;
    emit popupMuteEndDateChanged();
}

bool AppState::isPopupMuted() const
{
    return m_popupMuteEndDate.isValid() && m_clock->now() < m_popupMuteEndDate;
}

void AppState::mutePopup(const MuteDuration &duration)
{
    setPopupMuteEndDate(duration.endDate(m_clock->now()));
    saveMuteState();
}

bool AppState::mutePopup(const QString &durationId)
{
    const std::optional<MuteDuration> duration = MuteDuration::fromId(durationId);
    if (!duration)
        return false;
    mutePopup(*duration);
    return true;
}

void AppState::saveMuteState()
{
    if (m_popupMuteEndDate.isValid())
        m_settings->setValue(popupMuteEndDateKey, m_popupMuteEndDate);
    else
        m_settings->remove(popupMuteEndDateKey);
}

void AppState::loadMuteState()
{
    const QVariant stored = m_settings->value(popupMuteEndDateKey);
    // Anything but a date is left alone, in memory and in the store.
    if (stored.typeId() != QMetaType::QDateTime)
        return;
    const QDateTime end = stored.toDateTime();
    if (end.isValid() && m_clock->now() < end) {
        setPopupMuteEndDate(end);
        saveMuteState();
    } else {
        m_settings->remove(popupMuteEndDateKey);
    }
}

QVariantList AppState::muteDurations() const
{
    QVariantList list;
    for (const MuteDuration &d : MuteDuration::allCases())
        list.append(QVariantMap{{QStringLiteral("id"), d.id()}, {QStringLiteral("title"), d.title()}});
    return list;
}

// ---- account flow (posted) ----

void AppState::enterPasswordRecoveryMode()
{
    post([this] {
        assign(m_isPasswordRecoveryMode, true, &AppState::isPasswordRecoveryModeChanged);
        setPendingSettingsTab(0);
    });
}

void AppState::exitPasswordRecoveryMode()
{
    post([this] {
        assign(m_isPasswordRecoveryMode, false, &AppState::isPasswordRecoveryModeChanged);
        assign(m_passwordRecoveryEmail, QString(), &AppState::passwordRecoveryEmailChanged);
    });
}

void AppState::setEmailConfirmationPending(const QString &email)
{
    post([this, email] {
        assign(m_isEmailConfirmationPending, true, &AppState::isEmailConfirmationPendingChanged);
        assign(m_pendingConfirmationEmail, email, &AppState::pendingConfirmationEmailChanged);
    });
}

void AppState::clearEmailConfirmationPending()
{
    post([this] {
        assign(m_isEmailConfirmationPending, false, &AppState::isEmailConfirmationPendingChanged);
        assign(m_pendingConfirmationEmail, QString(), &AppState::pendingConfirmationEmailChanged);
    });
}

void AppState::setPasswordlessLoginPending(const QString &email)
{
    post([this, email] {
        assign(m_isPasswordlessLoginPending, true, &AppState::isPasswordlessLoginPendingChanged);
        assign(m_passwordlessLoginEmail, email, &AppState::passwordlessLoginEmailChanged);
    });
}

void AppState::clearPasswordlessLoginPending()
{
    post([this] {
        assign(m_isPasswordlessLoginPending, false, &AppState::isPasswordlessLoginPendingChanged);
        assign(m_passwordlessLoginEmail, QString(), &AppState::passwordlessLoginEmailChanged);
    });
}

void AppState::setRecoveryOTPPending(const QString &email)
{
    post([this, email] {
        assign(m_isRecoveryOTPPending, true, &AppState::isRecoveryOTPPendingChanged);
        assign(m_recoveryOTPEmail, email, &AppState::recoveryOTPEmailChanged);
    });
}

void AppState::clearRecoveryOTPPending()
{
    post([this] {
        assign(m_isRecoveryOTPPending, false, &AppState::isRecoveryOTPPendingChanged);
        assign(m_recoveryOTPEmail, QString(), &AppState::recoveryOTPEmailChanged);
    });
}
