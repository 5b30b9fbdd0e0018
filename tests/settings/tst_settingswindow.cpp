// The settings window from its controller: every Account screen reached by its real road
// against the development backend, each tab drawn light and dark, the shortcut recorder with
// real key events, Launch at Login in a scratch config folder.
#include "../kit/screenshot.h"
#include "accountstack.h"

#include "core/permissionstatuschecker.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/fakepermissions.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/platform.h"
#include "selection/hotkeymanager.h"
#include "settings/generalsettingsmodel.h"
#include "settings/instructionsmodel.h"
#include "settings/settingswindowcontroller.h"
#include "settings/shortcutsettingsmodel.h"
#include "settings/xdgautostart.h"

#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Screen = AccountFlowModel::Screen;
using Scheme = ColorSchemeSource::Scheme;

class TestSettingsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    FakeColorSchemeSource m_scheme;
    FakePermissions m_permissions;
    FakeSettingsPanes m_panes;
    FakeGlobalShortcuts m_shortcuts;
    MemorySettingsStore m_platformSettings;
    std::unique_ptr<DevBackendProcess> m_backend;
    std::unique_ptr<AccountStack> s;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<HotKeyManager> m_hotKeys;
    std::unique_ptr<InstructionsModel> m_instructions;
    std::unique_ptr<GeneralSettingsModel> m_general;
    std::unique_ptr<SettingsWindowController> m_controller;
    QList<bool> m_popupApplied;

    QQuickWindow *window() { return m_controller->window(); }
    // Items by objectName in the visual tree (Loader and Repeater items included).
    QList<QQuickItem *> findAll(const QString &name)
    {
        QList<QQuickItem *> out;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == name)
                out << item;
            const auto kids = item->childItems();
            for (QQuickItem *k : kids)
                walk(k);
        };
        walk(window()->contentItem());
        return out;
    }
    QQuickItem *find(const QString &name)
    {
        const auto all = findAll(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    QQuickItem *visibleItem(const QString &name)
    {
        const auto all = findAll(name);
        for (QQuickItem *item : all)
            if (item->isVisible())
                return item;
        return nullptr;
    }
    // Scrolls the nearest flickable so that `item` is inside the window.
    void reveal(QQuickItem *item)
    {
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            const qreal y
                = item->mapToItem(p->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
            const qreal maxY = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
            p->setProperty("contentY", qBound<qreal>(0, y - 40, maxY));
            break;
        }
        QTest::qWait(20);
    }
    void clickItem(QQuickItem *item)
    {
        reveal(item);
        QTest::mouseClick(window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void click(const QString &name)
    {
        QQuickItem *item = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (item = visibleItem(name)) != nullptr; }, 3000));
        QTest::qWait(20); // let the layout settle
        reveal(item);
        QTest::mouseClick(window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Types into a kit field the way the keyboard does.
    void type(const QString &field, const QString &text)
    {
        QQuickItem *item = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (item = visibleItem(field)) != nullptr; }, 3000));
        auto *entry = item->property("input").value<QQuickItem *>();
        QQuickItem *target = entry ? entry : item;
        target->forceActiveFocus();
        target->setProperty("text", QString());
        keys(text);
        QCOMPARE(target->property("text").toString(), text);
    }
    void keys(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }
    bool reaches(Screen screen)
    {
        return QTest::qWaitFor([&] { return s->model->screen() == screen; }, 10000);
    }
    void shot(const QString &name)
    {
        QTest::qWait(50);
        const QImage image = window()->grabWindow();
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(QDir(dir).filePath(QStringLiteral("settings_") + name + QStringLiteral(".png")));
        }
    }
    void setDark(bool dark) { m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight); }
    void selectTab(int tab) { window()->setProperty("selectedTab", tab); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
    }

    void init()
    {
        QVERIFY(m_backend->reset());
        s = std::make_unique<AccountStack>(*m_backend);
        QVERIFY(s->started());
        Platform p;
        p.settings = &s->settings;
        p.clock = &s->clock;
        p.permissions = &m_permissions;
        p.colorScheme = &m_scheme;
        p.settingsPanes = &m_panes;
        p.shortcuts = &m_shortcuts;
        Platform::install(p);
        setDark(false);

        HotKeyManager::Collaborators c;
        c.shortcuts = &m_shortcuts;
        c.settings = &s->settings;
        c.clock = &s->clock;
        m_hotKeys = std::make_unique<HotKeyManager>(c, &s->state);
        m_hotKeys->setupHotKeys();

        m_instructions = std::make_unique<InstructionsModel>(&s->state, s->prompts.get());
        GeneralSettingsModel::Dependencies g;
        g.settings = &s->settings;
        g.appState = &s->state;
        g.permissions = new PermissionStatusChecker(&m_permissions, &s->clock);
        g.panes = &m_panes;
        g.applySelectionPopup = [this](bool on) { m_popupApplied << on; };
        g.executable = QStringLiteral("/usr/bin/corvelle");
        m_general = std::make_unique<GeneralSettingsModel>(g);

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_controller = std::make_unique<SettingsWindowController>(m_engine.get());
        m_controller->setModels(&s->state, s->model.get(), m_instructions.get(), m_general.get());
        m_controller->setHotKeyManager(m_hotKeys.get());
        m_controller->show();
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void cleanupTestCase() { renderLastFrame(); }

    void cleanup()
    {
        m_controller.reset();
        m_engine.reset();
        m_general.reset();
        m_instructions.reset();
        m_hotKeys.reset();
        s.reset();
        m_popupApplied.clear();
    }

    void windowSizeTabRequestAndRaise()
    {
        QCOMPARE(window()->size(), QSize(520, 480));
        QCOMPARE(window()->title(), QStringLiteral("Corvelle Settings"));
        QVERIFY(window()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(!(window()->flags() & Qt::WindowStaysOnTopHint), 2000);
        selectTab(3);
        s->state.setPendingSettingsTab(1); // written while open: applied at once
        QCOMPARE(window()->property("selectedTab").toInt(), 1);
        QCOMPARE(s->state.pendingSettingsTab(), -1);
        window()->close();
        QTRY_VERIFY(!window()->isVisible());
        s->state.setPendingSettingsTab(0); // written while closed: applied on the next showing
        QCOMPARE(window()->property("selectedTab").toInt(), 1);
        m_controller->show();
        QCOMPARE(window()->property("selectedTab").toInt(), 0);
        QCOMPARE(s->state.pendingSettingsTab(), -1);
    }

    void accountScreensByTheirRealRoads()
    {
        const QString email = QStringLiteral("ann@dev.test");
        shot(QStringLiteral("account_signin_light"));
        click(QStringLiteral("modeSwitchLink"));
        type(QStringLiteral("fullNameField"), QStringLiteral("Ann Lee"));
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), QStringLiteral("password-1"));
        shot(QStringLiteral("account_signup_light"));
        click(QStringLiteral("submitButton"));
        QVERIFY(reaches(Screen::EmailConfirmationCode));
        setDark(true);
        shot(QStringLiteral("account_confirmation_code_dark"));
        setDark(false);
        keys(m_backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        QTRY_COMPARE(
            find(QStringLiteral("userName"))->property("text").toString(), QStringLiteral("Ann Lee"));
        shot(QStringLiteral("account_profile_light"));
        setDark(true);
        shot(QStringLiteral("account_profile_dark"));
        setDark(false);

        click(QStringLiteral("changePasswordRow"));
        QVERIFY(reaches(Screen::ChangePassword));
        type(QStringLiteral("currentPasswordField"), QStringLiteral("wrong-one"));
        type(QStringLiteral("newPasswordField"), QStringLiteral("password-2"));
        type(QStringLiteral("confirmPasswordField"), QStringLiteral("password-2"));
        click(QStringLiteral("updateButton"));
        QTRY_COMPARE_WITH_TIMEOUT(
            s->model->errorMessage(), QStringLiteral("Current password is incorrect."), 10000);
        shot(QStringLiteral("account_change_password_wrong_light"));
        type(QStringLiteral("currentPasswordField"), QStringLiteral("password-1"));
        click(QStringLiteral("updateButton"));
        QTRY_COMPARE_WITH_TIMEOUT(
            s->model->successMessage(), QStringLiteral("Password changed successfully!"), 10000);
        s->clock.advance(1500ms);
        QVERIFY(reaches(Screen::Profile));

        click(QStringLiteral("signOutRow"));
        QVERIFY(reaches(Screen::SignInForm));
        click(QStringLiteral("modeSwitchLink")); // back to sign-in mode
        click(QStringLiteral("codeSignInLink"));
        QVERIFY(reaches(Screen::CodeSignIn));
        type(QStringLiteral("requestEmailField"), email);
        shot(QStringLiteral("account_code_request_light"));
        click(QStringLiteral("sendCodeButton"));
        QVERIFY(reaches(Screen::SignInCode));
        keys(m_backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        click(QStringLiteral("signOutRow"));
        QVERIFY(reaches(Screen::SignInForm));

        click(QStringLiteral("forgotPasswordLink"));
        QVERIFY(reaches(Screen::ForgotPassword));
        type(QStringLiteral("requestEmailField"), email);
        click(QStringLiteral("sendCodeButton"));
        QVERIFY(reaches(Screen::RecoveryCode));
        shot(QStringLiteral("account_recovery_code_light"));
        keys(m_backend->lastCode(email));
        QVERIFY(reaches(Screen::SetNewPassword));
        type(QStringLiteral("newPasswordField"), QStringLiteral("password-3"));
        type(QStringLiteral("confirmPasswordField"), QStringLiteral("password-3"));
        shot(QStringLiteral("account_set_new_password_light"));
        click(QStringLiteral("updatePasswordButton"));
        QVERIFY(reaches(Screen::Profile));
        QVERIFY(!m_backend->signIn(email, QStringLiteral("password-3")).isEmpty());
    }

    // A refused sign-in link leaves its reason on the Account tab until a link or sign-in succeeds.
    void refusedLinkIsExplained()
    {
        QQuickItem *line = find(QStringLiteral("linkError"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        s->state.setAuthLinkError(QStringLiteral("This sign-in link was not requested from this app"));
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(),
            QStringLiteral("This sign-in link was not requested from this app"));
        s->state.setAuthLinkError({});
        QVERIFY(!line->isVisible());
    }

    void tabsLightAndDark()
    {
        s->state.setPopupMuteEndDate(MuteDuration::distantFuture());
        m_permissions.accessibility = true;
        const QStringList names { QStringLiteral("account"), QStringLiteral("instructions"),
            QStringLiteral("shortcuts"), QStringLiteral("general") };
        for (int tab = 0; tab < 4; ++tab) {
            selectTab(tab);
            for (bool dark : { false, true }) {
                setDark(dark);
                shot(names[tab] + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
            }
        }
        setDark(false);
        QCOMPARE(
            find(QStringLiteral("muteText"))->property("text").toString(), QStringLiteral("Muted forever"));
        QCOMPARE(find(QStringLiteral("versionText"))->property("text").toString(),
            QStringLiteral("Version ") + GeneralSettingsModel::version());
    }

    void instructionsCounterAndSave()
    {
        selectTab(1);
        auto *editor = find(QStringLiteral("instructionsEditor"));
        QVERIFY(editor);
        editor->setProperty("text", QString(2000, u'é'));
        QCOMPARE(find(QStringLiteral("counter"))->property("text").toString(), QStringLiteral("2000 / 2000"));
        QVERIFY(m_instructions->canSave());
        editor->setProperty("text", QString(2001, u'x'));
        QVERIFY(!m_instructions->canSave());
        editor->setProperty("text", QStringLiteral("Be brief"));
        click(QStringLiteral("saveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_instructions->saveMessage().left(6), QStringLiteral("Error:"), 10000);
        shot(QStringLiteral("instructions_error_light"));
        QCOMPARE(m_instructions->instructions(), QStringLiteral("Be brief"));
    }

    void recorderTakesRealKeyEvents()
    {
        selectTab(2);
        const QKeyCombination taken(Qt::MetaModifier | Qt::AltModifier, Qt::Key_T);
        m_shortcuts.taken << taken;
        const QString improve = HotKeyManager::ImproveText;

        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_Shift, Qt::ShiftModifier); // a modifier alone waits
        QTest::keyClick(window(), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
        QCOMPARE(
            m_hotKeys->shortcut(improve), QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K));
        QCOMPARE(m_shortcuts.bindings.value(improve), m_hotKeys->shortcut(improve));
        QCOMPARE(visibleItem(QStringLiteral("recorderLabel"))->property("text").toString(),
            QStringLiteral("Super+Shift+K"));

        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_T, Qt::MetaModifier | Qt::AltModifier);
        QCOMPARE(m_hotKeys->shortcut(improve).key(), Qt::Key_K); // the old one stays, and works
        QCOMPARE(m_shortcuts.bindings.value(improve).key(), Qt::Key_K);
        QVERIFY(m_controller->shortcutsModel()->message().contains(QStringLiteral("Super+Alt+T is taken")));
        QVERIFY(visibleItem(QStringLiteral("refusal_improveText")));
        shot(QStringLiteral("shortcuts_refused_light"));

        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QCOMPARE(m_hotKeys->shortcut(improve).key(), Qt::Key_K);
        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_Backspace);
        QCOMPARE(m_hotKeys->shortcut(improve), QKeyCombination());
        QVERIFY(!m_shortcuts.bindings.contains(improve));
        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_I); // no modifier: refused
        QVERIFY(!m_shortcuts.bindings.contains(improve));
    }

    void launchAtLoginWritesTheAutostartEntry()
    {
        selectTab(3);
        const QString path = XdgAutostart::entryPath();
        QVERIFY(path.startsWith(m_config.path()));
        QVERIFY(!QFile::exists(path));
        auto *toggle = find(QStringLiteral("launchAtLogin"))->findChild<QQuickItem *>("switch");
        clickItem(toggle);
        QVERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("Exec=\"/usr/bin/corvelle\"\n"));
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(m_general->launchAtLogin());
        clickItem(toggle);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!m_general->launchAtLogin());

        auto *popup = find(QStringLiteral("showSelectionPopup"))->findChild<QQuickItem *>("switch");
        clickItem(popup);
        QCOMPARE(m_popupApplied, QList<bool> { false });
        QCOMPARE(s->settings.value(GeneralSettingsModel::showSelectionPopupKey), QVariant(false));

        click(QStringLiteral("setupRowButton"));
        QTRY_COMPARE(m_panes.opened.size(), 1);
        QCOMPARE(m_panes.opened.constFirst(), SettingsPane::Keyboard);
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
