// The X11 clipboard against a real X server, with the fixture application and scripted owners
// and requestors as the other clients: a paste that leaves the user's clipboard as it was, claims
// raced by a manager, snapshots of other owners and what they may cost.
#include "fixturefield.h"
#include "marker.h"
#include "scriptedowner.h"
#include "scriptedrequestor.h"

#include "platform/linux/qtclipboard.h"
#include "platform/linux/selectionreader.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xtestkeysynth.h"

#include <QClipboard>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// A wait for what the desktop does: generous, so that it holds on a machine busy at four times
// its cores (it costs time only when the event never comes).
constexpr int kPatientMs = 20000;

// The rival (another client, as a clipboard manager taking a change over at the current time)
// takes the clipboard between our time stamp and our claim, `races` times: the race such a
// manager wins now and then on a busy machine. It lists formats and refuses their data.
class RacedClipboard : public QtClipboard
{
public:
    int races = 0;

protected:
    void beforeClaim() override
    {
        if (races <= 0)
            return;
        --races;
        QThread::msleep(3); // a later millisecond than our stamp
        m_rivals.push_back(std::make_unique<ScriptedOwner>(ScriptedOwner::Answer::Refuses, QByteArray("p")));
    }
    // A manager taking our write over at once: it owns the clipboard before we note our claim.
    void afterClaim() override
    {
        if (takeOvers <= 0)
            return;
        --takeOvers;
        m_rivals.push_back(std::make_unique<ScriptedOwner>(ScriptedOwner::Answer::Whole, QByteArray("p")));
    }

public:
    int takeOvers = 0;

private:
    std::vector<std::unique_ptr<ScriptedOwner>> m_rivals;
};

} // namespace

class TestX11Clipboard : public QObject
{
    Q_OBJECT

    SystemClock clock;
    QtClipboard *clipboard = nullptr;
    std::unique_ptr<XTestKeySynth> keys;
    std::unique_ptr<X11Workspace> workspace;

    bool focus(FixtureApp &app, const QString &field) { return focusField(*workspace, app, field); }
    ChordOutcome post(EditChord chord) { return postChord(*keys, chord); }

private slots:
    void initTestCase()
    {
        clipboard = new QtClipboard(this);
        keys = std::make_unique<XTestKeySynth>(clock);
        workspace = std::make_unique<X11Workspace>(clock);
    }

    void syntheticCopyPutsTheImageBack()
    {
        FixtureApp app;
        const quint64 start = clipboard->serial();
        app.ask("clip-image", "OK");
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != start, kPatientMs);
        const QString original = app.ask("clip", "CLIP ");
        QVERIFY2(original.contains("image/png") && !original.contains("sha1=-"), qPrintable(original));

        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        QVERIFY(snap.complete);
        QVERIFY(!snap.isEmpty());
        QVERIFY(focus(app, "line"));
        const quint64 cleared = clipboard->clearTransient();
        QCOMPARE(post(EditChord::SelectAll), ChordOutcome::Sent);
        QCOMPARE(post(EditChord::Copy), ChordOutcome::Sent);
        QVERIFY(QCoro::waitFor(clipboard->waitForChange(cleared, clock, 2000ms)));
        QCOMPARE(clipboard->text(), QStringLiteral("hello world"));
        QVERIFY(clipboard->restoreIfUnchanged(snap, clipboard->serial()));

