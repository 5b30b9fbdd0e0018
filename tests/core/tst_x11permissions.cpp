#include "platform/linux/x11permissions.h"

#include <QGuiApplication>
#include <QTest>

// Runs under Xvfb, which offers XTest and XInput 2.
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
        const bool input = permissions.inputMonitoringGranted();
        qputenv("DISPLAY", display);
        QVERIFY(!accessibility);
        QVERIFY(!input);
    }
};

QTEST_GUILESS_MAIN(TestX11Permissions)
#include "tst_x11permissions.moc"
