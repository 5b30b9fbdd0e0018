// Runs on a private session bus (tests/run-x11.sh): a stand-in desktop portal on a second
// connection answers the colour-scheme reads and announces changes.
#include "marker.h"
#include "platform/linux/portalcolorscheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using Scheme = ColorSchemeSource::Scheme;

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

// A portal of version 1: only Read, which wraps the value in one more variant.
class OldPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The colour-scheme number each read returns; the cases expect 1 to come out as PreferDark, 2
    // as PreferLight and 0 as NoPreference.
    uint value = 1;
    int reads = 0;
public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        // Any other namespace or key gets an empty variant, not the scheme.
        if (nameSpace != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant());
        // Two layers: the outer variant is the reply itself and the inner one holds the number.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

// A newer portal: it adds ReadOne beside the inherited Read, and ReadOne returns the number in a
// single variant whatever namespace and key it is asked for.
class Portal : public OldPortal
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public slots:
    QDBusVariant ReadOne(const QString &, const QString &)
    {
        ++reads;
        return QDBusVariant(value);
    }
};

class TestPortalScheme : public QObject
{
    Q_OBJECT

    QDBusConnection m_portalBus { QString() };

    // Exports the portal on its own named connection, so it is a separate bus client from the
    // source on the default session connection.
    void serve(QObject *portal)
    {
        m_portalBus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal-side"));
        QVERIFY(m_portalBus.isConnected());
        QVERIFY(m_portalBus.registerObject(kPath, portal, QDBusConnection::ExportAllSlots));
        QVERIFY(m_portalBus.registerService(kService));
    }

    void announce(const QString &nameSpace, const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(m_portalBus.send(signal));
    }

private slots:
    // Runs after every case: it drops the name and object and closes the connection, so the next
    // case's serve connects anew and noPortalLeavesItUnknown finds no owner of the service.
    void cleanup()
    {
        m_portalBus.unregisterService(kService);
        m_portalBus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-side"));
    }

    void readsAtStartAndFollowsChanges()
    {
        Portal portal;
        portal.value = 1;
        serve(&portal);
        PortalColorSchemeSource source(QDBusConnection::sessionBus());
        // The read is asynchronous: nothing is known when the constructor returns.
        QCOMPARE(source.scheme(), Scheme::Unknown);
        QTRY_COMPARE(source.scheme(), Scheme::PreferDark);

        QSignalSpy changed(&source, &ColorSchemeSource::schemeChanged);
        announce("org.freedesktop.appearance", "accent-color", 2); // another key: ignored
        announce("org.freedesktop.appearance", "color-scheme", 2);
        QTRY_COMPARE(source.scheme(), Scheme::PreferLight);
        // One signal for two announcements: the accent-color one raised none.
        QCOMPARE(changed.count(), 1);
        announce("org.freedesktop.appearance", "color-scheme", 0);
        QTRY_COMPARE(source.scheme(), Scheme::NoPreference);
    }

    // OldPortal exports no ReadOne, so that call fails and the value reaches the source only
    // through Read.
    void olderPortalIsReadWithRead()
    {
        OldPortal portal;
        portal.value = 1;
        serve(&portal);
        PortalColorSchemeSource source(QDBusConnection::sessionBus());
        QTRY_COMPARE(source.scheme(), Scheme::PreferDark);
    }

    // Nothing is served here, so the portal name has no owner and every call to it fails.
    void noPortalLeavesItUnknown()
    {
        PortalColorSchemeSource source(QDBusConnection::sessionBus());
        // Both reads (ReadOne, then Read) come back as errors from the bus.
        QVERIFY(reachMarker(repliesHandled<QDBusPendingCallWatcher>(source)));
        QCOMPARE(source.scheme(), Scheme::Unknown);
    }
};

QTEST_MAIN(TestPortalScheme)
#include "tst_portalscheme.moc"
