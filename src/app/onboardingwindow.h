#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

class QQmlEngine;

// The first-run window: 520x600, not resizable, a normal window with a taskbar entry. Its
// close button does not close it: it asks to quit the application (closeRequested).
class OnboardingWindow : public QQuickWindow
{
    Q_OBJECT
public:
    static constexpr QSize Size { 520, 600 };

    explicit OnboardingWindow(QQmlEngine *engine);
    ~OnboardingWindow() override;

    QQuickItem *content() const { return m_content; }

signals:
    void closeRequested();
    // The user finished the last step (onboarding is stored as complete).
    void completed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<QQuickItem> m_content;
};
