/*
 * Adapts the floating island window controller to the presenter interface by forwarding each call.
 * Processing state and the saved focus source are read through the controller's view model, and
 * each has a fallback when there is none.
 */
#include "island/controllerislandpresenter.h"

#include "island/floatingislandviewmodel.h"
#include "island/floatingislandwindowcontroller.h"

ControllerIslandPresenter::ControllerIslandPresenter(FloatingIslandWindowController &controller)
    : m_controller(controller)
{
}

void ControllerIslandPresenter::show(
    const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source)
{
    // The duration reaches the controller as a plain count of milliseconds.
    m_controller.show(text, int(autoHide.count()), std::move(source));
}

void ControllerIslandPresenter::showAndGenerate(const QString &text, std::optional<TextSource> source)
{
    m_controller.showAndGenerate(text, std::move(source));
}

void ControllerIslandPresenter::whenHidden(QObject *receiver, std::function<void()> then)
{
    // The callback runs on every hide, not just once, until the receiver is destroyed and Qt drops
    // the connection.
    QObject::connect(&m_controller, &FloatingIslandWindowController::islandHidden, receiver, std::move(then));
}

bool ControllerIslandPresenter::holdsKeyboard() const
{
    return m_controller.holdsKeyboard();
}

bool ControllerIslandPresenter::isWorking() const
{
    const FloatingIslandViewModel *model = m_controller.viewModel();
    // False when the controller has no view model.
    return model && model->state().is(FloatingIslandState::Processing);
}

std::optional<TextSource> ControllerIslandPresenter::shownSource() const
{
    const FloatingIslandViewModel *model = m_controller.viewModel();
    return model ? model->savedFocusContext() : std::nullopt;
}
