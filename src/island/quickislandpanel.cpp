#include "island/quickislandpanel.h"

#include "core/appstate.h"
#include "island/floatingislandviewmodel.h"
#include "log/console.h"
#include "platform/fullscreenstacking.h"
#include "platform/inputmonitor.h"
#include "platform/workspace.h"
#include "ui/kit/qmlobjects.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QtMath>

constexpr LogTag floatingIslandWindowControllerLog { "FloatingIslandWindowController", lcIsland };

namespace {

const QString kIslandViewUrl = QStringLiteral("qrc:/Corvelle/island/FloatingIslandView.qml");
const QString kTooltipViewUrl = QStringLiteral("qrc:/Corvelle/island/BannerTooltipView.qml");

// Carries a C++ action to QML (a function property) and from QML (a signal).
class ActionRelay : public QObject
{
    Q_OBJECT
public:
    ActionRelay(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }
public slots:
    void run()
    {
        if (m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

void fillWindow(QQuickItem *item, QQuickWindow *window)
{
    item->setParentItem(window->contentItem());
    item->setSize(window->contentItem()->size());
    QObject::connect(window->contentItem(), &QQuickItem::widthChanged, item,
        [item, window] { item->setWidth(window->contentItem()->width()); });
    QObject::connect(window->contentItem(), &QQuickItem::heightChanged, item,
        [item, window] { item->setHeight(window->contentItem()->height()); });
}

} // namespace

QuickIslandPanel::QuickIslandPanel(
    AppState *appState, Workspace *workspace, QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_engine(engine)
    , m_workspace(workspace)
    , m_stacking(std::make_unique<FullScreenStacking>(workspace))
{
}

QuickIslandPanel::~QuickIslandPanel()
{
    releaseViews();
}

void QuickIslandPanel::releaseViews()
{
    delete m_tooltip;
    delete m_spareRoot;
    if (m_root) {
        // Unparented first, so its bindings are gone before the window's scene is torn down.
        m_root->setParentItem(nullptr);
        delete m_root;
    }
    delete m_window;
    m_window = nullptr;
}

QQmlEngine *QuickIslandPanel::engine()
{
    if (!m_engine) {
        m_ownEngine = std::make_unique<QQmlEngine>();
        m_ownEngine->addImportPath(QStringLiteral("qrc:/"));
        m_engine = m_ownEngine.get();
    }
    return m_engine;
}

Qt::WindowFlags QuickIslandPanel::floatingFlags() const
{
    const Qt::WindowFlags flags
        = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    return m_workspace ? m_workspace->panelFlags(flags) : flags;
}

void QuickIslandPanel::keepOutOfTaskbar(QWindow *window)
{
    if (m_workspace)
        m_workspace->keepOutOfTaskbar(window);
}

void QuickIslandPanel::create()
{
    if (m_window)
        return;
    m_window = new QQuickWindow;
    m_window->setTitle(QStringLiteral("Corvelle"));
    m_window->setFlags(floatingFlags());
    keepOutOfTaskbar(m_window);
    m_window->setColor(Qt::transparent);
    m_window->resize(340, 56);
    m_window->installEventFilter(this);
    connect(m_window, &QWindow::widthChanged, this, &QuickIslandPanel::updateShape);
    connect(m_window, &QWindow::heightChanged, this, &QuickIslandPanel::updateShape);
}

void QuickIslandPanel::prepare(FloatingIslandViewModel *model, std::function<void()> hide)
{
    create();
    // The native window too, unmapped: the first show then only maps it.
    m_window->create();
    m_spareModel = model;
    m_spareHide = std::move(hide);
    prepareSpare();
    warmUp();
}

void QuickIslandPanel::warmUp()
{
    if (!m_spareModel || m_window->isVisible())
        return;
    // One render of the view off screen, so the first showing finds the scene graph, the
    // renderer, the fonts and their glyphs ready and paints as soon as it is mapped. A view of
    // its own, never the spare: Qt 6.4.2's Shape, drawn, taken out of its window and drawn
    // again, can be handed a new scene graph node at its old node's address, take it for the
    // old one and write past its end (fixed in Qt 6.4.3).
    QQuickItem *once = loadRoot(m_spareModel);
    if (!once)
        return;
    once->setParentItem(m_window->contentItem());
    once->setSize(m_window->size());
    m_window->grabWindow();
    once->setParentItem(nullptr);
    delete once;
}

void QuickIslandPanel::updateShape()
{
    if (!m_window)
        return;
    if (!m_shaped) {
        if (!m_window->mask().isEmpty())
            m_window->setMask(QRegion());
        return;
    }
    const QQuickItem *shape
        = m_root ? m_root->findChild<QQuickItem *>(QStringLiteral("islandShape")) : nullptr;
    const qreal radius = shape ? shape->property("radius").toReal() : 0;
    m_window->setMask(islandMask(m_window->size(), radius));
}

QRegion QuickIslandPanel::islandMask(QSize size, qreal radius)
{
    // Only the pixels the rounded outline covers whole: without a compositor a pixel is shown
    // as drawn, and the view's soft edge, drawn over nothing, would be a dark rim.
    QImage coverage(size, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
        painter.fillPath(outline, Qt::black);
    }
    QRegion region;
    for (int y = 0; y < coverage.height(); ++y) {
        const uchar *row = coverage.constScanLine(y);
        int x = 0;
        while (x < coverage.width()) {
            while (x < coverage.width() && row[x] != 255)
                ++x;
            const int from = x;
            while (x < coverage.width() && row[x] == 255)
                ++x;
            if (x > from)
                region += QRect(from, y, x - from, 1);
        }
    }
    return region;
}

void QuickIslandPanel::prepareSpare()
{
    if (m_spareRoot || !m_spareModel)
        return;
    m_spareRoot = loadRoot(m_spareModel);
}

QQuickItem *QuickIslandPanel::loadRoot(FloatingIslandViewModel *model)
{
    return load(kIslandViewUrl,
        { { QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(model) },
            { QStringLiteral("appState"), QVariant::fromValue<QObject *>(m_appState) } });
}

void QuickIslandPanel::setHideAction(QQuickItem *root, std::function<void()> hide)
{
    auto *relay = new ActionRelay(std::move(hide), root);
    QJSValue makeCall
        = engine()->evaluate(QStringLiteral("(function(relay) { return function() { relay.run() } })"));
    root->setProperty("hideIsland", QVariant::fromValue(makeCall.call({ engine()->newQObject(relay) })));
}

QQuickItem *QuickIslandPanel::load(const QString &url, const QVariantMap &properties)
{
    QQmlComponent component(engine(), QUrl(url));
    QObject *object = createQmlObject(component, properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        floatingIslandWindowControllerLog.warning(QStringLiteral("Could not load ") + url
            + QStringLiteral(": ") + component.errorString().trimmed());
        delete object;
        return nullptr;
    }
    QJSEngine::setObjectOwnership(item, QJSEngine::CppOwnership);
    return item;
}

void QuickIslandPanel::updateRootView(FloatingIslandViewModel *model, std::function<void()> hide)
{
    if (!m_window)
        return;
    delete m_root;
    // A spare made ahead of time is as fresh as a new one: it was never on screen.
    QQuickItem *root = nullptr;
    if (m_spareRoot && m_spareModel == model)
        root = m_spareRoot;
    else
        root = loadRoot(model);
    m_spareRoot = nullptr;
    if (!root)
        return;
    setHideAction(root, std::move(hide));
    fillWindow(root, m_window);
    m_root = root;
    // A view that needs more height than its state's size (an error's wrapped message) gets
    // it: the window grows downwards from where the controller placed it.
    connect(root, &QQuickItem::implicitHeightChanged, this, &QuickIslandPanel::fitToView);
    if (QQuickItem *shape = root->findChild<QQuickItem *>(QStringLiteral("islandShape")))
        connect(shape, SIGNAL(radiusChanged()), this, SLOT(updateShape()));
    updateShape();
}

bool QuickIslandPanel::isVisible() const
{
    return m_window && m_window->isVisible();
}

QRect QuickIslandPanel::frame() const
{
    return m_window ? m_window->geometry() : QRect();
}

QRect QuickIslandPanel::screenFrame() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

void QuickIslandPanel::moveTo(QPoint origin)
{
    if (m_window)
        m_window->setPosition(origin);
}

void QuickIslandPanel::animateFrame(QRect target, int durationMs)
{
    if (!m_window)
        return;
    if (m_frameAnimation)
        m_frameAnimation->stop();
    m_plannedFrame = target;
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_window->geometry());
    animation->setEndValue(fitted(target));
    // The view rewraps at the new width: fit once more when the frame is there.
    connect(animation, &QVariantAnimation::finished, this, &QuickIslandPanel::fitToView);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, m_window,
        [window = m_window](const QVariant &value) { window->setGeometry(value.toRect()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    m_frameAnimation = animation;
}

void QuickIslandPanel::fitToView()
{
    if (!m_window || m_plannedFrame.isEmpty() || m_window->width() != m_plannedFrame.width())
        return;
    if (m_frameAnimation && m_frameAnimation->state() == QAbstractAnimation::Running)
        return;
    const QRect frame = fitted(m_plannedFrame);
    if (frame != m_window->geometry())
        m_window->setGeometry(frame);
}

QRect QuickIslandPanel::fitted(QRect frame) const
{
    if (!m_root)
        return frame;
    // The view's wish, once it fits the frame's width; never below the planned height.
    const int wanted = qCeil(m_root->implicitHeight());
    if (wanted > frame.height())
        frame.setHeight(wanted);
    return frame;
}

void QuickIslandPanel::fade(QQuickWindow *window, qreal to, int durationMs, std::function<void()> done)
{
    auto *animation = new QVariantAnimation(window);
    animation->setStartValue(window->opacity());
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, window,
        [window](const QVariant &value) { window->setOpacity(value.toReal()); });
    if (done)
        connect(animation, &QVariantAnimation::finished, window, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (window == m_window)
        m_fadeAnimation = animation;
}

void QuickIslandPanel::fadeIn(int durationMs)
{
    if (!m_window)
        return;
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    m_window->setOpacity(0);
    // Checked at each showing: a compositor may have started or ended since.
    m_shaped = m_workspace && !m_workspace->hasCompositor();
    updateShape();
    // A new transient parent reaches the window manager only with a new map.
    if (m_stacking->update(m_window) && m_window->isVisible())
        m_window->hide();
    // show() maps the window without asking for activation; the flags keep focus away.
    m_window->show();
    m_window->raise();
    fade(m_window, 1, durationMs);
}

void QuickIslandPanel::whenOnScreen(std::function<void()> then)
{
    disconnect(m_onScreen);
    if (!m_window) {
        then();
        return;
    }
    // Emitted on the render thread where there is one; `then` runs on ours.
    m_onScreen
        = connect(m_window, &QQuickWindow::frameSwapped, this, std::move(then), Qt::SingleShotConnection);
}

void QuickIslandPanel::fadeOut(int durationMs)
{
    if (!m_window)
        return;
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    fade(m_window, 0, durationMs);
}

void QuickIslandPanel::orderOut()
{
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    if (m_window) {
        m_window->hide();
        // The pointer is over no hidden window. Qt keeps the pointer's last position in the
        // window until a Leave comes, and hovers the next showing's view there; under XWayland
        // none comes for a window hidden under the pointer (after a click on Improve), so an
        // untouched island would count as hovered and never leave. Hover comes from the pointer's
        // own events again.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(m_window, &leave);
    }
    // The next showing's view, made now that nothing is on screen.
    QTimer::singleShot(0, this, &QuickIslandPanel::prepareSpare);
}

void QuickIslandPanel::takeFocus()
{
    if (!m_window)
        return;
    m_window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    m_window->raise();
    m_window->requestActivate();
}

void QuickIslandPanel::releaseFocus()
{
    if (m_window)
        m_window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

void QuickIslandPanel::showTooltip(QRect target, int fadeMs, std::function<void()> dismiss)
{
    delete m_tooltip;
    auto *window = new QQuickWindow;
    window->setFlags(floatingFlags());
    keepOutOfTaskbar(window);
    window->setColor(Qt::transparent);
    // Stacked with the island, also above a full-screen window.
    window->setTransientParent(m_window);
    window->setGeometry(target);
    QQuickItem *view
        = load(kTooltipViewUrl, { { QStringLiteral("bgColor"), QColor::fromRgbF(0.15, 0.15, 0.15, 1) } });
    if (view) {
        auto *relay = new ActionRelay(std::move(dismiss), view);
        connect(view, SIGNAL(dismiss()), relay, SLOT(run()));
        view->setParent(window);
        // Where the card's text needs more than the planned height (fonts differ between
        // desktops), the window grows downwards rather than cut off "Got it".
        const auto fit = [window, view, target] {
            window->resize(target.width(), qMax(target.height(), qCeil(view->implicitHeight())));
        };
        connect(view, &QQuickItem::implicitHeightChanged, window, fit);
        fit();
        fillWindow(view, window);
    }
    m_tooltip = window;
    window->setOpacity(0);
    window->show();
    window->raise();
    fade(window, 1, fadeMs);
}

void QuickIslandPanel::hideTooltip(int fadeMs)
{
    if (!m_tooltip)
        return;
    // Forgotten at once so a new tooltip never waits for this one's fade.
    QQuickWindow *window = m_tooltip;
    m_tooltip = nullptr;
    if (!window->isVisible()) {
        window->deleteLater();
        return;
    }
    fade(window, 0, fadeMs, [window] { window->deleteLater(); });
}

#include "quickislandpanel.moc"

bool QuickIslandPanel::pointerOver() const
{
    // Where the display cannot see the pointer, its last place on our windows would keep an
    // island the user left (after a click on an earlier one) for good: the view's own events
    // decide alone.
    if (m_workspace && !m_workspace->seesPointerEverywhere())
        return false;
    return isVisible() && m_window->geometry().contains(QCursor::pos(m_window->screen()));
}

bool QuickIslandPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Under XWayland an Enter proves nothing: the X pointer stays where it last was on our
    // windows while the real one is over native ones, and the island mapped (or grown) over that
    // place is entered at once and never left. Hover then starts with the pointer's first
    // motion over the island, which only a real pointer makes.
    if (watched == m_window && event->type() == QEvent::Enter && m_workspace
        && !m_workspace->seesPointerEverywhere()) {
        floatingIslandWindowControllerLog.debug(u"An Enter without motion: no hover yet");
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuickIslandPanel::holdsPress(const QList<quint64> &windows) const
{
    return InputMonitor::pressedOn(windows, m_window);
}
