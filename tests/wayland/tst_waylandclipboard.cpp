// The clipboard over data control in a headless sway, against wl-copy and wl-paste (other
// data-control clients): what is set aside comes back byte for byte, type names included, and
// what we hold outlives our connection.
#include "buildpath.h"
#include "platform/linux/clipboardkeeper.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"
#include "stepceiling.h"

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
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, StepCeilingMs)) {
        p.kill();
        p.waitForFinished(StepCeilingMs);
        return "(did not finish)";
    }
    return p.readAllStandardOutput();
}

// A type name as a shell word that printf turns back into its bytes, whatever they are.
QString typeWord(const QByteArray &name)
{
    QString escaped;
    for (const char c : name)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return QStringLiteral("\"$(printf '%1')\"").arg(escaped);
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
            QTRY_VERIFY_WITH_TIMEOUT(clipboard.serial() != before, StepCeilingMs);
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
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.serial() != before, StepCeilingMs);

        const ClipboardSnapshot snap = QCoro::waitFor(clipboard.snapshot());
        QVERIFY(snap.complete);
        QCOMPARE(snap.formats.size(), 1);
        QCOMPARE(snap.formats.first().name(), odd);
        QCOMPARE(snap.formats.first().data, QByteArray("caf\xe9 data"));

        // Someone copies over it; the snapshot goes back.
        QCOMPARE(shell(QStringLiteral("printf other | wl-copy")), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --no-newline")) == "other", StepCeilingMs);
        clipboard.write(snap);
        QTRY_COMPARE_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --list-types")), odd + '\n', StepCeilingMs);
        QCOMPARE(shell(R"sh(wl-paste --no-newline --type "$(printf 'application/x-caf\351')")sh"),
            QByteArray("caf\xe9 data"));
    }

    // The end of the process: the user's content we owe after a paste is put back, and what we
    // hold then goes to the keeper, which serves it after our connection has gone, byte for
    // byte and under the same type names.
    void theEndKeepsTheClipboard_data()
    {
        QTest::addColumn<bool>("owedAfterPaste"); // else held since a restore
        QTest::newRow("held") << false;
        QTest::newRow("owed after a paste") << true;
    }
    void theEndKeepsTheClipboard()
    {
        QFETCH(bool, owedAfterPaste);
        const QByteArray odd = "application/x-caf\xe9";
        ClipboardSnapshot user;
        user.formats
            = { { QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept words, caf\xc3\xa9") },
                  { QStringLiteral("text/html"), QByteArray("<p>kept <i>words</i></p>") },
                  { QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) },
                  { QStringLiteral("application/x-corvelle-note"), QByteArray("\x00\x01note\xff", 7) },
                  { QString::fromUtf8(odd), QByteArray("caf\xe9 bytes"), odd } };
        {
            WaylandConnection connection;
            WaylandClipboard clipboard(connection);
            QVERIFY(clipboard.isAvailable());
            clipboard.setKeeper([](const ClipboardSnapshot &content) {
                return clipboardkeeper::handOver(buildPath(CORVELLE_APP_PATH), content,
                    WaylandClipboard::KeeperWait, clipboardkeeper::Session::Wayland);
            });
            if (owedAfterPaste) {
                // The user's content, another client's, under our transient rewrite.
                WaylandConnection ownerConnection;
                WaylandClipboard owner(ownerConnection);
                const quint64 before = clipboard.serial();
                owner.write(user);
                QTRY_VERIFY_WITH_TIMEOUT(clipboard.serial() != before, StepCeilingMs);
                const ClipboardSnapshot read = QCoro::waitFor(clipboard.snapshot());
                QVERIFY(read.complete);
                QCOMPARE(read.formats.size(), user.formats.size());
                for (qsizetype i = 0; i < read.formats.size(); ++i) {
                    QCOMPARE(read.formats.at(i).name(), user.formats.at(i).name());
                    QCOMPARE(read.formats.at(i).data, user.formats.at(i).data);
                }
                clipboard.oweAfterWrite(read, clipboard.setTransientText(QStringLiteral("the rewrite")));
            } else {
                clipboard.write(user);
            }
            QVERIFY(clipboard.settleForExit());
        } // our connection ends here, as with the process

        QByteArray types;
        for (const ClipboardFormat &f : std::as_const(user.formats))
            types += f.name() + '\n';
        QTRY_COMPARE_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --list-types")), types, StepCeilingMs);
        for (const ClipboardFormat &f : std::as_const(user.formats))
            QCOMPARE(shell(QStringLiteral("wl-paste --no-newline --type ") + typeWord(f.name())), f.data);
        // Another client's copy ends the keeper's part.
        QCOMPARE(shell(QStringLiteral("printf other | wl-copy")), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(shell(QStringLiteral("wl-paste --no-newline")) == "other", StepCeilingMs);
    }
};

QTEST_GUILESS_MAIN(TestWaylandClipboard)
#include "tst_waylandclipboard.moc"
