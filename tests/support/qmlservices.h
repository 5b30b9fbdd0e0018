#pragma once

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/audiorecordingmanager.h"
#include "core/config.h"
#include "core/historyservice.h"
#include "core/onboardingmanager.h"
#include "core/promptservice.h"
#include "core/sharedlookup.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"
#include "settings/updatermanager.h"

#include <QTemporaryDir>

// What QML reaches without constructor arguments (the QML singletons and the services of the
// view models QML instantiates), built over `ports` as Application builds them and registered
// for the rig's lifetime. For tests that load screens. The ports must all be set (a
// FakePlatform's) and outlive the rig; the backend is Config::current()'s unless given.
struct QmlServices
{
    explicit QmlServices(const Platform &ports, const QUrl &apiBase = Config::current().apiBaseUrl)
        : api(apiBase, nullptr, ports.clock)
        , state(ports.settings, ports.clock, &api)
        , onboarding(ports.settings)
        , recordings(
              ports.audioRecorder, ports.permissions, ports.settingsPanes, ports.clock, recordingsDir.path())
        , updater(
              Config::current().updateFeedUrl, UpdaterManager::buildVersion(), *ports.clock, ports.workspace)
        , prompts(&api, &state)
        , history(&api)
        , accessibility(ports)
    {
    }

    QTemporaryDir recordingsDir;
    APIClient api;
    AppState state;
    OnboardingManager onboarding;
    AudioRecordingManager recordings;
    UpdaterManager updater;
    PromptService prompts;
    HistoryService history;
    AccessibilityManager accessibility;

    SharedLookup<AppState> stateLookup { state };
    SharedLookup<OnboardingManager> onboardingLookup { onboarding };
    SharedLookup<AudioRecordingManager> recordingsLookup { recordings };
    SharedLookup<UpdaterManager> updaterLookup { updater };
    SharedLookup<PromptService> promptsLookup { prompts };
    SharedLookup<HistoryService> historyLookup { history };
    SharedLookup<AccessibilityManager> accessibilityLookup { accessibility };
};
