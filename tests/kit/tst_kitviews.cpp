/*
 * Drives the Corvelle QML kit controls in one shared QmlScene under a fake platform, checking how
 * each behaves, how it answers keys and the pointer, how its colours follow the scheme, and saving
 * screenshots of each. initTestCase installs the fake platform's ports before it builds the scene,
 * so every control loaded later uses the fake clock and colour scheme. init returns the scheme to
 * light before each test function. Each test loads a document built by doc() or page(), finds
 * children by objectName, and acts by clicks, keys, property writes or advancing the fake clock,
 * whose timers keep time-driven views deterministic.
 */
#include "screenshot.h"

#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "ui/kit/coachmarks.h"
#include "ui/kit/dscolors.h"
#include "ui/kit/dsicon.h"
#include "ui/kit/dsmenu.h"
#include "ui/kit/kitactions.h"
#include "ui/kit/qmlobjects.h"

#include "fakeonboarding.h"
#include "menudriver.h"

#include <QFontMetricsF>
#include <QJSValue>
#include <QMouseEvent>
#include <QQmlAbstractUrlInterceptor>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Imports the statically linked plugin of the Corvelle QML module, so that "import Corvelle" in
// the test documents resolves to the kit's types.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Scheme = ColorSchemeSource::Scheme;

namespace {

// Prepends the three import lines, so a body can use QtQuick, QtQuick.Layouts and Corvelle types
// without imports of its own; the body is appended unchanged after them.
QByteArray doc(const QByteArray &body)
{
    return "import QtQuick\nimport QtQuick.Layouts\nimport Corvelle\n" + body;
}

// A page on the surface colour, so light and dark shots show the controls on their background.
QByteArray page(const QByteArray &content)
{
    // The column sits 16 in from the top and left, and the rectangle's implicit size adds 32, so
    // there is a 16 margin on every side: a 200 by 100 column gives a 232 by 132 page. The content
    // goes inside the Column and the trailing "} }" closes the column and the rectangle, so the
    // content must be items with balanced braces.
    return doc("Rectangle { color: DSColors.surface\n"
               "  implicitWidth: col.implicitWidth + 32; implicitHeight: col.implicitHeight + 32\n"
               "  Column { id: col; x: 16; y: 16; spacing: 12\n"
        + content + "\n} }");
}

// Returns true only when every non-space QChar of text has a glyph in the font, tested one at a
// time with QFontMetricsF::inFont; an empty or all-space string gives true.
bool fontCovers(const QFont &font, const QString &text)
{
    const QFontMetricsF fm(font);
    for (QChar c : text) {
        // Whitespace is skipped, so spaces and line breaks never fail the check even in a font
        // that has no glyph for them.
        if (!c.isSpace() && !fm.inFont(c))
            return false;
    }
    return true;
}

} // namespace

// QtTest runs the private slots in declaration order, initTestCase once before all the others and
// init before each. A slot with a _data twin runs once per row that the twin adds.
class TestKitViews : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // The two references bind to members of m_fakePlatform, which is declared before them and so
    // is already built when they are initialised. Advancing this clock is what fires the views'
    // timers in the resend, loader and tour tests.
    FakeClock &m_clock = m_fakePlatform.clock;
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;
    // Built in initTestCase only after Platform::install, and shared by every test function; each
    // load replaces the document the scene shows.
    std::unique_ptr<QmlScene> m_scene;

    // Changing the fake scheme at run time lets a test check that controls already on screen
    // recolour, and lets screenshots take both schemes in one run.
    void setDark(bool dark) { m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight); }

