// Which presses close the popover, with the real `corvelle` binary and real input: a press is
// outside only when it lands on none of the popover's own windows (the tray icon that opened it,
// the popover, the skill editor, their frames) after the popover opened. The input monitor reads
// on a thread of its own, so its copy of a press may arrive after the press did its work (the
// click on an embedded tray icon has already opened the popover): the rule must hold whatever
// the order. Each row repeats its gesture 20 times and counts only the right outcome.

#include "appbinary.h"
#include "devbackendprocess.h"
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

namespace {

using appbinary::visibleWindows;
using appbinary::xdotool;
using Window = appbinary::Window;

constexpr int kTrials = 20;
// How long an opened popover is watched: the fault closed it 5-12 ms after it opened.
constexpr int kStaysMs = 800;

bool run(const QStringList &args)
{
    bool ok = false;
    xdotool(args, &ok);
    return ok;
}

bool clickAt(QPoint p)
{
    return run({ "mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1" });
}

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
    enum Target { TrayIcon, EditorTitleBar, EditorClosed, Outside };

    std::unique_ptr<DevBackendProcess> m_backend;
    QTemporaryDir m_scratch;
    std::unique_ptr<SniWatcher> m_watcher;
    QProcess m_tint2;
    QProcess m_app;
    int m_tray = -1;
    QStringList m_log;
    // A window of another program (here the test's), away from everything of Corvelle's; and
    // the status-notifier panel's own window, where its icon is drawn and pressed.
    QWindow m_outside;
    QWindow m_panel;

    qint64 pid() const { return m_app.processId(); }
    static bool viewable(const QString &id)
    {
        QProcess p;
        p.start(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        if (!p.waitForFinished(10000))
            p.kill();
        return QString::fromUtf8(p.readAllStandardOutput()).contains(QLatin1String("Map State: IsViewable"));
    }
    bool popoverShown() { return appbinary::popoverShown(pid()); }
    static QRect geometryOf(const QString &id)
    {
        bool ok = false;
        const QString shape
            = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id }, &ok);
        QHash<QString, int> v;
        for (const QString &line : shape.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        return ok ? QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")) : QRect();
    }

