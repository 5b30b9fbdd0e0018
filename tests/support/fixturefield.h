#pragma once

// The fixture application's fields driven through our own ports, as the roads drive a window:
// a field given the keyboard through the workspace, a chord posted to it.

#include "../platform/fixtureapp.h"
#include "platform/keysynth.h"
#include "platform/workspace.h"

#include <QCoroTask>
#include <QTest>

// Brings the fixture window holding `field` to the front and focuses the field.
inline bool focusField(Workspace &workspace, FixtureApp &app, const QString &field)
{
    const WindowInfo window { app.windowId(field), app.pid(), {}, {} };
    if (!QCoro::waitFor(workspace.activate(window)))
        return false;
    return !app.ask("focus " + field, "FOCUSED").isEmpty();
}

// Posts `chord` to the focused window and gives it a moment to handle it.
inline ChordOutcome postChord(KeySynth &keys, EditChord chord)
{
    const ChordOutcome outcome = QCoro::waitFor(keys.post(chord));
    QTest::qWait(150);
    return outcome;
}
