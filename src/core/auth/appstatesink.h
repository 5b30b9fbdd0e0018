/*
 * Adapts the shared AppState to the SessionSink interface: each override forwards to AppState, its
 * session object or its flows object, adding no logic. The AppState pointer is not owned and must
 * outlive the sink.
 */
#pragma once

#include "core/appstate.h"
#include "core/auth/supabasemanager.h"

// The shared application state as the session manager's sink.
class AppStateSessionSink : public SessionSink
{
public:
    explicit AppStateSessionSink(AppState *state)
        : m_state(state)
    {
    }
    void setUser(std::optional<User> user) override { m_state->session()->setUser(std::move(user)); }
    void clearUserData(bool resetAuth) override { m_state->clearUserData(resetAuth); }
    void enterPasswordRecoveryMode() override { m_state->flows()->enterPasswordRecoveryMode(); }
    void exitPasswordRecoveryMode() override { m_state->flows()->exitPasswordRecoveryMode(); }
    void setAccountUnreachable(const QString &why) override
    {
        m_state->session()->setAccountUnreachable(why);
    }

private:
    AppState *m_state;
};
