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
    const quint64 copiedSerial = clipboard.serial();
    if (copiedSerial != before + 1 || !clipboard.isChangeBy(copiedSerial, window.id)) {
        copyLog.debug(u"The change was not the application's copy (%1 changes)", copiedSerial - before);
        co_return std::nullopt;
    }
    const QString copied = clipboard.text();
    // Never over a copy the user made meanwhile.
    clipboard.restoreGuarded(saved, copiedSerial, copied, window.id, clock);
    if (copied.trimmed().isEmpty())
        co_return std::nullopt;
    co_return copied;
}
