#pragma once

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QQuickWindow;

// Owns the settings window: created on the first show() and kept, hidden, after it closes so
// its state survives. Main thread only; the engine must outlive the controller.
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    explicit SettingsWindowController(QQmlEngine *engine, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Shows the window (creating it on first use) on AppState's pending tab and brings it to
    // the front.
    void show();
    bool isVisible() const;
    QQuickWindow *window() const { return m_window; }

signals:
    void visibleChanged();

private:
    QQmlEngine *m_engine;
    QPointer<QQuickWindow> m_window;
};
