#pragma once

#include "platform/clipboard.h"
#include "platform/workspace.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class Clock;
class KeySynth;

// How long an application may take to put its selection on the clipboard after a synthetic
// Ctrl+C (a busy one answers late, not never).
inline constexpr std::chrono::milliseconds SyntheticCopyWait { 2000 };

// The selection of `window` (the active window) by a synthetic Ctrl+C, read off the clipboard;
// the chord is not sent once another window is active (the snapshot takes its time);
// `saved` (what the user has on the clipboard, whole) is put back over the copy at once. The
// clipboard is never cleared first: the copy shows as the application taking the clipboard, so
// while it takes its time, and when it copies nothing, the user's clipboard stays as it was.
// Only that application's change, the first one after the chord, is the copy: another client's
// (the user copying elsewhere meanwhile) is theirs to keep, and nothing is read or put back
// over it. A clipboard manager taking the copy over at once (even before the copy is looked at)
// does not hide it, and one taking it over late, after `saved` went back, gets `saved` back over
// it (Clipboard::restoreGuarded). A write of ours after the copy leaves the clipboard to the
// road that wrote.
// Absent when nothing (or only white space) was copied, or `saved` is incomplete (it could not
// be put back). The wait for the copy ends early when `context` (the reader's owner) goes.
QCoro::Task<std::optional<QString>> copySelectedText(Clipboard &clipboard, KeySynth &keys,
    Workspace &workspace, Clock &clock, WindowInfo window, ClipboardSnapshot saved,
    QObject *context = nullptr);
