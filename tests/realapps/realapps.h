#pragma once

// Real applications for the x11 suite and the benchmark: mousepad, Firefox ESR and Chromium on
// a local page and xterm, started with toolkit accessibility on, and their side of the
// accessibility bus.
#include "buildpath.h"
#include "endprocess.h"
#include "platform/accessibility.h"
#include "stepceiling.h"
#include "support/mainroad.h"
#include "support/roadinput.h"
#include "textcompare.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

// Xlib's header would bring its macros (Status, KeyPress) into every test that includes this one.
typedef struct _XDisplay Display;
extern "C" {
Display *XOpenDisplay(const char *);
int XAutoRepeatOff(Display *);
int XAutoRepeatOn(Display *);
int XSync(Display *, int);
int XCloseDisplay(Display *);
}

namespace realapps {

// A program's first window and its loaded content: a cold browser on a machine loaded to four
// times its cores takes minutes.
constexpr int ColdStartMs = 300000;

// Ends a program started beside the test: asked first, killed if it does not go.
inline void stop(QProcess &p)
{
    endProcess(p, 5000);
}

inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, StepCeilingMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The desktop's accessibility switch (what a settings panel's toggle sets).
inline bool switchAccessibilityOn()
{
    QDBusMessage set
        = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

// What a desktop session with accessibility on gives its applications.
inline QProcessEnvironment desktopEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// The applications' side of the accessibility bus, asked directly (not through the port under
// test): where a character is on screen, an element's whole text, its selection, and a reset.
class A11yBus
{
public:
    A11yBus()
    {
        QDBusMessage get
            = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(get);
        if (address.isValid())
            m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("realapps-a11y"));
    }

    QDBusMessage call(
        const AccessibleRef &e, const QString &iface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi." + iface, method);
        m.setArguments(args);
        // Our event loop turns meanwhile: the road's clipboard lives on this thread, and a
        // browser that asks for it before it answers the bus would wait for us as we wait for it.
        const QDBusPendingCall pending = m_bus.asyncCall(m, StepCeilingMs);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, StepCeilingMs);
        return pending.reply();
    }
    QString text(const AccessibleRef &e)
    {
        const QDBusMessage r = call(e, "Text", "GetText", { 0, -1 });
        return r.arguments().isEmpty() ? QString() : r.arguments().constFirst().toString();
    }
    // Screen rectangle of the character at `offset`.
    QRect extents(const AccessibleRef &e, int offset)
    {
        const QDBusMessage r = call(e, "Text", "GetCharacterExtents", { offset, 0u });
        if (r.arguments().size() < 4)
            return {};
        return QRect(r.arguments()[0].toInt(), r.arguments()[1].toInt(), r.arguments()[2].toInt(),
            r.arguments()[3].toInt());
    }
    // The element's box on screen.
    QRect box(const AccessibleRef &e)
    {
        const QDBusMessage r = call(e, "Component", "GetExtents", { 0u });
        if (r.arguments().isEmpty())
            return {};
        const QDBusArgument arg = r.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return QRect(x, y, w, h);
    }
    // The element's children (a rich editor's paragraphs).
    QList<AccessibleRef> children(const AccessibleRef &e)
    {
        QList<AccessibleRef> out;
        const QDBusMessage r = call(e, "Accessible", "GetChildren");
        if (r.arguments().isEmpty())
            return out;
        const QDBusArgument arg = r.arguments().constFirst().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            out.append({ service, path.path() });
        }
        arg.endArray();
        return out;
    }
    bool setText(const AccessibleRef &e, const QString &text)
    {
        const QDBusMessage r = call(e, "EditableText", "SetTextContents", { text });
        return r.type() == QDBusMessage::ReplyMessage;
    }
    // "start-end" of the first selection, or "none".
    QString selection(const AccessibleRef &e)
    {
        const QDBusMessage n = call(e, "Text", "GetNSelections");
        if (n.arguments().isEmpty() || n.arguments().constFirst().toInt() < 1)
            return QStringLiteral("none");
        const QDBusMessage r = call(e, "Text", "GetSelection", { 0 });
        if (r.arguments().size() < 2)
            return QStringLiteral("?");
        const int start = r.arguments()[0].toInt(), end = r.arguments()[1].toInt();
        // A caret is reported by some toolkits as an empty selection.
        return start == end ? QStringLiteral("none") : QStringLiteral("%1-%2").arg(start).arg(end);
    }

private:
    QDBusConnection m_bus { QStringLiteral("realapps-none") };
};

