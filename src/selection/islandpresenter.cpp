/*
 * Adapts the floating island's window controller to the presenter calls, passing each through
 * unchanged except the auto-hide duration, which goes over as a count of milliseconds.
 */
#include "selection/islandpresenter.h"

#include "island/floatingislandwindowcontroller.h"
#include "selection/clipboardmonitor.h"

ControllerIslandPresenter::ControllerIslandPresenter(FloatingIslandWindowController &controller,
                                                     ClipboardMonitor *monitor)
    : m_controller(controller)
{
    // With a monitor, its capture is cleared each time the island hides; with none, nothing is
    // connected.
    if (monitor)
        QObject::connect(&controller, &FloatingIslandWindowController::islandHidden, monitor,
                         &ClipboardMonitor::clearCapture);
}

void ControllerIslandPresenter::show(const QString &text, std::chrono::milliseconds autoHide)
{
    m_controller.show(text, int(autoHide.count()));
}

void ControllerIslandPresenter::showAndGenerate(const QString &text)
{
    m_controller.showAndGenerate(text);
}
