#pragma once

#include "platform/clipboard.h"

#include <QString>

#include <chrono>

// What we hold on CLIPBOARD when the process ends would end with it (an X selection lives only
// as long as its owner). The keeper is this program started again with KeeperOption: it takes
// the content over and serves it until another client takes the clipboard or the display goes.
namespace clipboardkeeper {

inline constexpr const char *KeeperOption = "--keep-clipboard";

// Whose clipboard: the X server's, or the Wayland compositor's through data control.
enum class Session { X11, Wayland };
inline constexpr const char *WaylandOption = "--wayland";

// Starts `program` as the keeper of `content` and waits until it holds the clipboard; false
// when it did not within `timeout`. On X11, a copy asked of the application of
// `lateCopyWindow` (0: none) that takes the clipboard within Clipboard::LateCopyGuardTime gets
// `content` back once.
bool handOver(const QString &program, const ClipboardSnapshot &content, std::chrono::milliseconds timeout,
    Session session = Session::X11, quint64 lateCopyWindow = 0);

// The keeper's main(): reads the content from standard input, takes the clipboard (the
// compositor's after WaylandOption), says "KEPT" on standard output, and serves it.
int run(int argc, char *argv[]);

} // namespace clipboardkeeper
