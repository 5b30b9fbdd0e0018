#pragma once

#include <QString>

// "Launch at Login" as the freedesktop autostart entry
// $XDG_CONFIG_HOME/autostart/com.tamberlow.Corvelle.desktop. The entry is ours alone: enabling
// writes it whole (atomically), disabling removes it. It counts as on when present and not
// turned off by the desktop (Hidden=true, X-GNOME-Autostart-enabled=false).
class XdgAutostart
{
public:
    static QString entryPath();
    static bool isEnabled();
    // `executable`: absolute path of the program to start. False when the file could not be
    // written or removed (the setting then stays as it was).
    static bool setEnabled(bool enabled, const QString &executable);
    // The entry's text for `executable` (quoted as the desktop-entry spec asks).
    static QByteArray entryText(const QString &executable);
};
