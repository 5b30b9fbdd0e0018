// The global shortcuts through the desktop's portal, against a stand-in portal on the test's
// private session bus (tests/run-x11.sh): the session and its requests, the desktop's
// assignment as the Shortcuts tab, the island, the popover and the tutorial show it, the
// presses, and the X11 grabs (a double here) wherever the portal does not take the keys.
#include "shortcutsportal.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "island/floatingislandviewmodel.h"
#include "log/console.h"
#include "onboarding/onboardingtutorial.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/portalglobalshortcuts.h"
#include "popover/popoverviewmodel.h"
#include "selection/hotkeymanager.h"
#include "settings/shortcutsettingsmodel.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

const QKeyCombination SuperShiftI(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_I);
const QString Improve = HotKeyManager::ImproveText;
const QString Voice = HotKeyManager::VoiceInput;

// The shortcuts as the application sets them up, and the Shortcuts tab's model over them.
struct Rig
{
    MemorySettingsStore settings;
    FakeClock clock;
    FakeGlobalShortcuts grabs;
    PortalGlobalShortcuts portal { grabs };
    HotKeyManager manager { { &portal, &settings, &clock }, nullptr };
    ShortcutSettingsModel model { &manager, nullptr };

    Rig() { manager.setupHotKeys(); }
};

} // namespace

