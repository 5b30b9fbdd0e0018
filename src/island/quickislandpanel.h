#pragma once

#include "island/islandpanel.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantAnimation>

#include <memory>

class AppState;
class FullScreenStacking;
class QQmlEngine;
class Workspace;

// The island and its tooltip as frameless, always-on-top tool windows that never take focus
// (the application the user works in keeps its selection); the island accepts focus only
// between takeFocus() and releaseFocus(). Where the display does not see the pointer everywhere
// (XWayland), the island counts as hovered only once the pointer moves over it. Over a focused
// full-screen window the island is made that window's transient, the tooltip the island's, so
// both show above it. The island's content is FloatingIslandView, the tooltip's
// BannerTooltipView, both from the Corvelle QML module.
class QuickIslandPanel : public QObject, public IslandPanel
{
    Q_OBJECT
public:
    // `appState` is handed to the root view as its shared state. `workspace` is where the
    // island learns that the user works in a full-screen window, to show above it, and whether
    // a compositor runs (without one the island is shaped to its rounded outline, else its
    // transparent corners show black); without a workspace the island stays below such a
    // window and is never shaped. The engine is the caller's when given (it must outlive the
    // panel), else the panel makes its own.
    QuickIslandPanel(
        AppState *appState, Workspace *workspace, QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~QuickIslandPanel() override;
    // Deletes the windows and views (they read the controller's model, so they go before it).
    void releaseViews();

    bool exists() const override { return m_window != nullptr; }
    bool holdsPress(const QList<quint64> &windows) const override;
    bool pointerOver() const override;
    void create() override;
    void updateRootView(FloatingIslandViewModel *model, std::function<void()> hide) override;
    void prepare(FloatingIslandViewModel *model, std::function<void()> hide) override;
    bool isVisible() const override;
    QRect frame() const override;
    QRect screenFrame() const override;
    void moveTo(QPoint origin) override;
    void animateFrame(QRect frame, int durationMs) override;
    void fadeIn(int durationMs) override;
    void whenOnScreen(std::function<void()> then) override;
    void fadeOut(int durationMs) override;
    void orderOut() override;
    void takeFocus() override;
    void releaseFocus() override;
    void showTooltip(QRect frame, int fadeMs, std::function<void()> dismiss) override;
    void hideTooltip(int fadeMs) override;

    QQuickWindow *window() const { return m_window; }
    QQuickWindow *tooltipWindow() const { return m_tooltip; }
    QQuickItem *rootView() const { return m_root; }
    // The shape of an island of `size` with corners of `radius` where no compositor runs.
    static QRegion islandMask(QSize size, qreal radius);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void updateShape();
    // Grows the window to what the root view needs once it stands at the planned width.
    void fitToView();

private:
    // The frame the controller asked for, grown to the root view's implicit height.
    QRect fitted(QRect frame) const;
    QQmlEngine *engine();
    Qt::WindowFlags floatingFlags() const;
    void keepOutOfTaskbar(QWindow *window);
    void fade(QQuickWindow *window, qreal to, int durationMs, std::function<void()> done = {});
    QQuickItem *load(const QString &url, const QVariantMap &properties);
    QQuickItem *loadRoot(FloatingIslandViewModel *model);
    void setHideAction(QQuickItem *root, std::function<void()> hide);
    void prepareSpare();
    void warmUp();

    AppState *m_appState;
    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    QQuickWindow *m_window = nullptr;
    QPointer<QQuickItem> m_root;
    // The next root view, made while the island is off screen, for the model it was made over.
    QPointer<QQuickItem> m_spareRoot;
    QPointer<FloatingIslandViewModel> m_spareModel;
    std::function<void()> m_spareHide;
    QPointer<QQuickWindow> m_tooltip;
    QPointer<QVariantAnimation> m_frameAnimation;
    QRect m_plannedFrame;
    QPointer<QVariantAnimation> m_fadeAnimation;
    Workspace *m_workspace;
    std::unique_ptr<FullScreenStacking> m_stacking;
    bool m_shaped = false;
    QMetaObject::Connection m_onScreen;
};
