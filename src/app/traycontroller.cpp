#include "app/traycontroller.h"

#include "app/popoverwindow.h"
#include "log/console.h"
#include "platform/trayhost.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

constexpr LogTag trayControllerLog { "TrayController", lcApp };

TrayController::TrayController(QQmlEngine *engine, InputMonitor *clicks, TrayHost *host, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_clicks(clicks)
    , m_host(host)
{
    setupMenu();
    if (!m_host) {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            createTrayIcon();
        return;
    }
    // Qt decides once per process whether its icons speak StatusNotifierItem, the first time a
    // tray icon is made or probed: nothing of QSystemTrayIcon is touched before a tray exists.
    connect(m_host, &TrayHost::availabilityChanged, this, [this] {
        const bool available = m_host->isAvailable();
        if (!m_tray && available) {
            trayControllerLog.info(u"A tray appeared: the icon is shown there");
            createTrayIcon();
        } else if (m_tray && !available) {
            // The panel quit: the icon is nowhere to be clicked, so the popover offers Quit again;
            // a panel that comes back gets a new icon.
            trayControllerLog.info(u"The tray went away: the popover offers Quit");
            m_tray->setContextMenu(nullptr);
            m_tray.reset();
            emit trayIconChanged();
        }
    });
    if (m_host->isAvailable())
        createTrayIcon();
}

void TrayController::createTrayIcon()
{
    m_tray
        = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/Corvelle/resources/StatusBarIcon.svg")));
    m_tray->setToolTip(QStringLiteral("Corvelle"));
    m_tray->setContextMenu(m_menu.get());
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                togglePopover();
        });
    m_tray->show();
    emit trayIconChanged();
}

TrayController::~TrayController() = default;

PopoverWindow *TrayController::popover()
{
    if (!m_popover) {
        m_popover = std::make_unique<PopoverWindow>(m_engine, m_clicks);
        connect(m_popover.get(), &PopoverWindow::aboutToShow, this, &TrayController::popoverAboutToShow);
    }
    return m_popover.get();
}

bool TrayController::hasTrayIcon() const
{
    return m_tray && m_tray->isVisible();
}

void TrayController::setupMenu()
{
    m_menu = std::make_unique<QMenu>();
    QMenu *menu = m_menu.get();
    // Chosen while the menu is open; the road starts once the menu is gone and focus is back
    // in the window the text is in.
    QAction *improve = menu->addAction(QStringLiteral("Improve Selected Text"));
    connect(improve, &QAction::triggered, this, [this] {
        if (m_menu->isVisible())
            connect(m_menu.get(), &QMenu::aboutToHide, this, &TrayController::improveSelectedTextRequested,
                Qt::SingleShotConnection);
        else
            emit improveSelectedTextRequested();
    });
    connect(menu->addAction(QStringLiteral("Show Popover")), &QAction::triggered, this,
        &TrayController::showPopover);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Check for Updates...")), &QAction::triggered, this,
        &TrayController::checkForUpdatesRequested);
    QAction *settings = menu->addAction(QStringLiteral("Settings..."));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        closePopover();
        emit openSettingsRequested();
    });
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TrayController::quitRequested);
    // The key equivalents work only while the menu is open.
    for (QAction *action : menu->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
}

void TrayController::showPopover()
{
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    popover()->showAt(anchor);
}

void TrayController::closePopover()
{
    if (m_popover && m_popover->isVisible())
        m_popover->close();
}

bool TrayController::isPopoverShown() const
{
    return m_popover && m_popover->isVisible();
}

void TrayController::togglePopover()
{
    if (isPopoverShown())
        closePopover();
    else if (!m_popover || !m_popover->closedJustNow())
        showPopover();
}
