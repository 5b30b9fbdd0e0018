#include "core/permissionstatuschecker.h"
#include "onboarding/onboardingpermissions.h"
#include "platform/fake/fakeclock.h"
#include "platform/linux/x11permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTest>

namespace {

// The desktop's accessibility switch on the harness's private session bus, as a desktop's
// settings program flips it.
bool setAccessibilitySwitch(bool on)
{
    QDBusMessage set
        = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

} // namespace

// Runs under Xvfb, which offers XTest and XInput 2, beside a private session bus whose
// accessibility switch run-x11.sh turns on.
class TestX11Permissions : public QObject
{
    Q_OBJECT
private slots:
    void probesSeeTheDisplay()
    {
        X11Permissions permissions;
        QVERIFY(permissions.accessibilityTrusted());
        QVERIFY(permissions.inputMonitoringGranted());
    }

    void noDisplayMeansNotGranted()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":9999");
        X11Permissions permissions;
        const bool accessibility = permissions.accessibilityTrusted();
        const bool selections = permissions.selectionAccessAvailable();
        const bool input = permissions.inputMonitoringGranted();
        qputenv("DISPLAY", display);
        QVERIFY(!accessibility);
        QVERIFY(!selections);
        QVERIFY(!input);
    }

    // Granted means the accessibility bus is on, not merely that XTest exists: while the switch
    // is off, the onboarding's notice shows and "Finish Setup" stays disabled.
    void accessibilityFollowsTheDesktopSwitch()
    {
        X11Permissions permissions;
        FakeClock clock;
        OnboardingPermissions page({ new PermissionStatusChecker(&permissions, &clock), nullptr, {} });
        page.startMonitoring();
        QTRY_VERIFY(page.canFinish());
        for (const bool on : { false, true, false }) {
            QVERIFY(setAccessibilitySwitch(on));
            QCOMPARE(permissions.accessibilityTrusted(), on);
            // The X selections and key chords still work without it.
            QVERIFY(permissions.selectionAccessAvailable());
            // The page's next poll sees it.
            clock.advance(PermissionStatusChecker::checkInterval);
            QTRY_COMPARE(page.checker()->accessibilityGranted(), on);
            QCOMPARE(page.canFinish(), on);
            QVERIFY(permissions.inputMonitoringGranted()); // the display is there all along
        }
        QVERIFY(setAccessibilitySwitch(true));
    }
};

QTEST_GUILESS_MAIN(TestX11Permissions)
#include "tst_x11permissions.moc"
