/*
 * Drives the onboarding welcome step over an account-flow model. It maps that model's screens onto
 * a smaller set, decides whether the header shows, and ends the step once. The QML constructor
 * builds its own model from the dependencies registered with SharedLookup. `check` runs after
 * `start` and on each change of authentication or recovery mode; it emits `finished` a single
 * time, once started, signed in and not recovering.
 */
#include "onboarding/onboardingwelcome.h"

#include "core/appstate.h"
#include "core/sharedlookup.h"

OnboardingWelcome::OnboardingWelcome(QObject *parent)
    : OnboardingWelcome(new AccountFlowModel(SharedLookup<AccountFlowModel::Dependencies>::get()),
        SharedLookup<AccountFlowModel::Dependencies>::get().appState, parent)
{
}

OnboardingWelcome::OnboardingWelcome(AccountFlowModel *flow, AppState *state, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_state(state)
{
    // Reparenting makes this object delete the model it was given.
    m_flow->setParent(this);
    m_flow->useWelcomeRules();
    connect(m_flow, &AccountFlowModel::stateChanged, this, &OnboardingWelcome::screenChanged);
    connect(m_state->session(), &SessionState::isAuthenticatedChanged, this, &OnboardingWelcome::check);
    connect(m_state->flows(), &AuthFlowState::isPasswordRecoveryModeChanged, this, &OnboardingWelcome::check);
}

OnboardingWelcome::Screen OnboardingWelcome::screen() const
{
    // ChangePassword and Profile both become SignedIn; SignInForm, and any value not listed, falls
    // through to SignInForm below.
    switch (m_flow->screen()) {
    case AccountFlowModel::SetNewPassword:
        return SetNewPassword;
    case AccountFlowModel::ChangePassword:
    case AccountFlowModel::Profile:
        return SignedIn;
    case AccountFlowModel::EmailConfirmationCode:
        return EmailConfirmationCode;
    case AccountFlowModel::SignInCode:
        return SignInCode;
    case AccountFlowModel::RecoveryCode:
        return RecoveryCode;
    case AccountFlowModel::ForgotPassword:
        return ForgotPassword;
    case AccountFlowModel::CodeSignIn:
        return CodeSignIn;
    case AccountFlowModel::SignInForm:
        break;
    }
    return SignInForm;
}

bool OnboardingWelcome::showsHeader() const
{
    const Screen s = screen();
    // The header hides on the three password-recovery screens only.
    return s != ForgotPassword && s != RecoveryCode && s != SetNewPassword;
}

void OnboardingWelcome::start()
{
    if (m_started)
        return;
    m_started = true;
    // Queued, so a user already signed in gets `finished` on the next loop turn, after `start`
    // returns, with no change signal needed.
    QMetaObject::invokeMethod(this, &OnboardingWelcome::check, Qt::QueuedConnection);
}

void OnboardingWelcome::check()
{
    // `m_started` keeps signals that arrive before `start` from ending the step; `m_finished`
    // keeps later ones from emitting `finished` again.
    if (!m_started || m_finished || !m_state->session()->isAuthenticated()
        || m_state->flows()->isPasswordRecoveryMode())
        return;
    m_finished = true;
    emit finished();
}