// One real application, started beside the test and ended with it.
class RealApp
{
public:
    RealApp(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
    }
    ~RealApp() { stop(m_process); }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // The application's first visible top-level window (by _NET_WM_PID).
    quint64 window()
    {
        if (!m_window)
            m_window = run("xdotool", { "search", "--onlyvisible", "--pid", QString::number(pid()) })
                           .section('\n', 0, 0)
                           .toULongLong();
        return m_window;
    }
    // Whether the window holds the X input focus: where keys sent now would go.
    bool holdsInputFocus() { return run("xdotool", { "getwindowfocus" }) == QString::number(window()); }
    // Moves the window near `r`'s corner (the frame takes its share) and sizes it, unless `r`
    // is empty.
    bool place(const QRect &r)
    {
        const QString id = QString::number(window());
        if (!r.isEmpty())
            run("xdotool", { "windowsize", id, QString::number(r.width()), QString::number(r.height()) });
        run("xdotool", { "windowmove", id, QString::number(r.x()), QString::number(r.y()) });
        return QTest::qWaitFor(
            [&] {
                const QRect g = geometry();
                return (g.topLeft() - r.topLeft()).manhattanLength() < 80
                    && (r.isEmpty() || g.size() == r.size());
            },
            StepCeilingMs);
    }
    // The client area on screen. xwininfo, not xdotool: under a reparenting window manager
    // xdotool's getwindowgeometry counts the frame's offset twice (a title bar lower than it is).
    QRect geometry()
    {
        QRect r;
        const QString out = run("xwininfo", { "-id", QString::number(window()) });
        for (const QString &line : out.split('\n')) {
            const QString key = line.section(':', 0, 0).trimmed(), value = line.section(':', 1).trimmed();
            if (key == "Absolute upper-left X")
                r.moveLeft(value.toInt());
            else if (key == "Absolute upper-left Y")
                r.moveTop(value.toInt());
            else if (key == "Width")
                r.setWidth(value.toInt());
            else if (key == "Height")
                r.setHeight(value.toInt());
        }
        return r;
    }

private:
    QProcess m_process;
    quint64 m_window = 0;
};

// The element `app` says has the focus once it holds `text` (its file or page has loaded);
// `first`, where given, before each look (a Wayland window given the keyboard).
inline std::optional<AccessibleRef> focusedHolding(Accessibility &a11y, A11yBus &bus, RealApp &app,
    const QString &text, int timeoutMs, const std::function<bool()> &first = {})
{
    std::optional<AccessibleRef> found;
    (void)QTest::qWaitFor(
        [&] {
            if (first && !first())
                return false;
            const std::optional<AccessibleRef> e = QCoro::waitFor(a11y.focusedElement(app.pid()));
            if (e && bus.text(*e) == text)
                found = e;
            return found.has_value();
        },
        timeoutMs);
    return found;
}

inline bool activate(MainRoad &road, RealApp &app)
{
    const quint64 id = app.window();
    return id && QCoro::waitFor(road.workspace.activate(WindowInfo { id, app.pid(), {}, {} }));
}

// Where a click at `at` and the keys would go, and the element `app` says has the focus,
// told against `expected` where given: what a preparation that got no focus saw.
inline QString focusSeen(
    MainRoad &road, A11yBus &bus, RealApp &app, const std::optional<AccessibleRef> &expected, QPoint at)
{
    const std::optional<WindowHit> hit = road.workspace.windowAt(at);
    const std::optional<AccessibleRef> now = QCoro::waitFor(road.realA11y.focusedElement(app.pid()));
    QString element = QStringLiteral("none");
    if (now) {
        element = now->service + now->path + " \"" + bus.text(*now).left(80) + '"';
        if (expected)
            element += now->path == expected->path ? QStringLiteral(" (the one expected)")
                                                   : " (not the one expected, " + expected->path + ')';
    }
    return QStringLiteral("the application's window %1 \"%2\"; the X input focus %3, the active window %4, "
                          "under (%5,%6) %7; its AT-SPI focus %8")
        .arg(app.window())
        .arg(run("xdotool", { "getwindowname", QString::number(app.window()) }),
            run("xdotool", { "getwindowfocus" }), run("xdotool", { "getactivewindow" }))
        .arg(at.x())
        .arg(at.y())
        .arg(hit ? QStringLiteral("window %1 of pid %2").arg(hit->window.id).arg(hit->window.pid)
                 : QStringLiteral("no window"),
            element);
}

