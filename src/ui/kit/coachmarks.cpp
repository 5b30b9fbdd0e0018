/*
 * Runs the three-step coach-mark tour over the popover. Each CoachMarkTargetMarker maps its own
 * box into the space of a shared CoachMarkRects. It reports again whenever its size, its parent
 * chain or an ancestor's position changes. CoachMarkRects keeps the latest frame for each valid
 * target and signals only on real changes. CoachMarkTour reads the frame of the current step and
 * derives the highlight and card position from it. Once scheduleStart has made the tour visible,
 * advance walks it from SkillPicker to ContextToggle and finally tells the onboarding object that
 * the tour was seen.
 */
#include "ui/kit/coachmarks.h"

#include "log/console.h"
#include "platform/clock.h"
#include "ui/kit/kitclock.h"

#include <QVariant>

using namespace std::chrono_literals;

std::optional<CoachMarkTarget::Value> CoachMarkTarget::fromRaw(int raw)
{
    // Relies on the enum values being contiguous from 0 to 2; any other raw value, such as -1
    // after the tour, gives nullopt.
    if (raw < SkillPicker || raw > ContextToggle)
        return std::nullopt;
    return Value(raw);
}

QString CoachMarkTarget::title(Value target)
{
    switch (target) {
    case SkillPicker:
        return QStringLiteral("Choose a Skill");
    case ModelPicker:
        return QStringLiteral("Target Model");
    case ContextToggle:
        return QStringLiteral("Context Suggestions");
    }
    // Reached only for a value outside the enum, which gives an empty title.
    return {};
}

QString CoachMarkTarget::text(Value target)
{
    switch (target) {
    case SkillPicker:
        return QStringLiteral(
            "Skills define how your prompt is improved. Auto-detect picks the best skill automatically.");
    case ModelPicker:
        return QStringLiteral(
            "Choose which AI model your prompt is optimized for \u2014 Claude, GPT, Midjourney, and more.");
    case ContextToggle:
        return QStringLiteral(
            "Enable this to get follow-up questions that refine your prompt with extra context.");
    }
    return {};
}

// --- CoachMarkRects ---

void CoachMarkRects::setSpace(QQuickItem *space)
{
    if (space == m_space)
        return;
    m_space = space;
    emit spaceChanged();
}

void CoachMarkRects::report(int target, const QRectF &frame)
{
    // Unknown target numbers are dropped, so the map holds only steps the tour can show.
    if (!CoachMarkTarget::fromRaw(target))
        return;
    auto it = m_rects.find(target);
    // An unchanged frame emits nothing, so repeated geometry notifications do not re-trigger the
    // tour's layout.
    if (it != m_rects.end() && *it == frame)
        return;
    m_rects.insert(target, frame);
    emit rectsChanged();
}

void CoachMarkRects::forget(int target)
{
    // QHash::remove returns the number of entries removed, so forgetting an absent target emits
    // nothing.
    if (m_rects.remove(target))
        emit rectsChanged();
}

// --- CoachMarkTargetMarker ---

CoachMarkTargetMarker::CoachMarkTargetMarker(QQuickItem *parent)
    : QQuickItem(parent)
{
    // The marker covers its control, so accepting no buttons leaves clicks to the control.
    setAcceptedMouseButtons(Qt::NoButton);
}

void CoachMarkTargetMarker::setTarget(int target)
{
    if (target == m_target)
        return;
    m_target = target;
    emit targetChanged();
    // Reports under the new number; the frame stored under the old number stays in the map until
    // forget is called.
    reportFrame();
}

void CoachMarkTargetMarker::setRects(CoachMarkRects *rects)
{
    if (rects == m_rects)
        return;
    if (m_rects)
        disconnect(m_rects, nullptr, this, nullptr);
    m_rects = rects;
    if (m_rects)
        connect(m_rects, &CoachMarkRects::spaceChanged, this, [this] {
            watchAncestors();
            reportFrame();
        });
    emit rectsChanged();
    watchAncestors();
    reportFrame();
}

void CoachMarkTargetMarker::reportFrame()
{
    // componentComplete reports again, so returning early here before completion loses no frame.
    if (!isComponentComplete() || !m_rects || !m_rects->space())
        return;
    QQuickItem *space = m_rects->space();
    // Only report from inside the space: a marker elsewhere has no frame there.
    for (QQuickItem *p = this; p != space; p = p->parentItem()) {
        if (!p)
            return;
    }
    // The marker's own box is mapped into space coordinates; e.g. a 40×20 marker offset by
    // (100,30) from the space reports (100,30,40,20).
    m_rects->report(m_target, mapRectToItem(space, QRectF(0, 0, width(), height())));
}

void CoachMarkTargetMarker::componentComplete()
{
    // The base class runs first, so isComponentComplete() is already true when reportFrame runs.
    QQuickItem::componentComplete();
    watchAncestors();
    reportFrame();
}

void CoachMarkTargetMarker::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // A new parent changes the ancestor chain, so both the watches and the frame are redone.
    if (change == ItemParentHasChanged) {
        watchAncestors();
        reportFrame();
    }
}

