#pragma once

#include <QDebug>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The island's vocabulary: which step a generation is in, which state the island shows and the
// size class of its panel. Plain values, compared and copied on the main thread.

// The value types' cases, reachable from QML by the types' own names (GenerationPhase.Polishing,
// FloatingIslandSize.Context, FloatingIslandState.Processing): each enum lives in a namespace
// registered under that name, apart from the value type, and is brought into its class.
namespace GenerationPhaseKind {
Q_NAMESPACE
QML_NAMED_ELEMENT(GenerationPhase)
enum Kind {
    Analyzing,
    Generating,
    Finalizing,
    ResearchingContext,
    ReviewingDocs,
    ApplyingBestPractices,
    Polishing,
};
Q_ENUM_NS(Kind)
} // namespace GenerationPhaseKind

namespace FloatingIslandSizeKind {
Q_NAMESPACE
QML_NAMED_ELEMENT(FloatingIslandSize)
enum Kind { Collapsed, Expanded, Processing, Context, Success, Error };
Q_ENUM_NS(Kind)
} // namespace FloatingIslandSizeKind

namespace FloatingIslandStateKind {
Q_NAMESPACE
QML_NAMED_ELEMENT(FloatingIslandState)
enum Kind { Collapsed, Expanded, Processing, Context, Success, Error };
Q_ENUM_NS(Kind)
} // namespace FloatingIslandStateKind

// One step of a running analysis or generation, with its fixed label and progress fraction.
class GenerationPhase
{
    Q_GADGET
    QML_VALUE_TYPE(generationPhase)
    Q_PROPERTY(GenerationPhaseKind::Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)

public:
    using Kind = GenerationPhaseKind::Kind;
    using enum GenerationPhaseKind::Kind;

    GenerationPhase() = default;
    GenerationPhase(Kind kind)
        : m_kind(kind)
    {
    } // NOLINT: a phase is its case

    // Every phase, in declaration order.
    static QList<GenerationPhase> allCases();

    Kind kind() const { return m_kind; }
    // "Analyzing request..." etc.: three full stops, never an ellipsis character.
    QString label() const;
    // Fraction of the progress bar, 0..1.
    double progress() const;

    friend bool operator==(GenerationPhase a, GenerationPhase b) { return a.m_kind == b.m_kind; }
    friend size_t qHash(GenerationPhase p, size_t seed = 0) { return ::qHash(int(p.m_kind), seed); }

private:
    Kind m_kind = Analyzing;
};

class FloatingIslandState;

// The size class of the island's panel, derived from its state.
class FloatingIslandSize
{
    Q_GADGET
    QML_VALUE_TYPE(floatingIslandSize)
    Q_PROPERTY(FloatingIslandSizeKind::Kind kind READ kind CONSTANT)
    Q_PROPERTY(bool withCopyButton READ withCopyButton CONSTANT)
    Q_PROPERTY(int width READ width CONSTANT)
    Q_PROPERTY(int height READ height CONSTANT)

public:
    using Kind = FloatingIslandSizeKind::Kind;
    using enum FloatingIslandSizeKind::Kind;

    FloatingIslandSize() = default;

    static FloatingIslandSize collapsed() { return FloatingIslandSize(Collapsed); }
    static FloatingIslandSize expanded() { return FloatingIslandSize(Expanded); }
    static FloatingIslandSize processing(bool asking = false)
    {
        return FloatingIslandSize(Processing, false, asking);
    }
    static FloatingIslandSize context() { return FloatingIslandSize(Context); }
    static FloatingIslandSize success(bool withCopyButton, bool asking = false)
    {
        return FloatingIslandSize(Success, withCopyButton, asking);
    }
    static FloatingIslandSize error() { return FloatingIslandSize(Error); }
    static FloatingIslandSize forState(const FloatingIslandState &state);

    Kind kind() const { return m_kind; }
    bool withCopyButton() const { return m_withCopyButton; }
    // Points.
    QSize dimensions() const;
    int width() const { return dimensions().width(); }
    int height() const { return dimensions().height(); }

    // Size classes are told apart by case and question: the Copy flag changes no dimension.
    friend bool operator==(const FloatingIslandSize &a, const FloatingIslandSize &b)
    {
        return a.m_kind == b.m_kind && a.m_asking == b.m_asking;
    }

private:
    explicit FloatingIslandSize(Kind kind, bool withCopyButton = false, bool asking = false)
        : m_kind(kind)
        , m_withCopyButton(withCopyButton)
        , m_asking(asking)
    {
    }

