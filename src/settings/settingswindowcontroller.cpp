/*
 * Builds the settings window from its QML component on the first show(), passing the models as
 * initial properties, and keeps it for later showings. The shortcuts model is made and owned here;
 * the other models and the updater are held through QPointer. create() hands the updater to the
 * general model before the window is built. show() applies AppState's pending tab, then raises the
 * window with a stays-on-top flag that a timer removes after kRaiseMilliseconds.
 */
#include "settings/settingswindowcontroller.h"

#include "core/appstate.h"
#include "log/console.h"
#include "platform/windowactivation.h"
#include "settings/accountflowmodel.h"
#include "settings/generalsettingsmodel.h"
#include "settings/instructionsmodel.h"
#include "settings/shortcutsettingsmodel.h"
#include "settings/updatermanager.h"
#include "ui/kit/qmlobjects.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

constexpr LogTag settingsLog { "Settings", lcApp };

SettingsWindowController::SettingsWindowController(
    QQmlEngine *engine, HotKeyManager *hotKeys, SettingsPanes *panes, Models models, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_appState(models.appState)
    , m_account(models.account)
    , m_instructions(models.instructions)
    , m_general(models.general)
    , m_shortcuts(new ShortcutSettingsModel(hotKeys, panes, this))
    , m_updater(models.updater)
{
}

SettingsWindowController::~SettingsWindowController()
{
    // create() gives the window C++ ownership, so the controller deletes it; the QPointer makes
    // this a no-op if the window is already gone.
    delete m_window;
}

bool SettingsWindowController::create()
{
    // A missing model stops the program here instead of building a window with unbound tabs.
    if (!m_appState || !m_account || !m_instructions || !m_general)
        qFatal("SettingsWindowController shown without its models");
    // Set before the QML is created, so the window's first read of the updater already sees it.
    m_general->setUpdater(m_updater);
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Corvelle/settings/SettingsWindow.qml")));
    QObject *object = createQmlObject(component,
        {
            { QStringLiteral("appState"), QVariant::fromValue(m_appState.data()) },
            { QStringLiteral("accountModel"), QVariant::fromValue(m_account.data()) },
            { QStringLiteral("instructionsModel"), QVariant::fromValue(m_instructions.data()) },
            { QStringLiteral("shortcutsModel"), QVariant::fromValue(m_shortcuts) },
            { QStringLiteral("generalModel"), QVariant::fromValue(m_general.data()) },
        });
    m_window = qobject_cast<QQuickWindow *>(object);
    if (!m_window) {
        settingsLog.warning(
            QStringLiteral("The settings window could not be created: ") + component.errorString());
        // An object that is not a QQuickWindow is deleted and false is returned, so the next
        // show() tries again.
        delete object;
        return false;
    }
    // Keeps the engine's garbage collector from deleting the window it created.
    QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
    connect(m_window, &QWindow::visibleChanged, this, &SettingsWindowController::visibleChanged);
    return true;
}

void SettingsWindowController::show()
{
    if (!m_window && !create())
        return;
    // A negative tab means no request; the pending tab is cleared after use, so later showings
    // keep whatever tab the user left open.
    if (m_appState && m_appState->pendingSettingsTab() >= 0) {
        m_window->setProperty("selectedTab", m_appState->pendingSettingsTab());
        m_appState->clearPendingSettingsTab();
    }
    // Above every other window for a moment, so it is not lost behind the one that was active.
    m_window->setFlag(Qt::WindowStaysOnTopHint, true);
    raiseAndActivate(m_window);
    // The timer captures a QPointer copy, so it does nothing if the window is deleted within the
    // raise period.
    QPointer<QQuickWindow> window = m_window;
    QTimer::singleShot(kRaiseMilliseconds, this, [window] {
        if (window)
            window->setFlag(Qt::WindowStaysOnTopHint, false);
    });
}

bool SettingsWindowController::isVisible() const
{
    return m_window && m_window->isVisible();
}
