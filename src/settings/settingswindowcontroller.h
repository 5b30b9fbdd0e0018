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
class ShortcutSettingsModel;
class UpdaterManager;

// Owns the settings window: created on the first show() and kept, hidden, after it closes so
// its state survives. Main thread only; the engine must outlive the controller.
//
// The update checker comes from the shell by setUpdater(), before or after the first show().
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    // The raised level lasts this long after each showing.
    static constexpr int kRaiseMilliseconds = 500;

    // The Shortcuts tab records through `hotKeys` (the shell's; it must outlive the
    // controller). The tab models come from setModels(), before the first show().
    SettingsWindowController(QQmlEngine *engine, HotKeyManager *hotKeys, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    void setUpdater(UpdaterManager *updater);

    // Shows the window (creating it on first use) on AppState's pending tab and brings it to
    // the front, above other windows for half a second.
    void show();
    bool isVisible() const;
    QQuickWindow *window() const { return m_window; }

    // The models the window shows (none owned; all outlive the window). Before the first show().
    void setModels(AppState *appState, AccountFlowModel *account, InstructionsModel *instructions,
        GeneralSettingsModel *general);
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