    Kind m_kind = Collapsed;
    bool m_withCopyButton = false;
    bool m_asking = false; // a question (ours, or the desktop's) needs the room for it
};

// The one state the island is in. Equal when the case and the payload are equal.
class FloatingIslandState
{
    Q_GADGET
    QML_VALUE_TYPE(floatingIslandState)
    Q_PROPERTY(FloatingIslandStateKind::Kind kind READ kind CONSTANT)
    // Meaningful only for Processing.
    Q_PROPERTY(GenerationPhase phase READ phase CONSTANT)
    // Meaningful only for Processing: the rewrite waits for the user's answer to the desktop's
    // question whether Corvelle may type; Copy is offered meanwhile.
    Q_PROPERTY(bool desktopAsking READ desktopAsking CONSTANT)
    // Meaningful only for Success.
    Q_PROPERTY(bool showCopyButton READ showCopyButton CONSTANT)
    // Meaningful only for Success: false when the rewrite could not be put in place of the
    // selection (the paste was not confirmed), so Copy is the way to it.
    Q_PROPERTY(bool inserted READ inserted CONSTANT)
    // Meaningful only for Success: the text was not inserted because pasting would replace a
    // clipboard too large to be put back; the island asks before it does.
    Q_PROPERTY(bool askToReplaceClipboard READ askToReplaceClipboard CONSTANT)
    // Meaningful only for Success: a one-time explanation in place of the usual detail line.
    Q_PROPERTY(QString note READ note CONSTANT)
    // Meaningful only for Error.
    Q_PROPERTY(QString message READ message CONSTANT)
    // Meaningful only for Error: the desktop's accessibility support is off, and the island
    // offers to switch it on in place of Retry.
    Q_PROPERTY(bool offersSwitchOn READ offersSwitchOn CONSTANT)
    Q_PROPERTY(FloatingIslandSize size READ size CONSTANT)

public:
    using Kind = FloatingIslandStateKind::Kind;
    using enum FloatingIslandStateKind::Kind;

    FloatingIslandState() = default;

    static FloatingIslandState collapsed() { return FloatingIslandState(Collapsed); }
    static FloatingIslandState expanded() { return FloatingIslandState(Expanded); }
    static FloatingIslandState processing(GenerationPhase phase, bool desktopAsking = false);
    static FloatingIslandState context() { return FloatingIslandState(Context); }
    static FloatingIslandState success(bool showCopyButton, bool inserted = true,
        bool askToReplaceClipboard = false, const QString &note = {});
    static FloatingIslandState error(const QString &message);
    // Nothing could be read because the desktop's accessibility support is off.
    static FloatingIslandState accessibilityOff();

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    GenerationPhase phase() const { return m_phase; }
    bool desktopAsking() const { return m_desktopAsking; }
    bool showCopyButton() const { return m_showCopyButton; }
    bool inserted() const { return m_inserted; }
    bool askToReplaceClipboard() const { return m_askToReplaceClipboard; }
    QString note() const { return m_note; }
    QString message() const { return m_message; }
    bool offersSwitchOn() const { return m_offersSwitchOn; }
    FloatingIslandSize size() const { return FloatingIslandSize::forState(*this); }

    friend bool operator==(const FloatingIslandState &a, const FloatingIslandState &b);

private:
    explicit FloatingIslandState(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind = Collapsed;
    GenerationPhase m_phase;
    bool m_desktopAsking = false;
    bool m_showCopyButton = false;
    bool m_inserted = true;
    bool m_askToReplaceClipboard = false;
    QString m_note;
    QString m_message;
    bool m_offersSwitchOn = false;
};

class GlobalShortcuts;
class TypingConsent;

// What the island reads of the desktop (the platform's ports); either may be null.
struct IslandDesktop
{
    // Whether the desktop assigns the improve shortcut, and to what: the island's hint names it.
    const GlobalShortcuts *shortcuts = nullptr;
    // The desktop's question before we may type (a Wayland session); none elsewhere.
    TypingConsent *typingConsent = nullptr;
};

QDebug operator<<(QDebug debug, GenerationPhase phase);
QDebug operator<<(QDebug debug, const FloatingIslandSize &size);
QDebug operator<<(QDebug debug, const FloatingIslandState &state);
