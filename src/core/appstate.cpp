#include "core/appstate.h"

#include "core/apiclient.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/sharedlookup.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"

#include <QJSEngine>
#include <QVariantMap>

AppState::AppState(SettingsStore *settings, Clock *clock, APIClient *api, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_api(api)
{
    Q_ASSERT(m_settings && m_clock);
    m_muteEndTimer = m_clock->createTimer();
    connect(m_muteEndTimer.get(), &Timer::timeout, this, &AppState::followMuteEnd);
    // The store's own change signal covers writes made by anyone, not only through us.
    connect(m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == contextSuggestionsKey)
            emit contextSuggestionsEnabledChanged();
    });
    loadMuteState();
}

AppState::~AppState() = default;

AppState *AppState::shared()
{
    return &SharedLookup<AppState>::get();
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    AppState *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

template <typename T> void AppState::assign(T &field, const T &value, void (AppState::*changed)())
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

void AppState::setAuthLinkError(const QString &message)
{
    assign(m_authLinkError, message, &AppState::authLinkErrorChanged);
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
    followMuteEnd();
}

// Announces a change of isPopupMuted and wakes up again when the mute ends. Long mutes wake
// once a day on the way: timers do not take intervals of months.
void AppState::followMuteEnd()
{
    const bool muted = isPopupMuted();
    if (muted != m_popupMuted) {
        m_popupMuted = muted;
        emit isPopupMutedChanged();
    }
    m_muteEndTimer->stop();
    if (muted) {
        constexpr qint64 kDayMs = 24 * 3600 * 1000;
        const qint64 remaining = m_clock->now().msecsTo(m_popupMuteEndDate);
        m_muteEndTimer->start(std::chrono::milliseconds(qBound<qint64>(1, remaining, kDayMs)));
    }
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
        list.append(QVariantMap { { QStringLiteral("id"), d.id() }, { QStringLiteral("title"), d.title() } });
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

// ---- user and cached lists ----

namespace {

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariantMap entryMap(const QString &id, const QString &name)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("name"), name } };
}

} // namespace

QVariant AppState::userVariant() const
{
    if (!m_user)
        return {};
    return QVariantMap {
        { QStringLiteral("id"), m_user->id },
        { QStringLiteral("email"), m_user->email },
        { QStringLiteral("fullName"), optionalText(m_user->fullName) },
        { QStringLiteral("avatarUrl"), optionalText(m_user->avatarUrl) },
        { QStringLiteral("locale"), optionalText(m_user->locale) },
        { QStringLiteral("userInstructions"), optionalText(m_user->userInstructions) },
    };
}

QVariantList AppState::cachedSkillsVariant() const
{
    QVariantList list;
    for (const SkillSummary &skill : m_cachedSkills) {
        list.append(QVariantMap {
            { QStringLiteral("id"), skill.id },
            { QStringLiteral("name"), skill.name },
            { QStringLiteral("slug"), skill.slug },
            { QStringLiteral("description"), skill.description },
            { QStringLiteral("category"), skill.category },
            { QStringLiteral("isActive"), skill.isActive },
            { QStringLiteral("isSystem"), skill.isSystem },
        });
    }
    return list;
}

QVariantList AppState::cachedTargetModelsVariant() const
{
    QVariantList list;
    for (const TargetModel &model : m_cachedTargetModels) {
        QVariantMap map = entryMap(model.id, model.name);
        map.insert(QStringLiteral("category"), model.category);
        list.append(map);
    }
    return list;
}

QVariantList AppState::cachedTargetModelGroupsVariant() const
{
    QVariantList list;
    for (const TargetModelGroup &group : m_cachedTargetModelGroups) {
        QVariantList models;
        for (const TargetModelGroupEntry &entry : group.models)
            models.append(entryMap(entry.id, entry.name));
        QVariantMap map = entryMap(group.id, group.name);
        map.insert(QStringLiteral("models"), models);
        list.append(map);
    }
    return list;
}

QVariant AppState::cachedGeneralModelVariant() const
{
    if (!m_cachedGeneralModel)
        return {};
    return entryMap(m_cachedGeneralModel->id, m_cachedGeneralModel->name);
}

void AppState::setUser(std::optional<User> user)
{
    post([this, user = std::move(user)] {
        setUserNow(user);
        setAuthenticated(user.has_value());
    });
}

void AppState::setUserNow(const std::optional<User> &user)
{
    assign(m_user, user, &AppState::userChanged);
}

