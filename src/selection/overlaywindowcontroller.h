#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "platform/fullscreenstacking.h"

#include <memory>

class Clock;
class Workspace;
class QQmlEngine;
class QQuickView;

// The status toast: a small click-through window at the top centre of the screen that shows
// how an improve request started outside the island is going. It never takes focus, and shows
// above a focused full-screen window too.
class OverlayWindowController : public QObject
{
    Q_OBJECT
public:
    enum class OverlayStatus { Idle, Processing, Success, Error };
    Q_ENUM(OverlayStatus)

    // The smallest toast; a longer message widens it, then wraps and makes it taller.
    static constexpr QSize Size { 300, 60 };
    static constexpr int TopMargin = 20;
    static constexpr int SuccessShownMs = 2000;
    static constexpr int ErrorShownMs = 3000;

    // `workspace` gives the screen's free area; without one the primary screen's is used.
    // `engine` is the QML engine of the toast's view (it must outlive this); without one the
    // view has its own.
    OverlayWindowController(
        Clock &clock, Workspace *workspace, QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~OverlayWindowController() override;

    // Builds the view ahead of its first showing (it stays hidden).
    void prepare() { ensureView(); }

    // Each returns at once; the work runs on a later turn of the event loop, in call order.
    void showProcessing(const QString &message);
    void showSuccess(const QString &message);
    void showError(const QString &message);
    void hide();

    OverlayStatus status() const { return m_status; }
    QString message() const { return m_message; }
    // The toast window while one is on screen (tests look at it).
    QQuickView *window() const;

private:
    void present(OverlayStatus status, const QString &message);
    void finish(OverlayStatus status, const QString &message, int shownMs);
    void hideNow();
    void applyToView();
    // Sizes the view to its content and puts it at the top centre of `area`.
    void place(const QRect &area);
    void ensureView();
    QRect screenArea() const;

    Clock &m_clock;
    Workspace *m_workspace;
    QQmlEngine *m_engine;
    // Before the view: the view goes first.
    FullScreenStacking m_stacking;
    std::unique_ptr<QQuickView> m_view;
    bool m_shown = false;
    OverlayStatus m_status = OverlayStatus::Idle;
    QString m_message;
    // Every show operation starts a new showing; a pending hide only ends its own showing, so
    // an older success or error never takes away a newer toast.
    quint64 m_showing = 0;
};
