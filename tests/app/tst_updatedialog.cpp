// The update dialog and the application's icons as they are drawn, light and dark.
#include "updaterfixture.h"

#include "../kit/screenshot.h"

#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QQuickItem>
#include <QSvgRenderer>
#include <QtQml/qqmlextensionplugin.h>

// Drives the updater's dialog through each outcome, light and dark, and checks what it shows, then
// what its buttons and Escape do, and renders the tray and application icons onto one sheet. A
// fake platform supplies the clock and colour scheme. An UpdaterRig, built once after that
// platform is installed, makes a checker for each bring() call, and the dialog's items are found
// by object name. Images are saved only when CORVELLE_SCREENSHOT_DIR is set.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using Outcome = UpdaterManager::Outcome;
using Scheme = ColorSchemeSource::Scheme;

namespace {

void save(const QImage &image, const QString &name)
{
    // Nothing is written when the variable is unset or empty, or the image is null; otherwise the
    // folder is made as needed and the image is saved as name plus ".png".
    const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
    if (dir.isEmpty() || image.isNull())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// Depth first, a parent before its children, so the first item with that object name wins; nullptr
// when none has it. The helpers below use the result without a null check, so each name they pass
// must be in the dialog.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const auto kids = item->childItems();
    for (QQuickItem *k : kids)
        if (QQuickItem *found = findItem(k, name))
            return found;
    return nullptr;
}

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // Declared after m_fakePlatform, so these references bind to an object that is already
    // constructed.
    FakeClock &clock = m_fakePlatform.clock;
    FakeColorSchemeSource &scheme = m_fakePlatform.colorScheme;
    std::unique_ptr<UpdaterRig> rig;

    QQuickItem *item(const QString &name) const
    {
        return findItem(rig->manager->dialog()->contentItem(), name);
    }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    bool shown(const QString &name) const { return item(name)->isVisible(); }
    void click(const QString &name) const
    {
        QQuickItem *button = item(name);
        // The button's centre is mapped to scene coordinates, which are the window's own, and the
        // click goes to the window. For example, a 120 x 32 button at scene (200, 300) is clicked
        // at (260, 316).
        const QPoint centre
            = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(rig->manager->dialog(), Qt::LeftButton, {}, centre);
    }
    // A checker whose dialog shows `outcome`, in the given appearance.
    void bring(Outcome outcome, bool dark)
    {
        scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight);
        // The Failed outcome is requested by passing an empty URL; every other outcome passes
        // none.
        rig->make(outcome == Outcome::Failed ? std::optional<QUrl>(QUrl()) : std::nullopt);
        // Checking is only started, not awaited, after the feed request is scripted on the
        // backend. The outcome read just after is therefore still Checking.
        if (outcome == Outcome::Checking) {
            QVERIFY(rig->backend->script("GET", UpdaterRig::feedPath(), 0, {}, 5000));
            rig->manager->checkForUpdates();
        } else {
            // A "newer" feed gives UpdateAvailable and a "same" feed gives UpToDate; the check is
            // awaited.
            QVERIFY(rig->setFeed(outcome == Outcome::UpdateAvailable ? "newer" : "same"));
            QVERIFY(rig->check());
        }
        QCOMPARE(rig->manager->outcome(), outcome);
        QVERIFY(QTest::qWaitForWindowExposed(rig->manager->dialog()));
    }

