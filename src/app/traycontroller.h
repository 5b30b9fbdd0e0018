#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class InputMonitor;
class PopoverWindow;
class QMenu;
class QQmlEngine;
class QSystemTrayIcon;
class TrayHost;

// The application's presence in the tray: the status icon, its menu and the popover. A left
// click toggles the popover, a right click opens the menu. Without a tray (no status-notifier
// watcher and no system tray) there is no icon; the popover still opens through showPopover(),
// and the icon appears once a tray does (a panel that starts after us); when the tray goes, the
// icon goes with it. The popover's QML is
// built by preparePopover() or on first need, never before the icon is up. Main thread only.
class TrayController : public QObject
{
    Q_OBJECT
public:
    // `host` (may be null: Qt's own probe, once) says whether and when a tray exists.
    TrayController(QQmlEngine *engine, InputMonitor *clicks, TrayHost *host, QObject *parent = nullptr);
    ~TrayController() override;

    bool hasTrayIcon() const;
    // Whether a tray that starts (or comes back) later is noticed and gets the icon.
    bool followsTrays() const { return !m_host.isNull(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    QMenu *menu() const { return m_menu.get(); }
    // The popover, built on first call.
    PopoverWindow *popover();
    // Builds the popover ahead of its first showing.
    void preparePopover() { popover(); }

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
    // hasTrayIcon() changed.
    void trayIconChanged();
    // The popover is about to show (its on-appear step runs on it).
    void popoverAboutToShow();

private:
    void setupMenu();
    void createTrayIcon();

    QQmlEngine *m_engine;
    InputMonitor *m_clicks;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<TrayHost> m_host;
};
