// The skill editor: the form's rules, and the requests it hands its presenter, which keep the
// editor open (and everything typed) until they succeed.
#include "../kit/screenshot.h"

#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "settings/skilleditormodel.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML module in, so the `import Corvelle` line that open() writes
// resolves in this test binary.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

class TestSkillEditor : public QObject
{
    Q_OBJECT
    FakePlatform m_fakePlatform;
    // A reference into the fake platform, declared after it so it binds to a constructed member;
    // flipping it switches the scheme the loaded view draws with, as the view-mode screenshot
    // does.
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;
    // Created in initTestCase rather than here, so the scene exists only after the fake platform's
    // ports are installed.
    std::unique_ptr<QmlScene> m_scene;

    // Interpolates `skill` as a raw QML expression, so it must be a literal: "null" for a new
    // skill or a parenthesised object. Modes are 0 create, 1 edit and 2 view; the 520 width is
    // what the header checks measure the right inset against.
    QQuickItem *open(int mode, const QString &skill)
    {
        return m_scene->load(
            QStringLiteral("import QtQuick\nimport Corvelle\nSkillEditorView { mode: %1; existingSkill: %2 }")
                .arg(mode)
                .arg(skill)
                .toUtf8(),
            QSize(520, 580));
    }
    // Reads the view's `editor` property from whatever root the last open() loaded, so call it
    // only after open().
    SkillEditorModel *form() { return m_scene->root->property("editor").value<SkillEditorModel *>(); }

private slots:
    void initTestCase()
    {
        // Installed before the scene is made, so anything the scene loads reaches the fake
        // platform.
        Platform::install(m_fakePlatform.ports());
        m_scene = std::make_unique<QmlScene>();
    }

