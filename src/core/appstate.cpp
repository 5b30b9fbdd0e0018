/*
 * Implements the shared application state and its three parts: the session, the banner mute kept
 * in the settings store, and the account-flow steps. Session and flow changes go through post,
 * which queues them on the object's thread so they apply in call order on a later turn. The rest
 * applies at once through assignField, which emits only on a real change. clearUserData advances
 * two counters, the session generation and the session's clear count. A load or a posted user
 * captured before that advance is dropped when it lands. The loads are QCoro coroutines over
 * APIClient: skills first, then grouped target models, falling back to the flat shape.
 */
#include "core/appstate.h"

#include "core/apiclient.h"
#include "core/errors.h"
#include "core/settled.h"
#include "core/sharedlookup.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"

#include <QJSEngine>
#include <QVariantMap>

namespace {

// Writes the field and emits the object's change signal only when the value differs, so setting an
// equal value costs no notification.
template <typename Object, typename T>
void assignField(Object *object, T &field, const T &value, void (Object::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(object->*changed)();
}

// A queued call on `object`: runs after the current turn, FIFO with every other post on this
// thread, whichever part of the state made it.
void post(QObject *object, std::function<void()> change)
{
    // Qt::QueuedConnection with a functor queues the call even on the same thread, so the change
    // never runs inside the caller's own stack.
    QMetaObject::invokeMethod(object, std::move(change), Qt::QueuedConnection);
}

// An absent optional becomes an invalid QVariant, which QML reads as undefined; a present empty
// string stays an empty string.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariantMap entryMap(const QString &id, const QString &name)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("name"), name } };
}

} // namespace

// ---- session ----

QVariant SessionState::userVariant() const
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

void SessionState::setUser(std::optional<User> user)
{
    // A user posted before a clear belongs to the session cleared: applied after it, a profile
    // that arrived just before a sign-out would sign the state back in for a turn (and every
    // view built on the signed-out state would be torn down and built again).
    post(this, [this, user = std::move(user), clears = m_clears] {
        // clears was copied at posting time, so a clear in between is detected. For example, a
        // user posted at count 3 meets count 4 after one clearUserData and is dropped.
        if (clears != m_clears)
            return;
        // The user is set before isAuthenticated, so a handler of isAuthenticatedChanged already
        // reads the new user.
        setUserNow(user);
        setAuthenticated(user.has_value());
    });
}

void SessionState::setUserNow(const std::optional<User> &user)
{
    m_accountUnreachable.clear(); // loaded, or the session is gone
    assignField(this, m_user, user, &SessionState::userChanged);
}

void SessionState::setAuthenticated(bool value)
{
    assignField(this, m_isAuthenticated, value, &SessionState::isAuthenticatedChanged);
}

// ---- banner mute ----

