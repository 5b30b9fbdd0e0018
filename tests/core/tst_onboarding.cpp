/*
 * Tests OnboardingManager's step sequence and its seen and completed flags against a settings
 * store. A RecordingStore subclass logs every write on top of an in-memory store, so the tests can
 * check how often values are written and which keys are touched, while a QSettingsStore on a
 * temporary INI file checks persistence across a restart. The flags are expected to start as false
 * without any write and to be stored only as true.
 */
#include "core/onboardingmanager.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/qsettingsstore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Remembers every write, so a test can tell what was stored and how often.
class RecordingStore : public MemorySettingsStore
{
public:
    // Every writeValue call in order, duplicates included, as key and value pairs.
    QList<QPair<QString, QVariant>> writes;

protected:
    void writeValue(const QString &key, const QVariant &value) override
    {
        writes.append({ key, value });
        // Forwards to the base class so the value is still stored and readable after being
        // recorded.
        MemorySettingsStore::writeValue(key, value);
    }
};
} // namespace

class TestOnboarding : public QObject
{
    Q_OBJECT
private slots:
    void firstLaunchReadsFalseAndWritesNothing()
    {
        RecordingStore store;
        OnboardingManager manager(&store);
        QCOMPARE(manager.currentStep(), OnboardingStep::Welcome);
        QVERIFY(!manager.isOnboardingComplete());
        QVERIFY(!manager.hasSeenPopoverCoachMarks());
        QVERIFY(!manager.hasSeenBannerTooltip());
        // Reading the defaults must not write them, so a fresh store stays empty.
        QVERIFY(store.writes.isEmpty());
    }

    void threeStepsCompleteAndPersistAcrossRestart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        {
            QSettingsStore store(file);
            OnboardingManager manager(&store);
            QSignalSpy completed(&manager, &OnboardingManager::isOnboardingCompleteChanged);
            // The steps run Welcome, Tutorial, Permissions; the third nextStep completes
            // onboarding and wraps back to Welcome.
            manager.nextStep();
            QCOMPARE(manager.currentStep(), OnboardingStep::Tutorial);
            manager.nextStep();
            QCOMPARE(manager.currentStep(), OnboardingStep::Permissions);
            // Completion is not stored before the last step.
            QVERIFY(!store.contains(OnboardingManager::hasCompletedKey));
            manager.nextStep();
            QVERIFY(manager.isOnboardingComplete());
            QCOMPARE(manager.currentStep(), OnboardingStep::Welcome);
            QCOMPARE(completed.count(), 1);
            store.sync();
        }
        QSettingsStore store(file);
        OnboardingManager restarted(&store);
        QVERIFY(restarted.isOnboardingComplete());
        QCOMPARE(restarted.currentStep(), OnboardingStep::Welcome);
        // Finishing the steps sets only the completed flag; the coach-mark and tooltip flags are
        // still false after the restart.
        QVERIFY(!restarted.hasSeenPopoverCoachMarks());
        QVERIFY(!restarted.hasSeenBannerTooltip());
    }

    // Each mark stores true every time it is called, touches only its own key and never
    // writes false; the flag notifies once.
    void marksStoreOnlyTrue_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("key");
        QTest::newRow("coach marks") << "markPopoverCoachMarksSeen"
                                     << OnboardingManager::hasSeenPopoverCoachMarksKey;
        QTest::newRow("banner tooltip")
            << "markBannerTooltipSeen" << OnboardingManager::hasSeenBannerTooltipKey;
        QTest::newRow("complete") << "completeOnboarding" << OnboardingManager::hasCompletedKey;
    }
    void marksStoreOnlyTrue()
    {
        QFETCH(QString, mark);
        QFETCH(QString, key);
        RecordingStore store;
        OnboardingManager manager(&store);
        QSignalSpy complete(&manager, &OnboardingManager::isOnboardingCompleteChanged);
        QSignalSpy coachMarks(&manager, &OnboardingManager::hasSeenPopoverCoachMarksChanged);
        QSignalSpy tooltip(&manager, &OnboardingManager::hasSeenBannerTooltipChanged);

        // The mark is called by name through the meta-object, so it must be invokable, and calling
        // it twice checks what a repeat does.
        QVERIFY(QMetaObject::invokeMethod(&manager, mark.toLatin1().constData()));
        QVERIFY(QMetaObject::invokeMethod(&manager, mark.toLatin1().constData()));

        const QList<QPair<QString, QVariant>> expected { { key, true }, { key, true } };
        QCOMPARE(store.writes, expected);
        // The written keys consist of this one key only, so no other flag was touched.
        QCOMPARE(store.writtenKeys(), QStringList { key });
        // Across all three signals there is one emission: the first call flips its flag, and the
        // second writes again but changes nothing.
        QCOMPARE(complete.count() + coachMarks.count() + tooltip.count(), 1);
        QCOMPARE(manager.isOnboardingComplete(), key == OnboardingManager::hasCompletedKey);
        QCOMPARE(manager.hasSeenPopoverCoachMarks(), key == OnboardingManager::hasSeenPopoverCoachMarksKey);
        QCOMPARE(manager.hasSeenBannerTooltip(), key == OnboardingManager::hasSeenBannerTooltipKey);
        QCOMPARE(manager.currentStep(), OnboardingStep::Welcome);
    }
};

QTEST_GUILESS_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
