#pragma once

#include "platform/settingsstore.h"

// The preferences more than one part reads, each key with its default in this one place: the
// general settings write them, the shell (whether a selection brings up the island) and
// AppState (the skill a session starts with) apply them.
class SharedSettings
{
public:
    static inline const QString showSelectionPopupKey = QStringLiteral("showSelectionPopup");
    static bool showSelectionPopup(const SettingsStore &settings)
    {
        return settings.boolValue(showSelectionPopupKey, true);
    }

    static inline const QString defaultSkillKey = QStringLiteral("defaultSkill");
    // "auto" or a skill's slug; "auto" where the user chose none.
    static QString defaultSkill(const SettingsStore &settings)
    {
        const QString stored = settings.value(defaultSkillKey).toString();
        return stored.isEmpty() ? QStringLiteral("auto") : stored;
    }
};
