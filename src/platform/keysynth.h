#pragma once

#include "platform/accessibility.h"
#include "platform/workspace.h"

#include <QCoroTask>
#include <QString>

#include <optional>

enum class EditChord { Copy, Paste, SelectAll };

enum class ChordOutcome {
    Sent,
    RefusedTerminal, // a terminal: Ctrl+C interrupts its program, and its selection is output
    Unavailable, // no display, no XTest, or no key for the chord
};

// Synthetic editing chords for the application that has keyboard focus: Ctrl+C, Ctrl+V,
// Ctrl+A. Keys the user still holds (a hot key) are waited out briefly and then released,
// so they never join the chord. Terminals get no chord at all: a terminal's selection is output
// that a paste cannot replace (and xterm binds no paste key: it would receive a literal ^V).
class KeySynth
{
public:
    virtual ~KeySynth() = default;
    virtual QCoro::Task<ChordOutcome> post(EditChord chord) = 0;

    // Whether a WM_CLASS (instance or class name) belongs to a terminal emulator.
    static bool isTerminalClass(const QString &wmClass);
    // Whether the keys sent to the window reach a terminal, by what has its keyboard. A listed
    // terminal's class decides first. Then the focused element's role, where the application
    // names one: a terminal says so, and an editor's text element is none, whatever else its
    // process runs (an editor with a terminal panel holds a pseudo-terminal with a session on
    // it). Only where nothing focused says either does the process decide (runsTerminalSession).
    static bool isTerminal(
        const WindowInfo &window, const std::optional<AccessibleRole> &focusedRole = std::nullopt);
    // Whether process `pid` is a terminal emulator by behaviour, whatever its name: it holds the
    // master side of a pseudo-terminal (/dev/ptmx) whose other side is a session's controlling
    // terminal. `proc` is where the process table is mounted.
    static bool runsTerminalSession(qint64 pid, const QString &proc = QStringLiteral("/proc"));
    // Whether an element's accessible role is a terminal's.
    static bool isTerminalRole(const std::optional<AccessibleRole> &role)
    {
        return role == AccessibleRole::Terminal;
    }
    // isTerminal with the role of the window's focused element, asked of `accessibility` (none:
    // the class and the process decide).
    static QCoro::Task<bool> typesIntoTerminal(Accessibility *accessibility, WindowInfo window);
};