private slots:
    void initTestCase()
    {
        // The fake platform must be installed before the rig is built.
        Platform::install(m_fakePlatform.ports());
        rig = std::make_unique<UpdaterRig>();
        QVERIFY2(rig->isReady(), qPrintable(rig->backend->errorString()));
    }
    void cleanupTestCase()
    {
        rig.reset();
        renderLastFrame();
    }

    void outcomesLightAndDark_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("notNow");
        QTest::addColumn<bool>("loader");
        const struct
        {
            const char *name;
            Outcome outcome;
            const char *title;
            const char *primary;
            bool notNow;
            bool loader;
        } rows[] = {
            { "checking", Outcome::Checking, "Checking for Updates...", "Cancel", false, true },
            { "available", Outcome::UpdateAvailable, "A New Version of Corvelle Is Available",
                "Open Download Page", true, false },
            { "current", Outcome::UpToDate, "You're Up to Date", "OK", false, false },
            { "failed", Outcome::Failed, "Update Check Failed", "OK", false, false },
        };
        // Four outcomes times two appearances makes eight rows, tagged like "checking light".
        for (const auto &r : rows)
            for (bool dark : { false, true })
                QTest::addRow("%s %s", r.name, dark ? "dark" : "light")
                    << r.outcome << dark << r.title << r.primary << r.notNow << r.loader;
    }
    void outcomesLightAndDark()
    {
        QFETCH(Outcome, outcome);
        QFETCH(bool, dark);
        QFETCH(QString, title);
        QFETCH(QString, primary);
        QFETCH(bool, notNow);
        QFETCH(bool, loader);
        bring(outcome, dark);
        QQuickWindow *window = rig->manager->dialog();

        // A normal window, with a taskbar entry, titled for what it is.
        QCOMPARE(window->title(), "Software Update");
        // Only the window-type bits are compared, so hints such as frameless are checked on their
        // own.
        QCOMPARE(window->flags() & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(!(window->flags() & Qt::FramelessWindowHint));
        QCOMPARE(text("title"), title);
        QCOMPARE(text("message"), rig->manager->outcomeText());
        QCOMPARE(item("primaryButton")->property("title").toString(), primary);
        QCOMPARE(shown("notNowButton"), notNow);
        QCOMPARE(shown("loader"), loader);
        QVERIFY(item("logo")->property("status").toInt() == 1); // Image.Ready: the mark is in the resources
        // Everything fits: the window grew to the text.
        QQuickItem *button = item("primaryButton");
        // The button's bottom edge, mapped to the scene, lies inside the window's height.
        QVERIFY(button->mapToScene(QPointF(0, button->height())).y() <= window->height());

        const QImage shot = window->grabWindow();
        // Spaces in the tag become underscores, so "available dark" is saved as
        // update_available_dark.png.
        save(shot,
            QStringLiteral("update_%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
        // The background follows the appearance.
        QCOMPARE(shot.pixelColor(2, 2).lightness() < 128, dark);
        // The dialog is dismissed so that the next row brings its own.
        rig->manager->dismiss();
    }

    void buttonsAct()
    {
        // Each step brings a fresh dialog, because every action checked here hides the one before.
        bring(Outcome::UpdateAvailable, false);
        click("notNowButton");
        QVERIFY(!rig->manager->dialog()->isVisible());
        QVERIFY(rig->workspace->openedUrls.isEmpty());

        bring(Outcome::UpdateAvailable, false);
        click("primaryButton");
        QCOMPARE(rig->workspace->openedUrls, QList<QUrl> { QUrl("https://example.com/corvelle/download") });
        QVERIFY(!rig->manager->dialog()->isVisible());

        bring(Outcome::Checking, false);
        // Cancelling a running check returns the outcome to None and allows a new check.
        click("primaryButton"); // Cancel
        QCOMPARE(rig->manager->outcome(), Outcome::None);
        QVERIFY(rig->manager->canCheckForUpdates());
        QVERIFY(!rig->manager->dialog()->isVisible());

        bring(Outcome::UpToDate, false);
        QTest::keyClick(rig->manager->dialog(), Qt::Key_Escape);
        QVERIFY(!rig->manager->dialog()->isVisible());
    }

    // The tray icon at its 18 x 18 size on a light and a dark panel, and the application icon at
    // the sizes menus and docks use, magnified to look at.
    void icons()
    {
        QSvgRenderer tray(QStringLiteral(":/Corvelle/resources/StatusBarIcon.svg"));
        QSvgRenderer logo(QStringLiteral(":/Corvelle/resources/AppLogo.svg"));
        QVERIFY(tray.isValid() && logo.isValid());
        QCOMPARE(tray.defaultSize(), QSize(18, 18));

        const int zoom = 6;
        // Two magnified panels of 180 px with 8 px gaps, then the 128, 48 and 24 px logos. After
        // the loop x is 376, so the 48 px logo ends at 560, inside the 576 px width.
        QImage sheet(QSize(2 * 30 * zoom + 16 + 128 + 48 + 24, 30 * zoom), QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        int x = 0;
        for (QColor panel : { QColor(0xF2, 0xF2, 0xF2), QColor(0x24, 0x24, 0x28) }) {
            QImage icon(18, 18, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::transparent);
            QPainter ip(&icon);
            tray.render(&ip);
            ip.end();
            // Enough of the icon stands apart from either panel to be seen.
            int distinct = 0;
            for (int yy = 0; yy < 18; ++yy)
                for (int xx = 0; xx < 18; ++xx) {
                    const QColor c = icon.pixelColor(xx, yy);
                    // A pixel counts when it is nearly opaque and its lightness is more than 60
                    // from the panel's. Over a third of the 324 pixels, that is at least 109, must
                    // count.
                    distinct += c.alpha() > 200 && qAbs(c.lightness() - panel.lightness()) > 60;
                }
            QVERIFY2(distinct > 18 * 18 / 3, qPrintable(QString::number(distinct)));
            p.fillRect(QRect(x, 0, 30 * zoom, 30 * zoom), panel);
            // The 18 px icon is drawn six times larger, 108 px, inset 36 px into its 180 px panel.
            p.drawImage(QRect(x + 6 * zoom, 6 * zoom, 18 * zoom, 18 * zoom), icon);
            x += 30 * zoom + 8;
        }
        logo.render(&p, QRectF(x, 0, 128, 128));
        logo.render(&p, QRectF(x + 136, 0, 48, 48));
        logo.render(&p, QRectF(x + 136, 56, 24, 24));
        p.end();
        save(sheet, QStringLiteral("update_icons"));
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
