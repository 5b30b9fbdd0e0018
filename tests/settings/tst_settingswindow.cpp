// The settings window from its controller: every Account screen reached by its real road
// against the development backend, each tab drawn light and dark, the shortcut recorder with
// real key events, Launch at Login in a scratch config folder.
#include "settingswindowstack.h"

#include "../kit/screenshot.h"

#include "platform/fake/fakeglobalshortcuts.h"
#include "settings/shortcutsettingsmodel.h"
#include "settings/xdgautostart.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML plugin in, so its module can be imported without a plugin file on
// disk.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Screen = AccountFlowModel::Screen;
using Scheme = ColorSchemeSource::Scheme;

class TestSettingsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // One fake for the whole case, handed to each new stack. The taken and unsupported entries
    // added by tests are not cleared between them.
    FakeGlobalShortcuts m_shortcuts;
    std::unique_ptr<DevBackendProcess> m_backend;
    std::unique_ptr<SettingsWindowStack> w;

    QQuickWindow *window() { return w->window(); }
    QList<QQuickItem *> findAll(const QString &name) { return w->findAll(name); }
    QQuickItem *find(const QString &name) { return w->find(name); }
    QQuickItem *visibleItem(const QString &name) { return w->visibleItem(name); }
    void reveal(QQuickItem *item) { w->reveal(item); }
    void shot(const QString &name) { w->shot(name); }
    void setDark(bool dark) { w->setDark(dark); }
    void selectTab(int tab) { w->selectTab(tab); }
    // Unlike click(), this takes the item as given and does not wait for it to be visible; it only
    // scrolls it into view and clicks its centre in scene coordinates.
    void clickItem(QQuickItem *item)
    {
        reveal(item);
        QTest::mouseClick(window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void click(const QString &name)
    {
        QQuickItem *item = nullptr;
        // Polls for up to 3 s, because a screen may still be loading after the step that opened
        // it.
        QVERIFY(QTest::qWaitFor([&] { return (item = visibleItem(name)) != nullptr; }, 3000));
        // A screen torn down while it should be steady is a fault to name, not to crash on.
        const QPointer<QQuickItem> shown(item);
        QTest::qWait(20); // let the layout settle
        QVERIFY2(shown, qPrintable(name + QStringLiteral(" went away while its screen was shown")));
        reveal(item);
        QVERIFY2(shown, qPrintable(name + QStringLiteral(" went away while its screen was shown")));
        QTest::mouseClick(window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Types into a kit field the way the keyboard does.
    void type(const QString &field, const QString &text)
    {
        QQuickItem *item = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (item = visibleItem(field)) != nullptr; }, 3000));
        // Kit fields expose their inner text input as "input"; a plain text item is typed into
        // directly.
        auto *entry = item->property("input").value<QQuickItem *>();
        QQuickItem *target = entry ? entry : item;
        target->forceActiveFocus();
        // The field is emptied first, so the typed text replaces what was there; the comparison
        // then proves every key arrived.
        target->setProperty("text", QString());
        keys(text);
        QCOMPARE(target->property("text").toString(), text);
    }
    void keys(const QString &text)
    {
        // Sends each character as a Latin-1 key, so it suits plain ASCII text only; the combining
        // accents in the instructions test are sent differently.
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }
    // The scrolled view around `item`, or null.
    static QQuickItem *scrollerOf(QQuickItem *item)
    {
        for (QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem())
            if (p->inherits("QQuickFlickable"))
                return p;
        return nullptr;
    }
    // Whether `item` is whole inside the window and inside what its scrolled view shows.
    bool inView(QQuickItem *item)
    {
        QQuickItem *scroller = scrollerOf(item);
        // Without a scrolled view around it, an item never counts as in view.
        if (!item || !scroller)
            return false;
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF shown = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
        // The item must fit whole inside both the window and the scroller's visible area.
        return QRectF(QPointF(0, 0), window()->size()).contains(rect) && shown.contains(rect);
    }
    void scrollToTop(QQuickItem *item)
    {
        if (QQuickItem *scroller = scrollerOf(item))
            scroller->setProperty("contentY", 0);
        QTest::qWait(20);
    }
    bool reaches(Screen screen)
    {
        // Ten seconds here, where the flow test allows sixty.
        return QTest::qWaitFor([&] { return w->s.model->screen() == screen; }, 10000);
    }
private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Points the config folder at the scratch directory before anything is built, so the
        // autostart entry is written there, as the Launch at Login test checks.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
    }

    void init()
    {
        // Each test gets a fresh backend state and a fresh window, shown and exposed before it
        // starts.
        QVERIFY(m_backend->reset());
        w = std::make_unique<SettingsWindowStack>(*m_backend, &m_shortcuts);
        QVERIFY(w->s.started());
        w->controller->show();
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void cleanupTestCase() { renderLastFrame(); }

    void cleanup() { w.reset(); }

    void windowSizeTabRequestAndRaise()
    {
        QCOMPARE(window()->size(), QSize(520, 480));
        QCOMPARE(window()->title(), QStringLiteral("Corvelle Settings"));
        // The window opens on top, then drops the hint within two seconds.
        QVERIFY(window()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(!(window()->flags() & Qt::WindowStaysOnTopHint), 2000);
        selectTab(3);
        w->s.state.setPendingSettingsTab(1); // written while open: applied at once
        QCOMPARE(window()->property("selectedTab").toInt(), 1);
        // The controller consumes the pending tab, setting it back to -1.
        QCOMPARE(w->s.state.pendingSettingsTab(), -1);
        window()->close();
        QTRY_VERIFY(!window()->isVisible());
        w->s.state.setPendingSettingsTab(0); // written while closed: applied on the next showing
        // While closed, the pending tab is stored but not applied: the window still shows tab 1
        // until it is shown again.
        QCOMPARE(window()->property("selectedTab").toInt(), 1);
        w->controller->show();
        QCOMPARE(window()->property("selectedTab").toInt(), 0);
        QCOMPARE(w->s.state.pendingSettingsTab(), -1);
    }

    void accountScreensByTheirRealRoads()
    {
        const QString email = QStringLiteral("ann@dev.test");
        // The providers' own marks on their buttons.
        QVERIFY(visibleItem(QStringLiteral("googleMark")));
        QVERIFY(visibleItem(QStringLiteral("appleMark")));
        shot(QStringLiteral("account_signin_light"));
        reveal(find(QStringLiteral("googleButton")));
        shot(QStringLiteral("account_signin_providers_light"));
        // Switches the signed-out form to registration, which shows the full name field.
        click(QStringLiteral("modeSwitchLink"));
        type(QStringLiteral("fullNameField"), QStringLiteral("Ann Lee"));
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), QStringLiteral("password-1"));
        shot(QStringLiteral("account_signup_light"));
        click(QStringLiteral("submitButton"));
        QVERIFY(reaches(Screen::EmailConfirmationCode));
        // The backend on this computer sends no e-mail: the screen says where the code is.
        QTRY_VERIFY(visibleItem(QStringLiteral("localCodePlace")));
        QVERIFY(visibleItem(QStringLiteral("localCodePlace"))
                    ->property("text")
                    .toString()
                    .contains(QLatin1String("the terminal it runs in")));
        setDark(true);
        shot(QStringLiteral("account_confirmation_code_dark"));
        setDark(false);
        // A wrong code: the fixed message, and boxes emptied that take the right code at once.
        QString wrong = m_backend->lastCode(email);
        // Changes the first digit to make a wrong code: a leading '1' becomes '2', anything else
        // becomes '1'.
        wrong[0] = wrong[0] == u'1' ? u'2' : u'1';
        keys(wrong);
        QTRY_VERIFY_WITH_TIMEOUT(w->s.model->code()->otpHasError(), 10000);
        QCOMPARE(w->s.model->errorMessage(), QStringLiteral("Invalid code. Please try again."));
        // The refused digits are cleared from the boxes, so the right code can be typed straight
        // away.
        QTRY_COMPARE(visibleItem(QStringLiteral("codeInput"))->property("digits").toString(), QString());
        shot(QStringLiteral("account_confirmation_code_refused_light"));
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
        // The whole form opens in the window, its buttons too, without scrolling.
        QTRY_VERIFY(visibleItem(QStringLiteral("updateButton")));
        QTest::qWait(20); // let the layout settle
        // Each named item must be whole inside the window and inside the scrolled view before any
        // scrolling.
        for (const char *name : { "currentPasswordField", "cancelButton", "updateButton" })
            QVERIFY2(inView(visibleItem(QString::fromLatin1(name))), name);
        shot(QStringLiteral("account_change_password_light"));
        type(QStringLiteral("currentPasswordField"), QStringLiteral("wrong-one"));
        type(QStringLiteral("newPasswordField"), QStringLiteral("password-2"));
        type(QStringLiteral("confirmPasswordField"), QStringLiteral("password-2"));
        click(QStringLiteral("updateButton"));
        QTRY_COMPARE_WITH_TIMEOUT(
            w->s.model->errorMessage(), QStringLiteral("Current password is incorrect."), 10000);
        // With the refusal said, too.
        scrollToTop(visibleItem(QStringLiteral("updateButton")));
        for (const char *name : { "errorLine", "cancelButton", "updateButton" })
            QVERIFY2(inView(visibleItem(QString::fromLatin1(name))), name);
        shot(QStringLiteral("account_change_password_wrong_light"));
        type(QStringLiteral("currentPasswordField"), QStringLiteral("password-1"));
        click(QStringLiteral("updateButton"));
        QTRY_COMPARE_WITH_TIMEOUT(
            w->s.model->successMessage(), QStringLiteral("Password changed successfully!"), 10000);
        // After the success message, 1.5 s of fake time brings the flow back to Profile.
        w->s.clock.advance(1500ms);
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

    // The signed-out Account screens at the window's own size: the sign-in header drawn on the
    // window's centre line, a scroll bar wherever the screen is taller than the tab, and each
    // screen's main button inside the window without scrolling.
    void accountScreensFitAndCentre()
    {
        QCOMPARE(window()->size(), QSize(520, 480));
        QQuickItem *title = nullptr;
        QTRY_VERIFY((title = visibleItem(QStringLiteral("screenTitle"))) != nullptr);
        QTest::qWait(50); // the layouts settle
        // Measured in what is drawn: the title's ink, not its item.
        const QImage image = window()->grabWindow();
        // The grab is in device pixels, and item geometry is in logical pixels, so every
        // coordinate is scaled by this ratio.
        const qreal dpr = image.devicePixelRatio();
        const QRectF box = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        // The background is sampled 2 logical pixels from the left edge, one row inside the
        // title's box.
        const QColor background = image.pixelColor(int(2 * dpr), int((box.top() + 1) * dpr));
        int left = image.width(), right = -1;
        for (int y = int(box.top() * dpr); y < int(box.bottom() * dpr); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as ink when its lightness differs from the background's by more
                // than 60; the leftmost and rightmost such pixels bound the title across the whole
                // window width.
                if (qAbs(c.lightness() - background.lightness()) > 60) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        QVERIFY(right > left);
        // The ink spans left to right inclusive, hence the +1: at ratio 1, left 200 and right 319
        // give 260, the centre of a 520 wide window.
        const qreal inkCentre = (left + right + 1) / 2.0 / dpr;
        QVERIFY2(qAbs(inkCentre - window()->width() / 2.0) <= 2.0,
            qPrintable(QStringLiteral("title ink centred at %1 in a %2 wide window")
                           .arg(inkCentre)
                           .arg(window()->width())));

        // Checks that the button ends inside the window, and that the Account scroll bar is
        // visible exactly when its content is taller than the tab.
        const auto fits = [&](const QString &button) {
            QQuickItem *item = nullptr;
            // A failing QVERIFY2 here returns only from the lambda; the calls after it still run.
            QVERIFY2(QTest::qWaitFor([&] { return (item = visibleItem(button)) != nullptr; }, 3000),
                qPrintable(button));
            QTest::qWait(50);
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(r.bottom() <= window()->height(),
                qPrintable(QStringLiteral("%1 ends at %2").arg(button).arg(r.bottom())));
            auto *flick = find(QStringLiteral("accountTab"));
            auto *bar = find(QStringLiteral("accountScrollBar"));
            QVERIFY2(bar, "the Account tab has no scroll bar");
            const bool taller = flick->property("contentHeight").toReal() > flick->height();
            QCOMPARE(bar->isVisible(), taller);
        };
        fits(QStringLiteral("submitButton"));
        w->s.model->toggleRegistering();
        fits(QStringLiteral("submitButton"));
        shot(QStringLiteral("account_register_fit_light"));
        w->s.model->toggleRegistering();
        w->s.model->showCodeSignIn();
        fits(QStringLiteral("sendCodeButton"));
        w->s.model->closeCodeSignIn();
        // A pending passwordless login opens the code screen, whose resend control is the one
        // checked.
        w->s.state.flows()->setPasswordlessLoginPending(QStringLiteral("ann@dev.test"));
        fits(QStringLiteral("resend"));
    }

    // With no keychain on the desktop the Account tab says so, and a sign-in goes on at once
    // with the session kept in memory only (never written elsewhere).
    void signInWithoutAKeychain()
    {
        const QString email = QStringLiteral("kim@dev.test");
        const QString password = QStringLiteral("password-1");
        QVERIFY(!m_backend->signUpConfirmed(email, password, QStringLiteral("Kim")).isEmpty());
        QQuickItem *line = find(QStringLiteral("keychainNotice"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        // Makes the fake storage behave as a desktop without a keychain.
        w->s.storage.missing = true;
        w->s.model->signIn()->setEmail(email);
        w->s.model->signIn()->setPassword(password);
        w->s.model->signInWithPassword();
        QVERIFY(reaches(Screen::Profile));
        QTRY_VERIFY(w->s.state.session()->user().has_value());
        QVERIFY(w->s.manager->isAuthenticated());
        // Signed in, yet nothing was written to storage: the session lives in memory only.
        QVERIFY(w->s.storage.items.isEmpty());
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(), AuthService::NoKeychainNotice);
        shot(QStringLiteral("account_no_keychain_light"));
    }

    // A refused sign-in link leaves its reason on the Account tab until a link or sign-in succeeds.
    void refusedLinkIsExplained()
    {
        QQuickItem *line = find(QStringLiteral("linkError"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        w->s.state.flows()->setAuthLinkError(
            QStringLiteral("This sign-in link was not requested from this app"));
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(),
            QStringLiteral("This sign-in link was not requested from this app"));
        // An empty error hides the line again.
        w->s.state.flows()->setAuthLinkError({});
        QVERIFY(!line->isVisible());
    }

    void tabsLightAndDark()
    {
        // A mute that never ends, shown as "Muted forever".
        w->s.state.mute()->setPopupMuteEndDate(MuteDuration::distantFuture());
        // Accessibility is granted so the General tab is drawn in its granted state.
        w->permissions.accessibility = true;
        const QStringList names { QStringLiteral("account"), QStringLiteral("instructions"),
            QStringLiteral("shortcuts"), QStringLiteral("general") };
        // The four tabs in index order, each drawn light and then dark.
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
        // The version with the build number beside it.
        QVERIFY(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+\\.\\d+ \\(\\d+\\)$"))
                    .match(find(QStringLiteral("versionText"))->property("text").toString())
                    .hasMatch());

        // A timed mute shows its end to the minute, also where the locale's short time has
        // seconds (the C locale's "HH:mm:ss").
        QLocale::setDefault(QLocale::c());
        // The mute text is read straight after, while the C locale is the default.
        w->s.state.mute()->mutePopup(MuteDuration::hours(1));
        const QString until = find(QStringLiteral("muteText"))->property("text").toString();
        // Sets the default back to US English for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Hours and minutes only: a text with seconds, such as "Until 14:05:00", fails this
        // pattern.
        QVERIFY2(QRegularExpression(QStringLiteral("^Until \\d\\d:\\d\\d$")).match(until).hasMatch(),
            qPrintable(until));
    }

    void instructionsCounterAndSave()
    {
        selectTab(1);
        auto *editor = find(QStringLiteral("instructionsEditor"));
        QVERIFY(editor);
        // 2000 precomposed characters are exactly at the limit, so the counter reads 2000 / 2000
        // and saving is allowed; 2001 are over it.
        editor->setProperty("text", QString(2000, u'é'));
        QCOMPARE(find(QStringLiteral("counter"))->property("text").toString(), QStringLiteral("2000 / 2000"));
        QVERIFY(w->instructions->canSave());
        editor->setProperty("text", QString(2001, u'x'));
        QVERIFY(!w->instructions->canSave());
        editor->setProperty("text", QStringLiteral("Be brief"));
        // Signed out, the save fails with a message starting "Error:", and the typed text is kept.
        click(QStringLiteral("saveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(w->instructions->saveMessage().left(6), QStringLiteral("Error:"), 10000);
        shot(QStringLiteral("instructions_error_light"));
        QCOMPARE(w->instructions->instructions(), QStringLiteral("Be brief"));
    }

    // Signed in, a failed save keeps what was typed and a retry stores it: the counter, the
    // saved state and the backend's copy all agree.
    void instructionsSaveAgainstTheBackend()
    {
        const QString email = QStringLiteral("ivy@dev.test");
        const QString password = QStringLiteral("password-1");
        QVERIFY(!m_backend->signUpConfirmed(email, password, QStringLiteral("Ivy")).isEmpty());
        w->s.model->signIn()->setEmail(email);
        w->s.model->signIn()->setPassword(password);
        w->s.model->signInWithPassword();
        QVERIFY(reaches(Screen::Profile));
        QTRY_VERIFY(w->s.state.session()->user().has_value());

        selectTab(1);
        auto *editor = find(QStringLiteral("instructionsEditor"));
        QCOMPARE(editor->property("text").toString(), QString());
        clickItem(editor);
        // "é" typed as e + combining acute is one character to the user.
        const QString text = QStringLiteral("Re\u0301ponds en franc\u0327ais");
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, c, Qt::NoModifier);
        QCOMPARE(editor->property("text").toString(), text);
        QCOMPARE(text.size(), 21); // code units; the user sees 19 characters
        QCOMPARE(find(QStringLiteral("counter"))->property("text").toString(), QStringLiteral("19 / 2000"));

        // The next profile PATCH answers 500 with a detail body, so only the first save fails.
        QVERIFY(m_backend->script(QStringLiteral("PATCH"), QStringLiteral("/api/v1/profile"), 500,
            QJsonObject { { "detail", "Internal error" } }));
        click(QStringLiteral("saveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(w->instructions->saveFailed(), 10000);
        QVERIFY(w->instructions->saveMessage().startsWith(QStringLiteral("Error: ")));
        QVERIFY(visibleItem(QStringLiteral("saveMessage")));
        QCOMPARE(editor->property("text").toString(), text);
        QCOMPARE(w->instructions->instructions(), text);

        // The retry has nothing scripted, so the backend stores the text.
        click(QStringLiteral("saveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(
            w->instructions->saveMessage(), QStringLiteral("Saved successfully"), 10000);
        QVERIFY(!w->instructions->saveFailed());
        QCOMPARE(visibleItem(QStringLiteral("saveMessage"))->property("text").toString(),
            QStringLiteral("Saved successfully"));
        QCOMPARE(editor->property("text").toString(), text);
        shot(QStringLiteral("instructions_saved_light"));
        setDark(true);
        shot(QStringLiteral("instructions_saved_dark"));
        setDark(false);
        QCOMPARE(w->s.state.session()->user()->userInstructions.value_or(QString()), text);
        // A separate token reads the profile straight from the backend, proving the stored copy
        // matches the typed text.
        const QString token = m_backend->accessTokenFor(email, password);
        QCOMPARE(
            m_backend->api("GET", "/api/v1/profile", {}, token).json().value("user_instructions").toString(),
            text);

        // Coming back to the tab shows the stored text.
        selectTab(0);
        selectTab(1);
        QCOMPARE(editor->property("text").toString(), text);
    }

    void recorderTakesRealKeyEvents()
    {
        selectTab(2);
        const QKeyCombination taken(Qt::MetaModifier | Qt::AltModifier, Qt::Key_T);
        // The fake refuses Meta+Alt+T as taken by something else.
        m_shortcuts.taken << taken;
        const QString improve = HotKeyManager::ImproveText;

        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_Shift, Qt::ShiftModifier); // a modifier alone waits
        // Meta is shown as "Super" in the recorder's label.
        QTest::keyClick(window(), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
        QCOMPARE(
            w->hotKeys->shortcut(improve), QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K));
        // The binding registered with the fake is the stored shortcut.
        QCOMPARE(m_shortcuts.bindings.value(improve), w->hotKeys->shortcut(improve));
        QCOMPARE(visibleItem(QStringLiteral("recorderLabel"))->property("text").toString(),
            QStringLiteral("Super+Shift+K"));

        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_T, Qt::MetaModifier | Qt::AltModifier);
        QCOMPARE(w->hotKeys->shortcut(improve).key(), Qt::Key_K); // the old one stays, and works
        QCOMPARE(m_shortcuts.bindings.value(improve).key(), Qt::Key_K);
        QVERIFY(w->controller->shortcutsModel()->message().contains(QStringLiteral("Super+Alt+T is taken")));
        QVERIFY(visibleItem(QStringLiteral("refusal_improveText")));
        shot(QStringLiteral("shortcuts_refused_light"));

        // One the platform cannot bind is refused the same way: stored, it would never fire.
        const QKeyCombination unbindable(Qt::MetaModifier, Qt::Key_F13);
        // The fake reports this combination as one it cannot bind.
        m_shortcuts.unsupported << unbindable;
        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_F13, Qt::MetaModifier);
        QCOMPARE(w->hotKeys->shortcut(improve).key(), Qt::Key_K);
        QCOMPARE(m_shortcuts.bindings.value(improve).key(), Qt::Key_K);
        QCOMPARE(w->controller->shortcutsModel()->message(),
            QStringLiteral("Super+F13 cannot be used as a shortcut here. Try another combination."));

        click(QStringLiteral("recorder_improveText"));
        // Escape ends the recording and keeps the old shortcut.
        QTest::keyClick(window(), Qt::Key_Escape);
        QCOMPARE(w->hotKeys->shortcut(improve).key(), Qt::Key_K);
        click(QStringLiteral("recorder_improveText"));
        // Backspace clears the shortcut: the stored value becomes an empty combination, and the
        // binding is removed.
        QTest::keyClick(window(), Qt::Key_Backspace);
        QCOMPARE(w->hotKeys->shortcut(improve), QKeyCombination());
        QVERIFY(!m_shortcuts.bindings.contains(improve));
        click(QStringLiteral("recorder_improveText"));
        QTest::keyClick(window(), Qt::Key_I); // no modifier: refused
        QVERIFY(!m_shortcuts.bindings.contains(improve));
    }

    // Where the desktop assigns the keys, the tab shows its triggers and sends the user to its
    // settings instead of recording; the recorders come back when it stops.
    void shortcutsTheDesktopAssigns()
    {
        selectTab(2);
        // Switches the fake to desktop-assigned shortcuts, with a trigger only for Improve Text.
        m_shortcuts.assignByDesktop(true, { { HotKeyManager::ImproveText, QStringLiteral("Meta+Shift+I") } });
        QTRY_VERIFY(visibleItem(QStringLiteral("desktopTrigger_improveText")));
        QCOMPARE(visibleItem(QStringLiteral("desktopTrigger_improveText"))->property("text").toString(),
            QStringLiteral("Meta+Shift+I"));
        // An action with no trigger from the desktop reads "Not assigned".
        QCOMPARE(visibleItem(QStringLiteral("desktopTrigger_voiceInput"))->property("text").toString(),
            QStringLiteral("Not assigned"));
        QVERIFY(!visibleItem(QStringLiteral("recorder_improveText")));
        QVERIFY(!visibleItem(QStringLiteral("recorder_voiceInput")));
        QCOMPARE(visibleItem(QStringLiteral("desktopSettings_improveText"))->property("title").toString(),
            QStringLiteral("Change in the desktop's settings"));
        // The fake received the action's description.
        QCOMPARE(m_shortcuts.descriptions.value(HotKeyManager::ImproveText),
            QStringLiteral("Improve Selected Text"));
        shot(QStringLiteral("shortcuts_desktop_light"));

        // Cleared so the count below is only this click's.
        w->panes.opened.clear();
        click(QStringLiteral("desktopSettings_voiceInput"));
        QCOMPARE(w->panes.opened.size(), 1);
        QCOMPARE(w->panes.opened.constFirst(), SettingsPane::Keyboard);
        QVERIFY(w->controller->shortcutsModel()->message().isEmpty());
        // With no keyboard settings program, the same button shows a refusal instead of opening a
        // pane.
        w->panes.available = false;
        click(QStringLiteral("desktopSettings_voiceInput"));
        QTRY_VERIFY(visibleItem(QStringLiteral("refusal_voiceInput")));
        QVERIFY(w->controller->shortcutsModel()->message().startsWith(
            QStringLiteral("No keyboard settings program was found.")));
        w->panes.available = true;
        w->panes.opened.clear();

        // Turning desktop assignment off brings the recorders back and removes the triggers.
        m_shortcuts.assignByDesktop(false);
        QTRY_VERIFY(visibleItem(QStringLiteral("recorder_improveText")));
        QVERIFY(!visibleItem(QStringLiteral("desktopTrigger_improveText")));
    }

    void launchAtLoginWritesTheAutostartEntry()
    {
        // The entry lives under XDG_CONFIG_HOME, which initTestCase set to the scratch folder.
        const QString path = XdgAutostart::entryPath();
        QVERIFY(path.startsWith(m_config.path()));
        QVERIFY(!QFile::exists(path));
        // The switch shows the entry as it is when the tab shows: turned off in place by the
        // desktop (both ways), present, gone.
        const auto place = [&](const QByteArray &text) {
            // Writes the given text as the whole entry, creating the folder when needed.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        auto *toggle = find(QStringLiteral("launchAtLogin"))->findChild<QQuickItem *>("switch");
        const QByteArray entry = XdgAutostart::entryText(QStringLiteral("/usr/bin/corvelle"));
        // Three entries and the switch state each should show: Hidden=true is off, GNOME's enabled
        // key set to false is off, and the plain entry is on.
        const QList<QPair<QByteArray, bool>> states { { entry + "Hidden=true\n", false },
            { QByteArray(entry).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"),
                false },
            { entry, true } };
        for (const auto &[text, on] : states) {
            // The switch reads the entry when the tab is shown, so the file is written while
            // another tab is open.
            selectTab(0);
            place(text);
            selectTab(3);
            QCOMPARE(toggle->property("checked").toBool(), on);
        }
        clickItem(toggle); // off: removes it
        QVERIFY(!QFile::exists(path));
        place(entry); // written outside while the window was closed
        window()->close();
        QTRY_VERIFY(!window()->isVisible());
        w->controller->show();
        // Showing the window again reads the entry written while it was closed.
        QTRY_VERIFY(toggle->property("checked").toBool());
        QVERIFY(QFile::remove(path));
        selectTab(0);
        selectTab(3);
        QVERIFY(!toggle->property("checked").toBool());
        clickItem(toggle);
        QVERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The Exec line quotes the executable path.
        QVERIFY(text.contains("Exec=\"/usr/bin/corvelle\"\n"));
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(w->general->launchAtLogin());
        clickItem(toggle);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!w->general->launchAtLogin());

        auto *popup = find(QStringLiteral("showSelectionPopup"))->findChild<QQuickItem *>("switch");
        clickItem(popup);
        // Switching the popup off applies false once and stores false.
        QCOMPARE(w->popupApplied, QList<bool> { false });
        QCOMPARE(w->s.settings.value(GeneralSettingsModel::showSelectionPopupKey), QVariant(false));

        // The default skill's options are the user's active skills; from the keyboard the
        // picker takes focus and the arrows choose; the choice is the selected skill at once.
        SkillSummary writing { "w", "Writing", "writing", "d", "c", true, true };
        SkillSummary hidden { "h", "Hidden", "hidden", "d", "c", false, false };
        SkillSummary mine { "m", "Mine", "mine", "d", "c", true, false };
        w->s.state.skills()->setSkills({ writing, hidden, mine });
        auto *skill = find(QStringLiteral("defaultSkill"));
        reveal(skill);
        skill->forceActiveFocus();
        QStringList values;
        for (const QVariant &o : w->general->defaultSkillOptions())
            values << o.toMap().value("value").toString();
        // The options start with "auto", then the active skills in order, leaving "hidden" out.
        QCOMPARE(values, (QStringList { "auto", "writing", "mine" }));
        QCOMPARE(w->general->defaultSkillIndex(), 0);
        // Down moves from "auto" to "writing", which is stored in settings and becomes the
        // selected skill at once.
        QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(w->general->defaultSkill(), QStringLiteral("writing"));
        QCOMPARE(
            w->s.settings.value(GeneralSettingsModel::defaultSkillKey), QVariant(QStringLiteral("writing")));
        QCOMPARE(w->s.state.selectedSkill(), QStringLiteral("writing"));
        // A long name, come after the picker was made, shows whole in the open list, which
        // stays inside the window.
        SkillSummary longName { "l", "Academic Research Paper Summariser", "long", "d", "c", true, false };
        w->s.state.skills()->setSkills({ writing, hidden, mine, longName });
        // The picker's list is reached through its "popup" property and opened directly.
        auto *entries = skill->property("popup").value<QObject *>();
        QVERIFY(entries);
        QMetaObject::invokeMethod(entries, "open");
        QTRY_VERIFY(entries->property("opened").toBool());
        // Finds the visible list row showing the long name: it must have a truncated property and
        // must not be the picker's own shownText.
        const auto longRow = [this]() -> QQuickItem * {
            QQuickItem *found = nullptr;
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->isVisible() && item->objectName() != QLatin1String("shownText")
                    && item->property("text").toString()
                        == QLatin1String("Academic Research Paper Summariser")
                    && item->property("truncated").isValid())
                    found = item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            QQuickItem *top = window()->contentItem();
            walk(top->parentItem() ? top->parentItem() : top); // the popup sits in the overlay
            return found;
        };
        QTRY_VERIFY(longRow());
        QQuickItem *row = longRow();
        QVERIFY2(!row->property("truncated").toBool(), "the name is cut in the list");
        // implicitWidth is the text's full width, so the check covers the whole name, not just the
        // row's width.
        const QRectF drawn = row->mapRectToScene(QRectF(0, 0, row->implicitWidth(), row->height()));
        QVERIFY2(QRectF(QPointF(0, 0), window()->size()).contains(drawn),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(drawn.x())
                           .arg(drawn.y())
                           .arg(drawn.width())
                           .arg(drawn.height())));
        shot(QStringLiteral("general_default_skill_open"));
        QMetaObject::invokeMethod(entries, "close");
        QTRY_VERIFY(!entries->property("opened").toBool());

        // Signed out (no list) the stored skill is still the one shown.
        w->s.state.skills()->setSkills({});
        // With the list empty, the stored "writing" is still selected and shown by its value.
        QCOMPARE(w->general->defaultSkillIndex(), 1);
        QCOMPARE(skill->property("displayText").toString(), QStringLiteral("writing"));

        click(QStringLiteral("setupRowButton"));
        QTRY_COMPARE(w->panes.opened.size(), 1);
        QCOMPARE(w->panes.opened.constFirst(), SettingsPane::Keyboard);
        // With a settings program available, the pane opens and no help text is shown.
        QVERIFY(!visibleItem(QStringLiteral("keyboardHelp")));

        // Where no settings program of the desktop is found, "Setup" and "Grant" say what to do.
        w->panes.available = false;
        // Microphone denied, so its row offers Grant.
        w->permissions.microphone = false;
        click(QStringLiteral("setupRowButton"));
        QTRY_VERIFY(visibleItem(QStringLiteral("keyboardHelp")));
        QVERIFY(w->general->keyboardHelp().contains(QStringLiteral("keyboard settings")));
        click(QStringLiteral("microphoneRowGrant"));
        QTRY_VERIFY(visibleItem(QStringLiteral("microphoneHelp")));
        QVERIFY(w->general->microphoneHelp().contains(QStringLiteral("sound settings")));
        shot(QStringLiteral("general_no_settings_program_light"));
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
