#pragma once

#include "core/catalogmodels.h"
#include "core/muteduration.h"
#include "core/records.h"
#include "core/sharedsettings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class AppState;
class Clock;
class Timer;
class QJSEngine;
class QQmlEngine;
class SettingsStore;

// Who is signed in. setUser takes effect on the next turn of the event loop (see AppState).
class SessionState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AppState")

    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    // {id, email, fullName, avatarUrl, locale, userInstructions}; undefined when signed out.
    Q_PROPERTY(QVariant user READ userVariant NOTIFY userChanged)

public:
    explicit SessionState(QObject *parent)
        : QObject(parent)
    {
    }

    bool isAuthenticated() const { return m_isAuthenticated; }
    const std::optional<User> &user() const { return m_user; }
    QVariant userVariant() const;
    // Posted: stores the user, then raises or lowers isAuthenticated with it; dropped if
    // AppState::clearUserData runs in between.
    void setUser(std::optional<User> user);
    // Why a held session's account could not be loaded (the service cannot be used): what a
    // request is told instead of "sign in" while it is not authenticated. Empty otherwise.
    QString accountUnreachable() const { return m_accountUnreachable; }
    void setAccountUnreachable(const QString &why) { m_accountUnreachable = why; }
    // What to tell a request made while not authenticated: `signIn`, or why the signed-in
    // account cannot be reached, and then the account is wanted again (accountWanted), so that
    // a request after the service is back finds it.
    QString notSignedInMessage(const QString &signIn)
    {
        if (m_accountUnreachable.isEmpty())
            return signIn;
        emit accountWanted();
        return m_accountUnreachable;
    }

signals:
    void isAuthenticatedChanged();
    void userChanged();
    // A request was told the account cannot be reached: load it again.
    void accountWanted();

private:
    friend class AppState;
    void setUserNow(const std::optional<User> &user);
    void setAuthenticated(bool value);

    bool m_isAuthenticated = false;
    std::optional<User> m_user;
    QString m_accountUnreachable;
    quint64 m_clears = 0; // clearUserData calls so far
};

// The banner mute: until when the banner stays away, kept in the settings store.
class MuteState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AppState")

    // Invalid when the banner is not muted. Assigning undefined clears it; call saveMuteState after.
    Q_PROPERTY(QDateTime popupMuteEndDate READ popupMuteEndDate WRITE setPopupMuteEndDate RESET
            resetPopupMuteEndDate NOTIFY popupMuteEndDateChanged)
    // Computed from the clock on each read; notifies when a new end date or the end itself
    // changes it.
    Q_PROPERTY(bool isPopupMuted READ isPopupMuted NOTIFY isPopupMutedChanged)
    // The mute menu's presets: [{id, title}] in menu order.
    Q_PROPERTY(QVariantList muteDurations READ muteDurations CONSTANT)

public:
    static inline const QString popupMuteEndDateKey = QStringLiteral("popupMuteEndDate");

    // Restores the mute from the store as its last step.
    MuteState(SettingsStore *settings, Clock *clock, QObject *parent = nullptr);
    ~MuteState() override;

    QDateTime popupMuteEndDate() const { return m_popupMuteEndDate; }
    void setPopupMuteEndDate(const QDateTime &date);
    void resetPopupMuteEndDate() { setPopupMuteEndDate({}); }
    bool isPopupMuted() const;
    void mutePopup(const MuteDuration &duration);
    // By preset identifier ("min_5" … "forever"); an unknown one changes nothing.
    Q_INVOKABLE bool mutePopup(const QString &durationId);
    Q_INVOKABLE void saveMuteState();
    void loadMuteState();
    QVariantList muteDurations() const;

signals:
    void popupMuteEndDateChanged();
    void isPopupMutedChanged();

private:
    void followMuteEnd();

    SettingsStore *m_settings;
    Clock *m_clock;
    QDateTime m_popupMuteEndDate;
    bool m_popupMuted = false; // as last announced
    std::unique_ptr<Timer> m_muteEndTimer;
};

