/*
 * Tests how popup muting is set, timed, announced and restored, using AppState over a settings
 * store and a FakeClock whose time moves only when advanced. Mute requests go through
 * state.mute(), which computes an end date from the clock, stores it under popupMuteEndDateKey and
 * reports whether the mute is active; MuteDuration supplies the presets by id, with Forever mapped
 * to a fixed distant-future date. Restart tests write through a QSettingsStore on a temporary INI
 * file, destroy it, and build a new AppState on a fresh store for the same file.
 */
#include "core/appstate.h"
#include "core/muteduration.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/qsettingsstore.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

class TestMuteState : public QObject
{
    Q_OBJECT
private slots:
    void presets_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("seconds"); // -1: the far-future date
        QTest::newRow("5 min") << "min_5"
                               << "5 min" << qint64(300);
        QTest::newRow("10 min") << "min_10"
                                << "10 min" << qint64(600);
        QTest::newRow("30 min") << "min_30"
                                << "30 min" << qint64(1800);
        QTest::newRow("1 hour") << "hr_1"
                                << "1 hour" << qint64(3600);
        QTest::newRow("5 hours") << "hr_5"
                                 << "5 hours" << qint64(18000);
        QTest::newRow("12 hours") << "hr_12"
                                  << "12 hours" << qint64(43200);
        QTest::newRow("forever") << "forever"
                                 << "Forever" << qint64(-1);
    }
    void presets()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(qint64, seconds);
        const std::optional<MuteDuration> d = MuteDuration::fromId(id);
        QVERIFY(d);
        QCOMPARE(d->title(), title);

        FakeClock clock;
        MemorySettingsStore store;
        AppState state(&store, &clock);
        QVERIFY(state.mute()->mutePopup(id));
        // A preset's end date is the current clock time plus its length, except Forever, which
        // uses the fixed distant date instead of an offset.
        const QDateTime expected = seconds < 0 ? MuteDuration::distantFuture() : clock.now().addSecs(seconds);
        QCOMPARE(state.mute()->popupMuteEndDate(), expected);
        // The end date is already in the store right after mutePopup, without an explicit save.
        QCOMPARE(store.value(MuteState::popupMuteEndDateKey).toDateTime(), expected);
    }

    void presetsAreInMenuOrder()
    {
        QStringList ids;
        // allCases lists the presets in menu order, shortest first and Forever last.
        for (const MuteDuration &d : MuteDuration::allCases())
            ids << d.id();
        QCOMPARE(ids, (QStringList { "min_5", "min_10", "min_30", "hr_1", "hr_5", "hr_12", "forever" }));
        FakeClock clock;
        MemorySettingsStore store;
        AppState state(&store, &clock);
        QVERIFY(!state.mute()->mutePopup(QStringLiteral("min_7")));
        QVERIFY(!store.contains(MuteState::popupMuteEndDateKey));
    }

    void muteEndIsStrict()
    {
        FakeClock clock;
        MemorySettingsStore store;
        AppState state(&store, &clock);
        QVERIFY(!state.mute()->isPopupMuted());
        state.mute()->mutePopup(MuteDuration::minutes(5));
        QVERIFY(state.mute()->isPopupMuted());
        // After 299 of 300 seconds the mute still holds; at exactly 300 seconds it has ended, so
        // the end instant itself counts as unmuted.
        clock.advance(299s);
        QVERIFY(state.mute()->isPopupMuted());
        clock.advance(1s);
        QVERIFY(!state.mute()->isPopupMuted());
        // Expiry writes nothing: the stale date stays until the next mute, unmute or launch.
        QVERIFY(store.contains(MuteState::popupMuteEndDateKey));
        QVERIFY(state.mute()->popupMuteEndDate().isValid());
    }

    // QML binds to isPopupMuted: its change signal comes when the mute ends by itself, also
    // after a long mute, and not while it lasts.
    void endOfMuteIsAnnounced_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("5 min") << qint64(300);
        QTest::newRow("3 days") << qint64(3 * 86400);
    }
    void endOfMuteIsAnnounced()
    {
        QFETCH(qint64, seconds);
        FakeClock clock;
        MemorySettingsStore store;
        AppState state(&store, &clock);
        MuteState *mute = state.mute();
        const QMetaProperty muted
            = mute->metaObject()->property(mute->metaObject()->indexOfProperty("isPopupMuted"));
        QSignalSpy spy(mute, muted.notifySignal());
        // Setting the end date emits the isPopupMuted notify signal once, for the change from
        // unmuted to muted.
        state.mute()->setPopupMuteEndDate(clock.now().addSecs(seconds));
        QCOMPARE(spy.count(), 1);
        QVERIFY(muted.read(mute).toBool());
        // One second before the end the count is unchanged; the final second brings the second
        // emission.
        clock.advance(std::chrono::seconds(seconds - 1));
        QCOMPARE(spy.count(), 1);
        clock.advance(1s);
        QCOMPARE(spy.count(), 2);
        QVERIFY(!muted.read(mute).toBool());
        // Once the mute has ended, no fake-clock timer is left scheduled.
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void remuteReplacesEvenWhenShorter()
    {
        FakeClock clock;
        MemorySettingsStore store;
        AppState state(&store, &clock);
        QSignalSpy spy(state.mute(), &MuteState::popupMuteEndDateChanged);
        state.mute()->mutePopup(MuteDuration::hours(12));
        state.mute()->mutePopup(MuteDuration::minutes(5));
        QCOMPARE(spy.count(), 2);
        // The 5-minute mute replaces the 12-hour one rather than keeping the later end date.
        QCOMPARE(state.mute()->popupMuteEndDate(), clock.now().addSecs(300));
        QCOMPARE(store.value(MuteState::popupMuteEndDateKey).toDateTime(), clock.now().addSecs(300));
        // At 301 s the shorter mute has expired, so the 12-hour end was not kept anywhere.
        clock.advance(301s);
        QVERIFY(!state.mute()->isPopupMuted());
    }

    void unmuteRemovesKey()
    {
        FakeClock clock;
        MemorySettingsStore store;
        {
            AppState state(&store, &clock);
            state.mute()->mutePopup(MuteDuration::foreverCase());
            // Resetting and then saving deletes the key instead of storing an empty date, so the
            // next AppState on the same store starts unmuted.
            state.mute()->resetPopupMuteEndDate();
            state.mute()->saveMuteState();
            QVERIFY(!state.mute()->isPopupMuted());
            QVERIFY(!store.contains(MuteState::popupMuteEndDateKey));
        }
        AppState next(&store, &clock);
        QVERIFY(!next.mute()->isPopupMuted());
    }

    void foreverSurvivesRestart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        FakeClock clock;
        {
            QSettingsStore store(file);
            AppState state(&store, &clock);
            state.mute()->mutePopup(MuteDuration::foreverCase());
            // sync flushes the INI file before the store is destroyed and reopened.
            store.sync();
        }
        // Even after twenty years of fake time the Forever mute is still active with its stored
        // date unchanged.
        clock.advance(std::chrono::hours(24 * 365 * 20));
        QSettingsStore store(file);
        AppState restarted(&store, &clock);
        QVERIFY(restarted.mute()->isPopupMuted());
        QCOMPARE(restarted.mute()->popupMuteEndDate(), MuteDuration::distantFuture());
        QVERIFY(store.contains(MuteState::popupMuteEndDateKey));
    }

    // What a launch does with the stored value, relative to the launch time.
    void restoreAtLaunch_data()
    {
        QTest::addColumn<QVariant>("stored"); // a QDateTime is taken as seconds from launch
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("keyKept");
        // A launch keeps the key while it holds a future date or a value that is not a date; an
        // end at or before launch is removed as expired.
        QTest::newRow("ends in 1 s") << QVariant(qint64(1)) << true << true;
        QTest::newRow("ends at launch") << QVariant(qint64(0)) << false << false;
        QTest::newRow("ended an hour ago") << QVariant(qint64(-3600)) << false << false;
        QTest::newRow("not a date") << QVariant(QStringLiteral("tomorrow")) << false << true;
        QTest::newRow("absent") << QVariant() << false << false;
    }
    void restoreAtLaunch()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, muted);
        QFETCH(bool, keyKept);
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        FakeClock clock;
        {
            QSettingsStore store(file);
            // Integer rows are offsets turned into a QDateTime from the fake clock; other valid
            // values are stored as given, and an invalid QVariant stores nothing.
            if (stored.typeId() == QMetaType::LongLong)
                store.setValue(MuteState::popupMuteEndDateKey, clock.now().addSecs(stored.toLongLong()));
            else if (stored.isValid())
                store.setValue(MuteState::popupMuteEndDateKey, stored);
        }
        QSettingsStore store(file);
        AppState state(&store, &clock);
        QCOMPARE(state.mute()->isPopupMuted(), muted);
        // popupMuteEndDate is valid exactly when muted, so an unreadable or expired value never
        // surfaces as an end date.
        QCOMPARE(state.mute()->popupMuteEndDate().isValid(), muted);
        QCOMPARE(store.contains(MuteState::popupMuteEndDateKey), keyKept);
    }
};

QTEST_GUILESS_MAIN(TestMuteState)
#include "tst_mutestate.moc"
