#pragma once

#include <QPointer>

class AppState;

// "A road is under way": one of the roads that take the user's selection and write its rewrite
// back (the island's Improve, the improve shortcut, the tray menu's Improve Selected Text, the
// services entry on D-Bus) has begun and not ended. Each may read through a synthetic copy and
// write through a paste, setting the user's clipboard aside meanwhile; two at once would mix
// their clipboard snapshots, paste into each other's windows or paste twice. So while a road is
// under way (AppState::isProcessing()) the selection monitor reads nothing and the tray menu and
// the services entry decline; the shortcut goes on, the user's latest word, and its island
// takes the place of any other.
//
// The only way to raise the flag: it is up while at least one guard lives. A road holds one for
// its whole life (a coroutine road in its frame, so that every exit lets go, the frame's
// destruction included); the shortcut holds one until it has handed its text to the island.
// The island's rewrite holds one only while it pastes after the user's yes to replacing the
// clipboard. Move-only; main thread only. Should the state go first, the guard holds nothing.
class RoadUnderWay
{
public:
    // A null `state` raises nothing.
    explicit RoadUnderWay(AppState *state);
    ~RoadUnderWay();
    RoadUnderWay(RoadUnderWay &&other) noexcept;
    RoadUnderWay &operator=(RoadUnderWay &&other) noexcept;
    RoadUnderWay(const RoadUnderWay &) = delete;
    RoadUnderWay &operator=(const RoadUnderWay &) = delete;

    // Lets go now; again is harmless.
    void end();

private:
    QPointer<AppState> m_state;
};
