// The main road in applications nobody here wrote: a GTK 3 editor (mousepad), Firefox ESR and
// Chromium (a local page with a <textarea>, a contenteditable block and a chat box) and
// terminals (xterm, pterm, Alacritty), each driven with real input, and clipboard histories
// (CopyQ, Diodon, xfce4-clipman) beside them. Accessibility is switched on as a desktop's switch
// does it (org.a11y.Status IsEnabled, GNOME_ACCESSIBILITY=1 for the toolkits). Every case prints
// which reader served it.
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "realapps.h"
#include "support/mainroad.h"
#include "textcompare.h"

#include "island/floatingislandviewmodel.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace realapps;

namespace {

bool doubleClick(QPoint at)
{
    return xdotool({ "mousemove", num(at.x()), num(at.y()), "click", "--repeat", "2", "--delay", "80", "1" });
}

// Visible texts of the island's panel (what the user reads there).
QStringList visibleTexts(QQuickItem *item)
{
    QStringList out;
    if (!item || !item->isVisible())
        return out;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        out << text.toString();
    for (QQuickItem *child : item->childItems())
        out << visibleTexts(child);
    return out;
}

constexpr int XtermColumns = 60;

} // namespace

class TestRealApps : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<MainRoad> road;
    std::unique_ptr<A11yBus> bus;
    std::unique_ptr<FixtureApp> owner; // the user's clipboard's first owner
    QTemporaryDir scratch;
    QString token;

    std::unique_ptr<RealApp> mousepad, firefox, chromium, xterm, pterm, alacritty;
    // Chromium as it starts by default, its page off the accessibility bus (started when needed).
    std::unique_ptr<RealApp> chromiumPlain;
    AccessibleRef editor, textarea, editable, chromeArea, chromeEditable, firefoxChat, chromeChat;
    QString xtermInput, ptermInput, alacrittyInput;
    int checks = 0; // selection checks the monitor started since the last reset
    int checksEnded = 0;

    QString improved(const QString &text) { return expectedRewrite(*backend, token, text); }

    std::optional<AccessibleRef> focusedHolding(RealApp &app, const QString &text, int timeoutMs)
    {
        return realapps::focusedHolding(road->realA11y, *bus, app, text, timeoutMs);
    }

    bool activate(RealApp &app) { return realapps::activate(*road, app); }

    // The focused element of `app` once it is the chat box: its paragraphs hold the lines.
    std::optional<AccessibleRef> focusedChat(RealApp &app)
    {
        std::optional<AccessibleRef> found;
        (void)QTest::qWaitFor(
            [&] {
                std::optional<AccessibleRef> e = QCoro::waitFor(road->realA11y.focusedElement(app.pid()));
                if (!e)
                    return false;
                QStringList lines;
                for (const AccessibleRef &p : bus->children(*e))
                    lines << bus->text(p);
                if (lines == ChatLines)
                    found = e;
                return found.has_value();
            },
            StepCeilingMs);
        return found;
    }

    // The page's <textarea>, contenteditable block and chat box in `browser`, each found as Tab
    // gives it the focus: the <textarea> has it once the page has loaded (autofocus).
    void findPageFields(
        RealApp &browser, const QString &name, AccessibleRef &area, AccessibleRef &block, AccessibleRef &chat)
    {
        QVERIFY2(QTest::qWaitFor([&] { return browser.window() != 0; }, ColdStartMs),
            qPrintable(name + " showed no window"));
        QVERIFY(browser.place({ 0, 0, 0, 0 }));
        QVERIFY(activate(browser));
        const auto seen = [&] { return "; " + focusSeen(*road, *bus, browser, std::nullopt, {}); };
        std::optional<AccessibleRef> e = focusedHolding(browser, FirstText, ColdStartMs);
        QVERIFY2(e, qPrintable(name + "'s <textarea> not found over AT-SPI" + seen()));
        area = *e;
        // A Tab goes where the X input focus is: to the window that had it, while the window
        // manager has yet to give it to the browser it activated.
        const auto tab = [&] {
            return QTest::qWaitFor([&] { return browser.holdsInputFocus(); }, StepCeilingMs)
                && xdotool({ "key", "Tab" });
        };
        QVERIFY2(tab(), qPrintable(name + " did not take the keyboard" + seen()));
        e = focusedHolding(browser, EditableText, StepCeilingMs);
        QVERIFY2(e, qPrintable(name + "'s contenteditable block not found over AT-SPI" + seen()));
        block = *e;
        QVERIFY2(tab(), qPrintable(name + " did not take the keyboard" + seen()));
        e = focusedChat(browser);
        QVERIFY2(e, qPrintable(name + "'s chat box not found over AT-SPI" + seen()));
        chat = *e;
    }

    QString prepare(RealApp &app, const AccessibleRef &e, const QString &text)
    {
        return prepareField(*road, *bus, app, e, text);
    }

    QString reader(const QString &shown) const
    {
        if (road->keys.asked.contains(EditChord::Copy))
            return QStringLiteral("copy fallback");
        for (const SelectionRead &read : road->a11y.reads) {
            if (read.text == shown)
                return QStringLiteral("AT-SPI");
        }
        return QStringLiteral("PRIMARY");
    }

    QString clipDigest() { return owner->ask("clip-digest", "DIGEST "); }

    // What the road and the application say when a gesture raised nothing (and a screenshot).
    QString diagnosis(const std::optional<AccessibleRef> &e)
    {
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir) && QTest::currentDataTag())
            QProcess::execute("import",
                { "-window", "root",
                    dir + "/realapps-" + QString(QTest::currentDataTag()).replace(' ', '-') + ".png" });
        QStringList reads;
        for (const SelectionRead &r : road->a11y.reads)
            reads << QStringLiteral("{role %1 focused %2 range %3 text %4}")
                         .arg(r.role ? QString::number(int(*r.role)) : QStringLiteral("-"))
                         .arg(r.focused)
                         .arg(r.range ? QStringLiteral("%1+%2").arg(r.range->location).arg(r.range->length)
                                      : QStringLiteral("-"))
                         .arg(r.text ? QString::number(r.text->size()) + " chars" : QStringLiteral("-"));
        return QStringLiteral(
            "checks: %5; AT-SPI reads: [%1]; the application's selection: %2; PRIMARY: \"%3\"; chords: %4")
            .arg(reads.join(", "), e ? bus->selection(*e) : QStringLiteral("-"),
                road->clipboard.selectionText())
            .arg(road->keys.asked.size())
            .arg(checks);
    }

    // Gives the keyboard to the chat box of `app`: a click in the box once its window is the
    // one there, until the window holds the X input focus and the page says the box has the
    // focus (its title, and the bus where the page is on it). A browser just started drops its
    // first clicks, and one raised a moment ago may not hold the input focus yet: keys sent
    // before would go to the window or the field that had them. Empty once it has, else what
    // was seen.
    QString keyboardInChat(RealApp &app, const std::optional<AccessibleRef> &chat, QPoint inBox)
    {
        const auto chatFocused = [&] {
            if (!app.holdsInputFocus())
                return false;
            if (!run("xdotool", { "getwindowname", QString::number(app.window()) })
                     .contains(QStringLiteral("(chat box focused)")))
                return false;
            if (!chat)
                return true;
            const std::optional<AccessibleRef> e = QCoro::waitFor(road->realA11y.focusedElement(app.pid()));
            return e && e->path == chat->path;
        };
        (void)activate(app);
        return clickUntil(
            *road, *bus, app, chat, [inBox] { return inBox; }, chatFocused);
    }

    // What the chat box of `app` holds, as the browser copies it (PRIMARY after a select-all,
    // the monitor off): the same reader for a page on the bus and one off it.
    QString chatContent(RealApp &app, const std::optional<AccessibleRef> &chat, QPoint inBox)
    {
        const bool monitoring = road->monitor->isEnabled();
        road->monitor->setIsEnabled(false);
        const quint64 before = road->clipboard.selectionSerial();
        if (const QString seen = keyboardInChat(app, chat, inBox); !seen.isEmpty()) {
            road->monitor->setIsEnabled(monitoring);
            return QStringLiteral("(the keyboard did not reach the chat box: %1)").arg(seen);
        }
        xdotool({ "key", "ctrl+a" });
        (void)QTest::qWaitFor([&] { return road->clipboard.selectionSerial() != before; }, StepCeilingMs);
        QTest::qWait(200);
        const QString text = road->clipboard.selectionText();
        xdotool({ "key", "F9" }); // the selection collapses; the content is the page's again
        QTest::qWait(300);
        road->monitor->setIsEnabled(monitoring);
        return text;
    }

    void resetRoad()
    {
        QVERIFY(road->hideIsland());
        road->monitor->clearCapture();
        road->island->showings.clear();
        road->keys.asked.clear();
        road->a11y.reads.clear();
        checks = 0;
        checksEnded = 0;
    }
    // Until the gesture's check has ended (its waits end on events, or at their ceilings).
    bool checkEnded()
    {
        return QTest::qWaitFor([&] { return checksEnded > 0; }, 30000);
    }

