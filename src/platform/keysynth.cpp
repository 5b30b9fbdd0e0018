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
