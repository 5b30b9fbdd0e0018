/*
 * Makes a floating window a transient of the workspace's active full-screen window, holding a
 * foreign QWindow for it in m_parent. update() tells whether that link changed.
 */
#include "platform/fullscreenstacking.h"

#include "platform/workspace.h"

#include <QWindow>

FullScreenStacking::FullScreenStacking(Workspace *workspace)
    : m_workspace(workspace)
{
}

FullScreenStacking::~FullScreenStacking() = default;

bool FullScreenStacking::update(QWindow *window)
{
    if (!m_workspace || !window)
        return false;
    const std::optional<quint64> fullScreen = m_workspace->fullScreenActiveWindow();
    // The window is already the transient of this same full-screen window, so nothing changes.
    if (fullScreen && m_parent && quint64(m_parent->winId()) == *fullScreen
        && window->transientParent() == m_parent.get())
        return false;
    if (!fullScreen && !m_parent)
        return false;
    // The window is detached before reset() deletes the old foreign window, so it never points at
    // a deleted parent.
    window->setTransientParent(nullptr);
    m_parent.reset();
    if (fullScreen) {
        m_parent.reset(QWindow::fromWinId(WId(*fullScreen)));
        window->setTransientParent(m_parent.get());
    }
    return true;
}
