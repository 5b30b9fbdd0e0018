#include "app/traycontroller.h"

#include "app/popoverwindow.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

TrayController::TrayController(QQmlEngine *engine, InputMonitor *clicks, QObject *parent)
    : QObject(parent)
    , m_popover(std::make_unique<PopoverWindow>(engine, clicks))
{
    setupMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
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
}

TrayController::~TrayController() = default;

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
            connect(m_menu.get(), &QMenu::aboutToHide, this,
                &TrayController::improveSelectedTextRequested, Qt::SingleShotConnection);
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
    m_popover->showAt(anchor);
}

void TrayController::closePopover()
{
    if (m_popover->isVisible())
        m_popover->close();
}

bool TrayController::isPopoverShown() const
{
    return m_popover->isVisible();
}

void TrayController::togglePopover()
{
    if (m_popover->isVisible())
        closePopover();
    else if (!m_popover->closedJustNow())
        showPopover();
}
