/*
 * Drives the real QML island view through a scripted run of states and menus and writes each frame
 * as a PNG, backed by a fake platform and clock. Nothing runs unless an output directory comes
 * from the environment. The states test runs once per scheme. setScheme sets both the fake scheme
 * source and the application palette, and fill seeds skills, model groups and questions before the
 * view loads. After that, each step changes the shared view model and then calls save. Later
 * pictures therefore inherit earlier changes, such as the restored hint or an answer already set.
 * The tooltip test renders the banner tooltip view on its own in both schemes.
 */
#include "islandtesthost.h"
#include "platform/fake/fakeplatform.h"

#include "../kit/menudriver.h"
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links the statically built QML plugin in, so that the view types named in the loaded snippets
// resolve.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using State = FloatingIslandState;
using Phase = GenerationPhase;
using Scheme = ColorSchemeSource::Scheme;

// Renders every island state in light and dark to CORVELLE_SCREENSHOT_DIR, for looking at.
// Each picture shows the island on a desktop-like backdrop, with an open menu where one is.
class TestIslandScreenshots : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // Bound to parts of m_fakePlatform, so these must stay declared after it: members are
    // initialized in declaration order.
    FakeClock &m_clock = m_fakePlatform.clock;
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;
    // Left default-constructed until initTestCase points it at the island subfolder.
    QDir m_dir;

    // Builds a question that starts as free text with no options. A non-empty option list turns it
    // into a select question, so "tone" with four options becomes a select and the other three
    // stay text.
    static ContextCategory question(
        const QString &id, const QString &name, const QString &text, const QStringList &options = {})
    {
        ContextCategory q { id, name, text, ContextCategoryType::text, std::nullopt };
        if (!options.isEmpty()) {
            q.type = ContextCategoryType::select;
            q.options = options;
        }
        return q;
    }

    static SkillSummary skill(const QString &id, const QString &name, const QString &slug, bool isSystem)
    {
        SkillSummary s;
        s.id = id;
        s.name = name;
        s.slug = slug;
        s.isSystem = isSystem;
        return s;
    }

    // Seeds three skills, two model groups and four questions. The view model's skill "marketing"
    // and model "sonnet" are a slug and a model id taken from those same lists.
    void fill(IslandHost &host)
    {
        host.appState.skills()->setSkills({ skill("1", "Marketing Copywriter", "marketing", false),
            skill("2", "Code Review", "code-review", true), skill("3", "Email Writer", "email", true) });
        host.appState.targetModelGroups()->setGroups(
            { { "anthropic", "Anthropic", { { "sonnet", "Claude Sonnet 4" }, { "opus", "Claude Opus 4" } } },
                { "openai", "OpenAI", { { "gpt", "GPT-4o" } } } });
        host.viewModel.skill = "marketing";
        host.viewModel.model = "sonnet";
        host.viewModel.categories.setCategories(
            { question("audience", "Audience", "Who will read the result?"),
                question("tone", "Tone", "Which tone should the prompt ask for?",
                    { "Formal", "Friendly", "Playful", "Neutral" }),
                question("format", "Output format", "What shape should the answer take?"),
                question("length", "Length", "How long should the answer be?") });
    }

    // Sets the fake scheme source and the application-wide palette together, so both describe the
    // same scheme. The palette starts from Fusion's standard one, and only dark mode overrides
    // window, base, text and disabled colors.
    void setScheme(bool dark)
    {
        m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight);
        // QStyleFactory::create hands back a new style the caller owns; the unique_ptr frees it
        // once its palette has been read.
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QPalette palette = fusion->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(45, 45, 45));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Base, QColor(35, 35, 35));
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::Disabled, QPalette::Text, QColor(140, 140, 140));
            palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(140, 140, 140));
            palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(140, 140, 140));
            palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
        }
        QApplication::setPalette(palette);
    }

    // The island's window cropped to the island, with `menus` drawn where they opened.
    void save(IslandHost &host, const QString &name, QList<DSMenu *> menus = {})
    {
        QTest::qWait(450); // let swaps, hover fades and the progress bar settle
        QImage image = host.window.grabWindow();
        // The island's own rectangle in scene coordinates, rounded out to whole pixels, which is
        // the frame the grabbed window image uses.
        const QRect island
            = host.island->mapRectToScene(QRectF(0, 0, host.island->width(), host.island->height()))
                  .toAlignedRect();
        // Adds a 12 px margin on every side. For example, an island at (40, 30) sized 340×56 gives
        // an area at (28, 18) sized 364×80.
        QRect area = island.adjusted(-12, -12, 12, 12);
        QImage canvas;
        if (menus.isEmpty()) {
            canvas = image.copy(area);
        } else {
            QList<QPair<QPoint, QImage>> drawn;
            for (DSMenu *menu : menus) {
                // The menu's top-left corner relative to the island window, so it can be placed on
                // the same canvas as the window grab.
                const QPoint at = menu->window()->position() - host.window.position();
                QImage pic = menu->window()->grabWindow();
                // Only what the window's shape lets through.
                QImage shaped(pic.size(), QImage::Format_ARGB32_Premultiplied);
                shaped.fill(Qt::transparent);
                QPainter clip(&shaped);
                // Painting through the window's mask drops the parts of the rectangular grab that
                // lie outside the menu's shape and leaves them transparent.
                clip.setClipRegion(menu->window()->mask());
                clip.drawImage(0, 0, pic);
                clip.end();
                pic = shaped;
                drawn.append({ at, pic });
                // The area grows to take in each menu plus the same 12 px margin, so a menu that
                // reaches past the island, or past the window, is still fully in the picture.
                area = area.united(QRect(at, pic.size()).adjusted(-12, -12, 12, 12));
            }
            // A fresh canvas is needed because the grown area can extend beyond the grabbed
            // window. Filling it with the window color makes those outside parts look like the
            // backdrop.
            canvas = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(host.window.color());
            QPainter p(&canvas);
            // Offsetting by the area's top-left corner lines window pixels up with canvas pixels.
            // The menus are painted afterwards so they lie on top of the island.
            p.drawImage(-area.topLeft(), image);
            for (const auto &[at, pic] : drawn) {
                p.drawImage(at - area.topLeft(), pic);
            }
        }
        // A failed write makes QVERIFY return from save only, so the caller goes on taking the
        // remaining pictures while the test is already marked failed.
        QVERIFY(canvas.save(m_dir.filePath(name + ".png")));
    }

