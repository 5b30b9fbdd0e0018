/*
 * Loads a small QML component against the shared AppState and OnboardingManager singletons and
 * checks that state flows both ways. QML properties show the defaults, then pick up values set
 * from C++ once the event loop turns. QML functions write back into the state and into the
 * in-memory settings store. initTestCase installs the fake platform's ports and builds the QML
 * services before the test creates its engine, so the singletons and types the snippet reaches
 * work against those fakes.
 */
#include "../support/qmlservices.h"
#include "core/appstate.h"
#include "core/onboardingmanager.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML plugin into the test binary, so the module the snippet imports
// resolves without being loaded from disk.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;

namespace {
// Each property binds one piece of shared state. The functions cover muting for a preset key and
// clearing the mute end date and saving it. They also set the pending settings tab, and assigning
// undefined to it brings it back to -1, as the test shows.
const QByteArray snippet = R"(
import QtQml
import Corvelle

QtObject {
    property bool signedIn: AppState.session.isAuthenticated
    property string email: AppState.session.user ? AppState.session.user.email : ""
    property string skill: AppState.selectedSkill
    property int skillCount: AppState.skills.count
    property bool muted: AppState.mute.isPopupMuted
    property string firstPreset: AppState.mute.muteDurations[0].title
    property int settingsTab: AppState.pendingSettingsTab
    property bool suggestions: AppState.contextSuggestionsEnabled
    property bool onWelcome: OnboardingManager.currentStep === OnboardingStep.Welcome
    property bool coachMarksSeen: OnboardingManager.hasSeenPopoverCoachMarks
    property PermissionStatusChecker checker: PermissionStatusChecker {}
    property bool accessibility: checker.accessibilityGranted

    function muteFiveMinutes() { return AppState.mute.mutePopup("min_5") }
    function unmute() { AppState.mute.popupMuteEndDate = undefined; AppState.mute.saveMuteState() }
    function openAccountTab() { AppState.pendingSettingsTab = 0 }
    function applySettingsTab() { AppState.pendingSettingsTab = undefined }
}
)";
} // namespace

class TestAppStateQml : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the test slots; the permissions double grants accessibility from here on.
    void initTestCase()
    {
        Platform::install(m_platform.ports());
        m_services = std::make_unique<QmlServices>(m_platform.ports());
        m_permissions.accessibility = true;
    }

    void qmlReadsAndWritesTheSharedState()
    {
        // Any warning, such as a failed binding or an unknown property in the snippet, fails the
        // test instead of only being logged.
        QTest::failOnWarning(QRegularExpression(".*"));
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // setData compiles the bytes given; the URL only names the component and serves as its
        // base for resolving.
        component.setData(snippet, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
        // Declared after the engine, so the root object is destroyed before the engine it was
        // created in.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        AppState *state = AppState::shared();
        QCOMPARE(root->property("signedIn").toBool(), false);
        QCOMPARE(root->property("skill").toString(), QStringLiteral("auto"));
        QCOMPARE(root->property("firstPreset").toString(), QStringLiteral("5 min"));
        // -1 means no settings tab is pending.
        QCOMPARE(root->property("settingsTab").toInt(), -1);
        QCOMPARE(root->property("suggestions").toBool(), true);
        QCOMPARE(root->property("onWelcome").toBool(), true);
        // The checker reads false at first even though the fake grants accessibility; it reads
        // true only after the event loop turns below.
        QCOMPARE(root->property("accessibility").toBool(), false);

        // C++ changes reach the bindings.
        state->session()->setUser(User { "u1", "u1@example.com", {}, {}, {}, {} });
        state->setSelectedSkill(QStringLiteral("code-review"));
        state->setContextSuggestionsEnabled(false);
        OnboardingManager::shared()->markPopoverCoachMarksSeen();
        // Lets queued notifications reach the bindings before they are read.
        QCoreApplication::processEvents();
        QCOMPARE(root->property("signedIn").toBool(), true);
        QCOMPARE(root->property("email").toString(), QStringLiteral("u1@example.com"));
        QCOMPARE(root->property("skill").toString(), QStringLiteral("code-review"));
        QCOMPARE(root->property("suggestions").toBool(), false);
        QCOMPARE(root->property("coachMarksSeen").toBool(), true);
        QCOMPARE(root->property("accessibility").toBool(), true);

        // QML writes reach the state.
        QVariant ok;
        // QML functions return a var, so the return value is taken as a QVariant; mutePopup
        // answers true here for the five-minute preset.
        QVERIFY(QMetaObject::invokeMethod(root.get(), "muteFiveMinutes", Q_RETURN_ARG(QVariant, ok)));
        QVERIFY(ok.toBool());
        QVERIFY(state->mute()->isPopupMuted());
        QCOMPARE(root->property("muted").toBool(), true);
        // Muting persists the end date under this key, and the unmute below must remove it again.
        QVERIFY(m_settings.contains(MuteState::popupMuteEndDateKey));
        QVERIFY(QMetaObject::invokeMethod(root.get(), "unmute"));
        QVERIFY(!state->mute()->isPopupMuted());
        QCOMPARE(root->property("muted").toBool(), false);
        QVERIFY(!m_settings.contains(MuteState::popupMuteEndDateKey));

        QVERIFY(QMetaObject::invokeMethod(root.get(), "openAccountTab"));
        QCOMPARE(state->pendingSettingsTab(), 0);
        QVERIFY(QMetaObject::invokeMethod(root.get(), "applySettingsTab"));
        QCOMPARE(state->pendingSettingsTab(), -1);
        QCOMPARE(root->property("settingsTab").toInt(), -1);
    }

private:
    // Declared first because the two references below bind to its members, and members are
    // initialised in declaration order.
    FakePlatform m_platform;
    MemorySettingsStore &m_settings = m_platform.settings;
    FakePermissions &m_permissions = m_platform.permissions;
    std::unique_ptr<QmlServices> m_services;
};

QTEST_MAIN(TestAppStateQml)
#include "tst_appstate_qml.moc"