        // The fixture, a separate client, now fetches exactly the image it had put there.
        QCOMPARE(app.ask("clip", "CLIP "), original);
    }

    void pasteLeavesTheClipboardAsItWas_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("QLineEdit") << "line";
        QTest::newRow("Qt Quick TextField") << "qml";
    }
    void pasteLeavesTheClipboardAsItWas()
    {
        QFETCH(QString, field);
        FixtureApp app;
        const quint64 start = clipboard->serial();
        app.ask("clip-text users own", "OK");
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != start, kPatientMs);
        const QString original = app.ask("clip", "CLIP ");
        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        QVERIFY(snap.formats.size() >= 2); // text and HTML

        QVERIFY(focus(app, field));
        // Only the field's window counts: the clipboard history beside the suite fetches too.
        const quint64 ours
            = clipboard->setTransientText(QStringLiteral("improved text"), app.windowId(field));
        // The list of formats alone marks it for clipboard histories and is not a fetch.
        const QString formats = app.ask("clip-formats", "FORMATS");
        for (const ClipboardFormat &mark : Clipboard::transientMarks())
            QVERIFY2(formats.contains(mark.mimeType), qPrintable(formats));
        // A reader in this process (a text field asking whether it can paste) is answered at
        // once and is not the target either.
        QElapsedTimer reading;
        reading.start();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("improved text"));
        QVERIFY2(reading.elapsed() < 1000, qPrintable(QString::number(reading.elapsed())));
        // Another client's list of formats is answered after that read was handled, on the
        // same connection: a fetch counted for the read was posted here by then.
        QVERIFY(
            !ScriptedRequestor().fetch("TARGETS", ScriptedRequestor::Taking::Whole, kPatientMs).isEmpty());
        QVERIFY(reachMarker(postedEventsHandled()));
        QVERIFY(!clipboard->wasFetched(ours));
        QCOMPARE(post(EditChord::SelectAll), ChordOutcome::Sent);
        QCOMPARE(QCoro::waitFor(keys->post(EditChord::Paste)), ChordOutcome::Sent);
        // The paste's end, as the target's own requests tell it.
        QVERIFY(QCoro::waitFor(clipboard->waitForPasteEnd(ours, clock, 2000ms, 150ms, 2000ms)));
        QVERIFY(QCoro::waitFor(clipboard->restoreAfterFetch(snap, ours, clock, 2000ms)));
        QVERIFY(clipboard->wasFetched(ours));
        QTRY_COMPARE_WITH_TIMEOUT(app.text(field), QStringLiteral("improved text"), kPatientMs);
        QCOMPARE(QCoro::waitFor(clipboard->snapshot()), snap);
        QCOMPARE(app.ask("clip", "CLIP "), original);
    }

    // A target's paste counts only once it has taken our whole text: one that asked and left
    // the answer unread (it gave up waiting, or pasted from a clipboard manager that took over)
    // or read a part of it pasted nothing of the rewrite, and must not be reported as done.
    void fetchCountsOnlyTheWholeTextTaken_data()
    {
        QTest::addColumn<int>("taking");
        QTest::addColumn<bool>("sameProperty"); // the type list asked next into the same one
        QTest::addColumn<bool>("counted");
        using Taking = ScriptedRequestor::Taking;
        QTest::newRow("taken whole") << int(Taking::Whole) << false << true;
        QTest::newRow("taken whole, one property") << int(Taking::Whole) << true << true;
        QTest::newRow("read in part") << int(Taking::Part) << false << false;
        QTest::newRow("left unread") << int(Taking::Nothing) << false << false;
        QTest::newRow("left unread, one property") << int(Taking::Nothing) << true << false;
    }
    void fetchCountsOnlyTheWholeTextTaken()
    {
        QFETCH(int, taking);
        QFETCH(bool, sameProperty);
        QFETCH(bool, counted);
        ScriptedRequestor target;
        QVERIFY(target.window());
        const QString text = QStringLiteral("improved text");
        const quint64 ours = clipboard->setTransientText(text, target.window());
        QSignalSpy requested(clipboard, &Clipboard::requested);
        const QByteArray got
            = target.fetch("UTF8_STRING", ScriptedRequestor::Taking(taking), kPatientMs, sameProperty);
        if (counted)
            QCOMPARE(got, text.toUtf8());
        // The type list asked twice after it: the second request comes to the owner after
        // whatever the target did with the text and with the first answer (read and deleted).
        // Once it is answered, the text's count is settled.
        for (int i = 0; i < 2; ++i)
            QVERIFY(!target.fetch("TARGETS", ScriptedRequestor::Taking::Whole, kPatientMs, sameProperty)
                         .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(requested.count() >= 3, kPatientMs);
        if (counted)
            QTRY_VERIFY_WITH_TIMEOUT(clipboard->wasFetched(ours), kPatientMs);
        else
            QVERIFY(!clipboard->wasFetched(ours));
        clipboard->write({});
    }

    // A claim made in the same millisecond as the clear before it: the clear, read late,
    // carries the new claim's time and must not empty it.
    void transientRightAfterAClearIsServed()
    {
        ScriptedRequestor target;
        QVERIFY(target.window());
        for (int i = 0; i < 40; ++i) {
            clipboard->write({});
            const QString text = QStringLiteral("improved %1").arg(i);
            clipboard->setTransientText(text, target.window());
            QCOMPARE(
                target.fetch("UTF8_STRING", ScriptedRequestor::Taking::Whole, kPatientMs), text.toUtf8());
        }
        clipboard->write({});
    }

    // A client that takes the clipboard between our time stamp and our claim makes the server
    // ignore the claim. The claim is made again: the user's content (or our text) is what the
    // clipboard holds, byte for byte, and the overtaken change counts as no one's. Where the
    // other client wins every time, the refused restore is said and its change is announced.
    void claimOvertakenByAnotherClient_data()
    {
        QTest::addColumn<bool>("restore"); // else a transient text
        QTest::addColumn<int>("races");
        QTest::newRow("restore, overtaken once") << true << 1;
        QTest::newRow("transient text, overtaken once") << false << 1;
        QTest::newRow("restore, overtaken every time") << true << 100;
    }
    void claimOvertakenByAnotherClient()
    {
        QFETCH(bool, restore);
        QFETCH(int, races);
        RacedClipboard raced;
        FixtureApp app;
        const quint64 start = raced.serial();
        app.ask("clip-rich", "OK");
        QTRY_VERIFY_WITH_TIMEOUT(raced.serial() != start, kPatientMs);
        const QString before = app.ask("clip-digest", "DIGEST ");
        const ClipboardSnapshot user = QCoro::waitFor(raced.snapshot());
        QVERIFY(user.complete);
        QSignalSpy refused(&raced, &Clipboard::restoreRefused);

        raced.races = races;
        const quint64 serial
            = restore ? raced.write(user) : raced.setTransientText(QStringLiteral("transient"));
        if (races > 1) {
            QVERIFY(!QtClipboard::holdsClipboard());
            QCOMPARE(refused.count(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(raced.serial() != serial, kPatientMs);
            return;
        }
        QVERIFY(restore ? QtClipboard::holdsClipboard() : !QtClipboard::holdsClipboard());
        QCOMPARE(refused.count(), 0);
        if (restore)
            QCOMPARE(app.ask("clip-digest", "DIGEST "), before);
        else
            QVERIFY(app.ask("clip", "CLIP ").endsWith(QLatin1String("text=transient")));
        QTest::qWait(500); // no marker: a later change would be folded into the same announcement
        QCOMPARE(raced.serial(), serial);
    }

    // A manager that takes our restore over at once is a change like any other: were it taken
    // for our own claim, a guard waiting for the manager's late take-over would never see it.
    void claimTakenOverAtOnceIsAChange()
    {
        RacedClipboard raced;
        FixtureApp app;
        const quint64 start = raced.serial();
        app.ask("clip-rich", "OK");
        QTRY_VERIFY_WITH_TIMEOUT(raced.serial() != start, kPatientMs);
        const ClipboardSnapshot user = QCoro::waitFor(raced.snapshot());
        QVERIFY(user.complete);

        raced.takeOvers = 1;
        const quint64 serial = raced.write(user);
        QCOMPARE(raced.takeOvers, 0);
        QTRY_VERIFY_WITH_TIMEOUT(raced.serial() != serial, 10000);
        QVERIFY(!QtClipboard::holdsClipboard());
        QCOMPARE(raced.text(), QString::fromUtf8(ScriptedOwner::text()));
    }

    void restoreNeverOverwritesANewerCopy()
    {
        FixtureApp app;
        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        const quint64 ours = clipboard->setTransientText(QStringLiteral("transient"));
        app.ask("clip-text newer", "OK");
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != ours, kPatientMs);
        QVERIFY(!QCoro::waitFor(clipboard->restoreAfterFetch(snap, ours, clock, 500ms)));
        QVERIFY(app.ask("clip", "CLIP ").endsWith("text=newer"));
    }

    // Another owner's content is read off the GUI thread, every answer within its deadline:
    // whatever the owner does, the snapshot ends in time, the event loop keeps turning, and only
    // a snapshot read whole counts as complete (an incomplete one is never put back).
    void snapshotOfAnotherOwner_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("pngBytes");
        QTest::addColumn<bool>("complete");
        QTest::newRow("whole") << int(ScriptedOwner::Answer::Whole) << 200000 << true;
        QTest::newRow("in parts") << int(ScriptedOwner::Answer::Parts) << 3000000 << true;
        QTest::newRow("never answers") << int(ScriptedOwner::Answer::Silent) << 1000 << false;
        QTest::newRow("never delivers a format") << int(ScriptedOwner::Answer::SilentOnData) << 1000 << false;
        QTest::newRow("parts stop coming") << int(ScriptedOwner::Answer::PartsStall) << 3000000 << false;
    }
    void snapshotOfAnotherOwner()
    {
        QFETCH(int, answer);
        QFETCH(int, pngBytes);
        QFETCH(bool, complete);
        // Owners that fail meet short limits, so that their rows end soon; whole answers get the
        // program's own, which a busy machine needs for megabytes in parts.
        const SelectionReader::Limits limits = complete
            ? SelectionReader::Limits {}
            : SelectionReader::Limits { 400ms, 1500ms, Clipboard::SnapshotCapBytes };
        clipboard->setSnapshotLimits(limits);
        QByteArray png(pngBytes, Qt::Uninitialized);
        for (int i = 0; i < png.size(); ++i)
            png[i] = char(i * 7 + i / 4096);
        const quint64 start = clipboard->serial();
        ScriptedOwner owner(ScriptedOwner::Answer(answer), png);
        QVERIFY(owner.owns());
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != start, kPatientMs);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        clipboard->setSnapshotLimits({});
        QCOMPARE(snap.complete, complete);
        QVERIFY2(elapsed.elapsed() < (limits.overall + 2500ms).count(),
            qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(ticks >= elapsed.elapsed() / 200, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
        if (complete) {
            const ClipboardSnapshot expected { { { "text/plain", ScriptedOwner::text() },
                { "image/png", png } } };
            QCOMPARE(snap, expected);
        }
    }

    // An owner that lists a format and never delivers it (an editor offering images of the
    // text it selected) leaves a snapshot of what it delivered, complete: nothing the owner
    // would give a paste is missing, and no question about the clipboard's size follows. An
    // owner that refuses every format it lists (AbiWord once its selection was read, before
    // any copy) holds nothing: its clipboard is empty, not unreadable.
    void snapshotKeepsWhatTheOwnerDelivers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deliversText");
        QTest::newRow("never answers for the image") << int(ScriptedOwner::Answer::SilentOnImage) << true;
        QTest::newRow("refuses the image") << int(ScriptedOwner::Answer::RefusesImage) << true;
        QTest::newRow("refuses every format") << int(ScriptedOwner::Answer::Refuses) << false;
    }
    void snapshotKeepsWhatTheOwnerDelivers()
    {
        QFETCH(int, answer);
        QFETCH(bool, deliversText);
        const quint64 start = clipboard->serial();
        ScriptedOwner owner(ScriptedOwner::Answer(answer), QByteArray(1000, 'p'));
        QVERIFY(owner.owns());
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != start, kPatientMs);
        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        const ClipboardSnapshot expected = deliversText
            ? ClipboardSnapshot { { { "text/plain", ScriptedOwner::text() } } }
            : ClipboardSnapshot {};
        QCOMPARE(snap, expected);
    }

    // A read still waiting for a silent owner when its reader goes (at quit, with no event loop
    // left to deliver the answer) ends there and then, incomplete, instead of staying suspended.
    void readEndsWithTheReader()
    {
        ScriptedOwner owner(ScriptedOwner::Answer::Silent, QByteArray(1000, 'p'));
        QVERIFY(owner.owns());
        auto reader = std::make_unique<SelectionReader>();
        QVERIFY(reader->window());
        QCoro::Task<ClipboardSnapshot> read = reader->read({ 10s, 10s, Clipboard::SnapshotCapBytes });
        QVERIFY(!read.isReady());
        reader.reset();
        QVERIFY(read.isReady());
        QVERIFY(!QCoro::waitFor(std::move(read)).complete);
    }

    // The cap applies to what the owner announces and to what streams in: a transfer that
    // cannot fit is never started, one that outgrows the cap is given up at once.
    void snapshotOverTheCapIsNotRead_data()
    {
        QTest::addColumn<quint32>("advertised");
        QTest::addColumn<int>("maxParts");
        QTest::newRow("announced over the cap") << quint32(256u * 1024 * 1024) << 0;
        QTest::newRow("grows over the cap") << quint32(1024) << 4;
    }
    void snapshotOverTheCapIsNotRead()
    {
        QFETCH(quint32, advertised);
        QFETCH(int, maxParts);
        clipboard->setSnapshotLimits({ 2000ms, 4000ms, 200 * 1024 });
        const QByteArray png(1024 * 1024, 'p');
        const quint64 start = clipboard->serial();
        ScriptedOwner owner(ScriptedOwner::Answer::Parts, png, advertised);
        QVERIFY(owner.owns());
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->serial() != start, kPatientMs);
        QElapsedTimer elapsed;
        elapsed.start();
        const ClipboardSnapshot snap = QCoro::waitFor(clipboard->snapshot());
        QVERIFY(!snap.complete);
        QVERIFY2(owner.partsAsked() <= maxParts, qPrintable(QString::number(owner.partsAsked())));
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));

        // The owner still waits to send the transfer given up on; the next read is not confused
        // by it.
        clipboard->setSnapshotLimits({ 2000ms, 4000ms, 4 * 1024 * 1024 });
        elapsed.restart();
        const ClipboardSnapshot again = QCoro::waitFor(clipboard->snapshot());
        clipboard->setSnapshotLimits({});
        const ClipboardSnapshot expected { { { "text/plain", ScriptedOwner::text() },
            { "image/png", png } } };
        QCOMPARE(again, expected);
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void emptyClipboardIsRestoredEmpty()
    {
        FixtureApp app;
        clipboard->write({});
        const ClipboardSnapshot empty = QCoro::waitFor(clipboard->snapshot());
        QVERIFY(empty.isEmpty());
        const quint64 ours = clipboard->setTransientText(QStringLiteral("transient"));
        QVERIFY(clipboard->restoreIfUnchanged(empty, ours));
        QCOMPARE(app.ask("clip", "CLIP "), QStringLiteral("CLIP  sha1=- text="));
    }
};

QTEST_MAIN(TestX11Clipboard)
#include "tst_x11clipboard.moc"
