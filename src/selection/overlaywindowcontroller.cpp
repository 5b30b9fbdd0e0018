/*
 * Drives one lazily built QQuickView that shows the status toast. Each public show or hide call
 * posts a queued lambda guarded by a QPointer, so the calls run later in call order and are
 * dropped once the controller is gone. present shows a fresh toast, finish updates or shows one
 * and arms a hide timer, hideNow takes it down. m_showing numbers the showings so a timer only
 * hides the showing it was armed for.
 */
#include "selection/overlaywindowcontroller.h"

#include "platform/clock.h"
#include "platform/workspace.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

OverlayWindowController::OverlayWindowController(
    Clock &clock, Workspace *workspace, QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_workspace(workspace)
    , m_engine(engine)
    , m_stacking(workspace)
{
}

OverlayWindowController::~OverlayWindowController() = default;

QQuickView *OverlayWindowController::window() const
{
    // m_view survives hides, so it is handed out only while shown.
    return m_shown ? m_view.get() : nullptr;
}

void OverlayWindowController::showProcessing(const QString &message)
{
    QPointer<OverlayWindowController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (self)
                self->present(OverlayStatus::Processing, message);
        },
        Qt::QueuedConnection);
}

void OverlayWindowController::showSuccess(const QString &message)
{
    QPointer<OverlayWindowController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (self)
                self->finish(OverlayStatus::Success, message, SuccessShownMs);
        },
        Qt::QueuedConnection);
}

void OverlayWindowController::showError(const QString &message)
{
    QPointer<OverlayWindowController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (self)
                self->finish(OverlayStatus::Error, message, ErrorShownMs);
        },
        Qt::QueuedConnection);
}

void OverlayWindowController::hide()
{
    QPointer<OverlayWindowController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->hideNow();
        },
        Qt::QueuedConnection);
}

QRect OverlayWindowController::screenArea() const
{
    if (m_workspace)
        return m_workspace->availableGeometry();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void OverlayWindowController::present(OverlayStatus status, const QString &message)
{
    // Bumping the counter first cancels any pending hide armed by an earlier finish.
    ++m_showing;
    // Hidden before the stacking update below, which needs the view off screen.
    if (m_shown) {
        m_view->hide();
        m_shown = false;
    }
    m_status = status;
    m_message = message;
    const QRect area = screenArea();
    if (!area.isValid())
        return; // no screen: the state is kept, nothing is shown

    ensureView();
    applyToView();
    place(area);
    // The view is off screen here (see above), so a new transient parent takes effect.
    m_stacking.update(m_view.get());
    m_view->show();
    if (QQuickItem *root = m_view->rootObject())
        QMetaObject::invokeMethod(root, "fadeIn");
    m_shown = true;
}

void OverlayWindowController::ensureView()
{
    if (m_view)
        return;
    // With a shared engine the view uses it and has no parent window; otherwise it creates its own
    // engine, which then needs the qrc import path.
    m_view = m_engine ? std::make_unique<QQuickView>(m_engine, nullptr) : std::make_unique<QQuickView>();
    // A tool window that stays on top, passes clicks through and never takes focus, so the
    // application the user works in keeps its focus and selection.
    const Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
        | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
    m_view->setFlags(m_workspace ? m_workspace->panelFlags(flags) : flags);
    if (m_workspace)
        m_workspace->keepOutOfTaskbar(m_view.get());
    m_view->setColor(Qt::transparent);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    // The content uses the kit (loader, icons, fonts) from the Corvelle module.
    if (!m_engine)
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
    m_view->setSource(QUrl(QStringLiteral("qrc:/Corvelle/selection/OverlayView.qml")));
}

void OverlayWindowController::finish(OverlayStatus status, const QString &message, int shownMs)
{
    // Already shown: status and text change in place, with no re-show, re-stacking or fade; it is
    // placed again since the new message may change its size.
    if (!m_shown) {
        present(status, message);
    } else {
        ++m_showing;
        m_status = status;
        m_message = message;
        applyToView();
        place(screenArea());
    }
    // Example: finish arms the timer with showing 5; a showProcessing before it fires makes 6, so
    // the timer sees a mismatch and leaves the newer toast up.
    const quint64 showing = m_showing;
    QPointer<OverlayWindowController> self(this);
    m_clock.singleShot(std::chrono::milliseconds(shownMs), this, [self, showing] {
        if (self && self->m_showing == showing)
            self->hideNow();
    });
}

void OverlayWindowController::hideNow()
{
    if (m_view)
        m_view->hide();
    m_shown = false;
    m_status = OverlayStatus::Idle;
}

void OverlayWindowController::place(const QRect &area)
{
    QSize size = Size;
    // Example: an implicit size of 412.3 by 58 gives max(300, 413) by max(60, 58), so 413 by 60;
    // only the width is then capped to the area.
    if (QQuickItem *root = m_view->rootObject())
        size = size.expandedTo(QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())));
    size.setWidth(qMin(size.width(), area.width()));
    // Centred horizontally: in a 1920-wide area at x 0, a 413-wide toast goes to x 753, TopMargin
    // pixels below the area's top.
    m_view->setGeometry(
        area.x() + (area.width() - size.width()) / 2, area.y() + TopMargin, size.width(), size.height());
}

void OverlayWindowController::applyToView()
{
    QQuickItem *root = m_view ? m_view->rootObject() : nullptr;
    if (!root)
        return;
    // Indexed by the enum's value, so this order must match OverlayStatus's.
    static const char *names[] = { "idle", "processing", "success", "error" };
    root->setProperty("status", QString::fromLatin1(names[int(m_status)]));
    root->setProperty("message", m_message);
}
