#pragma once

#include "selection/islandpresenter.h"

class ClipboardMonitor;
class FloatingIslandWindowController;

// The island controller as the selection monitor and the hot keys see it. When the island
// goes off screen, `monitor` (if any) forgets its last capture.
class ControllerIslandPresenter : public IslandPresenter
{
public:
    ControllerIslandPresenter(FloatingIslandWindowController &controller, ClipboardMonitor *monitor);
    void show(
        const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source) override;
    void showAndGenerate(const QString &text, std::optional<TextSource> source) override;

private:
    FloatingIslandWindowController &m_controller;
};
