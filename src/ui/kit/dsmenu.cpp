#include "ui/kit/dsmenu.h"
#include "log/console.h"
#include "ui/kit/qmlobjects.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <array>

namespace {
const QUrl kPanelUrl(QStringLiteral("qrc:/Corvelle/ui/kit/DSMenuPanel.qml"));

// Menus open now, and the input times of the last presses they took (a press that closes a menu
// and one that opens a submenu row may come close together).
int openMenus = 0;
std::array<quint64, 4> takenPresses {};
std::size_t nextTaken = 0;
} // namespace

bool DSMenu::ownsPress(quint64 inputTime)
{
    if (openMenus > 0)
        return true;
    // The raw event the input monitor hears may be stamped a millisecond apart from the event
    // the window was given for the same press.
    constexpr quint64 slack = 5;
    return inputTime != 0
        && std::any_of(takenPresses.begin(), takenPresses.end(), [inputTime](quint64 taken) {
               return taken != 0 && (taken > inputTime ? taken - inputTime : inputTime - taken) <= slack;
           });
}

DSMenu::DSMenu(QObject *parent)
    : QObject(parent)
{
}

DSMenu::~DSMenu()
{
    close();
}

void DSMenu::setEntries(const QVariantList &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    // An open menu keeps what it shows; the next popup shows the new entries.
    emit entriesChanged();
}

void DSMenu::popup(QQuickItem *anchor)
{
    close();
    QQmlEngine *engine = qmlEngine(this);
    if (!engine && anchor)
        engine = qmlEngine(anchor);
    if (!engine) {
        qCWarning(lcApp, "DSMenu: no QML engine to build the menu in");
        return;
    }
    QQmlComponent component(engine, kPanelUrl);
    QObject *object = createQmlObject(component,
        { { QStringLiteral("menu"), QVariant::fromValue<QObject *>(this) },
            { QStringLiteral("entries"), m_entries } });
    auto *panel = qobject_cast<QQuickItem *>(object);
    if (!panel) {
        qCWarning(lcApp).noquote() << "DSMenu:" << component.errorString();
        delete object;
        return;
    }
    QQmlEngine::setObjectOwnership(panel, QQmlEngine::CppOwnership);

    auto *window = new QQuickWindow;
    window->setFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window->setColor(Qt::transparent);
    if (anchor && anchor->window())
        window->setTransientParent(anchor->window());
    panel->setParentItem(window->contentItem());
    panel->setParent(window);
    m_window = window;
    ++openMenus;
    m_panel = panel;
    m_anchor = anchor;
    window->installEventFilter(this);
    connect(panel, &QQuickItem::implicitWidthChanged, this, &DSMenu::fitToPanel);
    connect(panel, &QQuickItem::implicitHeightChanged, this, &DSMenu::fitToPanel);
    if (anchor) {
        // The menu belongs to its anchor: it goes when the anchor or its window goes.
        connect(anchor, &QObject::destroyed, this, &DSMenu::close);
        connect(anchor, &QQuickItem::windowChanged, this, &DSMenu::close);
        if (QQuickWindow *host = anchor->window())
            connect(host, &QWindow::visibleChanged, this, [this, host] {
                if (!host->isVisible())
                    close();
            });
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && state != Qt::ApplicationInactive)
            close();
    });

    QPoint at;
    if (anchor)
        at = anchor->mapToGlobal(QPointF(0, anchor->height() + 4)).toPoint();
    window->setPosition(at);
    m_mainPlaced = false;
    fitToPanel();
    window->show();
    // As a menu of the widget toolkit does: all input comes here until the menu closes.
    window->setMouseGrabEnabled(true);
    window->setKeyboardGrabEnabled(true);
    // The popup does not take the focus from its host (the popover would read that as being
    // left); the host's keys are handed over while the menu is open.
    if (anchor && anchor->window()) {
        m_host = anchor->window();
        m_host->installEventFilter(this);
    }
    emit openedChanged();
}

