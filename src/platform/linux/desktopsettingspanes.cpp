/*
 * Opens a settings pane by trying its candidate command lines in order and launching the first
 * whose program is found on PATH and starts detached; false when none does.
 */
#include "platform/linux/desktopsettingspanes.h"

#include <QProcess>
#include <QStandardPaths>

QList<QStringList> DesktopSettingsPanes::candidates(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::Accessibility:
        return { { "gnome-control-center", "universal-access" }, { "systemsettings", "kcm_access" },
            { "xfce4-accessibility-settings" }, { "mate-at-properties" } };
    case SettingsPane::Microphone:
        return { { "gnome-control-center", "sound" }, { "systemsettings", "kcm_pulseaudio" },
            { "pavucontrol", "--tab=4" }, { "pavucontrol-qt" } };
    case SettingsPane::Keyboard:
        return { { "gnome-control-center", "keyboard" }, { "systemsettings", "kcm_keys" },
            { "xfce4-keyboard-settings" }, { "mate-keybinding-properties" },
            { "cinnamon-settings", "keyboard" } };
    }
    // A pane value not handled above gives no candidates, so open returns false.
    return {};
}

bool DesktopSettingsPanes::open(SettingsPane pane)
{
    // Taken by value so takeFirst leaves only the arguments, e.g. {"pavucontrol", "--tab=4"} runs
    // pavucontrol with --tab=4.
    for (QStringList argv : candidates(pane)) {
        const QString program = QStandardPaths::findExecutable(argv.takeFirst());
        if (!program.isEmpty() && QProcess::startDetached(program, argv))
            return true;
    }
    return false;
}
