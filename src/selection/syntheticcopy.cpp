#include "selection/syntheticcopy.h"

#include "log/console.h"
#include "platform/keysynth.h"

#include <QPointer>

constexpr LogTag copyLog { "Copy", lcSelection };

QCoro::Task<std::optional<QString>> copySelectedText(Clipboard &clipboard, KeySynth &keys,
    Workspace &workspace, Clock &clock, WindowInfo window, ClipboardSnapshot saved, QObject *context)
{
    if (!saved.complete || !window.isValid()) {
        copyLog.debug(u"Not sent: the clipboard could not be read whole");
        co_return std::nullopt;
    }
    // Ctrl+C goes to whichever window is active: another one's copy is neither wanted nor ours
    // to undo.
    const std::optional<WindowInfo> active = workspace.activeWindow();
    if (!active || active->id != window.id) {
        copyLog.debug(u"Not sent: another window is active");
        co_return std::nullopt;
    }
    const QPointer<QObject> owner(context);
    const QPointer<Clipboard> board(&clipboard);
    const quint64 before = clipboard.serial();
    const quint64 writes = clipboard.writeCount();
    // Should the process end before the copy is undone, the user's content goes back then.
    clipboard.oweAfterCopy(saved, before, window.id);
    const ChordOutcome outcome = co_await keys.post(EditChord::Copy);
    if (context && !owner)
        co_return std::nullopt;
    if (outcome != ChordOutcome::Sent)
        co_return std::nullopt;
    if (!co_await clipboard.waitForChange(before, clock, SyntheticCopyWait, context)) {
        // A busy application copies late, not never: its copy must not stay on the clipboard.
        // (A reader that went is the application quitting: nothing is left to wait on then.)
        if (board && board->serial() == before && (!context || owner)) {
            copyLog.debug(u"No copy within the wait: a late one will be undone");
            board->undoLateCopy(saved, before, window.id, clock);
        }
        co_return std::nullopt;
    }
    const quint64 changes = clipboard.serial() - before;
    const quint64 copiedSerial = before + 1;
    if (!clipboard.isChangeBy(copiedSerial, window.id)) {
        // Someone else's change came first: theirs to keep, and a copy after it is not told
        // from theirs.
        copyLog.debug(u"The change was not the application's copy (%1 changes)", changes);
        co_return std::nullopt;
    }
    if (clipboard.writeCount() != writes) {
        // Another road of ours wrote since: the clipboard is its to put back.
        copyLog.debug(u"The copy was replaced by a write of ours (%1 changes)", changes);
        co_return std::nullopt;
    }
    // A clipboard manager that took the copy over before we looked (a busy machine runs us
    // late) holds the same content: the restore's guard judges the changes since the copy.
    if (changes > 1)
        copyLog.debug(u"The copy was taken over before it was read (%1 changes)", changes);
    const QString copied = clipboard.text();
    // Never over a copy the user made meanwhile.
    clipboard.restoreGuarded(saved, copiedSerial, copied, window.id, clock);
    if (copied.trimmed().isEmpty())
        co_return std::nullopt;
    co_return copied;
}