// The account steps that outlive one screen: password recovery, the e-mailed code steps
// pending in any window, and why the last sign-in link failed. The changes are posted (see
// AppState).
class AuthFlowState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AppState")

    Q_PROPERTY(bool isPasswordRecoveryMode READ isPasswordRecoveryMode NOTIFY isPasswordRecoveryModeChanged)
    Q_PROPERTY(QString passwordRecoveryEmail READ passwordRecoveryEmail NOTIFY passwordRecoveryEmailChanged)
    Q_PROPERTY(bool isEmailConfirmationPending READ isEmailConfirmationPending NOTIFY
            isEmailConfirmationPendingChanged)
    Q_PROPERTY(
        QString pendingConfirmationEmail READ pendingConfirmationEmail NOTIFY pendingConfirmationEmailChanged)
    Q_PROPERTY(bool isPasswordlessLoginPending READ isPasswordlessLoginPending NOTIFY
            isPasswordlessLoginPendingChanged)
    Q_PROPERTY(
        QString passwordlessLoginEmail READ passwordlessLoginEmail NOTIFY passwordlessLoginEmailChanged)
    Q_PROPERTY(bool isRecoveryOTPPending READ isRecoveryOTPPending NOTIFY isRecoveryOTPPendingChanged)
    Q_PROPERTY(QString recoveryOTPEmail READ recoveryOTPEmail NOTIFY recoveryOTPEmailChanged)
    // Why the user has to sign in: the last sign-in link was not accepted, or the service refused
    // the session; empty otherwise. The Account tab shows it.
    Q_PROPERTY(QString authLinkError READ authLinkError WRITE setAuthLinkError NOTIFY authLinkErrorChanged)

public:
    explicit AuthFlowState(QObject *parent)
        : QObject(parent)
    {
    }

    bool isPasswordRecoveryMode() const { return m_isPasswordRecoveryMode; }
    QString passwordRecoveryEmail() const { return m_passwordRecoveryEmail; }
    bool isEmailConfirmationPending() const { return m_isEmailConfirmationPending; }
    QString pendingConfirmationEmail() const { return m_pendingConfirmationEmail; }
    bool isPasswordlessLoginPending() const { return m_isPasswordlessLoginPending; }
    QString passwordlessLoginEmail() const { return m_passwordlessLoginEmail; }
    bool isRecoveryOTPPending() const { return m_isRecoveryOTPPending; }
    QString recoveryOTPEmail() const { return m_recoveryOTPEmail; }
    QString authLinkError() const { return m_authLinkError; }
    void setAuthLinkError(const QString &message);

    // Posted: each takes effect on a later turn of the event loop, in call order.
    Q_INVOKABLE void enterPasswordRecoveryMode();
    Q_INVOKABLE void exitPasswordRecoveryMode();
    Q_INVOKABLE void setEmailConfirmationPending(const QString &email);
    Q_INVOKABLE void clearEmailConfirmationPending();
    Q_INVOKABLE void setPasswordlessLoginPending(const QString &email);
    Q_INVOKABLE void clearPasswordlessLoginPending();
    Q_INVOKABLE void setRecoveryOTPPending(const QString &email);
    Q_INVOKABLE void clearRecoveryOTPPending();

signals:
    // Each entry into recovery mode, when it takes effect (the Account tab is asked for).
    void passwordRecoveryEntered();
    void isPasswordRecoveryModeChanged();
    void passwordRecoveryEmailChanged();
    void isEmailConfirmationPendingChanged();
    void pendingConfirmationEmailChanged();
    void isPasswordlessLoginPendingChanged();
    void passwordlessLoginEmailChanged();
    void isRecoveryOTPPendingChanged();
    void recoveryOTPEmailChanged();
    void authLinkErrorChanged();