// Clicks at `at` in `app`'s window once it is raised there (a loaded window manager raises
// late, and the click would go to the window still on top), until `focused` holds (a browser
// just started drops its first clicks). Empty when it held, else what was seen last.
inline QString clickUntil(MainRoad &road, A11yBus &bus, RealApp &app,
    const std::optional<AccessibleRef> &expected, const std::function<QPoint()> &where,
    const std::function<bool()> &focused)
{
    QPoint at;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool raised = QTest::qWaitFor(
            [&] {
                at = where();
                const std::optional<WindowHit> hit = road.workspace.windowAt(at);
                return hit && hit->window.pid == app.pid();
            },
            StepCeilingMs);
        if (raised) {
            xdotool({ "mousemove", num(at.x()), num(at.y()), "click", "1" });
            if (QTest::qWaitFor(focused, StepCeilingMs)) // a loaded machine: the browser answers the bus late
                return {};
        } else {
            (void)activate(road, app);
        }
        qInfo("click %d in pid %lld: %s", attempt + 1, app.pid(),
            qPrintable(focusSeen(road, bus, app, expected, at)));
        QTest::qWait(600); // past the double-click interval before the next try
    }
    return focusSeen(road, bus, app, expected, at);
}

// The element `e` of `app` holding `text`, its window active, the caret in it and nothing
// selected. Empty when done, else what went wrong and what was seen.
inline QString prepareField(
    MainRoad &road, A11yBus &bus, RealApp &app, const AccessibleRef &e, const QString &text)
{
    if (!activate(road, app))
        return "window not activated: " + focusSeen(road, bus, app, e, {});
    // After the last character, inside the field's box near its top right: on no word,
    // whatever the text's length; until the application says the element has the focus.
    const auto clickIn = [&] {
        return clickUntil(
            road, bus, app, e,
            [&] {
                const QRect box = bus.box(e);
                return QPoint(box.right() - 30, box.top() + 8);
            },
            [&] {
                const std::optional<AccessibleRef> now
                    = QCoro::waitFor(road.realA11y.focusedElement(app.pid()));
                return now && now->path == e.path;
            });
    };
    if (const QString seen = clickIn(); !seen.isEmpty())
        return "the element did not take the focus: " + seen;
    // Where the application ignores an accessible reset (Firefox), type it as a user would,
    // with the monitor off so the select-all is no gesture.
    if (bus.text(e) != text
        && !(bus.setText(e, text) && QTest::qWaitFor([&] { return bus.text(e) == text; }, 500))) {
        const bool monitoring = road.monitor->isEnabled();
        road.monitor->setIsEnabled(false);
        // The server repeats a key held past its repeat delay: on a busy machine xdotool's
        // key-up can come that late, and one letter would be typed many times.
        Display *const keyboard = XOpenDisplay(nullptr);
        if (keyboard) {
            XAutoRepeatOff(keyboard);
            XSync(keyboard, 0);
        }
        xdotool({ "key", "ctrl+a" });
        xdotool({ "type", "--delay", "4", text });
        if (keyboard) {
            XAutoRepeatOn(keyboard);
            XCloseDisplay(keyboard);
        }
        road.monitor->setIsEnabled(monitoring);
    }
    QString now;
    if (!QTest::qWaitFor([&] { return (now = bus.text(e)) == text; }, StepCeilingMs))
        return "typing did not give the text: " + textDifference(now, text);
    QTest::qWait(500);
    if (const QString seen = clickIn(); !seen.isEmpty())
        return "the element did not take the focus after typing: " + seen;
    // On a loaded machine the click has been seen to leave the last word selected: the caret
    // goes to the end over the bus then, as the End key would put it.
    if (bus.selection(e) != "none")
        bus.call(e, "Text", "SetCaretOffset", { int(text.size()) });
    if (!QTest::qWaitFor([&] { return bus.selection(e) == "none"; }, StepCeilingMs))
        return "still selected: " + bus.selection(e);
    // Past the double-click interval: the next press starts a new click sequence.
    QTest::qWait(500);
    return {};
}

// The chat box's lines (tests/realapps/page.html), one paragraph each.
inline const QStringList ChatLines { QStringLiteral("write a short note"),
    QStringLiteral("about the quiet lake"), QStringLiteral("at dawn today") };

// The page's texts (tests/realapps/page.html): the same word positions in both fields.
inline const QString FirstText = QStringLiteral("the quick brown fox jumps over the lazy dog");
inline const QString EditableText = QStringLiteral("the small brown fox naps in the warm afternoon sun");

