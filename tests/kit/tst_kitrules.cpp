/*
 * Unit tests for the UI kit's rules: colour tokens and scheme switching, portal value parsing, the
 * code filter, the resend countdown, the pixel loader, the coach-mark tour, flow layout and icons.
 * Kit timers run on the fake platform's clock, so each test moves time by hand with advance() and
 * gets no wall-clock waits. The clock is one object shared by all the test slots. Tests that check
 * activeTimerCount rely on earlier tests leaving no timer running. They also prove that stopping,
 * restarting or destroying an object releases or replaces its timer.
 */
#include "core/onboardingmanager.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/portalcolorscheme.h"
#include "platform/platform.h"
#include "ui/kit/coachmarks.h"
#include "ui/kit/dscolors.h"
#include "ui/kit/dsicon.h"
#include "ui/kit/flowlayout.h"
#include "ui/kit/kitclock.h"
#include "ui/kit/otp.h"
#include "ui/kit/pixelloader.h"

#include "fakeonboarding.h"

#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>

using namespace std::chrono_literals;
using Scheme = ColorSchemeSource::Scheme;

class TestKitRules : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // Binds to the platform's own clock; m_fakePlatform is declared first, so it is constructed
    // before this reference is bound.
    FakeClock &m_clock = m_fakePlatform.clock;