private:
    void setStep(bool &pending, QString &email, bool nowPending, const QString &address,
        void (AuthFlowState::*pendingChanged)(), void (AuthFlowState::*emailChanged)());

    bool m_isPasswordRecoveryMode = false;
    QString m_passwordRecoveryEmail;
    bool m_isEmailConfirmationPending = false;
    QString m_pendingConfirmationEmail;
    bool m_isPasswordlessLoginPending = false;
    QString m_passwordlessLoginEmail;
    bool m_isRecoveryOTPPending = false;
    QString m_recoveryOTPEmail;
    QString m_authLinkError;
};

// The state every screen and service shares, in parts: `session` (who is signed in), `mute`
// (the banner mute), `flows` (account steps that outlive a screen); here the user's choices,
// whether a road is under way, and the cached skill and target-model lists. Lives on the main
// thread. The session and flow changes that are posted (setUser, the recovery mode, the pending
// e-mail steps) take effect on the next turn of the event loop, in the order they were called,
// across parts; everything else at once.
//
// The cached skill and target-model lists belong to one signed-in session: clearUserData
// starts a new one, and answers to loads started before it are dropped.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(SessionState *session READ session CONSTANT)
    Q_PROPERTY(MuteState *mute READ mute CONSTANT)
    Q_PROPERTY(AuthFlowState *flows READ flows CONSTANT)

    // A road is under way: see RoadUnderWay, the only way to raise it.
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString selectedSkill READ selectedSkill WRITE setSelectedSkill NOTIFY selectedSkillChanged)
    Q_PROPERTY(QString selectedTargetModel READ selectedTargetModel WRITE setSelectedTargetModel NOTIFY
            selectedTargetModelChanged)
    Q_PROPERTY(bool generalInstructionsEnabled READ generalInstructionsEnabled WRITE
            setGeneralInstructionsEnabled NOTIFY generalInstructionsEnabledChanged)
    // -1 when no tab is pending; 0 Account, 1 Instructions. Assigning undefined clears it.
    Q_PROPERTY(int pendingSettingsTab READ pendingSettingsTab WRITE setPendingSettingsTab RESET
            clearPendingSettingsTab NOTIFY pendingSettingsTabChanged)
    Q_PROPERTY(bool contextSuggestionsEnabled READ contextSuggestionsEnabled WRITE
            setContextSuggestionsEnabled NOTIFY contextSuggestionsEnabledChanged)

    Q_PROPERTY(SkillListModel *skills READ skills CONSTANT)
    Q_PROPERTY(TargetModelListModel *targetModels READ targetModels CONSTANT)
    Q_PROPERTY(TargetModelGroupModel *targetModelGroups READ targetModelGroups CONSTANT)
    // {id, name}; undefined when none.
    Q_PROPERTY(QVariant cachedGeneralModel READ cachedGeneralModelVariant NOTIFY cachedGeneralModelChanged)
    Q_PROPERTY(bool isDataLoaded READ isDataLoaded NOTIFY isDataLoadedChanged)

