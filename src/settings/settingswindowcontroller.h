#pragma once

#include <QObject>
#include <QPointer>

class AccountFlowModel;
class AppState;
class GeneralSettingsModel;
class HotKeyManager;
class InstructionsModel;
class QQmlEngine;
class QQuickWindow;
class SettingsPanes;
class ShortcutSettingsModel;
class UpdaterManager;

// Owns the settings window: created on the first show() and kept, hidden, after it closes so
// its state survives. Main thread only; the engine must outlive the controller.
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    // The raised level lasts this long after each showing.
    static constexpr int kRaiseMilliseconds = 500;

    // The models the window shows and the update checker (none owned; all outlive the window).
    struct Models
    {
        AppState *appState;
        AccountFlowModel *account;
        InstructionsModel *instructions;
        GeneralSettingsModel *general;
        UpdaterManager *updater = nullptr;
    };

    // The Shortcuts tab records through `hotKeys` (the shell's) and opens the desktop's keyboard
    // settings through `panes` (may be null); both must outlive the controller.
    SettingsWindowController(QQmlEngine *engine, HotKeyManager *hotKeys, SettingsPanes *panes, Models models,
        QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Shows the window (creating it on first use) on AppState's pending tab and brings it to
    // the front, above other windows for half a second.
    void show();
    bool isVisible() const;
    QQuickWindow *window() const { return m_window; }

    ShortcutSettingsModel *shortcutsModel() const { return m_shortcuts; }

signals:
    void visibleChanged();

private:
    bool create();

    QQmlEngine *m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<AppState> m_appState;
    QPointer<AccountFlowModel> m_account;
    QPointer<InstructionsModel> m_instructions;
    QPointer<GeneralSettingsModel> m_general;
    ShortcutSettingsModel *m_shortcuts;
    QPointer<UpdaterManager> m_updater;
};
