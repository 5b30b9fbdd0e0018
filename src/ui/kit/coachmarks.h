#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The steps of the popover's coach-mark tour, in order.
namespace CoachMarkTarget {
Q_NAMESPACE
QML_ELEMENT
enum Value { SkillPicker = 0, ModelPicker = 1, ContextToggle = 2 };
Q_ENUM_NS(Value)
constexpr int kCount = 3;
std::optional<Value> fromRaw(int raw);
QString title(Value target);
QString text(Value target);
} // namespace CoachMarkTarget

// Where the pointer of a card sits and which way it points.
namespace ArrowDirection {
Q_NAMESPACE
QML_ELEMENT
enum Value { Up = 0, Down = 1 };
Q_ENUM_NS(Value)
} // namespace ArrowDirection

// The frames that marked controls report, in the coordinate space of `space` (the host's main
// content). A target reported again keeps the latest frame.
class CoachMarkRects : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *space READ space WRITE setSpace NOTIFY spaceChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY rectsChanged)

public:
    using QObject::QObject;

    QQuickItem *space() const { return m_space; }
    void setSpace(QQuickItem *space);
    bool isEmpty() const { return m_rects.isEmpty(); }

    Q_INVOKABLE void report(int target, const QRectF &frame);
    Q_INVOKABLE void forget(int target);
    Q_INVOKABLE bool contains(int target) const { return m_rects.contains(target); }
    Q_INVOKABLE QRectF rect(int target) const { return m_rects.value(target); }

signals:
    void spaceChanged();
    void rectsChanged();

private:
    QPointer<QQuickItem> m_space;
    QHash<int, QRectF> m_rects;
};

// Attached to a control (as a child filling it) to report the control's frame under `target`.
// Draws nothing and takes no input; reports again whenever the frame moves in the space.
class CoachMarkTargetMarker : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(CoachMarkRects *rects READ rects WRITE setRects NOTIFY rectsChanged)

public:
    explicit CoachMarkTargetMarker(QQuickItem *parent = nullptr);

    int target() const { return m_target; }
    void setTarget(int target);
    CoachMarkRects *rects() const { return m_rects; }
    void setRects(CoachMarkRects *rects);

    Q_INVOKABLE void reportFrame();

signals:
    void targetChanged();
    void rectsChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void watchAncestors();

    int m_target = CoachMarkTarget::SkillPicker;
    QPointer<CoachMarkRects> m_rects;
    QList<QMetaObject::Connection> m_watches;
};

// The tour over the popover: which step shows, where its highlight and card go, and when it
// ends. `onboarding` is the first-run state object; it is read for "hasSeenPopoverCoachMarks"
// and "isOnboardingComplete" and told markPopoverCoachMarksSeen() when the last step is done.
class CoachMarkTour : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *onboarding READ onboarding WRITE setOnboarding NOTIFY onboardingChanged)
    Q_PROPERTY(CoachMarkRects *rects READ rects WRITE setRects NOTIFY rectsChanged)
    Q_PROPERTY(int currentTarget READ currentTarget NOTIFY stepChanged) // -1 after the tour
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY stepChanged)
    Q_PROPERTY(bool showing READ isShowing NOTIFY layoutChanged)
    Q_PROPERTY(QRectF highlightRect READ highlightRect NOTIFY layoutChanged)
    Q_PROPERTY(QPointF cardCenter READ cardCenter NOTIFY layoutChanged)
    Q_PROPERTY(QString title READ title NOTIFY stepChanged)
    Q_PROPERTY(QString text READ text NOTIFY stepChanged)
    Q_PROPERTY(int totalSteps READ totalSteps CONSTANT)

public:
    static constexpr int kStartDelayMs = 600;
    static constexpr qreal kCardMinX = 120;
    static constexpr qreal kCardMaxX = 380;

    explicit CoachMarkTour(QObject *parent = nullptr);

    // The highlight around a reported frame, and the card's centre below it.
    static QRectF highlightFor(const QRectF &frame);
    static QPointF cardCenterFor(const QRectF &highlight);

    QObject *onboarding() const { return m_onboarding; }
    void setOnboarding(QObject *onboarding);
    CoachMarkRects *rects() const { return m_rects; }
    void setRects(CoachMarkRects *rects);

    int currentTarget() const { return m_current; }
    bool isVisible() const { return m_visible; }
    bool isShowing() const;
    QRectF highlightRect() const;
    QPointF cardCenter() const { return cardCenterFor(highlightRect()); }
    QString title() const;
    QString text() const;
    int totalSteps() const { return CoachMarkTarget::kCount; }

    // Run each time the overlay comes on screen.
    Q_INVOKABLE void scheduleStart();
    // A click on the dim or on "Got it".
    Q_INVOKABLE void advance();

signals:
    void onboardingChanged();
    void rectsChanged();
    void stepChanged();
    void layoutChanged();

private:
    bool readFlag(const char *name) const;

    QPointer<QObject> m_onboarding;
    QPointer<CoachMarkRects> m_rects;
    int m_current = CoachMarkTarget::SkillPicker;
    bool m_visible = false;
};