public:
    static inline const QString contextSuggestionsKey = QStringLiteral("contextSuggestionsEnabled");
    // The skill a session starts with (Settings, General): "auto" or a skill's slug.
    static inline const QString &defaultSkillKey = SharedSettings::defaultSkillKey;

    // `api` may be null for a state that never loads (the loads then do nothing).
    AppState(SettingsStore *settings, Clock *clock, APIClient *api = nullptr, QObject *parent = nullptr);
    ~AppState() override;

    // The instance QML sees: the one registered with SharedLookup (the application's own).
    static AppState *shared();
    static AppState *create(QQmlEngine *, QJSEngine *);

    SessionState *session() { return &m_session; }
    const SessionState *session() const { return &m_session; }
    MuteState *mute() { return &m_mute; }
    const MuteState *mute() const { return &m_mute; }
    AuthFlowState *flows() { return &m_flows; }
    const AuthFlowState *flows() const { return &m_flows; }

    // The store the preferences are kept in (others watch their own keys there).
    SettingsStore *settings() const { return m_settings; }
    // The stored default skill; selectedSkill starts there, returns there when the user data is
    // cleared (sign-in, sign-out), and follows a change of it.
    QString defaultSkill() const;

    SkillListModel *skills() { return &m_skills; }
    TargetModelListModel *targetModels() { return &m_targetModels; }
    TargetModelGroupModel *targetModelGroups() { return &m_targetModelGroups; }
    const QList<SkillSummary> &cachedSkills() const { return m_skills.skills(); }
    const QList<TargetModel> &cachedTargetModels() const { return m_targetModels.models(); }
    const QList<TargetModelGroup> &cachedTargetModelGroups() const { return m_targetModelGroups.groups(); }
    const std::optional<TargetModelGeneralEntry> &cachedGeneralModel() const { return m_cachedGeneralModel; }
    QVariant cachedGeneralModelVariant() const;
    bool isDataLoaded() const { return m_isDataLoaded; }

    // Resets the per-user state (user, selections, caches) and drops the answers of loads still
    // running; with resetAuth also lowers isAuthenticated.
    Q_INVOKABLE void clearUserData(bool resetAuth);
    // Loads the skills and the target models, unless nobody is signed in or (without force)
    // they are loaded already. Returns at once.
    Q_INVOKABLE void loadUserData(bool force = false);
    // Reloads both lists when signed in and loaded before.
    Q_INVOKABLE void refreshUserData();
    // Reloads the skill list.
    Q_INVOKABLE void refreshSkills();

    bool isProcessing() const { return m_roadsUnderWay > 0; }
    QString lastError() const { return m_lastError; }
    void setLastError(const QString &value);
    QString selectedSkill() const { return m_selectedSkill; }
    void setSelectedSkill(const QString &value);
    QString selectedTargetModel() const { return m_selectedTargetModel; }
    void setSelectedTargetModel(const QString &value);
    bool generalInstructionsEnabled() const { return m_generalInstructionsEnabled; }
    void setGeneralInstructionsEnabled(bool value);
    int pendingSettingsTab() const { return m_pendingSettingsTab.value_or(-1); }
    // A negative tab means none.
    void setPendingSettingsTab(int tab);
    void clearPendingSettingsTab() { setPendingSettingsTab(-1); }
    // Kept in the settings store (default true); reads and writes go straight to it.
    bool contextSuggestionsEnabled() const;
    void setContextSuggestionsEnabled(bool value);

signals:
    void cachedGeneralModelChanged();
    void isDataLoadedChanged();
    void isProcessingChanged();
    void lastErrorChanged();
    void selectedSkillChanged();
    void selectedTargetModelChanged();
    void generalInstructionsEnabledChanged();
    void pendingSettingsTabChanged();
    void contextSuggestionsEnabledChanged();

private:
    friend class RoadUnderWay;
    void enterRoad();
    void leaveRoad();
    QCoro::Task<> runLoad(quint64 session);
    QCoro::Task<> runRefreshSkills(quint64 session);
    void setDataLoaded(bool value);
    template <typename T> void assign(T &field, const T &value, void (AppState::*changed)());

    SettingsStore *m_settings;
    APIClient *m_api;
    // Advanced by clearUserData; a load only writes while it still matches.
    quint64 m_sessionGeneration = 0;

    SessionState m_session;
    MuteState m_mute;
    AuthFlowState m_flows;

    SkillListModel m_skills;
    TargetModelListModel m_targetModels;
    TargetModelGroupModel m_targetModelGroups;
    std::optional<TargetModelGeneralEntry> m_cachedGeneralModel;
    bool m_isDataLoaded = false;

    int m_roadsUnderWay = 0; // RoadUnderWay guards alive
    QString m_lastError;
    QString m_selectedSkill = QStringLiteral("auto");
    QString m_selectedTargetModel = QStringLiteral("general");
    bool m_generalInstructionsEnabled = true;
    std::optional<int> m_pendingSettingsTab;
};
