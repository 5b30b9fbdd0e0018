#include "platform/keysynth.h"

#include <QSet>

bool KeySynth::isTerminalClass(const QString &wmClass)
{
    static const QSet<QString> terminals = {
        "xterm",
        "uxterm",
        "rxvt",
        "urxvt",
        "rxvt-unicode",
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "mate-terminal",
        "lxterminal",
        "qterminal",
        "terminator",
        "tilix",
        "kitty",
        "alacritty",
        "st",
        "st-256color",
        "sakura",
        "terminology",
        "guake",
        "tilda",
        "yakuake",
        "wezterm",
        "org.wezfurlong.wezterm",
        "foot",
        "footclient",
        "cool-retro-term",
        "eterm",
        "aterm",
        "kgx",
        "org.gnome.console",
        "io.elementary.terminal",
        "deepin-terminal",
        "ghostty",
        "com.mitchellh.ghostty",
    };
    return terminals.contains(wmClass.trimmed().toLower());
}

QCoro::Task<bool> KeySynth::focusedRoleIsTerminal(Accessibility &accessibility, WindowInfo window)
{
    if (window.pid <= 0)
        co_return false;
    const qint64 pid = window.pid;
    const std::optional<AccessibleRef> focused = co_await accessibility.focusedElement(pid);
    if (!focused)
        co_return false;
    const AccessibleRef element = *focused;
    const std::optional<AccessibleRole> role = co_await accessibility.role(element);
    co_return isTerminalRole(role);
}
