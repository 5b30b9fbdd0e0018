// The account flow model in parts: each form announces only its own changes, so typing into
// one re-evaluates no other form's bindings, and AppState's steps reach the parts that read them.
#include "core/appstate.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "settings/accountflowmodel.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

class TestAccountForms : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Shared by every row; each row builds its own AppState and flow over these.
    MemorySettingsStore settings;

private slots:
    // What one change announces: "signIn code passwordChange profile flow", a 1 for each part
    // that said it changed.
    void announcesOnlyTheFormThatMoved_data()
    {
        using Change = std::function<void(AccountFlowModel &, AppState &)>;
        // Each row gives a change to apply and the expected counts string.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("announced");
        QTest::newRow("e-mail keystroke")
            << Change([](AccountFlowModel &f, AppState &) { f.signIn()->setEmail("a"); }) << "1 0 0 0 0";
        QTest::newRow("reset address keystroke")
            << Change([](AccountFlowModel &f, AppState &) { f.signIn()->setForgotPasswordEmail("a"); })
            << "1 0 0 0 0";
        QTest::newRow("code digit") << Change([](AccountFlowModel &f, AppState &) {
            f.code()->setOtpCode("1");
        }) << "0 1 0 0 0";
        QTest::newRow("new password keystroke")
            << Change([](AccountFlowModel &f, AppState &) { f.passwordChange()->setNewPassword("a"); })
            << "0 0 1 0 0";
        QTest::newRow("name keystroke")
            << Change([](AccountFlowModel &f, AppState &) { f.profile()->setEditedName("a"); })
            << "0 0 0 1 0";
        // Writing the value the field already holds (empty) announces nothing on any part.
        QTest::newRow("the same text again")
            << Change([](AccountFlowModel &f, AppState &) { f.signIn()->setEmail(QString()); })
            << "0 0 0 0 0";
        // Opening a request screen touches the sign-in form and the flow's own state, while the
        // other forms stay quiet.
        QTest::newRow("request screen opens")
            << Change([](AccountFlowModel &f, AppState &) { f.showForgotPasswordForm(); }) << "1 0 0 0 1";
        // An AppState step reaches the code form and the flow, but not the sign-in form.
        QTest::newRow("code step pending elsewhere") << Change([](AccountFlowModel &, AppState &s) {
            s.flows()->setRecoveryOTPPending("r@example.com");
        }) << "0 1 0 0 1";
        QTest::newRow("user signs in") << Change([](AccountFlowModel &, AppState &s) {
            s.session()->setUser(User { "u1", "u@example.com" });
        }) << "0 0 0 1 1";
    }
    void announcesOnlyTheFormThatMoved()
    {
        using Change = std::function<void(AccountFlowModel &, AppState &)>;
        QFETCH(Change, change);
        QFETCH(QString, announced);
        AppState state(&settings, &clock);
        // Built with only the state and the clock; the other dependencies are given as null.
        AccountFlowModel flow(AccountFlowModel::Dependencies { &state, nullptr, nullptr, nullptr, &clock });
        QSignalSpy signIn(flow.signIn(), &AccountForm::changed);
        QSignalSpy code(flow.code(), &AccountForm::changed);
        QSignalSpy password(flow.passwordChange(), &AccountForm::changed);
        QSignalSpy profile(flow.profile(), &AccountForm::changed);
        // The flow's own stateChanged, which is the fifth number of each expected string.
        QSignalSpy top(&flow, &AccountFlowModel::stateChanged);

        change(flow, state);
        // Without this the posted AppState steps would not have run, and the last two rows would
        // count zeros.
        QCoreApplication::processEvents(); // AppState's steps are posted
        // Joins the counts in the order of the expected strings: a code digit gives "0 1 0 0 0".
        const QString got = QStringLiteral("%1 %2 %3 %4 %5")
                                .arg(signIn.count())
                                .arg(code.count())
                                .arg(password.count())
                                .arg(profile.count())
                                .arg(top.count());
        QCOMPARE(got, announced);
    }

    // The forms read what they show through the flow: derived values follow their inputs.
    void derivedValuesFollow()
    {
        AppState state(&settings, &clock);
        AccountFlowModel flow(AccountFlowModel::Dependencies { &state, nullptr, nullptr, nullptr, &clock });
        QVERIFY(!flow.signIn()->canSubmitCredentials());
        flow.signIn()->setEmail("a@example.com");
        flow.signIn()->setPassword("secret");
        QVERIFY(flow.signIn()->canSubmitCredentials());

        flow.passwordChange()->setNewPassword("abcde");
        flow.passwordChange()->setConfirmPassword("abcde");
        QVERIFY(flow.passwordChange()->passwordsMatch());
        // Matching five-character passwords are not valid, while matching six-character ones are,
        // so validity begins at six.
        QVERIFY(!flow.passwordChange()->isPasswordValid());
        flow.passwordChange()->setNewPassword("abcdef");
        flow.passwordChange()->setConfirmPassword("abcdef");
        QVERIFY(flow.passwordChange()->isPasswordValid());

        state.flows()->setPasswordlessLoginPending("code@example.com");
        QCoreApplication::processEvents();
        // A pending passwordless login sets the code form's step and address, and the flow moves
        // to the SignInCode screen.
        QCOMPARE(flow.code()->step(), int(AccountFlowModel::SignInCodeStep));
        QCOMPARE(flow.code()->email(), QStringLiteral("code@example.com"));
        QCOMPARE(flow.screen(), AccountFlowModel::SignInCode);

        state.session()->setUser(User { "u1", "u@example.com", QStringLiteral("Ann") });
        QCoreApplication::processEvents();
        // A user's name fills both the shown name and the edit field.
        QCOMPARE(flow.profile()->userName(), QStringLiteral("Ann"));
        QCOMPARE(flow.profile()->editedName(), QStringLiteral("Ann"));
        QCOMPARE(flow.screen(), AccountFlowModel::Profile);
    }
};

QTEST_GUILESS_MAIN(TestAccountForms)
#include "tst_accountforms.moc"
