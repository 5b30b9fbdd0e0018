#pragma once

// An update checker against the development backend's feed, with a scripted workspace.

#include "devbackendprocess.h"

#include "platform/fake/fakeworkspace.h"
#include "platform/linux/systemclock.h"
#include "settings/updatermanager.h"

#include <QQuickWindow>
#include <QTest>

#include <memory>

class UpdaterRig
{
public:
    static QString feedPath() { return QStringLiteral("/updates/latest.json"); }
    static QString appVersion() { return QStringLiteral(CORVELLE_TEST_APP_VERSION); }

    // Starts the backend; check isReady() before use.
    UpdaterRig()
        : backend(std::make_unique<DevBackendProcess>())
    {
    }

    bool isReady() const { return backend->isReady(); }
    QUrl feedUrl(const QString &path = feedPath()) const
    {
        return QUrl(backend->baseUrl().toString() + path);
    }

    // A fresh checker on `feed` (the backend's feed when not given; empty: none configured), a
    // fresh workspace (none when `withWorkspace` is false) and a clean backend.
    UpdaterManager &make(std::optional<QUrl> feed = std::nullopt, bool withWorkspace = true)
    {
        manager.reset();
        backend->reset();
        workspace = std::make_unique<FakeWorkspace>();
        manager = std::make_unique<UpdaterManager>(
            feed.value_or(feedUrl()), appVersion(), clock, withWorkspace ? workspace.get() : nullptr);
        return *manager;
    }

    // What the feed announces: "newer", "same", "older" or "malformed"; `extra` may set
    // "version" and "url".
    bool setFeed(const QString &mode, QJsonObject extra = {})
    {
        extra.insert("mode", mode);
        return backend->send("POST", "/__test/update-feed", QJsonDocument(extra).toJson()).status == 200;
    }

    // Runs a check to its end (or fails the calling test on a time-out).
    bool check()
    {
        manager->checkForUpdates();
        return QTest::qWaitFor(
            [this] { return manager->outcome() != UpdaterManager::Outcome::Checking; }, 20000);
    }

    int feedRequests(const QString &path = feedPath()) { return backend->requestCount("GET", path); }

    std::unique_ptr<DevBackendProcess> backend;
    SystemClock clock;
    std::unique_ptr<FakeWorkspace> workspace;
    std::unique_ptr<UpdaterManager> manager;
};
