#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class InputMonitor;
class PopoverWindow;
class QMenu;
class QQmlEngine;
class QSystemTrayIcon;

// The application's presence in the tray: the status icon, its menu and the popover. A left
// click toggles the popover, a right click opens the menu. Without a tray (no status-notifier
// host and no system tray) there is no icon; the popover still opens through showPopover().
// Main thread only.
class TrayController : public QObject
{
    Q_OBJECT
public:
    TrayController(QQmlEngine *engine, InputMonitor *clicks, QObject *parent = nullptr);
    ~TrayController() override;

    bool hasTrayIcon() const;
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    QMenu *menu() const { return m_menu.get(); }
    PopoverWindow *popover() const { return m_popover.get(); }

    // Opens the popover at the tray icon (or, where the tray gives no place, at the pointer).
    void showPopover();
    void closePopover();
    bool isPopoverShown() const;
    // A left click on the icon.
    void togglePopover();

signals:
    // The menu's actions the controller does not carry out itself. improveSelectedTextRequested
    // comes only once the menu has closed.
    void improveSelectedTextRequested();
    void checkForUpdatesRequested();
    void openSettingsRequested();
    void quitRequested();

private:
    void setupMenu();

    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
