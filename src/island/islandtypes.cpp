/*
 * Gives the island's value types their fixed data: each phase's label and progress fraction, each
 * size class's dimensions, the size class a state needs, and state constructors that fill only the
 * payload fields their case uses. Equality compares only the fields that mean something for the
 * case. States of different cases never compare equal, and Collapsed, Expanded or Context states
 * always equal their own kind. The debug operators print enum key names through QMetaEnum,
 * followed by the case's payload where there is one.
 */
#include "island/islandtypes.h"

#include <QMetaEnum>

QList<GenerationPhase> GenerationPhase::allCases()
{
    return { Analyzing, Generating, Finalizing, ResearchingContext, ReviewingDocs, ApplyingBestPractices,
        Polishing };
}

QString GenerationPhase::label() const
{
    switch (m_kind) {
    case Analyzing:
        return QStringLiteral("Analyzing request...");
    case Generating:
        return QStringLiteral("Generating improvement...");
    case Finalizing:
        return QStringLiteral("Finalizing output...");
    case ResearchingContext:
        return QStringLiteral("Researching context...");
    case ReviewingDocs:
        return QStringLiteral("Reviewing documentation...");
    case ApplyingBestPractices:
        return QStringLiteral("Applying best practices...");
    case Polishing:
        return QStringLiteral("Polishing output...");
    }
    // Reached only by a Kind value outside the enum; such a phase has an empty label and, below,
    // progress 0.
    return {};
}

double GenerationPhase::progress() const
{
    // The fractions do not follow declaration order: ResearchingContext (0.15) sits below
    // Analyzing (0.2), and Finalizing and Polishing both reach 0.9.
    switch (m_kind) {
    case Analyzing:
        return 0.2;
    case Generating:
        return 0.5;
    case Finalizing:
        return 0.9;
    case ResearchingContext:
        return 0.15;
    case ReviewingDocs:
        return 0.35;
    case ApplyingBestPractices:
        return 0.65;
    case Polishing:
        return 0.9;
    }
    return 0;
}

FloatingIslandSize FloatingIslandSize::forState(const FloatingIslandState &state)
{
    switch (state.kind()) {
    case FloatingIslandState::Collapsed:
        return collapsed();
    case FloatingIslandState::Expanded:
        return expanded();
    case FloatingIslandState::Processing:
        // The asking flag leaves Processing at 480×56 either way, but it takes part in size
        // equality, so processing(true) and processing(false) count as different sizes.
        return processing(state.desktopAsking());
    case FloatingIslandState::Context:
        return context();
    // For example, success(true) with no note gives the 340×56 class; the same with a note, or
    // with askToReplaceClipboard, gives the asking class of 480×56.
    case FloatingIslandState::Success:
        // A question or a note needs the wider panel.
        return success(state.showCopyButton(), state.askToReplaceClipboard() || !state.note().isEmpty());
    case FloatingIslandState::Error:
        return error();
    }
    return collapsed();
}

QSize FloatingIslandSize::dimensions() const
{
    switch (m_kind) {
    case Expanded:
        return { 480, 56 };
    case Context:
        return { 440, 220 };
    case Success:
        if (m_asking)
            return { 480, 56 };
        return { 340, 56 };
    case Error:
        // Wider for the message, which wraps onto more lines where it needs them.
        return { 420, 56 };
    case Processing:
        // Room for the longest phase, the time waited and Cancel, or for the desktop's question
        // and Copy.
        return { 480, 56 };
    case Collapsed:
        return { 340, 56 };
    }
    return { 340, 56 };
}

FloatingIslandState FloatingIslandState::processing(GenerationPhase phase, bool desktopAsking)
{
    FloatingIslandState s(Processing);
    s.m_phase = phase;
    s.m_desktopAsking = desktopAsking;
    return s;
}

FloatingIslandState FloatingIslandState::success(
    bool showCopyButton, bool inserted, bool askToReplaceClipboard, const QString &note)
{
    FloatingIslandState s(Success);
    s.m_showCopyButton = showCopyButton;
    // A clipboard question means the text was not pasted, so inserted is false whenever
    // askToReplaceClipboard is true: success(true, true, true) yields inserted false.
    s.m_inserted = inserted && !askToReplaceClipboard;
    s.m_askToReplaceClipboard = askToReplaceClipboard;
    s.m_note = note;
    return s;
}

FloatingIslandState FloatingIslandState::error(const QString &message)
{
    FloatingIslandState s(Error);
    s.m_message = message;
    return s;
}

FloatingIslandState FloatingIslandState::accessibilityOff()
{
    FloatingIslandState s(Error);
    s.m_message = QStringLiteral("Accessibility support is off");
    // This differs from error("Accessibility support is off") only by this flag, which equality
    // compares, so the two states are unequal.
    s.m_offersSwitchOn = true;
    return s;
}

bool operator==(const FloatingIslandState &a, const FloatingIslandState &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case FloatingIslandState::Processing:
        return a.m_phase == b.m_phase && a.m_desktopAsking == b.m_desktopAsking;
    case FloatingIslandState::Success:
        return a.m_showCopyButton == b.m_showCopyButton && a.m_inserted == b.m_inserted
            && a.m_askToReplaceClipboard == b.m_askToReplaceClipboard && a.m_note == b.m_note;
    case FloatingIslandState::Error:
        return a.m_message == b.m_message && a.m_offersSwitchOn == b.m_offersSwitchOn;
    // Collapsed, Expanded and Context carry no payload, so any two states of one of these cases
    // are equal.
    default:
        return true;
    }
}

namespace {
template <typename E> const char *keyOf(E value)
{
    return QMetaEnum::fromType<E>().valueToKey(int(value));
}
} // namespace

QDebug operator<<(QDebug debug, GenerationPhase phase)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "GenerationPhase(" << keyOf(phase.kind()) << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const FloatingIslandSize &size)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "FloatingIslandSize(" << keyOf(size.kind());
    // The asking flag is not printed, so two sizes that compare unequal can print alike.
    if (size.kind() == FloatingIslandSize::Success)
        debug << ", withCopyButton: " << size.withCopyButton();
    debug << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const FloatingIslandState &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "FloatingIslandState(" << keyOf(state.kind());
    switch (state.kind()) {
    case FloatingIslandState::Processing:
        debug << ", " << keyOf(state.phase().kind());
        if (state.desktopAsking())
            debug << ", desktopAsking";
        break;
    case FloatingIslandState::Success:
        debug << ", showCopyButton: " << state.showCopyButton() << ", inserted: " << state.inserted();
        if (state.askToReplaceClipboard())
            debug << ", askToReplaceClipboard";
        if (!state.note().isEmpty())
            debug << ", note: " << state.note();
        break;
    case FloatingIslandState::Error:
        debug << ", " << state.message();
        break;
    default:
        break;
    }
    debug << ')';
    return debug;
}