class TestPortalShortcuts : public QObject
{
    Q_OBJECT
private slots:
    void desktopTakesTheKeys_data()
    {
        QTest::addColumn<bool>("registersOnCreate");
        QTest::addColumn<QStringList>("calls");
        // KDE 5.27: BindShortcuts there would open the desktop's settings at every start.
        QTest::newRow("registered with the session")
            << true << QStringList { "CreateSession", "ListShortcuts" };
        QTest::newRow("registered by BindShortcuts")
            << false << QStringList { "CreateSession", "BindShortcuts", "ListShortcuts" };
    }
    void desktopTakesTheKeys()
    {
        QFETCH(bool, registersOnCreate);
        QFETCH(QStringList, calls);
        ShortcutsPortal desktop;
        QVERIFY(desktop.isServing());
        desktop.registersOnCreate = registersOnCreate;
        auto rig = std::make_unique<Rig>();
        // Until the desktop has them, the grabs hold the keys.
        QCOMPARE(rig->grabs.bindings.value(Improve), SuperShiftI);
        QVERIFY(!rig->model.desktopAssigns());

        QTRY_COMPARE(rig->model.improveTextShortcut(), QStringLiteral("Meta+Shift+I"));
        QCOMPARE(rig->model.voiceInputShortcut(), QStringLiteral("Meta+Shift+U"));
        QVERIFY(rig->model.desktopAssigns());
        QVERIFY(rig->grabs.bindings.isEmpty());
        QCOMPARE(desktop.calls, calls);
        QVERIFY(!desktop.createOptions.value("handle_token").toString().isEmpty());
        QVERIFY(!desktop.createOptions.value("session_handle_token").toString().isEmpty());
        QCOMPARE(desktop.shortcuts.keys(), (QStringList { Improve, Voice }));
        QCOMPARE(desktop.shortcuts.value(Improve).description, QStringLiteral("Improve Selected Text"));
        QCOMPARE(desktop.shortcuts.value(Improve).preferredTrigger, QStringLiteral("LOGO+SHIFT+i"));
        QCOMPARE(desktop.shortcuts.value(Voice).description, QStringLiteral("Voice Recording"));
        QCOMPARE(desktop.shortcuts.value(Voice).preferredTrigger, QStringLiteral("LOGO+SHIFT+u"));

        // A press of ours fires once; one for another session does not fire at all (it comes
        // first, so the second one's arrival shows it was dropped).
        QSignalSpy fired(&rig->portal, &GlobalShortcuts::activated);
        desktop.activate(Improve, ShortcutsPortal::Path + QStringLiteral("/session/1_999/other"));
        desktop.activate(Voice);
        QTRY_COMPARE(fired.size(), 1);
        QCOMPARE(fired.at(0).at(0).toString(), Voice);
        desktop.activate(Improve);
        QTRY_COMPARE(fired.size(), 2);
        QCOMPARE(fired.at(1).at(0).toString(), Improve);

        // The user gives one another key in the desktop's settings: the tab follows.
        QSignalSpy tab(&rig->model, &ShortcutSettingsModel::shortcutsChanged);
        desktop.assign(Improve, QStringLiteral("Ctrl+Alt+K"));
        QTRY_COMPARE(rig->model.improveTextShortcut(), QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(!tab.isEmpty());
        QCOMPARE(rig->model.voiceInputShortcut(), QStringLiteral("Meta+Shift+U"));

        // Gone, it closes its session: the desktop stops listening for the keys.
        const QString session = desktop.session;
        rig.reset();
        QTRY_COMPARE(desktop.closed, QStringList { session });
    }

    // Every text that names the improve shortcut names the keys that fire: the desktop's, as
    // it assigns them and when it changes them, where its portal took them; nothing to press
    // (and "Not assigned" in Settings) where it gave none.
    void textsNameTheDesktopsKeys()
    {
        ShortcutsPortal desktop;
        QVERIFY(desktop.isServing());
        Rig rig;
        APIClient api { QUrl(QStringLiteral("http://127.0.0.1:9")) };
        AppState state { &rig.settings, &rig.clock, &api };
        PromptService prompts { &api, &state };
        const FloatingIslandViewModel island { &state, &prompts, nullptr, &rig.clock,
            IslandDesktop { &rig.portal } };
        const PopoverViewModel popover { &state, &prompts, &rig.clock, &rig.settings, { &rig.portal } };
        const OnboardingTutorial tutorial { &rig.portal, &rig.settings };
        const auto shown = [&] {
            return QStringList { island.shortcutHint(), popover.footerText(), tutorial.shortcutHint(),
                rig.model.improveTextShortcut() };
        };
        const auto naming = [](const QString &keys) {
            return QStringList { "Press " + keys, keys + " to improve selected text", "Press " + keys, keys };
        };
        QTRY_COMPARE(shown(), naming("Meta+Shift+I"));
        desktop.assign(Improve, QStringLiteral("Ctrl+Alt+K"));
        QTRY_COMPARE(shown(), naming("Ctrl+Alt+K"));
        desktop.assign(Improve, QString());
        QTRY_COMPARE(shown(),
            (QStringList { "", "Set a shortcut in Settings to improve selected text",
                "Set a shortcut in Settings", "Not assigned" }));
    }

    // Where no portal took the keys they fire in XWayland windows only: the island names no
    // key, and the popover says how this desktop binds the command that reaches every window.
    // Settings still shows the keys it grabs.
    void hintsNameWhatWorks_data()
    {
        QTest::addColumn<bool>("offersShortcuts");
        QTest::addColumn<QByteArray>("desktop"); // XDG_CURRENT_DESKTOP
        QTest::addColumn<QStringList>("shown"); // island, popover, tutorial, Settings
        const auto binding = [](const QString &how) { return QStringList { "", how, "", "Super+Shift+I" }; };
        QTest::newRow("sway")
            << false << QByteArray("sway")
            << binding("In sway's config: bindsym $mod+Shift+i exec corvelle --improve-selection");
        QTest::newRow("GNOME before 48") << false << QByteArray("ubuntu:GNOME")
                                         << binding("Settings › Keyboard › Custom Shortcuts: add corvelle "
                                                    "--improve-selection");
        QTest::newRow("KDE without the portal")
            << false << QByteArray("KDE")
            << binding("System Settings › Shortcuts: add the command corvelle --improve-selection");
        QTest::newRow("Hyprland without the portal")
            << false << QByteArray("Hyprland")
            << binding("In hyprland.conf: bind = SUPER SHIFT, I, exec, corvelle --improve-selection");
        QTest::newRow("another desktop")
            << false << QByteArray("LXQt")
            << binding("Bind a key to corvelle --improve-selection in your desktop's settings");
        QTest::newRow("unknown desktop")
            << false << QByteArray()
            << binding("Bind a key to corvelle --improve-selection in your desktop's settings");
        QTest::newRow("the portal took the keys")
            << true << QByteArray("sway")
            << QStringList { "Press Meta+Shift+I", "Meta+Shift+I to improve selected text",
                   "Press Meta+Shift+I", "Meta+Shift+I" };
    }
    void hintsNameWhatWorks()
    {
        QFETCH(bool, offersShortcuts);
        QFETCH(QByteArray, desktop);
        QFETCH(QStringList, shown);
        const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
        const auto restore = qScopeGuard([before] { qputenv("XDG_CURRENT_DESKTOP", before); });
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        ShortcutsPortal portal(offersShortcuts);
        QVERIFY(portal.isServing());
        Rig rig;
        APIClient api { QUrl(QStringLiteral("http://127.0.0.1:9")) };
        AppState state { &rig.settings, &rig.clock, &api };
        PromptService prompts { &api, &state };
        const FloatingIslandViewModel island { &state, &prompts, nullptr, &rig.clock,
            IslandDesktop { &rig.portal } };
        const PopoverViewModel popover { &state, &prompts, &rig.clock, &rig.settings, { &rig.portal } };
        const OnboardingTutorial tutorial { &rig.portal, &rig.settings };
        QTRY_VERIFY(rig.portal.state() == PortalGlobalShortcuts::State::Open
            || rig.portal.state() == PortalGlobalShortcuts::State::Unavailable);
        QTRY_COMPARE((QStringList { island.shortcutHint(), popover.footerText(), tutorial.shortcutHint(),
                         rig.model.improveTextShortcut() }),
            shown);
    }

    // Where the portal cannot take the keys the grabs keep them, and one warning of the
    // platform's category says why. (No portal at all fails the call the same way; not a row,
    // as where xdg-desktop-portal is installed the bus would start the real one.)
    void grabsStayWithoutThePortal_data()
    {
        QTest::addColumn<bool>("offersShortcuts");
        QTest::addColumn<uint>("response");
        QTest::addColumn<bool>("failAfterResponse");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no GlobalShortcuts backend")
            << false << 0u << false << "org.freedesktop.DBus.Error.UnknownInterface: No such interface";
        QTest::newRow("session refused") << true << 1u << false << "refused";
        // The session's Response comes before the call's error reply: it failed all the same.
        QTest::newRow("session opened, then the call failed") << true << 0u << true << "";
    }
    void grabsStayWithoutThePortal()
    {
        QFETCH(bool, offersShortcuts);
        QFETCH(uint, response);
        QFETCH(bool, failAfterResponse);
        QFETCH(QString, reason);
        ShortcutsPortal desktop(offersShortcuts);
        QVERIFY(desktop.isServing());
        desktop.createResponse = response;
        desktop.failCreateAfterResponse = failAfterResponse;
        // Only the platform's warnings are shown.
        QLoggingCategory::setFilterRules(QStringLiteral("corvelle.*=false\ncorvelle.platform.warning=true"));
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ConsoleCapture console;
        Rig rig;
        QTRY_COMPARE(rig.portal.state(), PortalGlobalShortcuts::State::Unavailable);
        if (failAfterResponse) {
            QTRY_COMPARE(desktop.closed, QStringList { desktop.session });
            QCOMPARE(console.lines.size(), 1);
        } else {
            QCOMPARE(console.lines,
                QStringList { "[PortalGlobalShortcuts] The desktop's shortcuts portal is not available ("
                    + reason + "): the shortcuts reach XWayland windows only" });
        }
        QVERIFY(!rig.model.desktopAssigns());
        QCOMPARE(rig.model.improveTextShortcut(), QStringLiteral("Super+Shift+I"));
        QCOMPARE(rig.grabs.bindings.value(Improve), SuperShiftI);
        QSignalSpy fired(&rig.portal, &GlobalShortcuts::activated);
        QVERIFY(rig.grabs.press(SuperShiftI));
        QCOMPARE(fired.size(), 1);
        QCOMPARE(fired.at(0).at(0).toString(), Improve);
    }

    // The shortcuts specification's words: xkb modifier names, then the keysym's name.
    void trigger_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("letter") << SuperShiftI << "LOGO+SHIFT+i";
        QTest::newRow("named key") << QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Return)
                                   << "CTRL+ALT+Return";
        QTest::newRow("symbol") << QKeyCombination(Qt::ControlModifier, Qt::Key_Slash) << "CTRL+slash";
        QTest::newRow("function key") << QKeyCombination(Qt::AltModifier, Qt::Key_F5) << "ALT+F5";
        QTest::newRow("keypad") << QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_5)
                                << "CTRL+KP_5";
        QTest::newRow("no keysym") << QKeyCombination(Qt::ControlModifier, Qt::Key_Launch0) << "";
    }
    void trigger()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, trigger);
        QCOMPARE(PortalGlobalShortcuts::trigger(keys), trigger);
    }
};

QTEST_MAIN(TestPortalShortcuts)
#include "tst_portalshortcuts.moc"