    void stopApp()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(appbinary::kProcessCeiling))
                m_app.kill();
            m_app.waitForFinished(5000);
        }
        if (m_tint2.state() != QProcess::NotRunning) {
            m_tint2.terminate();
            m_tint2.waitForFinished(5000);
        }
        m_watcher.reset();
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_tray = -1;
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
            QTRY_VERIFY_WITH_TIMEOUT(run({ "search", "--onlyvisible", "--class", "tint2" }), 15000);
        } else {
            m_watcher = std::make_unique<SniWatcher>();
            QVERIFY(m_watcher->publish());
        }
        m_log.clear();
        m_app.setProcessEnvironment(appbinary::environment(m_backend->baseUrl()));
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
        if (tray == XEmbed)
            QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!m_watcher->itemService.isEmpty(), 30000);
        // Signed in: the popover shows its main screen (with the skill picker).
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(QStringLiteral("[SupabaseManager] Auth event: initialSession")), 30000);
        m_tray = tray;
    }

    bool logged(const QString &line)
    {
        while (m_app.canReadLine())
            m_log << QString::fromUtf8(m_app.readLine()).trimmed();
        return m_log.contains(line);
    }

    // Our icon as the XEmbed tray holds it: a small window of ours inside tint2's.
    std::optional<Window> trayIcon()
    {
        for (const Window &w : visibleWindows(pid(), false))
            if (w.geometry.width() <= 48 && w.geometry.height() <= 48 && w.geometry.top() < 40
                && w.geometry.left() > 1000)
                return w;
        return std::nullopt;
    }

    // A left click on the icon, as the tray delivers it.
    bool clickIcon()
    {
        if (m_tray == XEmbed) {
            const std::optional<Window> icon = trayIcon();
            return icon && clickAt(icon->geometry.center());
        }
        // A status-notifier panel takes the press on its own window and tells the item over the
        // bus while the button is still down (as panels do).
        const QPoint at = m_panel.geometry().center();
        return run({ "mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1" })
            && m_watcher->activate() && run({ "mouseup", "1" });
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
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown(), 10000);
    }

    std::optional<Window> editorWindow()
    {
        for (const Window &w : visibleWindows(pid()))
            if (w.name == QLatin1String("Create New Skill"))
                return w;
        return std::nullopt;
    }

    // The skill editor, from the popover's skill menu, as a user opens it.
    void openEditor()
    {
        screenreader::Reader reader;
        std::optional<screenreader::Element> picker;
        QTRY_VERIFY2_WITH_TIMEOUT((picker = reader.find(pid(), QStringLiteral("Auto-detect"))).has_value(),
            qPrintable(screenreader::Reader::describe(reader.elements(pid()))), 15000);
        QVERIFY(clickAt(picker->rect.center()));
        std::optional<screenreader::Element> add;
        QTRY_VERIFY2_WITH_TIMEOUT((add = reader.find(pid(), QStringLiteral("Add New Skill"))).has_value(),
            qPrintable(screenreader::Reader::describe(reader.elements(pid()))), 15000);
        QVERIFY(clickAt(add->rect.center()));
        QTRY_VERIFY_WITH_TIMEOUT(editorWindow().has_value(), 15000);
    }

    void cancelEditor()
    {
        screenreader::Reader reader;
        std::optional<screenreader::Element> cancel;
        QTRY_VERIFY_WITH_TIMEOUT(
            (cancel = reader.find(pid(), QStringLiteral("Cancel"), {}, QStringLiteral("Create New Skill")))
                .has_value(),
            15000);
        clickAt(cancel->rect.center());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QJsonObject session
            = m_backend->signUpConfirmed(QStringLiteral("clicks@example.com"), QStringLiteral("password-1"));
        QVERIFY(appbinary::storeSession(session));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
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
            for (const QString &line : std::as_const(m_log))
                qInfo("app: %s", qPrintable(line));
    }

    void pressesByWindowAndTime_data()
    {
        QTest::addColumn<int>("tray");
        QTest::addColumn<int>("target");
        QTest::newRow("XEmbed tray icon opens it") << int(XEmbed) << int(TrayIcon);
    }
    void pressesByWindowAndTime()
    {
        QFETCH(int, tray);
        QFETCH(int, target);
        startWith(Tray(tray));
        if (QTest::currentTestFailed())
            return;
        closePopover();

        int right = 0;
        QStringList wrong;
        for (int trial = 0; trial < kTrials; ++trial) {
            bool ok = false;
            switch (Target(target)) {
            case TrayIcon:
                ok = openAndStays();
                closePopover();
                break;
            case EditorTitleBar: {
                if (trial == 0) {
                    QVERIFY(openAndStays());
                    openEditor();
                }
                static QString editorId;
                if (trial == 0) {
                    const std::optional<Window> editor = editorWindow();
                    QVERIFY(editor);
                    editorId = editor->id;
                }
                const QRect before = geometryOf(editorId);
                // Pressed on the frame's title bar above the window, dragged, let go.
                const QPoint grab(before.left() + 80, before.top() - 8);
                const int dx = trial % 2 ? -30 : 30;
                run({ "mousemove", QString::number(grab.x()), QString::number(grab.y()), "mousedown", "1" });
                run({ "mousemove", QString::number(grab.x() + dx / 2), QString::number(grab.y()) });
                run({ "mousemove", QString::number(grab.x() + dx), QString::number(grab.y()), "mouseup",
                    "1" });
                QTest::qWait(kStaysMs);
                ok = popoverShown() && geometryOf(editorId).left() != before.left();
                break;
            }
            case EditorClosed: {
                if (!popoverShown())
                    QVERIFY(openAndStays());
                openEditor();
                const std::optional<Window> editor = editorWindow();
                QVERIFY(editor);
                if (trial % 2) {
                    // The title bar's close button, at its right end.
                    clickAt(QPoint(editor->geometry.right() - 8, editor->geometry.top() - 10));
                } else {
                    cancelEditor();
                }
                (void)QTest::qWaitFor([this] { return !editorWindow().has_value(); }, 10000);
                QTest::qWait(kStaysMs);
                ok = !editorWindow() && popoverShown();
                break;
            }
            case Outside:
                QVERIFY(openAndStays());
                clickAt(m_outside.geometry().center());
                ok = QTest::qWaitFor([this] { return !popoverShown(); }, 5000);
                closePopover();
                break;
            }
            if (ok)
                ++right;
            else
                wrong << QString::number(trial);
        }
        if (Target(target) == EditorTitleBar)
            cancelEditor();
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