void CoachMarkTargetMarker::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    reportFrame();
}

void CoachMarkTargetMarker::watchAncestors()
{
    // Old watches are dropped first, so repeated calls do not stack duplicate connections.
    for (const auto &c : std::as_const(m_watches))
        disconnect(c);
    m_watches.clear();
    QQuickItem *space = m_rects ? m_rects->space() : nullptr;
    // Moving any item between the marker and the space moves the frame within the space.
    for (QQuickItem *p = parentItem(); p && p != space; p = p->parentItem()) {
        m_watches << connect(p, &QQuickItem::xChanged, this, &CoachMarkTargetMarker::reportFrame);
        m_watches << connect(p, &QQuickItem::yChanged, this, &CoachMarkTargetMarker::reportFrame);
        // A reparented ancestor changes the whole chain above it, so the list is rebuilt from the
        // marker.
        m_watches << connect(p, &QQuickItem::parentChanged, this, [this] {
            watchAncestors();
            reportFrame();
        });
    }
}

// --- CoachMarkTour ---

CoachMarkTour::CoachMarkTour(QObject *parent)
    : QObject(parent)
{
    // Every step change is also a layout change, because the highlight and card follow the current
    // target.
    connect(this, &CoachMarkTour::stepChanged, this, &CoachMarkTour::layoutChanged);
}

QRectF CoachMarkTour::highlightFor(const QRectF &frame)
{
    // Example: the frame (100,50,80,20) grows 6 px on each side and 4 px above and below, giving
    // (94,46,92,28).
    return frame.adjusted(-6, -4, 6, 4);
}

QPointF CoachMarkTour::cardCenterFor(const QRectF &highlight)
{
    // Example: a highlight centred at x=40 with its bottom at 60 gives a card centre of (120,130);
    // a centre at x=500 is clamped to 380.
    return { std::clamp(highlight.center().x(), kCardMinX, kCardMaxX), highlight.bottom() + 70 };
}

void CoachMarkTour::setOnboarding(QObject *onboarding)
{
    if (onboarding == m_onboarding)
        return;
    m_onboarding = onboarding;
    emit onboardingChanged();
}

void CoachMarkTour::setRects(CoachMarkRects *rects)
{
    if (rects == m_rects)
        return;
    if (m_rects)
        disconnect(m_rects, nullptr, this, nullptr);
    m_rects = rects;
    if (m_rects)
        connect(m_rects, &CoachMarkRects::rectsChanged, this, &CoachMarkTour::layoutChanged);
    emit rectsChanged();
    emit layoutChanged();
}

bool CoachMarkTour::isShowing() const
{
    // Needs both the start timer's visibility and a reported frame for the current step; until the
    // target reports, the tour stays hidden.
    return m_current >= 0 && m_visible && m_rects && m_rects->contains(m_current);
}

QRectF CoachMarkTour::highlightRect() const
{
    // Empty after the tour ends, or while the current control has not reported a frame.
    if (m_current < 0 || !m_rects || !m_rects->contains(m_current))
        return {};
    return highlightFor(m_rects->rect(m_current));
}

QString CoachMarkTour::title() const
{
    const auto t = CoachMarkTarget::fromRaw(m_current);
    return t ? CoachMarkTarget::title(*t) : QString();
}

QString CoachMarkTour::text() const
{
    const auto t = CoachMarkTarget::fromRaw(m_current);
    return t ? CoachMarkTarget::text(*t) : QString();
}

bool CoachMarkTour::readFlag(const char *name) const
{
    // A missing onboarding object, or a property it does not have, reads as false.
    return m_onboarding && m_onboarding->property(name).toBool();
}

void CoachMarkTour::scheduleStart()
{
    // The tour starts only after onboarding is complete and only if it has not been seen.
    if (readFlag("hasSeenPopoverCoachMarks") || !readFlag("isOnboardingComplete"))
        return;
    // Tied to this object's life: a tour that has gone away is not started.
    kitClock().singleShot(std::chrono::milliseconds(kStartDelayMs), this, [this] {
        // Each scheduleStart call arms its own timer; this check turns every firing after the
        // first into a no-op.
        if (m_visible)
            return;
        m_visible = true;
        emit stepChanged();
    });
}

void CoachMarkTour::advance()
{
    if (m_current < 0)
        return;
    // The last step ends the tour: -1 makes the title, text and highlight empty.
    if (m_current == CoachMarkTarget::ContextToggle) {
        m_visible = false;
        m_current = -1;
        emit stepChanged();
        // invokeMethod returns false when the object has no such invokable method; this is logged,
        // and the tour stays ended.
        if (m_onboarding && !QMetaObject::invokeMethod(m_onboarding, "markPopoverCoachMarksSeen"))
            qCWarning(lcApp, "CoachMarkTour: the first-run state has no markPopoverCoachMarksSeen()");
        return;
    }
    // Stays within 0..2, because the last step returned above.
    ++m_current;
    emit stepChanged();
}
