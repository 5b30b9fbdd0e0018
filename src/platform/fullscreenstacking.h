#pragma once

#include <memory>

class QWindow;
class Workspace;

// Keeps one of our floating windows (the island, the status toast) above a focused full-screen
// window. Window managers stack such a window above every layer they have, "above" and
// notification windows included (openbox does); only its own transients stay above it. So
// while the active window is full-screen ours is made its transient, and nobody's otherwise.
// Focus is not involved: the transient still never takes it.
class FullScreenStacking
{
public:
    // `workspace` may be null: then nothing is ever changed.
    explicit FullScreenStacking(Workspace *workspace);
    ~FullScreenStacking();

    // Call right before `window` is shown. True when its transient parent changed; a window
    // already on screen must then be shown again for the window manager to see the change.
    bool update(QWindow *window);

private:
    Workspace *m_workspace;
    // The full-screen window as a foreign QWindow, while ours is its transient.
    std::unique_ptr<QWindow> m_parent;
};