    void slugRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("error");
        // The slug follows the name: lowercased, spaces to hyphens, other punctuation dropped, so
        // "My Cool Skill!" gives "my-cool-skill".
        QTest::newRow("punctuation dropped") << "My Cool Skill!"
                                             << "my-cool-skill"
                                             << "";
        // Each space becomes its own hyphen, so the two spaces give "--"; the accented letter
        // survives the derivation but fails the lowercase-letters rule.
        QTest::newRow("accents kept, then refused") << "Über  Tool"
                                                    << "über--tool"
                                                    << "Only lowercase letters, numbers, and hyphens allowed";
        // The derivation treats surrogate pairs as whole letters, keeping both, yet the rule still
        // refuses them.
        QTest::newRow("letters outside the BMP kept")
            << "\U0001D400 Tool \U0001D7CE"
            << "\U0001D400-tool-\U0001D7CE"
            << "Only lowercase letters, numbers, and hyphens allowed";
        // Nothing survives, so the slug is empty and the error becomes the required-field one
        // instead.
        QTest::newRow("nothing left") << "!!!"
                                      << ""
                                      << "Slug is required";
    }
    void slugRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QFETCH(QString, error);
        SkillEditorModel m;
        m.load({});
        // A hand-typed slug is set first to show that a later name change still replaces it.
        m.setSlug(QStringLiteral("typed-by-hand"));
        m.setName(name);
        QCOMPARE(m.slug(), slug);
        QCOMPARE(m.slugError(), error);
    }

    void createFailsThenSucceedsWithoutLosingInput()
    {
        QVERIFY(open(0, QStringLiteral("null")));
        // A new skill starts with the template as content, its length pinned as well, and stays
        // invalid until both name and description are filled.
        QCOMPARE(form()->content().size(), 547);
        QCOMPARE(form()->content(), SkillEditorModel::skillTemplate());
        QVERIFY(!form()->isValid());
        m_scene->grab(QStringLiteral("skilleditor_create_light"));
        QSignalSpy saved(m_scene->root.get(), SIGNAL(saveRequested(QVariant)));
        QSignalSpy dismissed(m_scene->root.get(), SIGNAL(dismissed()));
        form()->setName(QStringLiteral("My Skill"));
        form()->setDescription(QStringLiteral("Does things"));
        QVERIFY(form()->isValid());
        m_scene->click(m_scene->find(QStringLiteral("saveButton")));
        QCOMPARE(saved.size(), 1);
        const QVariantMap request = saved.first().first().toMap();
        QCOMPARE(request.value("slug").toString(), QStringLiteral("my-skill"));
        QCOMPARE(request.value("isActive").toBool(), true);
        // Saving marks the form busy until the presenter answers, so the click just below must not
        // send a second request.
        QVERIFY(form()->isBusy());
        m_scene->click(m_scene->find(QStringLiteral("saveButton"))); // busy: no second request
        QCOMPARE(saved.size(), 1);

        // Called as the presenter would after a failed save: busy clears, nothing is dismissed and
        // the typed name stays, so the same form can be sent again.
        QMetaObject::invokeMethod(m_scene->root.get(), "requestFailed",
            Q_ARG(QVariant, QStringLiteral("Failed to create skill: Slug taken")));
        QVERIFY(!form()->isBusy());
        QCOMPARE(dismissed.size(), 0);
        QCOMPARE(form()->name(), QStringLiteral("My Skill"));
        QVERIFY(m_scene->find(QStringLiteral("requestError"))->isVisible());
        m_scene->grab(QStringLiteral("skilleditor_failed_light"));
        m_scene->click(m_scene->find(QStringLiteral("saveButton")));
        QCOMPARE(saved.size(), 2);
        // Only success closes the editor, which the dismissed spy counts.
        QMetaObject::invokeMethod(m_scene->root.get(), "requestSucceeded");
        QCOMPARE(dismissed.size(), 1);
    }

    // The header in every mode: the title at the left inset, Cancel at the right edge (not
    // beside the title), level with it; a long stored description shows from its start.
    void headerAndFieldsAsDrawn_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("create") << 0;
        QTest::newRow("edit") << 1;
        QTest::newRow("view") << 2;
    }
    void headerAndFieldsAsDrawn()
    {
        QFETCH(int, mode);
        // View mode gets a skill whose author is "system"; edit uses "me". The long description
        // checks that the field shows its start, not its end.
        const QString skill = mode == 0
            ? QStringLiteral("null")
            : QStringLiteral("({ id: 's1', name: 'Poet', slug: 'poet', description: "
                             "'Starts here and then goes on and on about rhymes, metre, "
                             "stanzas and every other thing a poem can hold, well past "
                             "the end of the field', category: 'text', isActive: true,"
                             " content: 'Write every answer as a poem.', author: '%1' })")
                  .arg(mode == 2 ? "system" : "me");
        QVERIFY(open(mode, skill));
        m_scene->grab(QStringLiteral("skilleditor_header_%1").arg(QTest::currentDataTag()));
        const QQuickItem *title = m_scene->find(QStringLiteral("editorTitle"));
        const QQuickItem *cancel = m_scene->find(QStringLiteral("cancelButton"));
        QVERIFY(title && cancel);
        // implicitWidth measures the title's text rather than a stretched item, so the gap to
        // Cancel below is a real gap.
        const QRectF t = title->mapRectToScene(QRectF(0, 0, title->implicitWidth(), title->height()));
        const QRectF c = cancel->mapRectToScene(QRectF(0, 0, cancel->width(), cancel->height()));
        QCOMPARE(qRound(t.left()), 16);
        // Cancel's right edge sits at 520 - 16 = 504, within a pixel.
        QVERIFY2(qAbs(c.right() - (520 - 16)) <= 1, qPrintable(QString::number(c.right())));
        QVERIFY2(c.left() - t.right() > 200,
            qPrintable(QStringLiteral("Cancel at %1, title ends at %2").arg(c.left()).arg(t.right())));
        // Level means the two centres lie within one title height of each other.
        QVERIFY(qAbs(c.center().y() - t.center().y()) < t.height());
        if (mode != 0) {
            // The field scrolled to its start: the first letters are where the text begins.
            auto *field = m_scene->find(QStringLiteral("descriptionField"));
            QVERIFY(field);
            QCOMPARE(field->property("cursorPosition").toInt(), 0);
            const QRectF first = field->property("cursorRectangle").toRectF();
            // With the cursor at 0 and its rectangle at the left padding, the text is scrolled to
            // its first letter.
            QVERIFY2(first.left() <= field->property("leftPadding").toReal() + 1,
                qPrintable(QString::number(first.left())));
        }
    }

    void editSendsNoSlugAndViewDuplicates()
    {
        // "Bad_Slug" has an uppercase letter and an underscore, so it breaks the slug rule even
        // though it was stored.
        const QString skill
            = QStringLiteral("({ id: 's1', name: 'Poet', slug: 'Bad_Slug', description: 'Rhymes', category: "
                             "'poetry', isActive: false,"
                             " content: 'Write every answer as a poem.', author: 'system' })");
        // A stored slug that breaks the rule keeps "Save Changes" off, as one typed would.
        QVERIFY(open(1, skill));
        QCOMPARE(form()->title(), QStringLiteral("Edit Skill"));
        QVERIFY(!form()->isValid());
        QVERIFY(!m_scene->find(QStringLiteral("saveButton"))->isEnabled());
        // The C++ escape leaves a backslash-n in the QML literal, so the stored slug ends in a
        // newline, which the rule also refuses.
        QVERIFY(open(1, QString(skill).replace("Bad_Slug", "poet\\n")));
        QCOMPARE(form()->slugError(), QStringLiteral("Only lowercase letters, numbers, and hyphens allowed"));
        QVERIFY(!form()->isValid());
        QVERIFY(open(1, QString(skill).replace("Bad_Slug", "poet")));
        QVERIFY(form()->isValid());
        QVERIFY(m_scene->find(QStringLiteral("saveButton"))->isEnabled());
        const QVariantMap update = form()->updateRequest();
        // An edit never sends the slug, while an unlisted stored category is sent back unchanged.
        QVERIFY(!update.contains("slug"));
        QCOMPARE(update.value("category").toString(), QStringLiteral("poetry"));
        // A stored category outside the list is shown as stored; a listed one is shown
        // capitalised and stored as listed.
        auto *picker = m_scene->find(QStringLiteral("categoryPicker"));
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("poetry"));
        picker->forceActiveFocus();
        // One Down press on the focused picker picks the first listed category, which is then
        // stored as listed but shown with a capital first letter.
        QTest::keyClick(m_scene->window.get(), Qt::Key_Down);
        const QString next = form()->categories().value(0);
        QCOMPARE(form()->updateRequest().value("category").toString(), next);
        QCOMPARE(picker->property("displayText").toString(), next.left(1).toUpper() + next.mid(1));

        QVERIFY(open(2, skill));
        // Switched back to light right after the grab, so later screenshots in this run stay
        // light.
        m_scheme.setScheme(ColorSchemeSource::Scheme::PreferDark);
        m_scene->grab(QStringLiteral("skilleditor_view_dark"));
        m_scheme.setScheme(ColorSchemeSource::Scheme::PreferLight);
        QVERIFY(!m_scene->find(QStringLiteral("activeToggle"))->isVisible());
        QSignalSpy duplicated(m_scene->root.get(), SIGNAL(duplicateRequested(QVariant)));
        m_scene->click(m_scene->find(QStringLiteral("duplicateButton")));
        QCOMPARE(duplicated.size(), 1);
        const QVariantMap copy = duplicated.first().first().toMap();
        // A duplicate appends " (Copy)" to the name and "-copy" to the stored slug, even a
        // rule-breaking one, and comes back active though the original was stored inactive.
        QCOMPARE(copy.value("name").toString(), QStringLiteral("Poet (Copy)"));
        QCOMPARE(copy.value("slug").toString(), QStringLiteral("Bad_Slug-copy"));
        QCOMPARE(copy.value("isActive").toBool(), true);
    }
};

QTEST_MAIN(TestSkillEditor)
#include "tst_skilleditor.moc"
