/*
 * Builds the first-run window at a fixed 520x600, centred on the primary screen's free area, and
 * loads the onboarding QML view into it. The view's completed() signal is forwarded as the
 * window's own, and the close button becomes a quit request.
 */
#include "app/onboardingwindow.h"

#include "log/console.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

constexpr LogTag appDelegateLog { "AppDelegate", lcApp };

OnboardingWindow::OnboardingWindow(QQmlEngine *engine)
{
    setTitle(QStringLiteral("Welcome to Corvelle"));
    resize(Size);
    setMinimumSize(Size);
    setMaximumSize(Size);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), Size);
        r.moveCenter(screen->availableGeometry().center());
        setPosition(r.topLeft());
    }

    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Corvelle/onboarding/OnboardingView.qml")));
    QObject *object = component.create();
    m_content = qobject_cast<QQuickItem *>(object);
    // If the component fails or yields no item, the window stays empty and the failure is logged.
    if (!m_content) {
        appDelegateLog.warning(
            QStringLiteral("The onboarding screen could not be created: ") + component.errorString());
        delete object;
        return;
    }
    m_content->setParentItem(contentItem());
    m_content->setSize(QSizeF(Size));
    // A string-based connect, since completed() is declared in QML rather than in C++.
    connect(m_content, SIGNAL(completed()), this, SIGNAL(completed()));
}

OnboardingWindow::~OnboardingWindow()
{
    if (m_content) {
        // Unparented before deletion so its bindings go before the window's scene.
        m_content->setParentItem(nullptr);
        delete m_content;
    }
}

void OnboardingWindow::closeEvent(QCloseEvent *event)
{
    // Ignoring keeps the window open; whoever receives closeRequested decides what happens.
    event->ignore();
    emit closeRequested();
}
