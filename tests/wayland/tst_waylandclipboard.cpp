// The clipboard over data control in a headless sway, against wl-copy and wl-paste (other
// data-control clients): what is set aside comes back byte for byte, type names included.
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"

#include <QCoroTask>
#include <QProcess>
#include <QTest>

namespace {

// A shell line's output; type names go through printf, as any bytes. The event loop turns
// meanwhile: the content may be ours to serve.
QByteArray shell(const QString &line)
{
    QProcess p;
    p.start(QStringLiteral("sh"), { QStringLiteral("-c"), line });
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000))
        return "(did not finish)";
    return p.readAllStandardOutput();
}

} // namespace

class TestWaylandClipboard : public QObject
{
    Q_OBJECT
private slots:
    // A type whose name is not UTF-8 is read and offered again by its own bytes: its data
    // comes, and what is put back answers to the same name.
    void typeNamesStayBytes()
    {
        WaylandConnection connection;
        QVERIFY(connection.isConnected());
        WaylandClipboard clipboard(connection);
        QVERIFY(clipboard.isAvailable());
        const QByteArray odd = "application/x-caf\xe9";

        // An owner that answers only the names it offered (a clipboard of our own on another
        // connection): asked under any other name, it gives nothing.
        {
            WaylandConnection ownerConnection;
            WaylandClipboard owner(ownerConnection);
            ClipboardSnapshot content;
            content.formats = { { QString::fromUtf8(odd), QByteArray("caf\xe9 owned"), odd } };
            const quint64 before = clipboard.serial();
            owner.write(content);
            QTRY_VERIFY_WITH_TIMEOUT(clipboard.serial() != before, 10000);
            const ClipboardSnapshot snap = QCoro::waitFor(clipboard.snapshot());
            QVERIFY(snap.complete);
            QCOMPARE(snap.formats.size(), 1);
            QCOMPARE(snap.formats.first().name(), odd);
            QCOMPARE(snap.formats.first().data, QByteArray("caf\xe9 owned"));
        }

        // wl-copy's content, set aside and put back after another copy.
        const quint64 before = clipboard.serial();
        QCOMPARE(shell(R"sh(printf 'caf\351 data' | wl-copy --type "$(printf 'application/x-caf\351')")sh"),
            QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.serial() != before, 10000);

        const ClipboardSnapshot snap = QCoro::waitFor(clipboard.snapshot());
        QVERIFY(snap.complete);
        QCOMPARE(snap.formats.size(), 1);
        QCOMPARE(snap.formats.first().name(), odd);
        QCOMPARE(snap.formats.first().data, QByteArray("caf\xe9 data"));

        // Someone copies over it; the snapshot goes back.
        QCOMPARE(shell(QStringLiteral("printf other | wl-copy")), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --no-newline")) == "other", 10000);
        clipboard.write(snap);
        QTRY_COMPARE_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --list-types")), odd + '\n', 10000);
        QCOMPARE(shell(R"sh(wl-paste --no-newline --type "$(printf 'application/x-caf\351')")sh"),
            QByteArray("caf\xe9 data"));
    }
};

QTEST_GUILESS_MAIN(TestWaylandClipboard)
#include "tst_waylandclipboard.moc"
