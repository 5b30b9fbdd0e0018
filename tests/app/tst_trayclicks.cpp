// Which presses close the popover, with the real `corvelle` binary and real input: a press is
// outside only when it lands on none of the popover's own windows (the tray icon that opened it,
// the popover, the skill editor, their frames) after the popover opened. The input monitor reads
// on a thread of its own, so its copy of a press may arrive after the press did its work (the
// click on an embedded tray icon has already opened the popover): the rule must hold whatever
// the order. Each row repeats its gesture 20 times and counts only the right outcome.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "processlog.h"
#include "screenreader.h"
#include "sniwatcher.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>

// After Qt's headers: Xlib's macros (None, KeyPress...) would change them.
#include "xdesk.h"

namespace {

constexpr int kTrials = 20;
// How long an opened popover is watched: the fault closed it 5-12 ms after it opened. No marker:
// the application closes it on its own reading of the focus, which nothing here comes after.
constexpr int kStaysMs = 800;

// tint2 as a bare XEmbed system tray in the top right corner.
const char *kTint2Config = R"(panel_items = S
panel_size = 160 32
panel_position = top right horizontal
panel_layer = top
panel_dock = 0
panel_background_id = 0
wm_menu = 0
strut_policy = none
systray_padding = 4 4 4
systray_icon_size = 24
systray_sort = left2right
)";

} // namespace

class TestTrayClicks : public QObject
{
    Q_OBJECT

    enum Tray { XEmbed, StatusNotifier };
    // The editor's rows close it by its Cancel, by the read-only view's Close, or by the
    // title bar's close button.
    enum Target { TrayIcon, EditorTitleBar, EditorCancel, EditorClose, EditorFrameClose, Outside };

    std::unique_ptr<DevBackendProcess> m_backend;
    QTemporaryDir m_scratch;
    std::unique_ptr<SniWatcher> m_watcher;
    QProcess m_tint2;
    QProcess m_app;
    int m_tray = -1;
    ProcessLog m_log { m_app };
    xdesk::Desk m_desk;
    // A window of another program (here the test's), away from everything of Corvelle's; and
    // the status-notifier panel's own window, where its icon is drawn and pressed.
    QWindow m_outside;
    QWindow m_panel;
    // Where the popover's skill picker is (found by its title at first; the popover opens in
    // the same place each time).
    QRect m_picker;

    qint64 pid() const { return m_app.processId(); }
    std::optional<xdesk::Window> window(const std::function<bool(const xdesk::Window &)> &which)
    {
        for (const xdesk::Window &w : m_desk.windowsOf(pid()))
            if (which(w))
                return w;
        return std::nullopt;
    }
    // The popover is the one window of its size.
    bool popoverShown()
    {
        return window([](const xdesk::Window &w) {
            return w.geometry.size() == QSize(500, 520);
        }).has_value();
    }
    // Our icon as the XEmbed tray holds it: a small window of ours inside tint2's.
    std::optional<xdesk::Window> trayIcon()
    {
        return window([](const xdesk::Window &w) {
            return w.geometry.width() <= 48 && w.geometry.height() <= 48 && w.geometry.top() < 40
                && w.geometry.left() > 1000;
        });
    }
    std::optional<xdesk::Window> editorWindow()
    {
        return window([](const xdesk::Window &w) {
            return w.name == QLatin1String("Create New Skill") || w.name == QLatin1String("View Skill");
        });
    }

    void stopApp()
    {
        appbinary::stop(m_app);
        if (m_tint2.state() != QProcess::NotRunning) {
            m_tint2.terminate();
            m_tint2.waitForFinished(5000);
        }
        m_watcher.reset();
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_tray = -1;
        m_picker = {};
    }