private slots:
    // The ports must be installed before the scene exists, so that anything the scene creates
    // reads the fake clock and scheme rather than the real ones.
    void initTestCase()
    {
        Platform::install(m_fakePlatform.ports());
        m_scene = std::make_unique<QmlScene>();
    }

    // Each test starts light, whatever the previous one left; screenshots, for one, ends each row
    // on its dark pass.
    void init() { setDark(false); }

    // Light surface is plain white. After the switch to dark the same bindings must give the dark
    // tokens without a reload, both in the properties and in the rendered pixels.
    void coloursFollowTheSchemeOnAShownScreen()
    {
        QQuickItem *root
            = m_scene->load(doc("Rectangle { color: DSColors.surface; width: 20; height: 20\n"
                                "  Text { objectName: 't'; text: 'x'; color: DSColors.textSecondary } }"),
                QSize(20, 20));
        QVERIFY(root);
        auto *text = m_scene->find<QQuickItem>("t");
        QCOMPARE(root->property("color").value<QColor>(), QColor(255, 255, 255));
        setDark(true);
        // Compared as 8-bit rgba values, so the float-built expectation matches the resolved token
        // at 8-bit precision rather than needing an exact float match.
        QCOMPARE(root->property("color").value<QColor>().rgba(), QColor::fromRgbF(0.1f, 0.1f, 0.1f).rgba());
        QCOMPARE(
            text->property("color").value<QColor>().rgba(), QColor::fromRgbF(0.608f, 0.604f, 0.592f).rgba());
        const QImage shot = m_scene->grab("kit_colours_switched");
        // The grabbed pixel proves the new colour reached the rendering and not only the property:
        // 0.1 × 255 = 25.5, which qRound makes 26.
        QCOMPARE(shot.pixelColor(1, 1).red(), qRound(0.1 * 255));
    }

    // Loading swaps the icon for the loader and blocks clicks but keeps full opacity; disabled
    // halves the opacity and blocks clicks; with both set, the loader shows at half opacity.
    void buttonLoadingAndDisabled_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("showsLoader");
        QTest::addColumn<bool>("clickable");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("idle") << false << false << false << true << 1.0;
        QTest::newRow("loading") << true << false << true << false << 1.0;
        QTest::newRow("disabled") << false << true << false << false << 0.5;
        QTest::newRow("loading and disabled") << true << true << true << false << 0.5;
    }
    void buttonLoadingAndDisabled()
    {
        QFETCH(bool, loading);
        QFETCH(bool, disabled);
        QFETCH(bool, showsLoader);
        QFETCH(bool, clickable);
        QFETCH(qreal, opacity);
        // The two flags are written into the QML as the literals true or false. The action bumps
        // runs, so the test can check both the clicked signal and the action call.
        QQuickItem *button
            = m_scene->load(doc(QStringLiteral("DSButton { property int runs: 0; title: 'Save'; icon: "
                                               "'sparkles'; isLoading: %1; isDisabled: %2\n"
                                               "  action: function() { runs++ } }")
                                    .arg(loading ? "true" : "false", disabled ? "true" : "false")
                                    .toUtf8()));
        QVERIFY(button);
        auto *loader = m_scene->find("loader");
        auto *icon = m_scene->find("icon");
        QCOMPARE(loader->isVisible(), showsLoader);
        QCOMPARE(icon->isVisible(), !showsLoader);
        QCOMPARE(button->opacity(), opacity);
        QSignalSpy clicked(button, SIGNAL(clicked()));
        m_scene->click(button);
        // A blocked button must neither emit clicked nor run its action; an idle one does each
        // exactly once.
        QCOMPARE(clicked.count(), clickable ? 1 : 0);
        QCOMPARE(button->property("runs").toInt(), clickable ? 1 : 0);
    }

    // Heights are 28, 36 and 44 for Small, Medium and Large, titles 11 px in Small and 13 px
    // otherwise. Primary and Destructive draw white content, Secondary and Ghost the Primary
    // token; only Secondary has a 1 px outline.
    void buttonSizesAndVariants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("size");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("titlePixels");
        QTest::addColumn<bool>("white");
        QTest::addColumn<int>("outline");
        QTest::newRow("primary small") << "Primary"
                                       << "Small" << 28.0 << 11 << true << 0;
        QTest::newRow("secondary medium") << "Secondary"
                                          << "Medium" << 36.0 << 13 << false << 1;
        QTest::newRow("ghost large") << "Ghost"
                                     << "Large" << 44.0 << 13 << false << 0;
        QTest::newRow("destructive medium") << "Destructive"
                                            << "Medium" << 36.0 << 13 << true << 0;
    }
    void buttonSizesAndVariants()
    {
        QFETCH(QString, variant);
        QFETCH(QString, size);
        QFETCH(qreal, height);
        QFETCH(int, titlePixels);
        QFETCH(bool, white);
        QFETCH(int, outline);
        QQuickItem *button = m_scene->load(
            doc(QStringLiteral("DSButton { title: 'Go'; variant: DSButton.%1; size: DSButton.%2 }")
                    .arg(variant, size)
                    .toUtf8()));
        QVERIFY(button);
        QCOMPARE(button->height(), height);
        auto *title = m_scene->find("title");
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), titlePixels);
        const QColor content = title->property("color").value<QColor>();
        QCOMPARE(content, white ? QColor(Qt::white) : DSColors::resolve(DSColors::Token::Primary, false));
        // Without an icon or loader the title starts right after the padding: no leading gap.
        const qreal padding = size == "Small" ? 12 : size == "Medium" ? 16 : 20;
        // With no icon and no loader the title sits at x 0 of its row, and the button's implicit
        // width is the title plus padding on both sides: a Medium title 40 wide gives 40 + 2 × 16
        // = 72.
        QCOMPARE(title->x(), 0.0);
        QCOMPARE(button->implicitWidth(), title->width() + 2 * padding);
        // The first child item is taken as the background whose border width tells the outline.
        auto *background = button->childItems().first();
        QCOMPARE(background->property("border").value<QObject *>()->property("width").toInt(), outline);
    }

    // A secure field starts masked with the eye icon; each click on the eye button flips between
    // masked and shown and swaps the icon, and the text survives both flips.
    void textFieldPasswordToggle()
    {
        QQuickItem *field = m_scene->load(
            doc("DSTextField { placeholder: 'Password'; isSecure: true; text: 'hunter2' }"), QSize(260, 36));
        QVERIFY(field);
        auto *entry = m_scene->find("entry");
        auto *eye = m_scene->find("eyeButton");
        auto *eyeIcon = m_scene->find<DSIcon>("eyeIcon");
        QCOMPARE(entry->property("echoMode").toInt(), 2); // Password
        QCOMPARE(eyeIcon->name(), QString("eye"));
        // Without an icon the entry starts 12 from the left edge.
        QCOMPARE(entry->mapToItem(field, QPointF(0, 0)).x(), 12.0);

        // The first click reveals the text and the icon becomes eye-off; the second click masks it
        // again.
        m_scene->click(eye);
        QCOMPARE(entry->property("echoMode").toInt(), 0); // Normal
        QCOMPARE(eyeIcon->name(), QString("eye-off"));
        QCOMPARE(field->property("text").toString(), QString("hunter2"));
        m_scene->click(eye);
        QCOMPARE(entry->property("echoMode").toInt(), 2);

        // After this load the lookups resolve in the plain field, whose eye button is hidden and
        // whose entry is unmasked because isSecure is unset.
        QQuickItem *plain = m_scene->load(doc("DSTextField { placeholder: 'Email' }"), QSize(260, 36));
        QVERIFY(!m_scene->find("eyeButton")->isVisible());
        QCOMPARE(m_scene->find("entry")->property("echoMode").toInt(), 0);
        Q_UNUSED(plain);
    }

    // The switch and the drop-down are reached with Tab, show a focus ring, and are worked from
    // the keyboard as well as the pointer; the open list is drawn light and dark.
    void switchAndComboBoxByKeyboardAndPointer()
    {
        // The empty item, 110 high, extends the page below the drop-down, leaving room inside the
        // grabbed area for the open list.
        QQuickItem *root = m_scene->load(page(R"(
            DSSwitch { objectName: 'toggle'; text: 'Active' }
            DSComboBox { objectName: 'picker'; width: 180; model: ['Auto-detect', 'Writing', 'Code'] }
            Item { width: 1; height: 110 })"));
        QVERIFY(root);
        auto *toggle = m_scene->find("toggle");
        auto *picker = m_scene->find("picker");
        QSignalSpy toggled(toggle, SIGNAL(toggled()));
        QSignalSpy activated(picker, SIGNAL(activated(int)));
        // Key events reach the focused item only once the window is active, so the test waits for
        // that before the first Tab.
        m_scene->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_scene->window.get()));
        // Before any Tab nothing has focus from the keyboard, so the ring is hidden.
        auto *ring = m_scene->find("focusRing");
        QVERIFY(!ring->isVisible());

        // The first Tab lands on the switch; Space toggles it on, and a pointer click toggles it
        // off, each emitting toggled once.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Tab);
        QVERIFY(toggle->hasActiveFocus());
        QVERIFY(ring->isVisible());
        QTest::keyClick(m_scene->window.get(), Qt::Key_Space);
        QVERIFY(toggle->property("checked").toBool());
        QCOMPARE(toggled.size(), 1);
        m_scene->click(toggle);
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(toggled.size(), 2);

        // The second Tab moves to the drop-down. The ring hides, and the drop-down shows its focus
        // as a 2 px frame border instead.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Tab);
        QVERIFY(picker->hasActiveFocus());
        QVERIFY(!ring->isVisible());
        auto *frame = picker->property("background").value<QQuickItem *>();
        QCOMPARE(frame->property("border").value<QObject *>()->property("width").toInt(), 2);
        // Arrows move the choice while closed.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Down);
        // From index 0, Down moves to 1 at once, fires activated once, and the shown text reads
        // Writing.
        QCOMPARE(picker->property("currentIndex").toInt(), 1);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(m_scene->find("shownText")->property("text").toString(), QStringLiteral("Writing"));
        // Space opens the list, Return chooses the highlighted entry, Escape leaves it as it was.
        auto *popup = picker->property("popup").value<QObject *>();
        // Opening may be animated, so QTRY waits for opened. Down then moves only the highlight,
        // to Code, and nothing is committed yet.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Space);
        QTRY_VERIFY(popup->property("opened").toBool());
        QTest::keyClick(m_scene->window.get(), Qt::Key_Down);
        // The open list is grabbed in both schemes with the highlight on Code, and the scheme goes
        // back to light before the test goes on.
        for (bool dark : { false, true }) {
            setDark(dark);
            m_scene->grab(QStringLiteral("kit_combobox_open_%1").arg(dark ? "dark" : "light"));
        }
        setDark(false);
        // Return commits the highlighted entry: index 2 and a second activated signal.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Return);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(picker->property("currentIndex").toInt(), 2);
        QCOMPARE(activated.size(), 2);
        QTest::keyClick(m_scene->window.get(), Qt::Key_Space);
        QTRY_VERIFY(popup->property("opened").toBool());
        // Up moves the highlight back to Writing, but Escape closes without committing, so the
        // index stays 2.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Up);
        QTest::keyClick(m_scene->window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(picker->property("currentIndex").toInt(), 2);

        // The pointer: open, then pick the first entry.
        m_scene->click(picker);
        QTRY_VERIFY(popup->property("opened").toBool());
        // The popup's contentItem is the list, and the list's own contentItem holds the delegates;
        // value(0) yields null when there are none, which the QVERIFY catches before the click.
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        auto *first = list->property("contentItem").value<QQuickItem *>()->childItems().value(0);
        QVERIFY(first);
        // The click goes to the centre of the first delegate, mapped into scene coordinates, and
        // must select index 0 and fire activated a third time.
        QTest::mouseClick(m_scene->window.get(), Qt::LeftButton, {},
            first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint());
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(picker->property("currentIndex").toInt(), 0);
        QCOMPARE(activated.size(), 3);
    }

    // The action button must show only when both actionTitle and action are given; either one
    // alone hides it.
    void emptyStateButtonNeedsTitleAndAction_data()
    {
        QTest::addColumn<QString>("props");
        QTest::addColumn<bool>("button");
        QTest::newRow("both") << "actionTitle: 'Try Again'; action: function() { runs++ }" << true;
        QTest::newRow("title only") << "actionTitle: 'Try Again'" << false;
        QTest::newRow("action only") << "action: function() { runs++ }" << false;
    }
    void emptyStateButtonNeedsTitleAndAction()
    {
        QFETCH(QString, props);
        QFETCH(bool, button);
        // props is pasted into the document as written, so each row supplies ready QML property
        // assignments.
        QQuickItem *state = m_scene->load(doc(QStringLiteral(
            "DSEmptyState { property int runs: 0; icon: 'clock'; title: 'No history yet'; %1 }")
                                                  .arg(props)
                                                  .toUtf8()));
        QVERIFY(state);
        auto *b = m_scene->find("actionButton");
        QCOMPARE(b->isVisible(), button);
        // No row sets a description, so the description stays hidden in every case.
        QVERIFY(!m_scene->find("description")->isVisible());
        // Only a shown button is clicked; its click must run the action once.
        if (button) {
            m_scene->click(b);
            QCOMPARE(state->property("runs").toInt(), 1);
        }
    }

    // The view cleans what reaches its hidden input to digits, caps it at length, and signals
    // completion once for each full code.
    void codeInputCleansAndCompletesOnce()
    {
        // A caller that keeps the code where the view reports it.
        QQuickItem *otp = m_scene->load(doc("OTPInputView { property var completions: []\n"
                                            "  length: 8; onComplete: (c) => completions.push(c)\n"
                                            "  onEdited: (c) => code = c }"));
        QVERIFY(otp);
        auto *input = m_scene->find("hiddenInput");
        QSignalSpy edited(otp, SIGNAL(edited(QString)));
        const auto completions = [&] { return otp->property("completions").toStringList(); };

        // The letters in "ab12" are dropped: the digits, the input text and the single edited
        // signal all carry "12".
        input->setProperty("text", "ab12");
        QCOMPARE(otp->property("digits").toString(), QString("12"));
        QCOMPARE(input->property("text").toString(), QString("12"));
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.constFirst().constFirst().toString(), QString("12"));

        // A pasted twelve-digit code: the first eight, one verification.
        input->setProperty("text", "123456789012");
        QCOMPARE(otp->property("digits").toString(), QString("12345678"));
        QCOMPARE(completions(), QStringList { "12345678" });

        // The caller clears the code after a failed check; the same code typed again is new.
        otp->setProperty("code", "");
        // Clearing the code through the caller also empties the hidden input.
        QCOMPARE(input->property("text").toString(), QString());
        // The space and the full-width five are both dropped, leaving seven digits, one short of
        // length, so nothing completes.
        input->setProperty("text", QString::fromUtf8("1234 ５678"));
        QCOMPARE(otp->property("digits").toString(), QString("1234678"));
        // The same eight digits complete a second time because the clear reset the view, so the
        // list holds the code twice.
        input->setProperty("text", "12345678");
        QCOMPARE(completions(), (QStringList { "12345678", "12345678" }));
    }

    // The caller binds the code to its store and clears the store when a code is refused: the
    // cells empty and take new digits (a view that assigned its own code lost that binding and
    // kept the refused digits).
    void codeInputFollowsTheCallersStore()
    {
        QQuickItem *host
            = m_scene->load(doc("Item { property string stored: ''\n"
                                "  OTPInputView { objectName: 'otp'; length: 4; code: parent.stored\n"
                                "    onEdited: (c) => parent.stored = c } }"));
        QVERIFY(host);
        auto *otp = m_scene->find("otp");
        // The view takes focus by itself after load, which can lag, so QTRY waits before keys are
        // typed.
        QTRY_VERIFY(otp->property("isFocused").toBool());
        // Iterating the QByteArray yields its four characters and no terminator, each sent as one
        // key press.
        for (char c : QByteArray("1234"))
            QTest::keyClick(m_scene->window.get(), c);
        QCOMPARE(host->property("stored").toString(), QString("1234"));
        QCOMPARE(otp->property("digits").toString(), QString("1234"));

        host->setProperty("stored", QString()); // the service refused it
        // The cells and the hidden input empty at once, which shows the code binding to stored is
        // still live after typing.
        QCOMPARE(otp->property("digits").toString(), QString());
        QCOMPARE(m_scene->find("hiddenInput")->property("text").toString(), QString());
        // New digits flow out through edited to stored and back in through the binding, so all
        // three read 56.
        for (char c : QByteArray("56"))
            QTest::keyClick(m_scene->window.get(), c);
        QCOMPARE(otp->property("digits").toString(), QString("56"));
        QCOMPARE(host->property("stored").toString(), QString("56"));
        QCOMPARE(otp->property("code").toString(), QString("56"));
    }

    // With length 4 and code '12', cell 2 is the next to fill, so it alone gets the 2 px focus
    // border in the Primary colour; the filled cell 1 keeps 1 px.
    void codeCellsShowFocusAndError()
    {
        QQuickItem *otp = m_scene->load(doc("OTPInputView { length: 4; code: '12' }"));
        QVERIFY(otp);
        QTRY_VERIFY(otp->property("isFocused").toBool());
        const auto outlines = m_scene->findAll("outline");
        QCOMPARE(outlines.size(), 4);
        const auto border = [&](int i) { return outlines[i]->property("border").value<QObject *>(); };
        // QTRY because the border may reach its focused width and colour through an animation.
        QTRY_COMPARE(border(2)->property("width").toReal(), 2.0);
        QCOMPARE(border(1)->property("width").toReal(), 1.0);
        QTRY_COMPARE(
            border(2)->property("color").value<QColor>(), DSColors::resolve(DSColors::Token::Primary, false));
        m_scene->grab("kit_otp_focused");

        // An error turns the borders to the Destructive colour, on cell 0 as well as the focused
        // cell 2, while cell 2 keeps its 2 px focus width.
        otp->setProperty("hasError", true);
        QTRY_COMPARE(border(2)->property("color").value<QColor>(),
            DSColors::resolve(DSColors::Token::Destructive, false));
        QCOMPARE(border(2)->property("width").toReal(), 2.0);
        QTRY_COMPARE(border(0)->property("color").value<QColor>(),
            DSColors::resolve(DSColors::Token::Destructive, false));

        // Once all four digits are in, no cell keeps the focus width: each returns to 1 px.
        otp->setProperty("code", "1234");
        for (int i = 0; i < 4; ++i)
            QTRY_COMPARE(border(i)->property("width").toReal(), 1.0);
    }

    // With a 60 s cooldown the view starts counting down and hides its button. After 59 s it reads
    // 1s, and the 60th second swaps the countdown for the button.
    void resendCountsDownAndRestarts()
    {
        QQuickItem *view = m_scene->load(doc("OTPResendView { property int resends: 0\n"
                                             "  cooldownSeconds: 60; onResend: resends++ }"));
        QVERIFY(view);
        auto *countdown = m_scene->find("countdownText");
        auto *button = m_scene->find("resendButton");
        QCOMPARE(countdown->property("text").toString(), QString("Resend in 60s"));
        QVERIFY(countdown->isVisible() && !button->isVisible());
        m_clock.advance(59s);
        QCOMPARE(countdown->property("text").toString(), QString("Resend in 1s"));
        m_clock.advance(1s);
        QVERIFY(!countdown->isVisible() && button->isVisible());

        // A click emits resend once and starts the countdown over from 60.
        m_scene->click(button);
        QCOMPARE(view->property("resends").toInt(), 1);
        QVERIFY(countdown->isVisible());
        QCOMPARE(countdown->property("text").toString(), QString("Resend in 60s"));

        // A zero cooldown shows the button at once, and after 2 s the fake clock must have no
        // active timers left.
        m_scene->load(doc("OTPResendView { cooldownSeconds: 0 }"));
        QVERIFY(m_scene->find("resendButton")->isVisible());
        m_clock.advance(2s);
        QCOMPARE(m_clock.activeTimerCount(), 0);
    }

    // The button runs preAction first and only then asks KitActions to open settings.
    void settingsButtonRunsPreActionThenAsks()
    {
        QQuickItem *button = m_scene->load(doc("SettingsButton { property var log: []\n"
                                               "  preAction: function() { log.push('pre') }\n"
                                               "  Text { text: 'Sign in' } }"));
        QVERIFY(button);
        QVERIFY(button->width() > 0);
        QStringList order;
        // The slot copies the log at the moment the request arrives, so a "pre" already in it
        // proves preAction ran before the request.
        auto c = connect(KitActions::instance(), &KitActions::openSettingsRequested, this, [&] {
            order = button->property("log").value<QJSValue>().toVariant().toStringList();
            order << "open";
        });
        m_scene->click(button);
        // The lambda holds a reference to the local order, so it is disconnected before the
        // function returns; the KitActions instance outlives this test.
        disconnect(c);
        QCOMPARE(order, (QStringList { "pre", "open" }));
    }

    // A Large loader is 18 wide and runs one timer while it is shown. 330 ms reaching frame 3 fits
    // 110 ms a frame, and 110 ms more gives frame 4, so the frame is kept across hiding rather
    // than reset.
    void loaderTimerRunsOnlyWhileShown()
    {
        QQuickItem *root = m_scene->load(
            doc("Item { width: 40; height: 40\n"
                "  Item { id: holder; objectName: 'holder'\n"
                "    PixelLoaderView { objectName: 'loader'; size: PixelLoaderView.Large } } }"));
        QVERIFY(root);
        auto *loader = m_scene->find("loader");
        QCOMPARE(loader->width(), 18.0);
        QCOMPARE(m_clock.activeTimerCount(), 1);
        m_clock.advance(330ms);
        QCOMPARE(loader->property("currentFrame").toInt(), 3);

        // Hiding the parent holder also stops the loader's timer, so effective visibility counts,
        // not only the loader's own visible flag.
        m_scene->find("holder")->setVisible(false);
        QCOMPARE(m_clock.activeTimerCount(), 0);
        // Two hide and show cycles still leave exactly one timer, so showing again never stacks a
        // second one.
        m_scene->find("holder")->setVisible(true);
        m_scene->find("holder")->setVisible(false);
        m_scene->find("holder")->setVisible(true);
        QCOMPARE(m_clock.activeTimerCount(), 1);
        m_clock.advance(110ms);
        QCOMPARE(loader->property("currentFrame").toInt(), 4);
    }

    void coachMarksOverAHost()
    {
        FakeOnboarding onboarding;
        QQuickItem *host = m_scene->load(doc(R"(
            Rectangle {
                id: host
                width: 500; height: 400; color: DSColors.surface
                property QtObject onboarding
                CoachMarkRects { id: marks; space: host }
                Row {
                    x: 8; y: 20; spacing: 60
                    Rectangle { width: 90; height: 24; color: DSColors.surfaceTertiary
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.SkillPicker; rects: marks } }
                    Rectangle { objectName: 'model'; width: 90; height: 24; color: DSColors.surfaceTertiary
                        property int clicks: 0
                        MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.ModelPicker; rects: marks } }
                    Rectangle { width: 90; height: 24; color: DSColors.surfaceTertiary
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.ContextToggle; rects: marks } }
                }
                CoachMarkOverlayView { objectName: 'overlay'; anchors.fill: parent; rects: marks; onboarding: host.onboarding }
            })"),
            QSize(500, 400));
        QVERIFY(host);
        // The onboarding object is set only after load, through the host property that the overlay
        // binds to.
        host->setProperty("onboarding", QVariant::fromValue<QObject *>(&onboarding));
        auto *overlay = m_scene->find("overlay");
        // scheduleStart does not show the tour at once: content stays hidden until the fake clock
        // moves 600 ms.
        QMetaObject::invokeMethod(overlay->property("tour").value<QObject *>(), "scheduleStart");
        auto *content = m_scene->find("content");
        auto *card = m_scene->find("card");
        auto *counter = m_scene->find("counter");
        QVERIFY(!content->isVisible());
        m_clock.advance(600ms);
        QTRY_COMPARE(content->opacity(), 1.0);
        QCOMPARE(counter->property("text").toString(), QString("1 of 3"));
        // The first target sits near the left edge: the card is held at x = 120.
        QTRY_COMPARE(card->x() + card->width() / 2, 120.0);
        m_scene->grab("kit_coachmarks_step1");

        // A click on the highlight frame falls through to the dim and advances.
        m_scene->click(m_scene->find("highlight"), QPointF(1, 1));
        QCOMPARE(counter->property("text").toString(), QString("2 of 3"));
        auto *model = m_scene->find("model");
        // For step 2 the card centres over the model target: the row starts at x 8 and the first
        // rectangle plus spacing adds 150, so the target's left is 158 and its centre 158 + 45 =
        // 203.
        QTRY_COMPARE(card->x() + card->width() / 2, model->mapToItem(host, QPointF(45, 0)).x());

        // Moving a marked control moves its highlight.
        model->parentItem()->setY(60);
        QTRY_COMPARE(m_scene->find("highlight")->y(), 56.0);

        // At step 2 the first Got it only advances to step 3 and marks nothing; the second ends
        // the tour and marks onboarding once.
        m_scene->click(m_scene->find("gotIt"));
        QCOMPARE(onboarding.markCalls, 0);
        m_scene->click(m_scene->find("gotIt"));
        QCOMPARE(onboarding.markCalls, 1);
        // Clicked at once, while the tour still fades out (200 ms), the control it uncovers
        // takes the click.
        m_scene->click(model);
        QCOMPARE(model->property("clicks").toInt(), 1);
        QTRY_VERIFY(!content->isVisible());
    }

    // The tour from the keyboard alone: "Got it" holds the keyboard while the tour shows (the
    // focus ring on it), Return and Space each take a step away, Tab comes back to it from
    // elsewhere, and the field that had the keyboard gets it back after the tour.
    void coachMarksByKeyboard()
    {
        FakeOnboarding onboarding;
        // The field holds focus before the tour, so the test can check it is given back at the
        // end.
        QQuickItem *host = m_scene->load(doc(R"(
            Rectangle {
                id: host
                width: 500; height: 400; color: DSColors.surface
                property QtObject onboarding
                CoachMarkRects { id: marks; space: host }
                Row {
                    x: 8; y: 20; spacing: 60
                    Rectangle { width: 90; height: 24; color: DSColors.surfaceTertiary
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.SkillPicker; rects: marks } }
                    Rectangle { width: 90; height: 24; color: DSColors.surfaceTertiary
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.ModelPicker; rects: marks } }
                    Rectangle { width: 90; height: 24; color: DSColors.surfaceTertiary
                        CoachMarkTargetMarker { anchors.fill: parent; target: CoachMarkTarget.ContextToggle; rects: marks } }
                }
                TextInput { objectName: 'field'; y: 300; width: 200; focus: true; activeFocusOnTab: true }
                CoachMarkOverlayView { objectName: 'overlay'; anchors.fill: parent; rects: marks; onboarding: host.onboarding }
            })"),
            QSize(500, 400));
        QVERIFY(host);
        host->setProperty("onboarding", QVariant::fromValue<QObject *>(&onboarding));
        QQuickWindow *window = m_scene->window.get();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *field = m_scene->find("field");
        QTRY_VERIFY(field->hasActiveFocus());
        QMetaObject::invokeMethod(
            m_scene->find("overlay")->property("tour").value<QObject *>(), "scheduleStart");
        m_clock.advance(600ms);
        auto *counter = m_scene->find("counter");
        auto *gotIt = m_scene->find("gotIt");
        // Once the tour shows, Got it takes active focus and its own focus ring is visible.
        QTRY_VERIFY(gotIt->hasActiveFocus());
        QCOMPARE(counter->property("text").toString(), QString("1 of 3"));
        QTRY_COMPARE(m_scene->find("content")->opacity(), 1.0);
        auto *ring = gotIt->findChild<QQuickItem *>(QStringLiteral("focusRing"));
        QVERIFY(ring && ring->isVisible());
        m_scene->grab("kit_coachmarks_keyboard");

        // Return advances from step 1 to 2.
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(counter->property("text").toString(), QString("2 of 3"));
        // Tab from elsewhere reaches it again.
        field->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(gotIt->hasActiveFocus());
        // Space advances to step 3, which marks nothing yet; the keypad Enter key then finishes
        // the tour and marks once.
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(counter->property("text").toString(), QString("3 of 3"));
        QCOMPARE(onboarding.markCalls, 0);
        QTest::keyClick(window, Qt::Key_Enter);
        QCOMPARE(onboarding.markCalls, 1);
        QTRY_VERIFY(!m_scene->find("content")->isVisible());
        // After the tour hides, active focus is back on the field that had it before.
        QVERIFY(field->hasActiveFocus());
    }

    // A QML file that does not load gives no object and says why; it never crashes (Qt 6.4's
    // createWithInitialProperties() does on a component in the error state).
    void brokenQmlGivesNoObject_data()
    {
        // Each row is either a whole document or a "url:" prefix followed by a path that does not
        // exist.
        QTest::addColumn<QByteArray>("qml"); // a document, or "url:" and a file that is not there
        QTest::newRow("syntax error") << QByteArray("import QtQuick\nItem {");
        QTest::newRow("unknown type") << QByteArray("import QtQuick\nNoSuchType {}");
        QTest::newRow("unknown module") << QByteArray("import No.Such.Module\nItem {}");
        QTest::newRow("missing file") << QByteArray("url:qrc:/Corvelle/no/such/View.qml");
    }
    void brokenQmlGivesNoObject()
    {
        QFETCH(QByteArray, qml);
        // A separate engine, with qrc:/ on its import path, keeps these failures apart from the
        // shared scene.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // mid(4) strips the "url:" prefix; other rows are set as data under a qrc URL inside the
        // module's tree.
        if (qml.startsWith("url:"))
            component.loadUrl(QUrl(QString::fromUtf8(qml.mid(4))));
        else
            component.setData(qml, QUrl(QStringLiteral("qrc:/Corvelle/tests/broken.qml")));
        // Even with initial properties given, a broken component must yield no object and leave an
        // error text.
        QVERIFY(!createQmlObject(component, { { QStringLiteral("width"), 10 } }));
        QVERIFY(!component.errorString().isEmpty());
    }

    // The same through a window of the kit whose file does not load: the menu stays closed.
    void menuWhosePanelDoesNotLoadStaysClosed()
    {
        // Redirects only QML file loads ending in DSMenuPanel.qml to a missing path, so the menu
        // itself builds but its panel cannot.
        struct Break : QQmlAbstractUrlInterceptor
        {
            QUrl intercept(const QUrl &url, DataType type) override
            {
                return type == QmlFile && url.path().endsWith(QLatin1String("DSMenuPanel.qml"))
                    ? QUrl(QStringLiteral("qrc:/Corvelle/no/such/DSMenuPanel.qml"))
                    : url;
            }
        } breaker;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addUrlInterceptor(&breaker);
        QQmlComponent component(&engine);
        // The menu must still be created; if not, the component's error text explains why.
        component.setData("import Corvelle\nDSMenu {}", QUrl(QStringLiteral("qrc:/Corvelle/tests/menu.qml")));
        std::unique_ptr<QObject> object(component.create());
        auto *menu = qobject_cast<DSMenu *>(object.get());
        QVERIFY2(menu, qPrintable(component.errorString()));
        // Opening must log a warning that starts with "DSMenu:", which the test expects and keeps
        // out of the output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DSMenu:")));
        menu->popup(nullptr);
        QVERIFY(!menu->isOpened());
        engine.removeUrlInterceptor(&breaker);
    }

    // The desktop's input monitor reads its own connection, so its copy of a press may come in
    // after the menu took the press and the release closed it: that press, and only that one,
    // still belongs to the menu (the island and the popover must not take it for a press
    // elsewhere). While a menu is open, its grab takes every press.
    void menuOwnsThePressesItTook()
    {
        // ownsPress tells whether a press, given by its timestamp, belongs to a menu. While a menu
        // is open it must answer yes for any timestamp, zero included.
        QQuickItem *root
            = m_scene->load(doc("Item { property alias menu: m; width: 200; height: 120\n"
                                "DSMenu { id: m; entries: [{kind: 'item', title: 'One', value: 1}] }\n"
                                "Item { objectName: 'anchor'; width: 40; height: 20 } }"));
        QVERIFY(root);
        auto *menu = root->property("menu").value<DSMenu *>();
        QVERIFY(menu);
        QSignalSpy chosen(menu, &DSMenu::triggered);
        QVERIFY(!DSMenu::ownsPress(0));
        menu->popup(m_scene->find("anchor"));
        QVERIFY(menu->isOpened());
        QVERIFY(DSMenu::ownsPress(0));

        // Records the timestamp of the last press seen by the menu's window; it returns false, so
        // the press still reaches the menu.
        struct PressTime : QObject
        {
            quint64 time = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::MouseButtonPress)
                    time = static_cast<QMouseEvent *>(event)->timestamp();
                return false;
            }
        } press;
        menu->window()->installEventFilter(&press);
        // Choosing One through the driver presses and releases on the menu, firing triggered once
        // and closing it.
        QVERIFY(MenuDriver::choose(menu, { QStringLiteral("One") }));
        QTRY_COMPARE(chosen.size(), 1);
        QVERIFY(!menu->isOpened());
        QVERIFY(press.time != 0);
        // The closed menu still owns that exact press, and presses 1 ms either side of it, but not
        // one 300 ms later, and not timestamp 0 now that it is closed.
        QVERIFY(DSMenu::ownsPress(press.time));
        // The same press as the input monitor hears it: its raw event may be a millisecond off.
        QVERIFY(DSMenu::ownsPress(press.time - 1));
        QVERIFY(DSMenu::ownsPress(press.time + 1));
        QVERIFY(!DSMenu::ownsPress(press.time + 300));
        QVERIFY(!DSMenu::ownsPress(0));
    }

    // A submenu that has no room on the right of a menu near the screen's edge opens on its left:
    // the menu stays where it opened, under the pointer that opened the submenu.
    void submenuAtTheScreenEdgeLeavesTheMenuInPlace()
    {
        // The window is 120 wide with the anchor at x 60, and the submenu holds a long title, so
        // it cannot fit to the right of the menu.
        QQuickItem *root
            = m_scene->load(doc("Item { property alias menu: m; width: 120; height: 60\n"
                                "DSMenu { id: m; entries: [{kind: 'item', title: 'One', value: 1},"
                                " {kind: 'submenu', title: 'Models', entries: [{kind: 'item', title: 'A "
                                "rather long model name', value: 2}]}] }\n"
                                "Item { objectName: 'anchor'; x: 60; width: 40; height: 20 } }"));
        QVERIFY(root);
        const QRect screen = m_scene->window->screen()->availableGeometry();
        // Placing the window at screen right + 1 - 120 - 80 leaves 80 px between its right edge
        // and the screen's. The move may be applied later by the window system, so QTRY waits for
        // it.
        m_scene->window->setPosition(screen.right() + 1 - 120 - 80, screen.top() + 40);
        QTRY_COMPARE(m_scene->window->position().x(), screen.right() + 1 - 120 - 80);
        auto *menu = root->property("menu").value<DSMenu *>();
        menu->popup(m_scene->find("anchor"));
        QVERIFY(QTest::qWaitForWindowExposed(menu->window()));
        // Walks the whole panel tree for a visible item with the given objectName and returns its
        // global rectangle, or an empty one if none is shown; the walk is a std::function so the
        // lambda can call itself.
        const auto globalRect = [menu](const char *name) {
            QQuickItem *panel = nullptr;
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == QLatin1String(name) && item->isVisible())
                    panel = item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(menu->panel());
            return panel ? QRectF(panel->mapToGlobal(QPointF(0, 0)), panel->size()) : QRectF();
        };
        const QRectF before = globalRect("menuPanel");
        QVERIFY(screen.contains(before.toRect()));
        QVERIFY(MenuDriver::hover(menu, QStringLiteral("Models")));
        QTRY_VERIFY(!globalRect("submenuPanel").isEmpty());
        // The short wait lets any repositioning after the submenu appears settle before both
        // panels are measured.
        QTest::qWait(50);
        const QRectF main = globalRect("menuPanel");
        const QRectF sub = globalRect("submenuPanel");
        // The main panel must keep its first position, the submenu must lie fully on screen, and
        // its right edge must not pass the main panel's left.
        QCOMPARE(main.topLeft(), before.topLeft());
        QVERIFY2(screen.contains(sub.toRect()),
            qPrintable(QStringLiteral("submenu at %1,%2").arg(sub.x()).arg(sub.y())));
        QVERIFY(sub.right() <= main.left());
        m_scene->grab(QStringLiteral("menu_submenu_at_edge"));
        // Closed at the end so the menu's window does not stay open into later tests.
        menu->close();
    }

    // Width 100 with spacing 8: the 50-wide first rectangle takes row one; r0, 60 wide, would need
    // 50 + 8 + 60 = 118, so it wraps to y 20 + 8 = 28. r1 cannot join it either (128), so it goes
    // to 28 + 30 + 8 = 66, and the height is 66 + 30 = 96.
    void flowLayoutInQml()
    {
        QQuickItem *root = m_scene->load(doc(R"(
            FlowLayout {
                width: 100; spacing: 8
                Rectangle { width: 50; height: 20 }
                Repeater { model: 2; Rectangle { objectName: 'r' + index; width: 60; height: 30 } }
            })"));
        QVERIFY(root);
        // QTRY because the layout may place its children after the load returns.
        QTRY_COMPARE(m_scene->find("r0")->position(), QPointF(0, 28));
        QCOMPARE(m_scene->find("r1")->position(), QPointF(0, 66));
        QCOMPARE(root->implicitHeight(), 96.0);
    }

    // Every control, light and dark, saved for a look; the texts must be in a real font.
    void screenshots_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("qml");
        // Each row gives the shot's name and a page built from a list of controls in their states,
        // both schemes being taken by screenshots itself.
        QTest::newRow("buttons") << "buttons" << page(R"(
            Repeater {
                model: [DSButton.Primary, DSButton.Secondary, DSButton.Ghost, DSButton.Destructive]
                Row {
                    required property int modelData
                    spacing: 12
                    DSButton { variant: modelData; size: DSButton.Small; title: 'Small'; icon: 'sparkles' }
                    DSButton { variant: modelData; size: DSButton.Medium; title: 'Improve Prompt'; icon: 'wand.and.stars' }
                    DSButton { variant: modelData; size: DSButton.Large; title: 'Large' }
                    DSButton { variant: modelData; title: 'Loading'; icon: 'sparkles'; isLoading: true }
                    DSButton { variant: modelData; title: 'Disabled'; icon: 'sparkles'; isDisabled: true }
                    DSButton { variant: modelData; title: 'Both'; isLoading: true; isDisabled: true }
                }
            }
            DSButton { width: 400; fullWidth: true; title: 'Full width'; icon: 'arrow.right' })");
        QTest::newRow("fields") << "fields" << page(R"(
            DSTextField { width: 280; placeholder: 'Email'; icon: 'envelope.fill' }
            DSTextField { width: 280; placeholder: 'Name'; text: 'Ada Lovelace' }
            DSTextField { width: 280; placeholder: 'Password'; icon: 'lock.fill'; isSecure: true; text: 'hunter2' }
            DSTextField { width: 280; placeholder: 'Password'; isSecure: true; isPasswordVisible: true; text: 'hunter2' }
            DSDivider { width: 280 }
            SettingsButton { Text { text: 'Open settings'; font: DSFonts.bodyMedium; color: DSColors.accent } })");
        QTest::newRow("empty") << "empty" << page(R"(
            Row {
                spacing: 12
                DSEmptyState { width: 280; icon: 'clock'; title: 'No history yet'; description: 'Your prompt generations will appear here' }
                DSEmptyState { width: 280; icon: 'exclamationmark.triangle'; title: 'Failed to load history'
                               description: 'The network connection was lost.'; actionTitle: 'Try Again'; action: function() {} }
            })");
        QTest::newRow("code") << "code" << page(R"(
            OTPInputView { length: 8; code: '1234' }
            OTPInputView { length: 8; code: '123456'; hasError: true }
            OTPInputView { length: 8; code: '12'; isDisabled: true }
            Row { spacing: 40
                OTPResendView { cooldownSeconds: 60 }
                OTPResendView { cooldownSeconds: 0 } })");
        QTest::newRow("loader") << "loader" << page(R"(
            Row { spacing: 16
                PixelLoaderView { size: PixelLoaderView.Small }
                PixelLoaderView { size: PixelLoaderView.Medium }
                PixelLoaderView { size: PixelLoaderView.Large }
                PixelLoaderView { size: PixelLoaderView.Large; color: DSColors.accent }
                Item { width: 108; height: 108
                    PixelLoaderView { scale: 6; transformOrigin: Item.TopLeft; size: PixelLoaderView.Large } } })");
        QTest::newRow("coachcard") << "coachcard" << page(R"(
            Row { spacing: 16
                CoachMarkView { title: 'Target Model'; stepIndex: 1; totalSteps: 3
                    description: 'Choose which AI model your prompt is optimized for \u2014 Claude, GPT, Midjourney, and more.' }
                CoachMarkView { title: 'Pointing down'; description: 'The pointer can sit below the card.'; arrowDirection: ArrowDirection.Down }
                ArrowShape { width: 28; height: 14; color: DSColors.textPrimary } }
            Item { width: 1; height: 8 })");
        QTest::newRow("flow") << "flow" << page(R"(
            FlowLayout {
                width: 300; spacing: 8
                Repeater {
                    model: ['Audience', 'Tone', 'A much longer category name', 'Format', 'Length', 'Examples']
                    Rectangle { required property string modelData
                        width: t.implicitWidth + 24; height: 28; radius: 14; color: DSColors.surfaceTertiary
                        border.color: DSColors.border
                        Text { id: t; anchors.centerIn: parent; text: modelData; font: DSFonts.calloutMedium; color: DSColors.textPrimary } }
                }
            })");
        QTest::newRow("choices") << "choices" << page(R"(
            Row { spacing: 16
                DSSwitch { checked: true }
                DSSwitch {}
                DSSwitch { text: 'Active'; checked: true }
                DSSwitch { text: 'Disabled'; enabled: false } }
            Row { spacing: 16
                DSComboBox { model: ['Auto-detect', 'A longer skill name'] }
                DSComboBox { model: [{ label: 'Writing' }]; textRole: 'label'; enabled: false } })");
        // The icon page lists every name DSIcon::names returns, each single-quoted in a JavaScript
        // array; the trailing comma after the last name is allowed in JavaScript array literals.
        QByteArray icons = "Grid { columns: 10; spacing: 10\nRepeater { model: [";
        for (const QString &s : DSIcon::names())
            icons += "'" + s.toUtf8() + "',";
        icons += "]\n DSIcon { required property string modelData; name: modelData; size: 20; color: "
                 "DSColors.textPrimary } } }";
        QTest::newRow("icons") << "icons" << page(icons);
    }
    // Each row loads twice, light then dark, and each shot is saved under kit_<name>_light or
    // kit_<name>_dark.
    void screenshots()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, qml);
        for (bool dark : { false, true }) {
            setDark(dark);
            QQuickItem *root = m_scene->load(qml);
            QVERIFY2(root, qPrintable(name));
            const QImage shot = m_scene->grab(QStringLiteral("kit_%1_%2").arg(name, dark ? "dark" : "light"));
            QVERIFY(!shot.isNull());
            // Pixel (2, 2) lies inside the 16 px page margin, so it must be exactly the surface
            // colour of the current scheme.
            const QColor corner = shot.pixelColor(2, 2);
            QCOMPARE(corner.rgb(), DSColors::resolve(DSColors::Token::Surface, dark).rgb());
            // The shot holds more than the background: something was drawn.
            int other = 0;
            // Only every second row and column is sampled, a quarter of the pixels, and more than
            // 50 of those must differ from the background.
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    other += shot.pixelColor(x, y) != corner;
            QVERIFY2(other > 50, qPrintable(name));
            // Every text shown is drawn with a font that has its glyphs (not boxes).
            const auto texts = m_scene->findAll(QString());
            // Only visible items that inherit QQuickText are checked, each against the font it is
            // drawn with.
            for (QQuickItem *t : texts) {
                if (!t->inherits("QQuickText") || !t->isVisible())
                    continue;
                const QString s = t->property("text").toString();
                QVERIFY2(fontCovers(t->property("font").value<QFont>(), s), qPrintable(s));
            }
        }
    }
};

// Supplies main(), which creates the application object QtTest needs and runs the slots; the
// class's meta-object comes from the moc file included below, since the Q_OBJECT class is defined
// in this source file.
QTEST_MAIN(TestKitViews)
#include "tst_kitviews.moc"