private slots:
    void initTestCase()
    {
        // The fake ports are installed before the skip check.
        Platform::install(m_fakePlatform.ports());
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        // Skipping in initTestCase skips every test function in the class.
        if (dir.isEmpty())
            QSKIP("CORVELLE_SCREENSHOT_DIR is not set");
        // mkpath creates the parent folders as needed; all pictures go into the island subfolder.
        QDir().mkpath(dir + "/island");
        m_dir = QDir(dir + "/island");
        QApplication::setStyle("Fusion");
    }

    void states_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void states()
    {
        QFETCH(bool, dark);
        setScheme(dark);
        const QString suffix = dark ? "-dark" : "-light";
        // Built after setScheme, so the view loads with the scheme and palette of this row already
        // in force.
        IslandHost host(m_clock, m_scheme);
        // Backdrop color for the window. save also uses it to fill canvas areas outside the
        // window.
        host.window.setColor(dark ? QColor(58, 60, 66) : QColor(222, 226, 232));
        fill(host);
        // Places the view at (40, 30) in a 760×520 window and sizes it from its implicit size, so
        // each state's own dimensions decide what is cropped.
        QVERIFY(host.load(R"(
            FloatingIslandView {
                id: content
                x: 40; y: 30
                width: implicitWidth; height: implicitHeight
                viewModel: stageRoot.vm
                appState: stageRoot.app
            })",
            { 760, 520 }));
        auto &vm = host.viewModel;

        save(host, "collapsed" + suffix);
        // The hint is written as a plain field, so the change signal is emitted by hand for QML to
        // pick it up.
        vm.hint = "Press Ctrl+Alt+P";
        emit vm.shortcutHintChanged();
        save(host, "collapsed-own-shortcut" + suffix);
        vm.hint = "";
        emit vm.shortcutHintChanged();
        save(host, "collapsed-no-shortcut" + suffix);
        // Puts back a hint so that every later picture shows one.
        vm.hint = "Press Super+Shift+I";
        emit vm.shortcutHintChanged();

        vm.setState(State::expanded());
        save(host, "expanded" + suffix);
        QQuickItem *pill = host.find("expandedPill");
        QVERIFY(pill);
        // Each pair names a menu property on the pill and the object name of the item the menu
        // pops up from.
        const QList<std::pair<const char *, const char *>> menus { { "skillMenu", "skillLabel" },
            { "modelMenu", "modelLabel" }, { "contextMenu", "chevronHalf" } };
        for (const auto &[menuName, anchor] : menus) {
            auto *menu = pill->property(menuName).value<DSMenu *>();
            menu->popup(host.find(anchor));
            QVERIFY(QTest::qWaitForWindowExposed(menu->window()));
            // For the model menu, the first line marked with a leading '>' is hovered by its text
            // after that mark. Only the top menu is passed to save.
            if (QByteArray(menuName) == "modelMenu") {
                // Open the first group's submenu as well.
                for (const QString &line : MenuDriver::lines(menu))
                    if (line.startsWith('>')) {
                        QVERIFY(MenuDriver::hover(menu, line.mid(1)));
                        break;
                    }
            }
            save(host, QString("expanded-%1%2").arg(menuName, suffix), { menu });
            menu->close();
        }
        // The close/mute menu is reached through the button's own "menu" property rather than
        // through the pill.
        auto *mute = host.findIn(pill, "closeMuteMenu")->property("menu").value<DSMenu *>();
        mute->popup(host.findIn(pill, "closeMuteMenu"));
        QVERIFY(QTest::qWaitForWindowExposed(mute->window()));
        save(host, "expanded-muteMenu" + suffix, { mute });
        mute->close();

        // Hover looks: the split button darkened, the close glyph lit.
        host.hover(host.find("improveHalf"));
        save(host, "expanded-hover-improve" + suffix);
        host.hover(host.findIn(pill, "closeMuteMenu"));
        save(host, "expanded-hover-close" + suffix);
        // Ends the hover so that later pictures show no hover look.
        host.leave();

        // One picture per generation phase. The file name takes the phase's enum key from Qt's
        // meta-object data.
        for (const Phase &phase : Phase::allCases()) {
            vm.setState(State::processing(phase));
            save(host,
                QString("processing-%1%2")
                    .arg(QMetaEnum::fromType<Phase::Kind>().valueToKey(phase.kind()), suffix));
        }
        // The Finalizing phase with the extra flag set is the variant that shows the desktop
        // asking for consent.
        vm.setState(State::processing(Phase::Finalizing, true));
        save(host, "processing-desktop-asking" + suffix);

        // Clears the answers and closes any editor, so the context picture starts with blank
        // chips.
        vm.categories.clearAnswers();
        vm.categories.closeEditor();
        vm.setState(State::context());
        save(host, "context" + suffix);
        QQuickItem *panel = host.find("contextQuestions");
        // As the improve shortcut leaves it: the keyboard on the first question, its ring shown.
        host.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QTRY_VERIFY(host.findIn(panel, "chip_audience")->hasActiveFocus());
        save(host, "context-keyboard" + suffix);
        // Tab then Return opens an editor from the keyboard alone. QTRY waits until the panel's
        // editor property holds an item.
        QTest::keyClick(&host.window, Qt::Key_Tab);
        QTest::keyClick(&host.window, Qt::Key_Return);
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        save(host, "context-keyboard-editor" + suffix);
        vm.categories.closeEditor();
        // With one answer filled in, clicking the format chip shows the text editor next to an
        // answered chip.
        vm.categories.setAnswer("audience", "Developers new to Rust");
        host.click(host.findIn(panel, "chip_format"));
        save(host, "context-text-editor" + suffix);
        host.click(host.findIn(panel, "chip_tone"));
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        // selectOption is called by name with a single QVariant argument, so the QML function must
        // accept exactly one parameter.
        QMetaObject::invokeMethod(
            panel->property("editor").value<QQuickItem *>(), "selectOption", Q_ARG(QVariant, "Friendly"));
        host.click(host.findIn(panel, "chip_tone"));
        save(host, "context-select-editor" + suffix);

        // The success variants, in order: copy shown, then not inserted, then not inserted and
        // asking to replace the clipboard.
        vm.setState(State::success(true));
        save(host, "success" + suffix);
        host.hover(host.find("copyButton"));
        save(host, "success-hover-copy" + suffix);
        host.leave();
        vm.setState(State::success(true, false));
        save(host, "success-not-inserted" + suffix);
        vm.setState(State::success(true, false, true));
        save(host, "success-asking-to-replace-clipboard" + suffix);

        vm.setState(State::error("The server could not be reached. Check your connection and try again."));
        save(host, "error" + suffix);
        // Leaves the shared view model collapsed at the end of the row.
        vm.setState(State::collapsed());
    }

    // Loops over both schemes itself instead of using a data table, building a new host each time.
    void tooltip()
    {
        for (bool dark : { false, true }) {
            setScheme(dark);
            IslandHost host(m_clock, m_scheme);
            host.window.setColor(dark ? QColor(58, 60, 66) : QColor(222, 226, 232));
            QVERIFY(host.load(R"(
                BannerTooltipView {
                    id: content
                    x: 30; y: 20
                    width: 280
                })",
                { 340, 280 }));
            QTest::qWait(100);
            QImage image = host.window.grabWindow();
            // The crop starts at (10, 5) and is 320 wide. The view sits at x 30 with width 280, so
            // 20 px of backdrop shows on each side, and the height adds 30 px to the view's
            // implicit height.
            QVERIFY(image.copy(10, 5, 320, int(host.island->implicitHeight()) + 30)
                        .save(m_dir.filePath(QString("tooltip-%1.png").arg(dark ? "dark" : "light"))));
        }
    }
};

QTEST_MAIN(TestIslandScreenshots)
#include "tst_islandscreenshots.moc"
