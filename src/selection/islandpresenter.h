#pragma once

#include "core/promptservice.h"

#include <QString>

#include <chrono>
#include <optional>

class ClipboardMonitor;
class FloatingIslandWindowController;

// The receiver of captured selections and of the improve shortcut: the floating island's
// controller.
class IslandPresenter
{
public:
    virtual ~IslandPresenter() = default;
    // Shows the collapsed island for `text`, read from the window `source` (the result goes
    // back there); it goes away after `autoHide` unless touched.
    virtual void show(
        const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source)
        = 0;
    // Shows the island for `text` and starts improving it at once (no auto-hide).
    virtual void showAndGenerate(const QString &text, std::optional<TextSource> source) = 0;
};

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