void AppState::setAuthenticated(bool value)
{
    assign(m_isAuthenticated, value, &AppState::isAuthenticatedChanged);
}

void AppState::setCachedSkills(const QList<SkillSummary> &skills)
{
    // Records have no equality: a new list always notifies.
    m_cachedSkills = skills;
    emit cachedSkillsChanged();
}

void AppState::setDataLoaded(bool value)
{
    assign(m_isDataLoaded, value, &AppState::isDataLoadedChanged);
}

void AppState::clearUserData(bool resetAuth)
{
    // Whatever is still loading belongs to the session being cleared.
    ++m_session;
    setUserNow(std::nullopt);
    setSelectedSkill(QStringLiteral("auto"));
    setSelectedTargetModel(QStringLiteral("general"));
    setGeneralInstructionsEnabled(true);
    if (!m_cachedSkills.isEmpty())
        setCachedSkills({});
    if (!m_cachedTargetModels.isEmpty()) {
        m_cachedTargetModels.clear();
        emit cachedTargetModelsChanged();
    }
    if (!m_cachedTargetModelGroups.isEmpty()) {
        m_cachedTargetModelGroups.clear();
        emit cachedTargetModelGroupsChanged();
    }
    if (m_cachedGeneralModel) {
        m_cachedGeneralModel.reset();
        emit cachedGeneralModelChanged();
    }
    setDataLoaded(false);
    if (resetAuth)
        setAuthenticated(false);
}

void AppState::loadUserData(bool force)
{
    if (!m_isAuthenticated || !m_api)
        return;
    if (!force && m_isDataLoaded)
        return;
    runLoad(m_session); // detached; it stops on its own when the state or the session goes
}

void AppState::refreshUserData()
{
    if (m_isAuthenticated && m_isDataLoaded)
        loadUserData(true);
}

void AppState::refreshSkills()
{
    if (!m_api)
        return;
    runRefreshSkills(m_session);
}

// Both loads run on the main thread and never throw out of the task: every failure becomes a
// console line. After each answer they check that the state still exists and that the session
// they were started for is still the current one.

QCoro::Task<> AppState::runLoad(quint64 session)
{
    QPointer<AppState> self(this);
    APIClient *api = m_api;
    auto current = [&self, session] { return self && self->m_session == session; };

    std::exception_ptr failure;
    try {
        SkillsListResponse skills
            = co_await api->request<SkillsListResponse>(QStringLiteral("/api/v1/skills"), HTTPMethod::GET);
        if (!current())
            co_return;
        setCachedSkills(skills.skills);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    if (failure)
        consoleLine(QStringLiteral("Failed to load skills: ") + diagnosticDescription(failure));

    const QString modelsPath = QStringLiteral("/api/v1/prompts/target-models");
    failure = nullptr;
    try {
        TargetModelsGroupedResponse grouped
            = co_await api->request<TargetModelsGroupedResponse>(modelsPath, HTTPMethod::GET);
        if (!current())
            co_return;
        m_cachedTargetModelGroups = grouped.groups;
        emit cachedTargetModelGroupsChanged();
        m_cachedGeneralModel = grouped.general;
        emit cachedGeneralModelChanged();
        m_cachedTargetModels = grouped.models;
        emit cachedTargetModelsChanged();
        setDataLoaded(true);
        co_return;
    } catch (...) {
        // The grouped shape failed for whatever reason: the flat shape is tried next, silently.
    }
    if (!current())
        co_return;

    try {
        TargetModelsResponse flat = co_await api->request<TargetModelsResponse>(modelsPath, HTTPMethod::GET);
        if (!current())
            co_return;
        m_cachedTargetModels = flat.models;
        emit cachedTargetModelsChanged();
        setDataLoaded(true);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (current())
        consoleLine(QStringLiteral("Failed to load target models: ") + diagnosticDescription(failure));
}

QCoro::Task<> AppState::runRefreshSkills(quint64 session)
{
    QPointer<AppState> self(this);
    APIClient *api = m_api;
    std::exception_ptr failure;
    try {
        SkillsListResponse skills
            = co_await api->request<SkillsListResponse>(QStringLiteral("/api/v1/skills"), HTTPMethod::GET);
        if (self && self->m_session == session)
            setCachedSkills(skills.skills);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->m_session == session)
        consoleLine(QStringLiteral("Failed to refresh skills: ") + diagnosticDescription(failure));
}