inline std::unique_ptr<RealApp> startMousepad(const QString &dir)
{
    const QString file = dir + QStringLiteral("/note.txt");
    QFile note(file);
    if (!note.open(QIODevice::WriteOnly))
        return nullptr;
    note.write(FirstText.toUtf8());
    note.close();
    return std::make_unique<RealApp>(QStringLiteral("mousepad"), QStringList { file }, desktopEnvironment());
}

// A fresh profile in `dir` (user.js: no first-run pages, updates or network services), in a
// network namespace of its own where one can be made, so nothing leaves the machine.
inline std::unique_ptr<RealApp> startFirefox(
    const QString &dir, bool *isolated = nullptr, const QProcessEnvironment &env = desktopEnvironment())
{
    const QString profile = dir + QStringLiteral("/firefox-profile");
    if (!QDir().mkpath(profile)
        || !QFile::copy(buildPath(CORVELLE_REALAPPS_DIR "/user.js"), profile + "/user.js"))
        return nullptr;
    const QStringList args { "--no-remote", "--profile", profile, "--width", "760", "--height", "560",
        QStringLiteral("file://") + buildPath(CORVELLE_REALAPPS_DIR "/page.html") };
    const bool ownNetwork = QProcess::execute(QStringLiteral("unshare"), { "-n", "true" }) == 0;
    if (isolated)
        *isolated = ownNetwork;
    if (ownNetwork)
        return std::make_unique<RealApp>(
            QStringLiteral("unshare"), QStringList { "-n", "firefox-esr" } + args, env);
    return std::make_unique<RealApp>(QStringLiteral("firefox-esr"), args, env);
}

// Chromium with a fresh profile in `dir`, on the page, with its page content on the
// accessibility bus the one way Chromium offers (--force-renderer-accessibility; the README
// tells users), in a network namespace of its own where one can be made. As root it runs only
// without its sandbox.
// Without `accessible` Chromium's default: its page content stays off the bus. `appWindow`: the
// page in a window of its own, without the browser's tabs and toolbar (--app, as web
// applications are installed).
inline std::unique_ptr<RealApp> startChromium(
    const QString &dir, bool accessible = true, bool appWindow = false)
{
    const QString profile = dir
        + (appWindow         ? QStringLiteral("/chromium-app")
                : accessible ? QStringLiteral("/chromium-profile")
                             : QStringLiteral("/chromium-plain"));
    if (!QDir().mkpath(profile))
        return nullptr;
    const QString page = QStringLiteral("file://") + buildPath(CORVELLE_REALAPPS_DIR "/page.html");
    QStringList args { "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
        "--password-store=basic", "--disable-background-networking", "--disable-component-update",
        "--window-position=0,0", "--window-size=760,560", appWindow ? "--app=" + page : page };
    args.prepend(accessible ? QStringLiteral("--force-renderer-accessibility")
                            : QStringLiteral("--disable-renderer-accessibility"));
    if (::geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    if (QProcess::execute(QStringLiteral("unshare"), { "-n", "true" }) == 0)
        return std::make_unique<RealApp>(
            QStringLiteral("unshare"), QStringList { "-n", "chromium" } + args, desktopEnvironment());
    return std::make_unique<RealApp>(QStringLiteral("chromium"), args, desktopEnvironment());
}

// A clipboard history beside the road: it keeps what the user copies; its items' texts.
class ClipboardHistory
{
public:
    virtual ~ClipboardHistory() = default;
    // Once it has started watching the clipboard.
    virtual bool waitUntilMonitoring(int timeoutMs) = 0;
    // Every item's text; none when it could not be asked.
    virtual std::optional<QStringList> history() = 0;
    // Queries that timed out, and the end of its log (for a failure's message).
    int timeouts() const { return m_timeouts; }
    virtual QString logTail() const = 0;

protected:
    // A query's standard output; none when it failed or ran past `timeoutMs` (counted).
    std::optional<QByteArray> runWithin(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 10000)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
            p.kill();
            p.waitForFinished(3000);
            ++m_timeouts;
            return std::nullopt;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }

private:
    int m_timeouts = 0;
};