MuteState::MuteState(SettingsStore *settings, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
{
    // Both pointers are dereferenced unconditionally here and on every mute read.
    Q_ASSERT(m_settings && m_clock);
    // The timer comes from the injected clock, and each timeout re-runs followMuteEnd to recheck
    // the mute.
    m_muteEndTimer = m_clock->createTimer();
    connect(m_muteEndTimer.get(), &Timer::timeout, this, &MuteState::followMuteEnd);
    // This runs last, after the timer is connected, because restoring a mute starts that timer.
    loadMuteState();
}

MuteState::~MuteState() = default;

void MuteState::setPopupMuteEndDate(const QDateTime &date)
{
    // Returns early only when both the date and its validity are unchanged; any other change emits
    // and re-plans the timer.
    if (m_popupMuteEndDate == date && m_popupMuteEndDate.isValid() == date.isValid())
        return;
    m_popupMuteEndDate = date;
    emit popupMuteEndDateChanged();
    // Recomputes isPopupMuted and the wake-up for the new end, so a shortened or cleared mute
    // takes effect at once.
    followMuteEnd();
}

// Announces a change of isPopupMuted and wakes up again when the mute ends. Long mutes wake
// once a day on the way: timers do not take intervals of months.
void MuteState::followMuteEnd()
{
    const bool muted = isPopupMuted();
    if (muted != m_popupMuted) {
        m_popupMuted = muted;
        emit isPopupMutedChanged();
    }
    // Stopping first keeps at most one wake-up pending; an unmuted state leaves the timer stopped.
    m_muteEndTimer->stop();
    if (muted) {
        constexpr qint64 kDayMs = 24 * 3600 * 1000;
        // Between the two clock reads the remainder can reach 0 or below, which qBound raises to 1
        // ms. Three days left gives 259200000 ms, capped to 86400000, so the timer fires daily and
        // re-plans; 500 ms left fires after 500.
        const qint64 remaining = m_clock->now().msecsTo(m_popupMuteEndDate);
        m_muteEndTimer->start(std::chrono::milliseconds(qBound<qint64>(1, remaining, kDayMs)));
    }
}

bool MuteState::isPopupMuted() const
{
    // Reads the clock on each call, so it turns false at the end even before the timer announces
    // it. An invalid end date is never muted.
    return m_popupMuteEndDate.isValid() && m_clock->now() < m_popupMuteEndDate;
}

void MuteState::mutePopup(const MuteDuration &duration)
{
    // The end is computed from the current clock time and persisted at once, unlike a property
    // write, which needs saveMuteState.
    setPopupMuteEndDate(duration.endDate(m_clock->now()));
    saveMuteState();
}

bool MuteState::mutePopup(const QString &durationId)
{
    // An unknown identifier returns false before anything is written.
    const std::optional<MuteDuration> duration = MuteDuration::fromId(durationId);
    if (!duration)
        return false;
    mutePopup(*duration);
    return true;
}

void MuteState::saveMuteState()
{
    // An invalid end removes the key, so a cleared mute leaves nothing to restore.
    if (m_popupMuteEndDate.isValid())
        m_settings->setValue(popupMuteEndDateKey, m_popupMuteEndDate);
    else
        m_settings->remove(popupMuteEndDateKey);
}

void MuteState::loadMuteState()
{
    const QVariant stored = m_settings->value(popupMuteEndDateKey);
    // Anything but a date is left alone, in memory and in the store.
    if (stored.typeId() != QMetaType::QDateTime)
        return;
    const QDateTime end = stored.toDateTime();
    // A past or invalid stored end is deleted from the store. A future one is applied, which
    // starts the timer, and is written back.
    if (end.isValid() && m_clock->now() < end) {
        setPopupMuteEndDate(end);
        saveMuteState();
    } else {
        m_settings->remove(popupMuteEndDateKey);
    }
}

QVariantList MuteState::muteDurations() const
{
    QVariantList list;
    // One {id, title} map per preset, in allCases order.
    for (const MuteDuration &d : MuteDuration::allCases())
        list.append(QVariantMap { { QStringLiteral("id"), d.id() }, { QStringLiteral("title"), d.title() } });
    return list;
}

// ---- account flows (posted) ----

void AuthFlowState::setAuthLinkError(const QString &message)
{
    assignField(this, m_authLinkError, message, &AuthFlowState::authLinkErrorChanged);
}

// Both fields are stored before either change is announced: a reader never sees a step
// without its address.
void AuthFlowState::setStep(bool &pending, QString &email, bool nowPending, const QString &address,
    void (AuthFlowState::*pendingChanged)(), void (AuthFlowState::*emailChanged)())
{
    // Each signal fires only if its own field moved. For example, clearing a step whose e-mail is
    // already empty emits just the pending change.
    const bool pendingMoved = pending != nowPending;
    const bool emailMoved = email != address;
    pending = nowPending;
    email = address;
    if (pendingMoved)
        emit(this->*pendingChanged)();
    if (emailMoved)
        emit(this->*emailChanged)();
}

void AuthFlowState::enterPasswordRecoveryMode()
{
    // Posted like the other steps, so it keeps call order with them. passwordRecoveryEntered fires
    // on every entry, even when the mode was already on, and AppState answers it by asking for the
    // Account tab.
    post(this, [this] {
        assignField(this, m_isPasswordRecoveryMode, true, &AuthFlowState::isPasswordRecoveryModeChanged);
        emit passwordRecoveryEntered();
    });
}

void AuthFlowState::exitPasswordRecoveryMode()
{
    post(this, [this] {
        // Leaving recovery lowers the mode and empties its e-mail in one step.
        setStep(m_isPasswordRecoveryMode, m_passwordRecoveryEmail, false, {},
            &AuthFlowState::isPasswordRecoveryModeChanged, &AuthFlowState::passwordRecoveryEmailChanged);
    });
}

void AuthFlowState::setEmailConfirmationPending(const QString &email)
{
    // The address is captured by value, so the posted change uses it as it was at call time.
    post(this, [this, email] {
        setStep(m_isEmailConfirmationPending, m_pendingConfirmationEmail, true, email,
            &AuthFlowState::isEmailConfirmationPendingChanged,
            &AuthFlowState::pendingConfirmationEmailChanged);
    });
}

void AuthFlowState::clearEmailConfirmationPending()
{
    post(this, [this] {
        setStep(m_isEmailConfirmationPending, m_pendingConfirmationEmail, false, {},
            &AuthFlowState::isEmailConfirmationPendingChanged,
            &AuthFlowState::pendingConfirmationEmailChanged);
    });
}

void AuthFlowState::setPasswordlessLoginPending(const QString &email)
{
    post(this, [this, email] {
        setStep(m_isPasswordlessLoginPending, m_passwordlessLoginEmail, true, email,
            &AuthFlowState::isPasswordlessLoginPendingChanged, &AuthFlowState::passwordlessLoginEmailChanged);
    });
}

void AuthFlowState::clearPasswordlessLoginPending()
{
    post(this, [this] {
        // Clearing lowers the flag and empties the stored address together.
        setStep(m_isPasswordlessLoginPending, m_passwordlessLoginEmail, false, {},
            &AuthFlowState::isPasswordlessLoginPendingChanged, &AuthFlowState::passwordlessLoginEmailChanged);
    });
}

void AuthFlowState::setRecoveryOTPPending(const QString &email)
{
    post(this, [this, email] {
        setStep(m_isRecoveryOTPPending, m_recoveryOTPEmail, true, email,
            &AuthFlowState::isRecoveryOTPPendingChanged, &AuthFlowState::recoveryOTPEmailChanged);
    });
}

void AuthFlowState::clearRecoveryOTPPending()
{
    post(this, [this] {
        setStep(m_isRecoveryOTPPending, m_recoveryOTPEmail, false, {},
            &AuthFlowState::isRecoveryOTPPendingChanged, &AuthFlowState::recoveryOTPEmailChanged);
    });
}

// ---- the shared state ----

AppState::AppState(SettingsStore *settings, Clock *clock, APIClient *api, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(this)
    , m_mute(settings, clock, this)
    , m_flows(this)
    , m_skills(this)
    , m_targetModels(this)
    , m_targetModelGroups(this)
{
    // The store's own change signal covers writes made by anyone, not only through us.
    connect(m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        // Only two keys matter here. The context-suggestions flag is re-announced because its
        // getter reads the store. A new default skill replaces the current selection, even one the
        // user picked.
        if (key == contextSuggestionsKey)
            emit contextSuggestionsEnabledChanged();
        else if (key == defaultSkillKey)
            setSelectedSkill(defaultSkill());
    });
    // Assigned directly, without a signal, since nothing can be connected yet during construction.
    m_selectedSkill = defaultSkill();
    // Recovery is finished on the Account tab.
    connect(&m_flows, &AuthFlowState::passwordRecoveryEntered, this, [this] { setPendingSettingsTab(0); });
}

AppState::~AppState() = default;

QString AppState::defaultSkill() const
{
    // Read from the store on every call, never cached here.
    return SharedSettings::defaultSkill(*m_settings);
}

AppState *AppState::shared()
{
    return &SharedLookup<AppState>::get();
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    AppState *instance = shared();
    // CppOwnership keeps a QML engine from deleting the shared instance.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

template <typename T> void AppState::assign(T &field, const T &value, void (AppState::*changed)())
{
    assignField(this, field, value, changed);
}

void AppState::enterRoad()
{
    // Counts overlapping roads: isProcessingChanged fires only on 0 to 1 here and 1 to 0 in
    // leaveRoad. Three overlapping roads emit once on entry and once when the last leaves.
    if (m_roadsUnderWay++ == 0)
        emit isProcessingChanged();
}

void AppState::leaveRoad()
{
    // Each leave must pair with an earlier enter; an unbalanced leave asserts in debug builds.
    Q_ASSERT(m_roadsUnderWay > 0);
    if (--m_roadsUnderWay == 0)
        emit isProcessingChanged();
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
    // Any negative tab maps to nullopt, which the getter reports as -1. So -5 and -1 both clear
    // it, and an unchanged value emits nothing.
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

// ---- cached lists ----

QVariant AppState::cachedGeneralModelVariant() const
{
    if (!m_cachedGeneralModel)
        return {};
    return entryMap(m_cachedGeneralModel->id, m_cachedGeneralModel->name);
}

void AppState::setDataLoaded(bool value)
{
    assign(m_isDataLoaded, value, &AppState::isDataLoadedChanged);
}

void AppState::clearUserData(bool resetAuth)
{
    // Whatever is still loading or posted belongs to the session being cleared.
    ++m_sessionGeneration;
    // Bumping m_clears drops any setUser posted before this call when it lands.
    ++m_session.m_clears;
    // The user is cleared at once, not posted, so nothing signed-in survives to the next turn.
    m_session.setUserNow(std::nullopt);
    // Selections return to their defaults: the stored default skill, the general target model, and
    // instructions on.
    setSelectedSkill(defaultSkill());
    setSelectedTargetModel(QStringLiteral("general"));
    setGeneralInstructionsEnabled(true);
    // Each list is reset only when it holds entries, so an already empty model is left untouched.
    if (!m_skills.skills().isEmpty())
        m_skills.setSkills({});
    if (!m_targetModels.models().isEmpty())
        m_targetModels.setModels({});
    if (!m_targetModelGroups.groups().isEmpty())
        m_targetModelGroups.setGroups({});
    // The optional is reset by hand, and its signal fires only when it held an entry.
    if (m_cachedGeneralModel) {
        m_cachedGeneralModel.reset();
        emit cachedGeneralModelChanged();
    }
    setDataLoaded(false);
    // Without resetAuth, isAuthenticated keeps its value.
    if (resetAuth)
        m_session.setAuthenticated(false);
}

void AppState::loadUserData(bool force)
{
    // Without a session or a client there is nothing to load, and the call is silently ignored.
    if (!m_session.isAuthenticated() || !m_api)
        return;
    if (!force && m_isDataLoaded)
        return;
    // The generation is passed in so that, after each await, the coroutine can tell whether
    // clearUserData ran meanwhile.
    runLoad(m_sessionGeneration); // detached; it stops on its own when the state or the session goes
}

void AppState::refreshUserData()
{
    // Only a session that has already loaded reloads; before the first load this does nothing.
    if (m_session.isAuthenticated() && m_isDataLoaded)
        loadUserData(true);
}

void AppState::refreshSkills()
{
    if (!m_api)
        return;
    // Unlike loadUserData, this does not check that anyone is signed in.
    runRefreshSkills(m_sessionGeneration);
}

// Both loads run on the main thread and never throw out of the task: every failure becomes a
// console line. After each answer they check that the state still exists and that the session
// they were started for is still the current one.

QCoro::Task<> AppState::runLoad(quint64 session)
{
    // QPointer turns null if the state is destroyed while the coroutine waits, so current() stops
    // before any member is touched.
    QPointer<AppState> self(this);
    APIClient *api = m_api;
    // current captures self by reference, so it sees the QPointer's latest state after each await.
    auto current = [&self, session] { return self && self->m_sessionGeneration == session; };

    QCoro::Task<SkillsListResponse> loadingSkills
        = api->request<SkillsListResponse>(QStringLiteral("/api/v1/skills"), HTTPMethod::GET);
    // The Settled result tests false on failure and carries a description for the log line.
    const Settled<SkillsListResponse> skills = co_await settled(std::move(loadingSkills));
    // Checked after every await: a destroyed state or a newer session ends the load before any
    // write.
    if (!current())
        co_return;
    // A skills failure is only logged, and the load still goes on to the target models.
    if (skills)
        m_skills.setSkills(skills->skills);
    else
        qCWarning(lcApi).noquote() << QStringLiteral("Failed to load skills: ") + skills.description();

    const QString modelsPath = QStringLiteral("/api/v1/prompts/target-models");
    QCoro::Task<TargetModelsGroupedResponse> loadingGrouped
        = api->request<TargetModelsGroupedResponse>(modelsPath, HTTPMethod::GET);
    const Settled<TargetModelsGroupedResponse> grouped = co_await settled(std::move(loadingGrouped));
    if (!current())
        co_return;
    // The grouped answer fills the groups, the general entry and the flat list, then marks the
    // data loaded. cachedGeneralModelChanged is emitted even if the entry did not change.
    if (grouped) {
        m_targetModelGroups.setGroups(grouped->groups);
        m_cachedGeneralModel = grouped->general;
        emit cachedGeneralModelChanged();
        m_targetModels.setModels(grouped->models);
        setDataLoaded(true);
        co_return;
    }

    // The grouped shape failed for whatever reason: the flat shape is tried next, silently.
    QCoro::Task<TargetModelsResponse> loadingFlat
        = api->request<TargetModelsResponse>(modelsPath, HTTPMethod::GET);
    const Settled<TargetModelsResponse> flat = co_await settled(std::move(loadingFlat));
    if (!current())
        co_return;
    // If the flat shape fails too, isDataLoaded stays false, so a later loadUserData without force
    // tries again.
    if (!flat) {
        qCWarning(lcApi).noquote() << QStringLiteral("Failed to load target models: ") + flat.description();
        co_return;
    }
    // The flat shape fills only the list; the groups and the general entry keep whatever they
    // held.
    m_targetModels.setModels(flat->models);
    setDataLoaded(true);
}

QCoro::Task<> AppState::runRefreshSkills(quint64 session)
{
    QPointer<AppState> self(this);
    APIClient *api = m_api;
    QCoro::Task<SkillsListResponse> loading
        = api->request<SkillsListResponse>(QStringLiteral("/api/v1/skills"), HTTPMethod::GET);
    const Settled<SkillsListResponse> skills = co_await settled(std::move(loading));
    // The same staleness check as current() in runLoad, written out inline.
    if (!self || self->m_sessionGeneration != session)
        co_return;
    // Only the skill list changes; isDataLoaded is untouched either way.
    if (skills)
        m_skills.setSkills(skills->skills);
    else
        qCWarning(lcApi).noquote() << QStringLiteral("Failed to refresh skills: ") + skills.description();
}