void DSMenu::fitToPanel()
{
    if (!m_window || !m_panel)
        return;
    const QSize size(qCeil(m_panel->implicitWidth()), qCeil(m_panel->implicitHeight()));
    m_panel->setSize(size);
    const QScreen *screen
        = m_anchor && m_anchor->window() ? m_anchor->window()->screen() : m_window->screen();
    if (!m_mainPlaced && screen) {
        // The main panel is placed once, on the screen; a submenu opens beside it where there is
        // room (the panel picks the side), never moving it.
        const QRect available = screen->availableGeometry();
        const int mainWidth = size.width(); // no submenu is open yet
        m_mainLeft = std::clamp(m_window->position().x(), available.left(),
            std::max(available.left(), available.right() + 1 - mainWidth));
        m_panel->setProperty("roomRight", available.right() + 1 - m_mainLeft);
        m_panel->setProperty("roomLeft", m_mainLeft - available.left());
        m_mainPlaced = true;
    }
    QPoint at = m_window->position();
    if (m_mainPlaced)
        at.setX(m_mainLeft - qRound(m_panel->property("mainOffset").toReal()));
    QRect wanted(at, size);
    // Kept on the screen: moved left and, when there is no room below, up above the anchor.
    if (screen) {
        const QRect available = screen->availableGeometry();
        if (wanted.right() > available.right())
            wanted.moveRight(available.right());
        if (wanted.bottom() > available.bottom() && m_anchor) {
            const QPoint top = m_anchor->mapToGlobal(QPointF(0, -4)).toPoint();
            wanted.moveBottom(top.y());
        }
        wanted.moveLeft(qMax(wanted.left(), available.left()));
        wanted.moveTop(qMax(wanted.top(), available.top()));
    }
    m_window->setGeometry(wanted);

    // Shaped to the rounded panels: without a compositor the transparent rest would show.
    QVariant rects;
    QMetaObject::invokeMethod(m_panel, "panelRects", Q_RETURN_ARG(QVariant, rects));
    QRegion shape;
    for (const QVariant &r : rects.value<QJSValue>().toVariant().toList()) {
        const QVariantMap rect = r.toMap();
        QPainterPath panel;
        panel.addRoundedRect(QRectF(rect.value("x").toReal(), rect.value("y").toReal(),
                                 rect.value("width").toReal(), rect.value("height").toReal()),
            8, 8);
        shape += QRegion(panel.toFillPolygon().toPolygon());
    }
    if (!shape.isEmpty())
        m_window->setMask(shape);
}

void DSMenu::close()
{
    if (!m_window)
        return;
    QQuickWindow *window = m_window;
    m_window = nullptr;
    m_panel = nullptr;
    --openMenus;
    if (m_anchor)
        m_anchor->disconnect(this);
    m_anchor = nullptr;
    disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    window->removeEventFilter(this);
    if (m_host)
        m_host->removeEventFilter(this);
    m_host = nullptr;
    window->setMouseGrabEnabled(false);
    window->setKeyboardGrabEnabled(false);
    window->hide();
    // The close may come from inside the window's own event delivery.
    window->deleteLater();
    emit openedChanged();
}

void DSMenu::choose(const QVariant &value)
{
    close();
    QMetaObject::invokeMethod(
        this, [this, value] { emit triggered(value); }, Qt::QueuedConnection);
}

bool DSMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window || (watched != m_window && watched != m_host))
        return false;
    if (event->type() == QEvent::KeyPress) {
        // Keys reach the host (which keeps the focus) or, under a keyboard grab, the popup.
        QVariant handled;
        QMetaObject::invokeMethod(m_panel, "handleKey", Q_RETURN_ARG(QVariant, handled),
            Q_ARG(QVariant, static_cast<QKeyEvent *>(event)->key()));
        return true;
    }
    if (event->type() == QEvent::KeyRelease)
        return true;
    if (watched == m_window && event->type() == QEvent::MouseButtonPress) {
        // With the grab, a press anywhere arrives here: one off the drawn panels closes.
        auto *press = static_cast<QMouseEvent *>(event);
        takenPresses[nextTaken] = press->timestamp();
        nextTaken = (nextTaken + 1) % takenPresses.size();
        QVariant hits;
        QMetaObject::invokeMethod(m_panel, "hitsPanel", Q_RETURN_ARG(QVariant, hits),
            Q_ARG(QVariant, press->position().x()), Q_ARG(QVariant, press->position().y()));
        if (!hits.toBool()) {
            close();
            return true;
        }
    }
    return false;
}