// CopyQ as a user runs it: its server a child of the test, with a settings folder of its own
// (where the server makes the socket its command line talks to, so no other CopyQ answers
// here) and its debug log there. A copyq command waits for its server's answer without end:
// every one here has a time limit, and a command that times out counts as no answer.
class CopyQ : public ClipboardHistory
{
public:
    explicit CopyQ(QProcessEnvironment env)
    {
        env.insert(QStringLiteral("COPYQ_SETTINGS_PATH"), m_dir.path());
        env.insert(QStringLiteral("COPYQ_LOG_FILE"), m_dir.filePath(QStringLiteral("copyq.log")));
        env.insert(QStringLiteral("COPYQ_LOG_LEVEL"), QStringLiteral("DEBUG"));
        m_env = env;
        m_server.setProcessEnvironment(m_env);
        // Its log says it all, in its file.
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // Without a command, copyq is the server itself (not a launcher that returns).
        m_server.start(QStringLiteral("copyq"), {});
    }
    ~CopyQ()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        (void)command({ QStringLiteral("exit") });
        if (!QTest::qWaitFor([&] { return m_server.state() == QProcess::NotRunning; }, 10000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }

    bool isRunning() const { return m_server.state() != QProcess::NotRunning; }
    // Once its clipboard monitor (a process the server starts) has read the clipboard as it
    // found it: it records the changes after that read, and never that content itself.
    bool waitUntilMonitoring(int timeoutMs) override
    {
        static const QRegularExpression baseline(
            QStringLiteral("<monitorClipboard-\\d+>: (Ignoring unchanged clipboard|Clipboard changed)"));
        return QTest::qWaitFor([&] { return !isRunning() || baseline.match(log()).hasMatch(); }, timeoutMs)
            && isRunning();
    }

    // The command's output; none when it failed or did not end within `timeoutMs` (it is
    // killed then). The event loop turns meanwhile: CopyQ may be reading our clipboard.
    std::optional<QString> command(const QStringList &args, int timeoutMs = 10000)
    {
        const std::optional<QByteArray> out = runWithin(QStringLiteral("copyq"), args, m_env, timeoutMs);
        if (!out)
            return std::nullopt;
        return QString::fromUtf8(*out).trimmed();
    }
    // Every item's text, newest first, in one command.
    std::optional<QStringList> history() override
    {
        const std::optional<QString> json = command({ QStringLiteral("eval"), QStringLiteral("--"),
            QStringLiteral("var items = []; for (var i = 0; i < size(); ++i) items.push(str(read(i)));"
                           "print(JSON.stringify(items))") });
        if (!json)
            return std::nullopt;
        QStringList items;
        for (const QJsonValue &item : QJsonDocument::fromJson(json->toUtf8()).array())
            items << item.toString();
        return items;
    }
    QString logTail() const override { return log().right(1500); }

private:
    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("copyq.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_server;
};

// Diodon keeps its history in Zeitgeist's event store: a Zeitgeist daemon and indexer of its
// own, with their store in a folder of their own (ones the bus started would write to the real
// home), read with sqlite3.
class Diodon : public ClipboardHistory
{
public:
    explicit Diodon(QProcessEnvironment env)
    {
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.path());
        env.insert(QStringLiteral("ZEITGEIST_DATA_PATH"), m_dir.filePath(QStringLiteral("zeitgeist")));
        for (QProcess *p : { &m_indexer, &m_zeitgeist, &m_diodon }) {
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        m_indexer.start(QStringLiteral("/usr/lib/zeitgeist/zeitgeist-fts"), {});
        m_zeitgeist.start(QStringLiteral("zeitgeist-daemon"), { QStringLiteral("--no-datahub") });
    }
    ~Diodon()
    {
        for (QProcess *p : { &m_diodon, &m_zeitgeist, &m_indexer })
            stop(*p);
    }
    bool waitUntilMonitoring(int timeoutMs) override
    {
        // Diodon writes to the store the daemon made: the daemon first, then Diodon.
        const bool store = QTest::qWaitFor(
            [&] { return m_zeitgeist.state() == QProcess::NotRunning || QFile::exists(database()); },
            timeoutMs);
        if (!store || m_zeitgeist.state() == QProcess::NotRunning)
            return false;
        m_diodon.start(QStringLiteral("diodon"), {});
        return m_diodon.waitForStarted(timeoutMs);
    }
    std::optional<QStringList> history() override
    {
        const std::optional<QByteArray> out = runWithin(QStringLiteral("sqlite3"),
            { QStringLiteral("-readonly"), QStringLiteral("-json"), database(),
                QStringLiteral("SELECT value FROM text ORDER BY id DESC") });
        if (!out)
            return std::nullopt;
        QStringList items;
        for (const QJsonValue &row : QJsonDocument::fromJson(*out).array())
            items << row.toObject().value(QStringLiteral("value")).toString();
        return items;
    }
    QString logTail() const override
    {
        return QString::fromUtf8(const_cast<QProcess &>(m_diodon).readAll()).right(1500);
    }

private:
    QString database() const { return m_dir.filePath(QStringLiteral("zeitgeist/activity.sqlite")); }

    QTemporaryDir m_dir;
    QProcess m_indexer, m_zeitgeist, m_diodon;
};

// xfce4-clipman as its status-icon program runs outside a panel: with a tray to sit in (it quits
// after a minute without one), its settings daemon (xfconfd) on the test's session bus with
// its settings in a folder of its own (one the bus started would use the real home), and its
// history saved where it always saves it, in its cache folder, after each item it keeps.
class XfceClipman : public ClipboardHistory
{
public:
    explicit XfceClipman(QProcessEnvironment env)
    {
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        for (QProcess *p : { &m_xfconfd, &m_tray, &m_clipman }) {
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        m_xfconfd.start(xfconfd(), {});
        // A bare XEmbed tray in the bottom left corner, away from the applications' windows.
        const QString config = m_dir.filePath(QStringLiteral("tint2rc"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write("panel_items = S\npanel_size = 120 32\npanel_position = bottom left horizontal\n"
                       "panel_dock = 0\nwm_menu = 0\nstrut_policy = none\nsystray_icon_size = 24\n");
        file.close();
        m_tray.start(QStringLiteral("tint2"), { QStringLiteral("-c"), config });
    }
    ~XfceClipman()
    {
        for (QProcess *p : { &m_clipman, &m_tray, &m_xfconfd })
            stop(*p);
    }
    bool waitUntilMonitoring(int timeoutMs) override
    {
        const auto owned = [](const QString &name) {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
        };
        // The settings daemon and the tray first: clipman would have the bus start another
        // daemon, and without a tray it ends.
        const bool ready = QTest::qWaitFor(
            [&] {
                return m_xfconfd.state() == QProcess::NotRunning || m_tray.state() == QProcess::NotRunning
                    || (owned(QStringLiteral("org.xfce.Xfconf"))
                        && !run("xdotool", { "search", "--pid", QString::number(m_tray.processId()) })
                                .isEmpty());
            },
            timeoutMs);
        if (!ready || m_xfconfd.state() == QProcess::NotRunning || m_tray.state() == QProcess::NotRunning)
            return false;
        m_clipman.start(QStringLiteral("xfce4-clipman"), {});
        return QTest::qWaitFor(
                   [&] {
                       return m_clipman.state() == QProcess::NotRunning
                           || owned(QStringLiteral("org.xfce.clipman"));
                   },
                   timeoutMs)
            && m_clipman.state() != QProcess::NotRunning;
    }
    // Its texts as it saved them: a key file's string list (GLib's escapes, ';' between items).
    std::optional<QStringList> history() override
    {
        QFile file(m_dir.filePath(QStringLiteral("cache/xfce4/clipman/textsrc")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (!line.startsWith(QLatin1String("texts=")))
                continue;
            QStringList items;
            QString item;
            for (qsizetype i = 6; i < line.size(); ++i) {
                const QChar c = line[i];
                if (c == ';') {
                    items << item;
                    item.clear();
                } else if (c == '\\' && i + 1 < line.size()) {
                    const QChar next = line[++i];
                    item += next == 's' ? QChar(' ')
                        : next == 'n'   ? QChar('\n')
                        : next == 't'   ? QChar('\t')
                        : next == 'r'   ? QChar('\r')
                                        : next;
                } else {
                    item += c;
                }
            }
            if (!item.isEmpty())
                items << item;
            return items;
        }
        return QStringList {};
    }
    QString logTail() const override
    {
        return QString::fromUtf8(const_cast<QProcess &>(m_clipman).readAll()).right(1500);
    }

private:
    // Where the session bus would start it from.
    static QString xfconfd()
    {
        QFile service(QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service"));
        if (service.open(QIODevice::ReadOnly)) {
            for (const QString &line : QString::fromUtf8(service.readAll()).split('\n')) {
                if (line.startsWith(QLatin1String("Exec=")))
                    return line.mid(5).trimmed();
            }
        }
        return QStringLiteral("xfconfd");
    }

    QTemporaryDir m_dir;
    QProcess m_xfconfd, m_tray, m_clipman;
};

} // namespace realapps
