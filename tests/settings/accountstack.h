#pragma once

// The account flows against the development backend: the session manager, the authentication
// client, the backend client, the shared state and an AccountFlowModel over them, built fresh
// for each test over one backend process. Timed follow-ups run on a FakeClock that starts at
// the real time (the backend signs tokens with it).

#include "devbackendprocess.h"

#include "app/localservice.h"
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/auth/appstatesink.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/config.h"
#include "core/promptservice.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakewebauthenticator.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"
#include "settings/accountflowmodel.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

struct AccountStack
{
    explicit AccountStack(DevBackendProcess &backend)
        : backend(backend)
        , clock(QDateTime::currentDateTimeUtc())
        , api(backend.baseUrl(), nullptr, &clock)
        , state(&settings, &clock, &api)
        , sink(&state)
    {
        SupabaseManager::Dependencies deps;
        deps.client.serviceUrl = backend.baseUrl();
        deps.client.publicKey = DevBackendProcess::anonKey();
        deps.client.storage = &storage;
        deps.client.clock = &clock;
        deps.api = &api;
        deps.state = &sink;
        deps.webAuth = &browser;
        manager = std::make_unique<SupabaseManager>(deps);
        auth = std::make_unique<AuthService>(manager.get(), &storage, &sink, &api);
        prompts = std::make_unique<PromptService>(&api, &state);
        // The backend runs on this computer and sends no e-mail, as the application says.
        Config config = Config::defaults();
        config.authUrl = backend.baseUrl();
        model = std::make_unique<AccountFlowModel>(AccountFlowModel::Dependencies { &state, manager.get(),
            auth.get(), prompts.get(), &clock, LocalService::codePlace(config, false) });
        manager->startAuthListener();
    }
    ~AccountStack()
    {
        manager->stopAuthListener();
        model.reset();
    }

    bool started()
    {
        return QTest::qWaitFor(
            [this] { return console.contains(QStringLiteral("[SupabaseManager] No initial session found")); },
            30000);
    }

    // Opens a URL as a browser would (no redirects followed); returns where it sends us.
    QUrl follow(const QUrl &url)
    {
        const DevHttpReply r
            = backend.send("GET", url.toString(QUrl::FullyEncoded).mid(backend.baseUrl().toString().size()));
        return QUrl(QString::fromUtf8(r.header("Location")), QUrl::StrictMode);
    }
    // Provider sign-ins come straight back from the development backend.
    void browserSignsIn()
    {
        browser.respond = [this](const QUrl &opened) -> std::optional<QUrl> { return follow(opened); };
    }

    DevBackendProcess &backend;
    ConsoleCapture console;
    FakeClock clock;
    MemorySecureStorage storage;
    MemorySettingsStore settings;
    APIClient api;
    AppState state;
    AppStateSessionSink sink;
    FakeWebAuthenticator browser;
    std::unique_ptr<SupabaseManager> manager;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<PromptService> prompts;
    std::unique_ptr<AccountFlowModel> model;
};