    // Corvelle beside a tray of the given kind, its icon up.
    void startWith(Tray tray)
    {
        if (m_tray == tray)
            return;
        stopApp();
        if (tray == XEmbed) {
            const QString config = m_scratch.filePath(QStringLiteral("tint2rc"));
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kTint2Config);
            file.close();
            m_tint2.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_tint2.start(QStringLiteral("tint2"), { QStringLiteral("-c"), config });
            QVERIFY2(m_tint2.waitForStarted(5000), "tint2 is not installed");
            QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(m_desk.windowsOf(m_tint2.processId()),
                                         [](const xdesk::Window &w) { return w.geometry.width() == 160; }),
                StepCeilingMs);
        } else {
            m_watcher = std::make_unique<SniWatcher>();
            QVERIFY(m_watcher->publish());
        }
        m_log.clear();
        const int profilesAsked
            = m_backend->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile"));
        m_app.setProcessEnvironment(appbinary::environment(m_backend->baseUrl()));
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
        if (tray == XEmbed)
            QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), StepCeilingMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!m_watcher->itemService.isEmpty(), StepCeilingMs);
        // Signed in, so the popover shows its main screen (with the skill picker): the user's
        // profile is asked for with the stored session.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_backend->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile")) > profilesAsked,
            StepCeilingMs);
        m_tray = tray;
    }

    // A left click on the icon, as the tray delivers it.
    bool clickIcon()
    {
        if (m_tray == XEmbed) {
            const std::optional<xdesk::Window> icon = trayIcon();
            if (!icon)
                return false;
            m_desk.click(icon->geometry.center());
            return true;
        }
        // A status-notifier panel takes the press on its own window and tells the item over the
        // bus while the button is still down (as panels do).
        m_desk.moveTo(m_panel.geometry().center());
        m_desk.button(true);
        const bool told = m_watcher->activate();
        m_desk.button(false);
        return told;
    }

    // Opens the popover by the icon and says whether it opened and stayed open.
    bool openAndStays()
    {
        QTest::qWait(500); // a click within 400 ms of a close is taken for the one that closed it
        if (!clickIcon())
            return false;
        if (!QTest::qWaitFor([this] { return popoverShown(); }, 10000))
            return false;
        QTest::qWait(kStaysMs);
        return popoverShown();
    }

    void closePopover()
    {
        if (!popoverShown())
            return;
        QTest::qWait(500);
        clickIcon();
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown(), StepCeilingMs);
    }

    // Clicks the control named `name` where it is drawn, once a screen reader sees it.
    void press(const QString &name, const QString &window = {})
    {
        screenreader::Reader reader;
        std::optional<screenreader::Element> found;
        QTRY_VERIFY2_WITH_TIMEOUT((found = reader.find(pid(), name, {}, window)).has_value(),
            qPrintable(name + QLatin1Char('\n') + screenreader::Reader::describe(reader.elements(pid()))),
            StepCeilingMs);
        m_desk.click(found->rect.center());
    }

    // The kit's menus open in popup windows, which Qt leaves out of the accessible tree: the
    // skill menu is the window of ours over the popover below the picker, its rows found by
    // its layout (inset 5, rows 28, separators 9, headers 24).
    std::optional<QRect> skillMenu()
    {
        const std::optional<xdesk::Window> menu = window([this](const xdesk::Window &w) {
            return w.geometry.top() > m_picker.top() && w.geometry.height() > 60 && w.geometry.height() < 500
                && w.geometry.width() > 100;
        });
        return menu ? std::optional<QRect>(menu->geometry) : std::nullopt;
    }
    void openSkillMenu()
    {
        if (m_picker.isEmpty()) {
            screenreader::Reader reader;
            std::optional<screenreader::Element> picker;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (picker = reader.find(pid(), QStringLiteral("Auto-detect"))).has_value(),
                qPrintable(screenreader::Reader::describe(reader.elements(pid()))), StepCeilingMs);
            m_picker = picker->rect;
        }
        m_desk.click(m_picker.center());
        QTRY_VERIFY_WITH_TIMEOUT(skillMenu().has_value(), StepCeilingMs);
    }

    // The skill editor as a user opens it: a new skill from the skill menu (its last row but
    // one), or the chosen (system) skill by the eye beside the picker.
    void openEditor(bool create)
    {
        if (create) {
            openSkillMenu();
            if (QTest::currentTestFailed())
                return;
            const QRect menu = *skillMenu();
            m_desk.click(QPoint(menu.left() + 60, menu.bottom() - 5 - 28 - 14));
        } else {
            press(QStringLiteral("View/Edit skill"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(editorWindow().has_value(), StepCeilingMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_desk.isOpen());
        QVERIFY(m_scratch.isValid());
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QJsonObject session
            = m_backend->signUpConfirmed(QStringLiteral("clicks@example.com"), QStringLiteral("password-1"));
        QVERIFY(appbinary::storeSession(session));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.setValue(QStringLiteral("hasSeenPopoverCoachMarks"), true); // no tour over the picker
        settings.sync();

        m_outside.setTitle(QStringLiteral("Elsewhere"));
        m_outside.setGeometry(40, 560, 300, 200);
        m_outside.show();
        m_panel.setFlags(
            Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        m_panel.setTitle(QStringLiteral("Panel"));
        m_panel.setGeometry(900, 0, 160, 32); // beside tint2's place
        QVERIFY(QTest::qWaitForWindowExposed(&m_outside));
        m_panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_panel));
    }
    void cleanupTestCase() { stopApp(); }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            for (const QString &line : m_log.lines())
                qInfo("app: %s", qPrintable(line));
    }

    void pressesByWindowAndTime_data()
    {
        QTest::addColumn<int>("tray");
        QTest::addColumn<int>("target");
        // Grouped by tray, so that the application starts once for each.
        QTest::newRow("XEmbed tray icon opens it") << int(XEmbed) << int(TrayIcon);
        QTest::newRow("skill editor's title bar moves the editor only") << int(XEmbed) << int(EditorTitleBar);
        QTest::newRow("skill editor's Cancel leaves it open") << int(XEmbed) << int(EditorCancel);
        QTest::newRow("skill editor's Close leaves it open") << int(XEmbed) << int(EditorClose);
        QTest::newRow("skill editor's title-bar close leaves it open")
            << int(XEmbed) << int(EditorFrameClose);
        QTest::newRow("a press on another program's window closes it") << int(XEmbed) << int(Outside);
        QTest::newRow("status-notifier icon opens it") << int(StatusNotifier) << int(TrayIcon);
    }
    void pressesByWindowAndTime()
    {
        QFETCH(int, tray);
        QFETCH(int, target);
        startWith(Tray(tray));
        if (QTest::currentTestFailed())
            return;
        closePopover();

        if (Target(target) == EditorTitleBar) {
            QVERIFY(openAndStays());
            openEditor(true);
        } else if (Target(target) == EditorClose) {
            // A system skill chosen (the menu's first), which the eye beside the picker shows
            // read-only, with Close.
            QVERIFY(openAndStays());
            openSkillMenu();
            if (QTest::currentTestFailed())
                return;
            const QRect menu = *skillMenu();
            m_desk.click(QPoint(menu.left() + 60, menu.top() + 5 + 28 + 9 + 24 + 14));
            QTRY_VERIFY_WITH_TIMEOUT(!skillMenu(), StepCeilingMs);
        }

        int right = 0;
        QStringList wrong;
        for (int trial = 0; trial < kTrials; ++trial) {
            bool ok = false;
            QString why; // what went wrong, for the failure message
            switch (Target(target)) {
            case TrayIcon:
                ok = openAndStays();
                closePopover();
                break;
            case EditorTitleBar: {
                const std::optional<xdesk::Window> editor = editorWindow();
                QVERIFY(editor);
                // Pressed on the frame's title bar above the window, dragged, let go.
                const QPoint grab(editor->geometry.left() + 80, editor->geometry.top() - 8);
                // At a hand's pace: the window manager starts a move on motion after the press.
                const QPoint to = grab + QPoint(trial % 2 ? -30 : 30, 0);
                m_desk.moveTo(grab);
                m_desk.button(true);
                for (const QPoint &at : { (grab + to) / 2, to }) {
                    QTest::qWait(100);
                    m_desk.moveTo(at);
                }
                QTest::qWait(100);
                m_desk.button(false);
                QTest::qWait(kStaysMs);
                const bool moved = m_desk.geometry(editor->id).left() != editor->geometry.left();
                ok = popoverShown() && moved;
                why = moved ? QStringLiteral("popover closed") : QStringLiteral("editor not moved");
                break;
            }
            case EditorCancel:
            case EditorClose:
            case EditorFrameClose: {
                if (!popoverShown())
                    QVERIFY(openAndStays());
                openEditor(Target(target) != EditorClose);
                const std::optional<xdesk::Window> editor = editorWindow();
                QVERIFY(editor);
                if (Target(target) == EditorFrameClose) // the title bar's close button, at its right end
                    m_desk.click(QPoint(editor->geometry.right() - 8, editor->geometry.top() - 10));
                else
                    press(Target(target) == EditorCancel ? QStringLiteral("Cancel") : QStringLiteral("Close"),
                        editor->name);
                (void)QTest::qWaitFor([this] { return !editorWindow().has_value(); }, 10000);
                QTest::qWait(kStaysMs);
                const bool closed = !editorWindow();
                ok = closed && popoverShown();
                why = closed ? QStringLiteral("popover closed") : QStringLiteral("editor still open");
                break;
            }
            case Outside:
                QVERIFY(openAndStays());
                m_desk.click(m_outside.geometry().center());
                ok = QTest::qWaitFor([this] { return !popoverShown(); }, 5000);
                closePopover();
                break;
            }
            if (ok)
                ++right;
            else
                wrong << QStringLiteral("%1 (%2)").arg(trial).arg(why);
        }
        if (Target(target) == EditorTitleBar)
            press(QStringLiteral("Cancel"), QStringLiteral("Create New Skill"));
        QVERIFY2(right == kTrials,
            qPrintable(QStringLiteral("%1 of %2 right; wrong in trials %3")
                           .arg(right)
                           .arg(kTrials)
                           .arg(wrong.join(", "))));
    }
};

int main(int argc, char **argv)
{
    // Twenty gestures a row, each watched with real tools on a machine that may be busy.
    qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QApplication app(argc, argv);
    TestTrayClicks test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_trayclicks.moc"
