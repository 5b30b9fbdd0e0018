#pragma once

#include <QString>

#include <chrono>

// The receiver of captured selections and of the improve shortcut: the floating island's
// controller.
class IslandPresenter
{
public:
    virtual ~IslandPresenter() = default;
    // Shows the collapsed island for `text`; it goes away after `autoHide` unless touched.
    virtual void show(const QString &text, std::chrono::milliseconds autoHide) = 0;
    // Shows the island for `text` and starts improving it at once (no auto-hide).
    virtual void showAndGenerate(const QString &text) = 0;
};
