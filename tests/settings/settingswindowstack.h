/*
 * Builds the whole settings window for one test and tears it down in a fixed order. The
 * constructor starts from the fake platform's ports and replaces three of them: settings and clock
 * from the account stack, shortcuts from the caller. It installs that platform, then builds the
 * hot keys, the Instructions and General models, the QML engine and finally the controller, which
 * receives the engine, the hot keys, the panes and every model. The helper methods all work on the
 * controller's window, so they are only usable once the constructor has run. The destructor drops
 * the controller first and the models last, so the window never outlives what it reads.
 */
#pragma once

// The settings window over the account stack and the tab models, with doubles for the
// desktop (colour scheme, permissions, settings panes) and a given GlobalShortcuts, plus the
// helpers that find, reveal and draw its items. Built fresh for each test.

#include "accountstack.h"

#include "../support/qmlservices.h"
#include "core/permissionstatuschecker.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "selection/hotkeymanager.h"
#include "settings/generalsettingsmodel.h"
#include "settings/instructionsmodel.h"
#include "settings/settingswindowcontroller.h"

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

struct SettingsWindowStack
{
    SettingsWindowStack(DevBackendProcess &backend, GlobalShortcuts *shortcuts)
        : s(backend)
    {
        // The account stack's settings and clock, the recorder's shortcuts, the rest fakes.
        Platform p = platform.ports();
        p.settings = &s.settings;
        p.clock = &s.clock;
        p.shortcuts = shortcuts;
        Platform::install(p);
        services = std::make_unique<QmlServices>(p);
        // Every stack starts in the light scheme, so the first screenshot of each test is always
        // taken light.
        setDark(false);

        HotKeyManager::Collaborators c;
        c.shortcuts = shortcuts;
        c.settings = &s.settings;
        c.clock = &s.clock;
        hotKeys = std::make_unique<HotKeyManager>(c, &s.state);
        // Registers the stored shortcuts through the given GlobalShortcuts before the Shortcuts
        // tab is built.
        hotKeys->setupHotKeys();

        instructions = std::make_unique<InstructionsModel>(&s.state, s.prompts.get());
        GeneralSettingsModel::Dependencies g;
        g.settings = &s.settings;
        g.appState = &s.state;
        // The model calls this factory for each checker it needs. Each call makes a new checker
        // over the same fake permissions and shared clock, and the lambda captures this, so the
        // stack must outlive the model.
        g.makePermissions = [this] { return new PermissionStatusChecker(&permissions, &s.clock); };
        g.panes = &panes;
        // Each value the model applies is appended in order, so a test can compare the whole
        // history, for example { false } after one switch-off.
        g.applySelectionPopup = [this](bool on) { popupApplied << on; };
        // This path is what the autostart entry's Exec line carries; the Launch at Login test
        // checks for "/usr/bin/corvelle" in the written file.
        g.executable = QStringLiteral("/usr/bin/corvelle");
        general = std::make_unique<GeneralSettingsModel>(g);

        engine = std::make_unique<QQmlEngine>();
        // The app's QML modules are compiled into resources, so the engine must search qrc:/ to
        // import them.
        engine->addImportPath(QStringLiteral("qrc:/"));
        controller = std::make_unique<SettingsWindowController>(engine.get(), hotKeys.get(), &panes,
            SettingsWindowController::Models { &s.state, s.model.get(), instructions.get(), general.get() });
    }
    // The resets run in reverse declaration order, before services, panes, platform and s, which
    // were declared earlier and so are destroyed afterwards.
    ~SettingsWindowStack()
    {
        controller.reset();
        engine.reset();
        general.reset();
        instructions.reset();
        hotKeys.reset();
    }

    QQuickWindow *window() const { return controller->window(); }
    void setDark(bool dark)
    {
        scheme.setScheme(
            dark ? ColorSchemeSource::Scheme::PreferDark : ColorSchemeSource::Scheme::PreferLight);
    }
    // Tabs are indexed 0 Account, 1 Instructions, 2 Shortcuts, 3 General; the tests name their
    // screenshots in that order.
    void selectTab(int tab) { window()->setProperty("selectedTab", tab); }

    // Items by objectName in the visual tree (Loader and Repeater items included).
    QList<QQuickItem *> findAll(const QString &name) const
    {
        QList<QQuickItem *> out;
        // A std::function is needed so the lambda can call itself. The walk is depth-first with a
        // parent before its children, so the list is in tree order.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == name)
                out << item;
            const auto kids = item->childItems();
            for (QQuickItem *k : kids)
                walk(k);
        };
        // The walk starts at the content item, so items placed in the window's overlay (open
        // popups) are not found.
        walk(window()->contentItem());
        return out;
    }
    QQuickItem *find(const QString &name) const
    {
        const auto all = findAll(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    // isVisible is the effective visibility: an item under a hidden Loader or screen counts as not
    // visible even when its own visible flag is true.
    QQuickItem *visibleItem(const QString &name) const
    {
        const auto all = findAll(name);
        for (QQuickItem *item : all)
            if (item->isVisible())
                return item;
        return nullptr;
    }
    // Scrolls the nearest flickable so that `item` is inside the window.
    void reveal(QQuickItem *item) const
    {
        // Only the nearest Flickable ancestor is scrolled, then the loop stops; an item with no
        // such ancestor is left where it is, and the short wait still runs.
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            // The item's top edge is taken in the content item's coordinates, which is the scale
            // contentY uses.
            const qreal y
                = item->mapToItem(p->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
            // The largest scroll position, never below zero: contentHeight 900 in a 400 high view
            // gives 500; content shorter than the view gives 0.
            const qreal maxY = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
            // Leaves 40 px above the item and clamps the result: an item at y 300 gives contentY
            // 260, one at y 20 gives 0, one at 700 in the example above gives 500.
            p->setProperty("contentY", qBound<qreal>(0, y - 40, maxY));
            break;
        }
        // Gives the scene a moment to lay out and redraw at the new position before the caller
        // clicks or grabs.
        QTest::qWait(20);
    }
    // Saves the window as settings_<name>.png in $CORVELLE_SCREENSHOT_DIR.
    void shot(const QString &name) const
    {
        // Lets pending frames render, so the grab shows the last change instead of the frame
        // before it.
        QTest::qWait(50);
        const QImage image = window()->grabWindow();
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        // Without the environment variable the image is still grabbed, but nothing is written.
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(QDir(dir).filePath(QStringLiteral("settings_") + name + QStringLiteral(".png")));
        }
    }

    // Declared first, so it is built first (the constructor reads its settings, clock and state)
    // and destroyed last. The two references below bind to members of platform, which is declared
    // before them.
    AccountStack s;
    FakePlatform platform;
    FakeColorSchemeSource &scheme = platform.colorScheme;
    FakePermissions &permissions = platform.permissions;
    // The tabs' own, handed to them: not the installed platform's.
    FakeSettingsPanes panes;
    std::unique_ptr<QmlServices> services;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<InstructionsModel> instructions;
    std::unique_ptr<GeneralSettingsModel> general;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<SettingsWindowController> controller;
    QList<bool> popupApplied;
};
