#include "settings/settingswindowcontroller.h"

#include "core/console.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

SettingsWindowController::SettingsWindowController(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

SettingsWindowController::~SettingsWindowController()
{
    delete m_window;
}

void SettingsWindowController::show()
{
    if (!m_window) {
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Corvelle/settings/SettingsWindow.qml")));
        QObject *object = component.create();
        m_window = qobject_cast<QQuickWindow *>(object);
        if (!m_window) {
            consoleLine(QStringLiteral("[Settings] The settings window could not be created: ")
                + component.errorString());
            delete object;
            return;
        }
        connect(m_window, &QWindow::visibleChanged, this, &SettingsWindowController::visibleChanged);
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool SettingsWindowController::isVisible() const
{
    return m_window && m_window->isVisible();
}
