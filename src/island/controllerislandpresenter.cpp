#include "island/controllerislandpresenter.h"

#include "island/floatingislandwindowcontroller.h"
#include "selection/clipboardmonitor.h"

ControllerIslandPresenter::ControllerIslandPresenter(
    FloatingIslandWindowController &controller, ClipboardMonitor *monitor)
    : m_controller(controller)
{
    if (monitor)
        QObject::connect(&controller, &FloatingIslandWindowController::islandHidden, monitor,
            &ClipboardMonitor::clearCapture);
}

void ControllerIslandPresenter::show(
    const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source)
{
    m_controller.show(text, int(autoHide.count()), std::move(source));
}

void ControllerIslandPresenter::showAndGenerate(const QString &text, std::optional<TextSource> source)
{
    m_controller.showAndGenerate(text, std::move(source));
}
