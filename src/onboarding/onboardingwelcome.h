#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "settings/accountflowmodel.h"

class AppState;

// The welcome step's decisions over the shared account-flow model: which screen shows, whether
// the header does, and when the step is over. The step ends once a user is signed in and not
// in password recovery, so a reset by code first asks for the new password; a user already
// signed in when the step comes up moves on once, without waiting for a change.
class OnboardingWelcome : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AccountFlowModel *flow READ flow CONSTANT)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool showsHeader READ showsHeader NOTIFY screenChanged)

public:
    enum Screen {
        SignInForm,
        EmailConfirmationCode,
        SignInCode,
        RecoveryCode,
        CodeSignIn, // the sign-in-code request
        ForgotPassword, // the reset-code request
        SetNewPassword, // signed in by a recovery code
        SignedIn // waiting to move on
    };
    Q_ENUM(Screen)

    // QML: over a model of its own on the account services registered with SharedLookup (by
    // the application's shell, or a test), which must outlive the instance.
    explicit OnboardingWelcome(QObject *parent = nullptr);
    // `flow` is owned; `state` must outlive this object.
    OnboardingWelcome(AccountFlowModel *flow, AppState *state, QObject *parent = nullptr);

    AccountFlowModel *flow() const { return m_flow; }
    Screen screen() const;
    bool showsHeader() const;

    // The step is on screen: an already signed-in user moves on (on the next turn of the loop).
    Q_INVOKABLE void start();

signals:
    void screenChanged();
    // Emitted once, when the step is over.
    void finished();

private:
    void check();

    AccountFlowModel *m_flow;
    AppState *m_state;
    bool m_started = false;
    bool m_finished = false;
};