private slots:
    // Installed before any test slot runs, so kit objects made later find the fake clock and an
    // empty timer list.
    void initTestCase() { Platform::install(m_fakePlatform.ports()); }

    // --- colours ---

    void colourTable()
    {
        using T = DSColors::Token;
        QCOMPARE(DSColors::resolve(T::Surface, false), QColor(255, 255, 255));
        // The dark surface is a 0.1 grey in float terms, not an 8-bit value, so the comparison
        // uses the same float construction.
        QCOMPARE(DSColors::resolve(T::Surface, true), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        // Dark secondary text reuses the light tertiary value, and primary is the info colour in
        // both schemes.
        QCOMPARE(DSColors::resolve(T::TextSecondary, true), DSColors::resolve(T::TextTertiary, false));
        QCOMPARE(DSColors::resolve(T::Primary, false), DSColors::resolve(T::Info, false));
        QCOMPARE(DSColors::resolve(T::Primary, true), DSColors::resolve(T::Info, true));
        // Every light/dark token is opaque, and every dark value but textSecondary's is grey.
        for (int t = int(T::Surface); t <= int(T::BorderSubtle); ++t) {
            // The loop runs over the integer range from Surface to BorderSubtle. Each light and
            // dark value in it must be opaque and must differ from the other.
            const QColor light = DSColors::resolve(T(t), false), dark = DSColors::resolve(T(t), true);
            QCOMPARE(light.alphaF(), 1.0f);
            QCOMPARE(dark.alphaF(), 1.0f);
            QVERIFY(light != dark);
            if (T(t) != T::TextSecondary)
                QVERIFY2(dark.red() == dark.green() && dark.green() == dark.blue(),
                    qPrintable(QString::number(t)));
        }
    }

    void colourSchemeSwitchesLive()
    {
        // A window colour of 240 is a light palette, so with no source preference yet the kit
        // starts light.
        QGuiApplication::setPalette(QPalette(QColor(240, 240, 240)));
        FakeColorSchemeSource source;
        DSColors colors(&source);
        QSignalSpy changed(&colors, &DSColors::appearanceChanged);
        QVERIFY(!colors.isDark());
        QCOMPARE(colors.surface(), QColor(255, 255, 255));

        source.setScheme(Scheme::PreferDark);
        QVERIFY(colors.isDark());
        QCOMPARE(colors.surface(), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        // A single signal for the one flip from light to dark.
        QCOMPARE(changed.count(), 1);

        // A dark palette does not override a stated preference...
        QGuiApplication::setPalette(QPalette(QColor(30, 30, 30)));
        // Under the stated PreferDark, the dark palette above caused no flip and no signal.
        // PreferLight now flips to light, which is signal 2.
        source.setScheme(Scheme::PreferLight);
        QVERIFY(!colors.isDark());
        // ...but decides when the desktop states none, and follows palette changes live.
        source.setScheme(Scheme::NoPreference);
        // With no preference, the dark palette decides and gives signal 3. The light palette on
        // the next line gives signal 4, so the count at the end is 4.
        QVERIFY(colors.isDark());
        QGuiApplication::setPalette(QPalette(QColor(240, 240, 240)));
        QVERIFY(!colors.isDark());
        QCOMPARE(changed.count(), 4);
    }

    void portalValueParsing_data()
    {
        QTest::addColumn<QVariant>("value");
        // -1 stands for parse() returning an empty optional, so one int column covers both
        // outcomes.
        QTest::addColumn<int>("scheme"); // -1: not understood
        const auto wrap = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
        QTest::newRow("dark") << wrap(1u) << int(Scheme::PreferDark);
        QTest::newRow("light") << wrap(2u) << int(Scheme::PreferLight);
        QTest::newRow("none") << wrap(0u) << int(Scheme::NoPreference);
        // A value wrapped in two DBus variants still parses, as the row's name says older Read
        // replies nest it twice.
        QTest::newRow("old Read nests twice") << wrap(wrap(1u)) << int(Scheme::PreferDark);
        QTest::newRow("unknown value") << wrap(7u) << -1;
        QTest::newRow("wrong type") << wrap(QStringLiteral("dark")) << -1;
    }
    void portalValueParsing()
    {
        QFETCH(QVariant, value);
        QFETCH(int, scheme);
        const auto parsed = PortalColorSchemeSource::parse(value);
        // Maps an empty result to -1 to match the table's convention.
        QCOMPARE(parsed ? int(*parsed) : -1, scheme);
    }

    void portalWithoutBusStaysUnknown()
    {
        // No session bus (the tests run with it disabled): no wait, no answer, palette decides.
        PortalColorSchemeSource source(QDBusConnection(QStringLiteral("no-such-connection")));
        // Without a bus the scheme stays Unknown rather than NoPreference, which leaves the
        // palette to decide.
        QCOMPARE(source.scheme(), Scheme::Unknown);
    }

    // --- code input ---

    void sanitize_data()
    {
        // With length 8, only ASCII digits are kept and the result is cut to eight. Full-width and
        // Arabic-Indic digits, fractions and superscripts are all dropped. For example, "1½2"
        // keeps "12".
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("space") << "1234 5678"
                               << "12345678";
        QTest::newRow("letters") << "12ab34"
                                 << "1234";
        QTest::newRow("twelve digits") << "123456789012"
                                       << "12345678";
        QTest::newRow("full-width digits") << QString::fromUtf8("１２３4") << "4";
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٠١٢9") << "9";
        QTest::newRow("vulgar half") << QString::fromUtf8("1½2") << "12";
        QTest::newRow("superscript two") << QString::fromUtf8("1²") << "1";
        QTest::newRow("empty") << ""
                               << "";
    }
    void sanitize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        OtpCodeFilter filter;
        filter.setLength(8);
        // accept() returns the text that is kept, which is what the field writes back.
        QCOMPARE(filter.accept(typed), kept);
    }

    void completionOncePerDistinctCode()
    {
        OtpCodeFilter filter;
        filter.setLength(8);
        QSignalSpy completed(&filter, &OtpCodeFilter::completed);

        // A pasted 12-digit code is cut, written back and seen again: one completion.
        QCOMPARE(filter.accept("123456789012"), QString("12345678"));
        // The written-back code is the same full code, so no second completion fires.
        QCOMPARE(filter.accept("12345678"), QString("12345678"));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).toString(), QString("12345678"));

        // The same code again once it stopped standing (a digit deleted and retyped) completes.
        filter.accept("1234567");
        // Dropping to seven digits clears the last completed code, so the same eight digits
        // complete again as signal 2.
        filter.accept("12345678");
        QCOMPARE(completed.count(), 2);
        // So does another full code replacing it.
        filter.accept("87654321");
        QCOMPARE(completed.count(), 3);
        QCOMPARE(completed.at(2).at(0).toString(), QString("87654321"));

        // Partial codes never complete.
        filter.accept("");
        // Empty and four-digit inputs are below the length and never complete.
        filter.accept("1234");
        QCOMPARE(completed.count(), 3);
    }

    // --- resend countdown ---

    void countdownFromSixty()
    {
        // remainingSeconds starts at the cooldown and drops by one per second of clock time.
        ResendCountdown countdown;
        countdown.setCooldownSeconds(60);
        countdown.start();
        QCOMPARE(countdown.remainingSeconds(), 60);
        m_clock.advance(1s);
        QCOMPARE(countdown.remainingSeconds(), 59);
        m_clock.advance(58s);
        QCOMPARE(countdown.remainingSeconds(), 1);
        m_clock.advance(1s);
        QCOMPARE(countdown.remainingSeconds(), 0);
        QVERIFY(countdown.isTicking());
        // At zero the countdown still ticks once more. That tick stops it and removes its timer
        // from the clock.
        m_clock.advance(1s); // the tick at zero stops it
        QVERIFY(!countdown.isTicking());
        QCOMPARE(m_clock.activeTimerCount(), 0);

        // A restart while ticking replaces the running timer rather than adding one.
        countdown.start();
        // Restarting after 10 s resets to 60 and keeps a single timer; the next second reads 59,
        // not 49.
        m_clock.advance(10s);
        countdown.start();
        QCOMPARE(countdown.remainingSeconds(), 60);
        QCOMPARE(m_clock.activeTimerCount(), 1);
        m_clock.advance(1s);
        QCOMPARE(countdown.remainingSeconds(), 59);
    }

    void countdownFromZero()
    {
        ResendCountdown countdown;
        // A zero cooldown still starts a ticking timer. The value never changes, so no
        // remainingSecondsChanged is emitted.
        countdown.setCooldownSeconds(0);
        QSignalSpy remaining(&countdown, &ResendCountdown::remainingSecondsChanged);
        countdown.start();
        QCOMPARE(countdown.remainingSeconds(), 0);
        QVERIFY(countdown.isTicking());
        m_clock.advance(1s);
        QVERIFY(!countdown.isTicking());
        QCOMPARE(remaining.count(), 0);
    }

    void countdownTimerDiesWithView()
    {
        {
            // Leaving the scope destroys the countdown, and its timer leaves the clock with it.
            ResendCountdown countdown;
            countdown.start();
            QCOMPARE(m_clock.activeTimerCount(), 1);
        }
        QCOMPARE(m_clock.activeTimerCount(), 0);
    }

    // The kit's timers run on the clock it is handed, over the platform's.
    void kitTimersRunOnTheHandedClock()
    {
        // A clock handed to setKitClock takes the kit's new timers instead of the platform clock.
        // Passing null later falls back to the platform clock.
        FakeClock handed;
        setKitClock(&handed);
        {
            ResendCountdown countdown;
            countdown.start();
            QCOMPARE(handed.activeTimerCount(), 1);
            QCOMPARE(m_clock.activeTimerCount(), 0);
            handed.advance(1s);
            QCOMPARE(countdown.remainingSeconds(), 59);
        }
        setKitClock(nullptr);
        QCOMPARE(&kitClock(), static_cast<Clock *>(&m_clock));
    }

    // --- pixel loader ---

    void loaderOpacityTable()
    {
        // Frame 0: positions 0-4 full, 5 and 8 faint, 6 and 7 off.
        const QList<qreal> frame0 { 1, 1, 1, 1, 1, 0.35, 0, 0, 0.35 };
        // Frame 0 has the first five path positions fully lit, positions 5 and 8 faint, and 6 and
        // 7 off.
        for (int k = 0; k < 9; ++k)
            QCOMPARE(PixelLoaderTicker::pixelOpacity(k, 0), frame0[k]);
        // Each frame moves the run one position along the path, wrapping.
        for (int f = 0; f < 9; ++f) {
            // The rule is pixelOpacity(k, f) = frame0[(k - f + 9) % 9]. The +9 keeps the index
            // non-negative. For example, k = 0 at f = 1 reads frame0[8], which is 0.35.
            for (int k = 0; k < 9; ++k)
                QCOMPARE(PixelLoaderTicker::pixelOpacity(k, f), frame0[(k - f + 9) % 9]);
        }
        // The snake: top row left to right, middle right to left, bottom left to right.
        const QList<int> byCell { 0, 1, 2, 5, 4, 3, 6, 7, 8 };
        // Row is cell / 3 and column is cell % 3. Cell 3 (row 1, column 0) sits at path position 5
        // because the middle row runs right to left.
        for (int cell = 0; cell < 9; ++cell)
            QCOMPARE(PixelLoaderTicker::pathPosition(cell / 3, cell % 3), byCell[cell]);
    }

    void loaderTicksOnlyWhileRunningAndNeverTwice()
    {
        // A ticker that is not running holds no timer, so time passing leaves it at frame 0.
        PixelLoaderTicker ticker;
        m_clock.advance(1s);
        QCOMPARE(ticker.currentFrame(), 0);
        QCOMPARE(m_clock.activeTimerCount(), 0);

        ticker.setRunning(true);
        // Steps are 110 ms apart: 109 ms leaves frame 0, and one more millisecond reaches frame 1.
        m_clock.advance(109ms);
        QCOMPARE(ticker.currentFrame(), 0);
        m_clock.advance(1ms);
        QCOMPARE(ticker.currentFrame(), 1);

        // Stopping removes the timer and freezes the frame where it was.
        ticker.setRunning(false);
        QCOMPARE(m_clock.activeTimerCount(), 0);
        m_clock.advance(1s);
        QCOMPARE(ticker.currentFrame(), 1);

        // Shown again (twice over): one timer, one step per 110 ms, nine steps make a lap.
        ticker.setRunning(true);
        // Starting a running ticker again adds no second timer.
        ticker.setRunning(true);
        QCOMPARE(m_clock.activeTimerCount(), 1);
        // 990 ms is nine steps of 110 ms, one full lap, so (1 + 9) mod 9 brings it back to frame
        // 1.
        m_clock.advance(990ms);
        QCOMPARE(ticker.currentFrame(), 1);
        QCOMPARE(m_clock.activeTimerCount(), 1);
    }

    // --- coach marks ---

    void coachMarkTargets()
    {
        // Raw values 0 to 2 map to targets; 3 and negative values give an empty optional.
        QCOMPARE(CoachMarkTarget::fromRaw(0), std::optional(CoachMarkTarget::SkillPicker));
        QCOMPARE(CoachMarkTarget::fromRaw(2), std::optional(CoachMarkTarget::ContextToggle));
        QVERIFY(!CoachMarkTarget::fromRaw(3));
        QVERIFY(!CoachMarkTarget::fromRaw(-1));
    }

    void cardClamp_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QPointF>("center");
        // H is the frame widened by 6 and heightened by 4 on each side; the card sits 70 below.
        QTest::newRow("left edge") << QRectF(4, 10, 60, 20) << QPointF(120, 34 + 70);
        QTest::newRow("at 120") << QRectF(90, 10, 60, 20) << QPointF(120, 104);
        QTest::newRow("middle") << QRectF(200, 40, 100, 30) << QPointF(250, 74 + 70);
        QTest::newRow("at 380") << QRectF(350, 10, 60, 20) << QPointF(380, 104);
        // Centre x 470 is clamped to 380. The y value is the highlight's bottom, 10 - 4 + 20 + 4 =
        // 34, plus 70, giving 104.
        QTest::newRow("right edge") << QRectF(440, 10, 60, 20) << QPointF(380, 104);
    }
    // Left edge traced: the frame (4, 10, 60, 20) widens to a highlight at x -2 with width 72, so
    // its centre x is 34. The clamp raises that to 120, and y is 34 + 70.
    void cardClamp()
    {
        QFETCH(QRectF, frame);
        QFETCH(QPointF, center);
        const QRectF h = CoachMarkTour::highlightFor(frame);
        QCOMPARE(h, frame.adjusted(-6, -4, 6, 4));
        QCOMPARE(CoachMarkTour::cardCenterFor(h), center);
    }

    void tourWalksStepsAndRecordsOnlyAtTheEnd()
    {
        FakeOnboarding onboarding;
        CoachMarkRects rects;
        rects.report(CoachMarkTarget::SkillPicker, QRectF(10, 10, 80, 24));
        rects.report(CoachMarkTarget::ModelPicker, QRectF(100, 10, 80, 24));
        rects.report(CoachMarkTarget::ContextToggle, QRectF(300, 10, 80, 24));
        CoachMarkTour tour;
        tour.setOnboarding(&onboarding);
        tour.setRects(&rects);

        QVERIFY(!tour.isShowing());
        // The start is delayed 600 ms: at 599 ms nothing shows, and at 600 ms the first step
        // appears.
        tour.scheduleStart();
        m_clock.advance(599ms);
        QVERIFY(!tour.isShowing());
        m_clock.advance(1ms);
        QVERIFY(tour.isShowing());
        QCOMPARE(tour.title(), QString("Choose a Skill"));

        tour.advance();
        QCOMPARE(tour.currentTarget(), int(CoachMarkTarget::ModelPicker));
        QCOMPARE(tour.title(), QString("Target Model"));
        tour.advance();
        QCOMPARE(tour.currentTarget(), int(CoachMarkTarget::ContextToggle));
        // Seen is not recorded while steps remain, so a tour closed midway would show again.
        QCOMPARE(onboarding.markCalls, 0);

        // Advancing past the last target ends the tour: target -1, hidden, and exactly one seen
        // mark.
        tour.advance();
        QCOMPARE(tour.currentTarget(), -1);
        QVERIFY(!tour.isVisible());
        QVERIFY(!tour.isShowing());
        QCOMPARE(onboarding.markCalls, 1);

        // Finished: further clicks and appearances do nothing.
        tour.advance();
        // After finishing, neither advance nor a new schedule restarts it, and the mark count
        // stays at 1.
        tour.scheduleStart();
        m_clock.advance(1s);
        QVERIFY(!tour.isShowing());
        QCOMPARE(onboarding.markCalls, 1);
    }

    void tourRecordsSeenInTheFirstRunStateAndSettings()
    {
        MemorySettingsStore settings;
        // Completed onboarding is a start condition; without it the tour stays hidden, as the
        // condition table below shows.
        settings.setValue(OnboardingManager::hasCompletedKey, true);
        OnboardingManager onboarding(&settings);
        CoachMarkRects rects;
        for (int t = 0; t < CoachMarkTarget::kCount; ++t)
            rects.report(t, QRectF(10 + 100 * t, 10, 80, 24));
        CoachMarkTour tour;
        tour.setOnboarding(&onboarding);
        tour.setRects(&rects);
        tour.scheduleStart();
        m_clock.advance(600ms);
        QVERIFY(tour.isShowing());
        tour.advance();
        tour.advance();
        // After two of three steps, neither the settings store nor the manager holds the seen
        // flag.
        QVERIFY(!settings.contains(OnboardingManager::hasSeenPopoverCoachMarksKey));
        QVERIFY(!onboarding.hasSeenPopoverCoachMarks());
        tour.advance();
        QVERIFY(onboarding.hasSeenPopoverCoachMarks());
        QCOMPARE(settings.value(OnboardingManager::hasSeenPopoverCoachMarksKey).toBool(), true);

        // A new overlay (the popover shown again) stays hidden.
        CoachMarkTour again;
        // A fresh tour reads seen as true from the same manager and never shows.
        again.setOnboarding(&onboarding);
        again.setRects(&rects);
        again.scheduleStart();
        m_clock.advance(1s);
        QVERIFY(!again.isShowing());
    }

    void tourStartConditions_data()
    {
        QTest::addColumn<bool>("seen");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("shows");
        // The tour shows only when the marks are unseen and onboarding is complete.
        QTest::newRow("fresh") << false << true << true;
        QTest::newRow("already seen") << true << true << false;
        QTest::newRow("onboarding incomplete") << false << false << false;
    }
    void tourStartConditions()
    {
        QFETCH(bool, seen);
        QFETCH(bool, complete);
        QFETCH(bool, shows);
        FakeOnboarding onboarding;
        onboarding.seen = seen;
        onboarding.complete = complete;
        CoachMarkRects rects;
        rects.report(CoachMarkTarget::SkillPicker, QRectF(10, 10, 80, 24));
        CoachMarkTour tour;
        tour.setOnboarding(&onboarding);
        tour.setRects(&rects);
        tour.scheduleStart();
        m_clock.advance(5s);
        QCOMPARE(tour.isShowing(), shows);
    }

    void stepWithoutFrameShowsNothingUntilReported()
    {
        FakeOnboarding onboarding;
        CoachMarkRects rects;
        rects.report(CoachMarkTarget::ModelPicker, QRectF(100, 10, 80, 24));
        CoachMarkTour tour;
        tour.setOnboarding(&onboarding);
        tour.setRects(&rects);
        QSignalSpy layout(&tour, &CoachMarkTour::layoutChanged);
        tour.scheduleStart();
        m_clock.advance(1s);
        // With no rect for the first target the overlay is visible but not showing. It waits
        // there, and after 10 s it still has not moved past SkillPicker.
        QVERIFY(tour.isVisible());
        QVERIFY(!tour.isShowing());
        m_clock.advance(10s);
        QCOMPARE(tour.currentTarget(), int(CoachMarkTarget::SkillPicker));

        layout.clear();
        // The report alone makes it show, and the tour emits layoutChanged.
        rects.report(CoachMarkTarget::SkillPicker, QRectF(10, 10, 80, 24));
        QVERIFY(tour.isShowing());
        QVERIFY(layout.count() > 0);
        // A later report for the same target wins.
        rects.report(CoachMarkTarget::SkillPicker, QRectF(20, 30, 80, 24));
        // The later rect (20, 30, 80, 24) widened by 6 and heightened by 4 on each side gives (14,
        // 26, 92, 32).
        QCOMPARE(tour.highlightRect(), QRectF(14, 26, 92, 32));
    }

    void tourThatDiesBeforeItsStartIsNotTouched()
    {
        FakeOnboarding onboarding;
        // Made on the heap so it can be deleted while its start timer is pending. The zero timer
        // count shows the deletion cancels that timer.
        auto *tour = new CoachMarkTour;
        tour->setOnboarding(&onboarding);
        tour->scheduleStart();
        delete tour;
        m_clock.advance(1s); // must not touch the deleted tour
        QCOMPARE(m_clock.activeTimerCount(), 0);
    }

    // --- flow layout ---

    void flowArrange_data()
    {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<qreal>("limit");
        QTest::addColumn<QList<QPointF>>("positions");
        QTest::addColumn<QSizeF>("size");
        // Spacing is 8 throughout. An empty list gives no positions and a zero size.
        QTest::newRow("nothing") << QList<QSizeF> {} << 100.0 << QList<QPointF> {} << QSizeF(0, 0);
        // 50 + 8 + 60 = 118 is over 100, so the second item wraps to y = 20 + 8 = 28. The height
        // is 28 + 30 = 58.
        QTest::newRow("50 and 60 in 100 wrap") << QList<QSizeF> { { 50, 20 }, { 60, 30 } } << 100.0
                                               << QList<QPointF> { { 0, 0 }, { 0, 28 } } << QSizeF(60, 58);
        // 50 + 8 + 42 = 100 exactly, so the second item stays on the row at x 58.
        QTest::newRow("exact fit stays") << QList<QSizeF> { { 50, 20 }, { 42, 10 } } << 100.0
                                         << QList<QPointF> { { 0, 0 }, { 58, 0 } } << QSizeF(100, 20);
        // The 150-wide item takes its own row at y 18. The next item goes to 18 + 20 + 8 = 46, and
        // the width reports the overflow, 150.
        QTest::newRow("too wide sits alone and overflows")
            << QList<QSizeF> { { 30, 10 }, { 150, 20 }, { 30, 10 } } << 100.0
            << QList<QPointF> { { 0, 0 }, { 0, 18 }, { 0, 46 } } << QSizeF(150, 56);
        QTest::newRow("first child wider than the width does not wrap")
            << QList<QSizeF> { { 150, 20 } } << 100.0 << QList<QPointF> { { 0, 0 } } << QSizeF(150, 20);
        // A negative limit means no wrapping: x is 0, 58 and 126, and the width is 126 + 70 = 196.
        QTest::newRow("no width: one row")
            << QList<QSizeF> { { 50, 20 }, { 60, 30 }, { 70, 10 } } << -1.0
            << QList<QPointF> { { 0, 0 }, { 58, 0 }, { 126, 0 } } << QSizeF(196, 30);
        // 40 + 8 + 40 = 88 fits in 90, but a third item would end at 136. The row height 35 puts
        // row two at 43, and the total height is 43 + 12 = 55.
        QTest::newRow("row height is the tallest")
            << QList<QSizeF> { { 40, 10 }, { 40, 35 }, { 40, 12 }, { 40, 5 } } << 90.0
            << QList<QPointF> { { 0, 0 }, { 48, 0 }, { 0, 43 }, { 48, 43 } } << QSizeF(88, 55);
    }
    void flowArrange()
    {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(qreal, limit);
        QFETCH(QList<QPointF>, positions);
        QFETCH(QSizeF, size);
        const auto a = FlowLayout::arrange(sizes, limit, 8);
        QCOMPARE(a.positions, positions);
        QCOMPARE(a.size, size);
    }

    void flowLayoutPlacesItsChildren()
    {
        FlowLayout flow;
        flow.setSpacing(8);
        QList<QQuickItem *> kids;
        for (QSizeF s : { QSizeF(50, 20), QSizeF(60, 30), QSizeF(10, 10) }) {
            auto *c = new QQuickItem(&flow);
            c->setSize(s);
            kids << c;
        }
        auto *hidden = new QQuickItem(&flow);
        hidden->setSize({ 500, 500 });
        hidden->setVisible(false);
        // Calls the parser-status hooks as a QML engine would, since no engine creates this item.
        static_cast<QQmlParserStatus &>(flow).classBegin();
        static_cast<QQmlParserStatus &>(flow).componentComplete();

        // No width given: one row, and the implicit size covers it.
        QCOMPARE(kids[2]->position(), QPointF(126, 0));
        // The hidden 500 × 500 child is left out: the width is 126 + 10 = 136 and the height is
        // the tallest visible child, 30.
        QCOMPARE(QSizeF(flow.implicitWidth(), flow.implicitHeight()), QSizeF(136, 30));

        // A width wraps; a child that grows re-flows the rest.
        flow.setWidth(100);
        // At width 100 the 60-wide item wraps to (0, 28). The 10-wide item fits after it at 60 + 8
        // = 68.
        QCOMPARE(kids[1]->position(), QPointF(0, 28));
        QCOMPARE(kids[2]->position(), QPointF(68, 28));
        kids[0]->setHeight(40);
        // The first child growing to 40 raises row one, so row two moves to 48 and the height
        // becomes 48 + 30 = 78.
        QCOMPARE(kids[1]->position(), QPointF(0, 48));
        QCOMPARE(flow.implicitHeight(), 78.0);
    }

    // --- icons ---

    // Icons are named by their files; "-filled" fills one; nothing else reaches a path.
    void everyIconHasAGlyph()
    {
        // Each listed name must have a glyph file that opens and tints to a valid SVG.
        const QStringList names = DSIcon::names();
        for (const char *name :
            { "wand-sparkles", "x", "check", "eye", "eye-off", "copy", "mic", "sparkles" })
            QVERIFY2(names.contains(QLatin1String(name)), name);
        for (const QString &s : names) {
            QFile f(DSIcon::glyphFor(s).file);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(s));
            QSvgRenderer r(DSIcon::tinted(f.readAll(), Qt::red, DSIcon::glyphFor(s).filled, 2));
            QVERIFY2(r.isValid(), qPrintable(s));
        }
        // The "-filled" suffix reuses the plain icon's file and sets only the filled flag.
        QCOMPARE(DSIcon::glyphFor("star-filled").file, DSIcon::glyphFor("star").file);
        QVERIFY(DSIcon::glyphFor("star-filled").filled);
        QVERIFY(!DSIcon::glyphFor("star").filled);
        // Only exact known names resolve. Path-like, dotted, capitalised, bare-suffix and empty
        // names all give an empty file.
        for (const char *name : { "no-such-icon", "doc.on.doc", "../icons/star", "Star", "-filled", "" })
            QVERIFY2(DSIcon::glyphFor(QString::fromLatin1(name)).file.isEmpty(), name);
    }

    void glyphIsDrawnInItsColour()
    {
        QFile f(DSIcon::glyphFor("star-filled").file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The star is tinted green and filled, then rendered at 48 × 48 on a transparent image.
        QSvgRenderer r(DSIcon::tinted(f.readAll(), QColor(0, 200, 0), true, 2));
        QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        r.render(&p);
        p.end();
        // Filled: the centre of the star is painted, in the tint.
        QCOMPARE(img.pixelColor(24, 26), QColor(0, 200, 0));
    }
};

QTEST_MAIN(TestKitRules)
#include "tst_kitrules.moc"