private slots:
    void initTestCase()
    {
        // The desktop's accessibility switch, before any application starts.
        QVERIFY(switchAccessibilityOn());
        const QString home = scratch.path();
        // Firefox first: it takes longest.
        bool isolated = false;
        firefox = startFirefox(home, &isolated);
        QVERIFY(firefox);
        qInfo("firefox: %s",
            isolated ? "in its own network namespace" : "profile prefs only (no network namespace here)");
        chromium = startChromium(home);
        QVERIFY(chromium);
        mousepad = startMousepad(home);
        QVERIFY(mousepad);

        // The terminal's input goes to a file, byte by byte: a paste or a stray ^V would show there.
        xtermInput = home + "/xterm-input";
        const QString script
            = QStringLiteral("printf '%1\\n'; stty raw -echo; exec cat > %2").arg(FirstText, xtermInput);
        xterm = std::make_unique<RealApp>("xterm",
            QStringList { "-fa", "DejaVu Sans Mono", "-fs", "12", "-b", "0", "-geometry",
                QStringLiteral("%1x4").arg(XtermColumns), "-e", "sh", "-c", script },
            desktopEnvironment());

        // Terminals of classes in no list: pterm (PuTTY's), and Alacritty (it owns PRIMARY from
        // an X connection of its own).
        ptermInput = home + "/pterm-input";
        pterm = std::make_unique<RealApp>("pterm",
            QStringList { "-sb-", "-fn", "client:DejaVu Sans Mono 12", "-geometry",
                QStringLiteral("%1x4").arg(XtermColumns), "-e", "sh", "-c",
                QStringLiteral("printf '%1\\n'; stty raw -echo; exec cat > %2").arg(FirstText, ptermInput) },
            desktopEnvironment());
        alacrittyInput = home + "/alacritty-input";
        alacritty = std::make_unique<RealApp>("alacritty",
            QStringList { "-o", "font.size=12", "-o", "font.normal.family=\"DejaVu Sans Mono\"", "-o",
                QStringLiteral("window.dimensions.columns=%1").arg(XtermColumns), "-o",
                "window.dimensions.lines=4", "-e", "sh", "-c",
                QStringLiteral("printf '%1\\n'; stty raw -echo; exec cat > %2")
                    .arg(FirstText, alacrittyInput) },
            desktopEnvironment());

        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        token = backend->accessTokenFor(QStringLiteral("realapps@example.com"));
        QVERIFY(!token.isEmpty());
        road = std::make_unique<MainRoad>(backend->baseUrl());
        bus = std::make_unique<A11yBus>();
        QVERIFY(road->signIn(token));
        owner = std::make_unique<FixtureApp>();
        QVERIFY(owner->isReady());

        QElapsedTimer started;
        started.start();
        QVERIFY(QTest::qWaitFor(
            [&] { return mousepad->window() && xterm->window() && pterm->window() && alacritty->window(); },
            ColdStartMs));
        // Side by side, nothing covering another (a drag must land where it is aimed); the
        // clipboard owner's windows out of the way.
        for (const QString &id :
            run("xdotool", { "search", "--onlyvisible", "--pid", QString::number(owner->pid()) }).split('\n'))
            xdotool({ "windowminimize", id });
        QVERIFY(mousepad->place({ 780, 0, 480, 240 }));
        QVERIFY(xterm->place({ 780, 330, 0, 0 }));
        QVERIFY(pterm->place({ 780, 450, 0, 0 }));
        QVERIFY(alacritty->place({ 780, 580, 0, 0 }));
        QVERIFY(activate(*mousepad));
        std::optional<AccessibleRef> e = focusedHolding(*mousepad, FirstText, ColdStartMs);
        QVERIFY2(e, "mousepad's text view not found over AT-SPI");
        editor = *e;
        findPageFields(*firefox, "firefox", textarea, editable, firefoxChat);
        if (QTest::currentTestFailed())
            return;
        findPageFields(*chromium, "chromium", chromeArea, chromeEditable, chromeChat);
        if (QTest::currentTestFailed())
            return;
        qInfo("applications ready after %lld ms", started.elapsed());

        connect(road->monitor.get(), &ClipboardMonitor::checkStarted, this, [this] { ++checks; });
        connect(road->monitor.get(), &ClipboardMonitor::checkFinished, this, [this] { ++checksEnded; });
        road->monitor->setIsEnabled(true);
        QVERIFY(road->input.isRunning());
    }

    void init() { resetRoad(); }

    void cleanupTestCase()
    {
        chromiumPlain.reset();
        chromium.reset();
        firefox.reset();
        pterm.reset();
        alacritty.reset();
        mousepad.reset();
        xterm.reset();
    }

    // Drag, double click and Ctrl+A -> the island with exactly the application's selection ->
    // Improve -> the selection replaced -> the user's clipboard back with every format.
    void selectImproveReplace_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("length"); // what the gesture selects; -1: everything
        // The browser first: its first gestures after start-up are the warm-up case.
        for (const char *app : { "firefox textarea", "firefox contenteditable", "mousepad" }) {
            QTest::addRow("%s drag", app) << app << "drag" << 4 << 11;
            QTest::addRow("%s double click", app) << app << "double click" << 16 << 3;
            QTest::addRow("%s ctrl+a", app) << app << "ctrl+a" << 0 << -1;
        }
    }
    void selectImproveReplace()
    {
        QFETCH(QString, app);
        QFETCH(QString, gesture);
        QFETCH(int, from);
        QFETCH(int, length);
        RealApp &process = app == "mousepad" ? *mousepad : *firefox;
        const AccessibleRef e = app == "mousepad" ? editor : app == "firefox textarea" ? textarea : editable;
        const QString initial = app == "firefox contenteditable" ? EditableText : FirstText;
        if (gesture == "double click") {
            // The word that starts at `from`.
            length = int(initial.indexOf(' ', from)) - from;
        }
        if (length < 0)
            length = int(initial.size()) - from;
        const QString selected = initial.mid(from, length);
        const QString rewrite = improved(selected);
        QVERIFY2(!rewrite.isEmpty() && rewrite != selected, "the backend gave no rewrite");

        QCOMPARE(prepare(process, e, initial), QString());
        owner->ask("clip-rich", "OK");
        const QString clipBefore = clipDigest();
        QVERIFY(clipBefore.contains("image/png") && clipBefore.contains("application/x-corvelle-note"));
        resetRoad();

        const QRect first = bus->extents(e, from), last = bus->extents(e, from + length - 1);
        if (gesture == "drag")
            QVERIFY(drag({ first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
        else if (gesture == "double click")
            QVERIFY(doubleClick({ (first.left() + last.right()) / 2, first.center().y() }));
        else
            QVERIFY(xdotool({ "key", "ctrl+a" }));

        const bool shown = QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, 30000);
        QVERIFY2(shown, qPrintable("no island; " + diagnosis(e)));
        const QString text = road->island->showings.first().text;
        qInfo("%s %s: read by %s", qPrintable(app), qPrintable(gesture), qPrintable(reader(text)));
        QCOMPARE(text, selected);
        QCOMPARE(bus->selection(e), QStringLiteral("%1-%2").arg(from).arg(from + length));
        QVERIFY(!road->keys.asked.contains(EditChord::Copy));

        road->controller->viewModel()->improve();
        const QString expected = initial.left(from) + rewrite + initial.mid(from + length);
        TRY_COMPARE_TEXT(bus->text(e), expected, StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            road->controller->viewModel()->state().is(FloatingIslandState::Success), StepCeilingMs);
        TRY_COMPARE_TEXT(clipDigest(), clipBefore, StepCeilingMs);
    }

    // Chromium asks for the clipboard's types and text again and again during one paste: ten
    // rewrites in each field, alternately by drag and by double click, every one in the page,
    // the user's clipboard back every time, and "Done!" only for a rewrite the page shows. The
    // page's textarea also in an application window of its own (--app, a browser of its own).
    void chromiumTenOfTen_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("chromium textarea") << "textarea";
        QTest::newRow("chromium contenteditable") << "contenteditable";
        QTest::newRow("chromium app textarea") << "app textarea";
    }
    void chromiumTenOfTen()
    {
        QFETCH(QString, field);
        // The application window's browser ends with its row: the rows after it find the
        // desktop as it was.
        std::unique_ptr<RealApp> chromiumApp;
        AccessibleRef appArea;
        if (field == "app textarea") {
            chromiumApp = startChromium(scratch.path(), true, true);
            QVERIFY(chromiumApp);
            QVERIFY2(QTest::qWaitFor([&] { return chromiumApp->window() != 0; }, ColdStartMs),
                "chromium showed no window");
            QVERIFY(chromiumApp->place({ 0, 0, 0, 0 }));
            QVERIFY(activate(*chromiumApp));
            const std::optional<AccessibleRef> e = focusedHolding(*chromiumApp, FirstText, ColdStartMs);
            QVERIFY2(e,
                qPrintable("chromium's --app <textarea> not found over AT-SPI; "
                    + focusSeen(*road, *bus, *chromiumApp, std::nullopt, {})));
            appArea = *e;
        }
        RealApp &process = field == "app textarea" ? *chromiumApp : *chromium;
        const AccessibleRef e = field == "textarea" ? chromeArea
            : field == "app textarea"               ? appArea
                                                    : chromeEditable;
        const QString initial = field == "contenteditable" ? EditableText : FirstText;
        const bool plainText = field != "contenteditable";
        // The application window: four rounds, a row kept short (its browser starts first).
        const int rounds = field == "app textarea" ? 4 : 10;
        int inserted = 0;
        for (int round = 0; round < rounds; ++round) {
            const bool byDrag = round % 2 == 0;
            const int from = byDrag ? 4 : 16;
            const int length = byDrag ? 11 : int(initial.indexOf(' ', from)) - from;
            const QString selected = initial.mid(from, length);
            const QString rewrite = improved(selected);
            QVERIFY2(!rewrite.isEmpty() && rewrite != selected, "the backend gave no rewrite");
            QCOMPARE(prepare(process, e, initial), QString());
            owner->ask("clip-rich", "OK");
            const QString clipBefore = clipDigest();
            resetRoad();

            const QRect first = bus->extents(e, from), last = bus->extents(e, from + length - 1);
            if (byDrag)
                QVERIFY(
                    drag({ first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
            else
                QVERIFY(doubleClick({ (first.left() + last.right()) / 2, first.center().y() }));
            const bool shown
                = QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, StepCeilingMs);
            QVERIFY2(shown, qPrintable("no island; " + diagnosis(e)));
            QCOMPARE(road->island->showings.first().text, selected);
            QVERIFY(road->improveUntilVerdict());
            const FloatingIslandState state = road->controller->viewModel()->state();
            QVERIFY2(
                state.is(FloatingIslandState::Success), qPrintable("the island says: " + state.message()));
            // A contenteditable block makes each further line of the rewrite a block of its own
            // (an object character in the block's accessible text): there the text around the
            // selection and the rewrite's first line are what shows.
            const QString before = initial.left(from), after = initial.mid(from + length);
            const auto holdsRewrite = [&] {
                const QString page = bus->text(e);
                if (plainText)
                    return page == before + rewrite + after;
                return page.startsWith(before + rewrite.section('\n', 0, 0)) && page.endsWith(after);
            };
            const bool inPage = QTest::qWaitFor(holdsRewrite, StepCeilingMs);
            qInfo("%s round %d: read by %s, %s, island %s", qPrintable(field), round + 1,
                qPrintable(reader(selected)), inPage ? "in the page" : "not in the page",
                road->saysDone() ? "says done" : "says not inserted");
            QVERIFY2(!road->saysDone() || inPage,
                qPrintable("a false Done; " + textDifference(bus->text(e), before + rewrite + after)));
            inserted += inPage && road->saysDone();
            TRY_COMPARE_TEXT(clipDigest(), clipBefore, StepCeilingMs);
        }
        QCOMPARE(inserted, rounds);
    }

    // A chat box as web chat applications make them (role textbox, one paragraph per line): a
    // word inside one paragraph, a drag across paragraphs and Ctrl+A, in Firefox and in
    // Chromium with its page on the accessibility bus and off it. The island shows the words
    // selected (never object characters), and the rewrite goes over them, or is kept for Copy
    // with the box as it was: never anything else.
    void richEditor_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("gesture");
        for (const char *app : { "chromium", "firefox", "chromium plain" }) {
            for (const char *gesture : { "across paragraphs", "word", "ctrl+a" })
                QTest::addRow("%s %s", app, gesture) << app << gesture;
        }
    }
    void richEditor()
    {
        QFETCH(QString, app);
        QFETCH(QString, gesture);
        if (app == "chromium plain" && !chromiumPlain) {
            chromiumPlain = startChromium(scratch.path(), false);
            QVERIFY(chromiumPlain);
            QVERIFY2(QTest::qWaitFor([&] { return chromiumPlain->window() != 0; }, ColdStartMs),
                "chromium showed no window");
            QVERIFY(chromiumPlain->place({ 0, 0, 0, 0 }));
            // Off the bus, the page's title says it has loaded: a click before lands nowhere.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return run(
                                 "xdotool", { "getwindowname", QString::number(chromiumPlain->window()) })
                                 .contains(QStringLiteral("Corvelle real-application page"));
                         },
                         ColdStartMs),
                "chromium's page did not load");
        }
        RealApp &process = app == "firefox" ? *firefox : app == "chromium" ? *chromium : *chromiumPlain;
        // Where the words are, from the page on the bus: the plain browser lays it out alike.
        const AccessibleRef chat = app == "firefox" ? firefoxChat : chromeChat;
        const std::optional<AccessibleRef> pageChat
            = app == "chromium plain" ? std::nullopt : std::optional<AccessibleRef>(chat);
        // Firefox lays out (and reports where) only what shows: its window first.
        QVERIFY(activate(process));
        QRect box;
        QVERIFY(QTest::qWaitFor(
            [&] { return (box = bus->box(chat)).isValid() && box.top() >= 0; }, StepCeilingMs));
        const QPoint inBox(box.right() - 20, box.bottom() - 8); // below the last line: on no word
        // The browsers lie one over the other: the one raised has to be the one under the box.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto hit = road->workspace.windowAt(inBox);
                         return hit && hit->window.id == process.window();
                     },
                     StepCeilingMs),
            "the browser is not the window under the chat box");
        const QString lines = ChatLines.join('\n');
        COMPARE_TEXT(chatContent(process, pageChat, inBox).simplified(), ChatLines.join(' '));
        const QList<AccessibleRef> paragraphs = bus->children(chat);
        QCOMPARE(paragraphs.size(), ChatLines.size());
        // A window long in the background reports its new paragraphs where they are a moment
        // after the box: a gesture aimed before would land elsewhere.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(paragraphs.cbegin(), paragraphs.cend(),
                    [&](const AccessibleRef &p) { return bus->extents(p, 0).width() > 0; });
            },
            StepCeilingMs));
        resetRoad();

        QString selected;
        if (gesture == "word") {
            selected = QStringLiteral("quiet");
            const int from = int(ChatLines[1].indexOf(selected));
            const QRect first = bus->extents(paragraphs[1], from),
                        last = bus->extents(paragraphs[1], from + int(selected.size()) - 1);
            QVERIFY(doubleClick({ (first.left() + last.right()) / 2, first.center().y() }));
        } else if (gesture == "across paragraphs") {
            const int from = int(ChatLines[0].indexOf(QStringLiteral("short")));
            selected = ChatLines[0].mid(from) + '\n' + ChatLines[1];
            const QRect first = bus->extents(paragraphs[0], from),
                        last = bus->extents(paragraphs[1], int(ChatLines[1].size()) - 1);
            QVERIFY(drag({ first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
        } else {
            selected = lines;
            QVERIFY(xdotool({ "key", "ctrl+a" }));
        }

        const bool shown = QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, 30000);
        QVERIFY2(shown, qPrintable("no island; " + diagnosis(chat)));
        const QString text = road->island->showings.first().text;
        QVERIFY2(!text.contains(QChar(0xFFFC)), qPrintable("object characters sent: " + text));
        // Paragraphs as the reader joins them (a line break, or a blank line in a copy).
        QCOMPARE(text.simplified(), QString(selected).simplified());

        // Improve while the island is there, as the user's click; what the backend writes for
        // the text is asked after.
        QVERIFY(road->improveUntilVerdict());
        const QString rewrite = improved(text);
        QVERIFY2(!rewrite.isEmpty(), "the backend gave no rewrite");
        const QStringList said
            = visibleTexts(road->panel->window() ? road->panel->window()->contentItem() : nullptr);
        const qsizetype at = lines.indexOf(selected);
        const QString withRewrite = (lines.left(at) + rewrite + lines.mid(at + selected.size())).simplified();
        const QString now = chatContent(process, pageChat, inBox).simplified();
        qInfo("%s %s: read by %s; %s", qPrintable(app), qPrintable(gesture), qPrintable(reader(text)),
            road->saysDone()                 ? "inserted"
                : now == ChatLines.join(' ') ? "kept for Copy, the box untouched"
                                             : "inserted, the island says not inserted");
        // Never anything else: the rewrite where the selection was and "Done!", or the box as it
        // was and the rewrite kept for Copy.
        if (road->saysDone()) {
            COMPARE_TEXT(now, withRewrite);
        } else {
            COMPARE_TEXT(now, ChatLines.join(' '));
            QVERIFY2(said.contains("Copy"), qPrintable(said.join(" | ")));
        }
    }

    // A clipboard history beside the editor keeps every copy, and none of ten rewrites: those
    // inserted over accessibility never reach the clipboard, and those pasted (a selection read
    // without accessibility) carry the marks clipboard histories honour (CopyQ), or are served
    // to the window pasted into alone (Diodon and xfce4-clipman honour no mark).
    void clipboardHistoryKeepsNoRewrite_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::newRow("copyq") << "copyq";
        QTest::newRow("diodon") << "diodon";
        QTest::newRow("xfce4-clipman") << "xfce4-clipman";
    }
    void clipboardHistoryKeepsNoRewrite()
    {
        QFETCH(QString, manager);
        std::unique_ptr<ClipboardHistory> made;
        if (manager == "copyq")
            made = std::make_unique<CopyQ>(desktopEnvironment());
        else if (manager == "diodon")
            made = std::make_unique<Diodon>(desktopEnvironment());
        else
            made = std::make_unique<XfceClipman>(desktopEnvironment());
        ClipboardHistory &store = *made;
        QVERIFY2(
            store.waitUntilMonitoring(60000), qPrintable(manager + " did not start; " + store.logTail()));
        const auto history = [&store] { return store.history().value_or(QStringList {}); };
        // The history at work: it keeps what the user copies. Diodon says nothing once it
        // watches the clipboard: the user copies anew until it keeps one.
        int copies = 0;
        QElapsedTimer watching;
        watching.start();
        bool keeps = false;
        while (!keeps && watching.elapsed() < 60000) {
            owner->ask(QStringLiteral("clip-text copied by the user %1").arg(++copies), "OK");
            keeps = QTest::qWaitFor(
                [&] { return history().contains(QStringLiteral("copied by the user %1").arg(copies)); },
                3000);
        }
        QVERIFY2(keeps, qPrintable(manager + " keeps: " + history().join(" | ") + "; " + store.logTail()));

        const QStringList words = FirstText.split(' ');
        QStringList rewrites;
        for (int round = 0; round < 10; ++round) {
            const bool byPaste = round % 2 == 1;
            const int word = round % words.size();
            const int from = int(words.mid(0, word).join(' ').size()) + (word ? 1 : 0);
            const int length = int(words[word].size());
            const QString rewrite = improved(words[word]);
            QCOMPARE(prepare(*mousepad, editor, FirstText), QString());
            resetRoad();
            if (byPaste) {
                const QVariantList span { from, from + length };
                bus->call(editor, "Text", "AddSelection", span);
                QTRY_COMPARE_WITH_TIMEOUT(bus->selection(editor),
                    QStringLiteral("%1-%2").arg(from).arg(from + length), StepCeilingMs);
                const AppFocusContext target { WindowInfo { mousepad->window(), mousepad->pid(), {}, {} } };
                const PasteOutcome outcome
                    = QCoro::waitFor(road->gateway->writeSelectedText(rewrite, target, std::nullopt, false));
                QCOMPARE(int(outcome), int(PasteOutcome::Pasted));
            } else {
                const QRect first = bus->extents(editor, from),
                            last = bus->extents(editor, from + length - 1);
                QVERIFY(doubleClick({ (first.left() + last.right()) / 2, first.center().y() }));
                QVERIFY2(QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, StepCeilingMs),
                    qPrintable("no island; " + diagnosis(editor)));
                road->controller->viewModel()->improve();
            }
            TRY_COMPARE_TEXT(bus->text(editor), FirstText.left(from) + rewrite + FirstText.mid(from + length),
                StepCeilingMs);
            rewrites << rewrite;
        }
        QVERIFY(road->hideIsland());
        // Its monitor takes the changes in order: once the user's next copy is in, whatever it
        // was going to keep of the rewrites is in too.
        owner->ask("clip-text last copy of the run", "OK");
        std::optional<QStringList> kept;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         kept = store.history();
                         return kept && kept->contains(QStringLiteral("last copy of the run"));
                     },
                     60000),
            qPrintable(
                manager + " keeps: " + kept.value_or(QStringList {}).join(" | ") + "; " + store.logTail()));
        qInfo("%s keeps %lld items after the rewrites; %d queries timed out", qPrintable(manager),
            qlonglong(kept->size()), store.timeouts());
        for (const QString &rewrite : std::as_const(rewrites))
            QVERIFY2(!kept->contains(rewrite), qPrintable(manager + " kept: " + rewrite));
        QVERIFY(kept->contains(QStringLiteral("copied by the user %1").arg(copies)));
    }

    // A terminal's selection is output: the island shows it (from PRIMARY; xterm is not on the
    // accessibility bus), no Ctrl+C reaches the terminal, and Improve sends it no paste chord:
    // the island keeps the rewrite with Copy and says it was not inserted.
    // pterm (a class in no list, no terminal role: known by its pseudo-terminal) and Alacritty
    // (PRIMARY owned from a second X connection) the same.
    void terminal_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("shown"); // empty: no island (Ctrl+A selects nothing in a terminal)
        QTest::newRow("xterm drag") << "xterm"
                                    << "drag"
                                    << "quick brown";
        QTest::newRow("xterm double click") << "xterm"
                                            << "double click"
                                            << "fox";
        QTest::newRow("xterm ctrl+a") << "xterm"
                                      << "ctrl+a"
                                      << "";
        QTest::newRow("pterm drag") << "pterm"
                                    << "drag"
                                    << "quick brown";
        QTest::newRow("alacritty drag") << "alacritty"
                                        << "drag"
                                        << "quick brown";
    }
    void terminal()
    {
        QFETCH(QString, terminal);
        QFETCH(QString, gesture);
        QFETCH(QString, shown);
        RealApp &app = terminal == "xterm" ? *xterm : terminal == "pterm" ? *pterm : *alacritty;
        const QString inputFile = terminal == "xterm" ? xtermInput
            : terminal == "pterm"                     ? ptermInput
                                                      : alacrittyInput;
        QVERIFY(activate(app));
        owner->ask("clip-rich", "OK");
        const QString clipBefore = clipDigest();
        resetRoad();

        // Character cells of the first of four rows (xterm: no border, -b 0; pterm: one pixel).
        const int border = terminal == "pterm" ? 1 : 0;
        const QRect window = app.geometry().adjusted(border, border, -border, -border);
        const double cell = double(window.width()) / XtermColumns;
        const int y = window.top() + window.height() / 8;
        auto x = [&](double column) { return window.left() + int(column * cell); };
        const int at = int(FirstText.indexOf(shown.isEmpty() ? QStringLiteral("the") : shown));
        // xterm's selection ends before the cell under the pointer: the drag stops just inside
        // the cell after the last character, as a user's does.
        // pterm's ends after the cell under the pointer: its drag stops inside the last one.
        const double end = at + shown.size() + (terminal == "pterm" ? -0.5 : 0.2);
        if (gesture == "drag")
            QVERIFY(drag({ x(at + 0.2), y }, { x(end), y }));
        else if (gesture == "double click")
            QVERIFY(doubleClick({ x(at + 1.5), y }));
        else
            QVERIFY(xdotool({ "key", "ctrl+a" }));

        if (shown.isEmpty()) {
            QVERIFY(checkEnded());
            QVERIFY(road->island->showings.isEmpty());
            QVERIFY(road->keys.asked.isEmpty());
            return;
        }
        const bool shownNow = QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, 30000);
        QVERIFY2(shownNow, qPrintable("no island; " + diagnosis({})));
        const QString text = road->island->showings.first().text;
        qInfo("%s %s: read by %s", qPrintable(terminal), qPrintable(gesture), qPrintable(reader(text)));
        QCOMPARE(text, shown);
        QVERIFY(road->keys.asked.isEmpty());

        QVERIFY(road->improveUntilVerdict());
        QTest::qWait(300);
        QFile input(inputFile);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray typed = input.readAll();
        TRY_COMPARE_TEXT(clipDigest(), clipBefore, StepCeilingMs);

        // A terminal gets no paste chord (xterm would take a literal ^V), and the island says
        // the text was not inserted.
        QVERIFY(!road->keys.asked.contains(EditChord::Paste));
        QCOMPARE(typed.toHex(), QByteArray());
        const QStringList said
            = visibleTexts(road->panel->window() ? road->panel->window()->contentItem() : nullptr);
        QVERIFY2(!said.join(' ').contains("Done!"), qPrintable(said.join(" | ")));
        QVERIFY2(said.contains("Copy"), qPrintable(said.join(" | ")));
        QFile::resize(inputFile, 0);
    }

    // A gesture that selects nothing in the page: the Ctrl+C fallback finds nothing, and the
    // clipboard is exactly as it was, every format.
    void emptyCopyFallbackKeepsClipboard()
    {
        QCOMPARE(prepare(*firefox, textarea, FirstText), QString());
        QCOMPARE(prepare(*firefox, editable, EditableText), QString());
        owner->ask("clip-rich", "OK");
        const QString clipBefore = clipDigest();
        resetRoad();
        // The blank page below the fields and the chat box.
        const QRect chatBox = bus->box(firefoxChat);
        QVERIFY(chatBox.isValid());
        const QRect window = firefox->geometry();
        const int y = qMin(window.bottom() - 40, chatBox.bottom() + 60);
        QVERIFY2(y > chatBox.bottom() + 8, "no blank page below the chat box");
        QVERIFY(drag({ window.left() + 40, y }, { window.left() + 300, y }));
        QVERIFY(checkEnded());
        qInfo("blank page drag: %s", qPrintable(diagnosis({})));
        QVERIFY(road->island->showings.isEmpty());
        QCOMPARE(road->keys.asked, QList<EditChord> { EditChord::Copy });
        QCOMPARE(clipDigest(), clipBefore);
    }
};

QTEST_MAIN(TestRealApps)
#include "tst_realapps.moc"
