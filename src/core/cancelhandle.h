#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Stops requests from outside: the caller keeps a handle and gives copies to the requests it
// may want to stop. cancel() stops each one still under way, and any later one made with it,
// which then fails as RequestCancelledError. Copies share one state. Main thread only.
class CancelHandle
{
public:
    CancelHandle()
        : m_state(std::make_shared<State>())
    {
    }

    void cancel() const
    {
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        for (auto &[context, action] : std::exchange(m_state->actions, {}))
            if (context)
                action();
    }
    bool isCancelled() const { return m_state->cancelled; }

    // Runs `action` once when the handle is cancelled, unless `context` is gone by then; at
    // once when it already is.
    void onCancel(QObject *context, std::function<void()> action) const
    {
        if (m_state->cancelled) {
            action();
            return;
        }
        std::erase_if(m_state->actions, [](const auto &entry) { return entry.first.isNull(); });
        m_state->actions.emplace_back(context, std::move(action));
    }

private:
    struct State
    {
        bool cancelled = false;
        std::vector<std::pair<QPointer<QObject>, std::function<void()>>> actions;
    };
    std::shared_ptr<State> m_state;
};
