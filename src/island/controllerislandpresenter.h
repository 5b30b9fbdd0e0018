/*
 * Presents the island through a FloatingIslandWindowController, giving the selection monitor and
 * hot keys the IslandPresenter interface; the controller is held by reference, not owned.
 */
#pragma once

#include "selection/islandpresenter.h"

class FloatingIslandWindowController;

// The island controller as the selection monitor and the hot keys see it.
class ControllerIslandPresenter : public IslandPresenter
{
public:
    explicit ControllerIslandPresenter(FloatingIslandWindowController &controller);
    void show(
        const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source) override;
    void showAndGenerate(const QString &text, std::optional<TextSource> source) override;
    void whenHidden(QObject *receiver, std::function<void()> then) override;
    bool holdsKeyboard() const override;
    bool isWorking() const override;
    std::optional<TextSource> shownSource() const override;

private:
    // Bound at construction and never reseated, so the controller must outlive this presenter.
    FloatingIslandWindowController &m_controller;
};
