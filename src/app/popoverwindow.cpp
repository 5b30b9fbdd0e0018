#include "app/popoverwindow.h"

#include "log/console.h"
#include "platform/inputmonitor.h"
#include "platform/linux/x11panelwindow.h"
#include "ui/kit/dsmenu.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

constexpr LogTag trayControllerLog { "TrayController", lcApp };

namespace {
const QString kContentUrl = QStringLiteral("qrc:/Corvelle/popover/MainPopoverView.qml");
}

PopoverWindow::PopoverWindow(QQmlEngine *engine, InputMonitor *clicks)
    : m_clicks(clicks)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    x11::keepOutOfTaskbar(this);
    setTitle(QStringLiteral("Corvelle"));
    resize(Size);
    setMinimumSize(Size);
    setMaximumSize(Size);
    setColor(Qt::transparent);

    QQmlComponent component(engine, QUrl(kContentUrl));
    QObject *object = component.create();
    m_content = qobject_cast<QQuickItem *>(object);
    if (!m_content) {
        trayControllerLog.warning(
            QStringLiteral("The popover's screen could not be created: ") + component.errorString());
        delete object;
        return;
    }
    m_content->setParentItem(contentItem());
    m_content->setSize(QSizeF(Size));
}

PopoverWindow::~PopoverWindow()
{
    if (m_content) {
        // Unparented first, so its bindings are gone before the window's scene is torn down.
        m_content->setParentItem(nullptr);
        delete m_content;
    }
}

QRect PopoverWindow::placement(const QRect &anchor, const QRect &available)
{
    QRect r(QPoint(0, 0), Size);
    const bool below = anchor.center().y() < available.center().y();
    r.moveLeft(anchor.center().x() - Size.width() / 2);
    r.moveTop(below ? anchor.bottom() + 1 + Gap : anchor.top() - Gap - Size.height());
    r.moveLeft(std::clamp(
        r.left(), available.left(), std::max(available.left(), available.right() + 1 - r.width())));
    r.moveTop(
        std::clamp(r.top(), available.top(), std::max(available.top(), available.bottom() + 1 - r.height())));
    return r;
}

void PopoverWindow::showAt(const QRect &anchor)
{
    if (isVisible()) {
        raise();
        requestActivate();
        return;
    }
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        setGeometry(placement(anchor, screen->availableGeometry()));
    }
    emit aboutToShow();
    m_wasActive = false;
    m_family.clear();
    m_frames.clear();
    m_gone.clear();
    m_shownAt = m_clicks ? m_clicks->currentTime() : 0;
    show();
    raise();
    requestActivate();
    if (m_clicks) {
        connect(
            m_clicks, &InputMonitor::buttonPressed, this, &PopoverWindow::globalPress, Qt::UniqueConnection);
        qApp->installEventFilter(this);
    }
}

bool PopoverWindow::isOwnWindow(const QWindow *window) const
{
    while (window && window != this)
        window = window->transientParent();
    return window == this;
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Child windows are noted as they come on screen and as they go, for presses judged after
    // they are gone.
    if ((event->type() == QEvent::Expose || event->type() == QEvent::Hide) && watched->isWindowType()) {
        auto *window = static_cast<QWindow *>(watched);
        if (window != this && window->handle() && isOwnWindow(window)) {
            const quint64 id = quint64(window->winId());
            m_family.insert(id);
            // The frame the window manager put around it, while it holds the window: a press on
            // its title bar read after the window left it (its close button's release closes
            // the window, and the frame goes a moment later) names the frame alone.
            if (event->type() == QEvent::Expose && m_clicks && !m_frames.contains(id)) {
                const InputMonitor::Frame frame = m_clicks->frameOf(id);
                if (frame.id != 0 && frame.id != id) {
                    m_family.insert(frame.id);
                    m_frames.insert(id, frame.margins);
                }
            }
            if (event->type() == QEvent::Hide && m_clicks) {
                // By then the window may be out of its frame, and Qt may no longer count the
                // title bar in frameGeometry(): the frame's margins come from when it was shown.
                const auto frame = m_frames.constFind(id);
                const QRect rect = frame != m_frames.cend() ? window->geometry().marginsAdded(*frame)
                                                            : window->frameGeometry();
                m_gone.append({ rect, m_clicks->currentTime() });
            }
        }
    }
    return QQuickWindow::eventFilter(watched, event);
}

bool PopoverWindow::hasVisiblePopup() const
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
        [this](const QWindow *w) { return w != this && w->isVisible() && w->transientParent() == this; });
}

void PopoverWindow::globalPress(
    Qt::MouseButton, QPoint pos, int, quint64 inputTime, const QList<quint64> &windows)
{
    if (!isVisible())
        return;
    // Made before this showing: the press that opened it (on our tray icon, or on a panel that
    // tells us of it over the bus).
    if (inputTime != 0 && m_shownAt != 0 && inputTime <= m_shownAt)
        return;
    if (InputMonitor::pressedOn(windows, this)
        || std::any_of(windows.begin(), windows.end(), [this](quint64 id) { return m_family.contains(id); }))
        return;
    // A kit menu's grab takes every press while it is open.
    if (DSMenu::ownsPress(inputTime))
        return;
    // Made on a child window before it closed, whatever is under the pointer now.
    if (inputTime != 0 && std::any_of(m_gone.begin(), m_gone.end(), [&](const Gone &gone) {
            return inputTime <= gone.at && gone.frame.contains(pos);
        }))
        return;
    if (windows.isEmpty()) {
        // Where the monitor cannot say which window was pressed, by place.
        const QWindowList all = QGuiApplication::topLevelWindows();
        for (const QWindow *w : all)
            if (w->isVisible() && isOwnWindow(w) && w->frameGeometry().contains(pos))
                return;
        if (geometry().contains(pos))
            return;
    }
    close();
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    QQuickWindow::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape && !event->isAccepted()) {
        event->accept();
        close();
    }
}

bool PopoverWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        m_wasActive = true;
        break;
    case QEvent::FocusOut:
        // Only a focus it had (the window manager may hand focus elsewhere before ours arrives),
        // and not to a menu of its own, which grabs the pointer and keyboard while open.
        if (m_wasActive && isVisible() && !hasVisiblePopup())
            close();
        break;
    case QEvent::Hide:
        m_hiddenAt.start();
        if (m_clicks) {
            disconnect(m_clicks, &InputMonitor::buttonPressed, this, &PopoverWindow::globalPress);
            qApp->removeEventFilter(this);
        }
        break;
    default:
        break;
    }
    return QQuickWindow::event(event);
}
