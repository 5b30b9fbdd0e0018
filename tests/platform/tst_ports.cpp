// The platform-neutral logic of the ports (clipboard restore policy, click counting, terminal
// detection, a rich editor's selection composed from its paragraphs) and the fixed command
// lines of the Linux launchers.
#include "../support/stepceiling.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/inputmonitor.h"
#include "platform/keysynth.h"
#include "platform/linux/desktopsettingspanes.h"
#include "platform/linux/embeddedtext.h"
#include "platform/linux/x11workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <optional>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const ClipboardSnapshot UsersClipboard { { { "image/png", QByteArray("\x89PNG\r\n", 6) },
    { "text/html", "<b>x</b>" } } };

// A directory of stand-in programs that write their arguments, one per line, to <name>.args.
class FakePrograms
{
public:
    explicit FakePrograms(const QStringList &names)
        : m_oldPath(qgetenv("PATH"))
    {
        for (const QString &name : names) {
            QFile f(m_dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", m_dir.path().toLocal8Bit());
    }
    ~FakePrograms() { qputenv("PATH", m_oldPath); }
    QStringList argsOf(const QString &name)
    {
        QFile f(m_dir.filePath(name + ".args"));
        if (!QTest::qWaitFor([&] { return f.exists() && f.size() > 0; }, 5000)
            || !f.open(QIODevice::ReadOnly))
            return { "<not run>" };
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    bool ran(const QString &name) { return QFile::exists(m_dir.filePath(name + ".args")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
} // namespace

class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    // A transient paste: once the target fetched our text, or at the time-out, the user's
    // clipboard comes back exactly, unless someone copied something newer meanwhile.
    void restoreAfterFetch_data()
    {
        QTest::addColumn<int>("fetchAtMs"); // -1: the target never fetches
        QTest::addColumn<int>("foreignAtMs"); // -1: nobody else copies
        QTest::addColumn<ClipboardSnapshot>("before");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("restoredAtMs");
        QTest::newRow("fetched early") << 40 << -1 << UsersClipboard << true << 40;
        QTest::newRow("never fetched") << -1 << -1 << UsersClipboard << true << 1000;
        QTest::newRow("newer copy first") << -1 << 200 << UsersClipboard << false << -1;
        QTest::newRow("newer copy after fetch") << 40 << 60 << UsersClipboard << true << 40;
        QTest::newRow("empty before") << 40 << -1 << ClipboardSnapshot {} << true << 40;
    }
    void restoreAfterFetch()
    {
        QFETCH(int, fetchAtMs);
        QFETCH(int, foreignAtMs);
        QFETCH(ClipboardSnapshot, before);
        QFETCH(bool, restored);
        QFETCH(int, restoredAtMs);
        FakeClock clock;
        FakeClipboard clipboard;
        clipboard.content = before;
        const QDateTime t0 = clock.now();
        int sawRestoreAt = -1;
        QObject::connect(&clipboard, &Clipboard::changed, [&] {
            if (clipboard.content == before && !clipboard.transient)
                sawRestoreAt = int(t0.msecsTo(clock.now()));
        });

        const ClipboardSnapshot snap = QCoro::waitFor(clipboard.snapshot());
        const quint64 ours = clipboard.setTransientText("improved");
        for (const ClipboardFormat &mark : Clipboard::transientMarks())
            QVERIFY(clipboard.content.formats.contains(mark));
        auto task = clipboard.restoreAfterFetch(snap, ours, clock, 1000ms);
        for (int ms = 10; ms <= 1500; ms += 10) {
            clock.advance(10ms);
            if (ms == fetchAtMs)
                clipboard.fetchCurrent();
            if (ms == foreignAtMs)
                clipboard.foreignCopyText("copied meanwhile");
            QCoreApplication::processEvents(); // coroutines resume from queued signals
        }
        QVERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(std::move(task)), restored);
        QCOMPARE(sawRestoreAt, restoredAtMs);
        if (foreignAtMs >= 0 && !restored)
            QCOMPARE(clipboard.text(), QStringLiteral("copied meanwhile"));
        if (restored && foreignAtMs < 0)
            QCOMPARE(clipboard.content, before);
    }

    // A paste ends when its target stops asking: Chromium asks for the type list and the text
    // again within tens of milliseconds of its first fetch, and a restore in between pastes the
    // user's clipboard. Events: f = the target fetches the text, a = it asks for the type list,
    // c = someone else copies; each with its time in ms.
    void waitForPasteEnd_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<int>("endsAtMs");
        QTest::newRow("one fetch") << "f40" << true << 190;
        QTest::newRow("asks again") << "a30 f40 a50 a60 f70 a180" << true << 330;
        QTest::newRow("never fetched") << "" << false << 1000;
        QTest::newRow("type list only") << "a40 a50" << false << 1000;
        QTest::newRow("never stops asking") << "f40 a100 a200 a300 a400 a500 a600 a700 a800 a900 a1000 a1100 "
                                               "a1200 a1300 a1400 a1500 a1600 a1700 a1800 a1900 a2000 a2100"
                                            << true << 2040;
        QTest::newRow("newer copy") << "f40 a100 c120" << true << 120;
    }
    void waitForPasteEnd()
    {
        QFETCH(QString, events);
        QFETCH(bool, fetched);
        QFETCH(int, endsAtMs);
        FakeClock clock;
        FakeClipboard clipboard;
        const quint64 ours = clipboard.setTransientText("improved");
        auto task = clipboard.waitForPasteEnd(ours, clock, 1000ms, 150ms, 2000ms);
        int endedAt = -1;
        for (int ms = 10; ms <= 2500 && endedAt < 0; ms += 10) {
            clock.advance(10ms);
            for (const QString &event : events.split(' ', Qt::SkipEmptyParts)) {
                if (event.mid(1).toInt() != ms)
                    continue;
                if (event[0] == 'f')
                    clipboard.fetchCurrent();
                else if (event[0] == 'a')
                    clipboard.askCurrent();
                else
                    clipboard.foreignCopyText("copied meanwhile");
            }
            QCoreApplication::processEvents();
            if (task.isReady())
                endedAt = ms;
        }
        QCOMPARE(endedAt, endsAtMs);
        QCOMPARE(QCoro::waitFor(std::move(task)), fetched);
    }

    // The waits, and a restore's guard, end as soon as the clipboard or the object waiting goes
    // (at quit no event loop is left to resume them), reporting that nothing came, with nothing
    // of them left suspended.
    void waitsEndWithTheirOwners_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("goes");
        for (const char *wait : { "fetch", "paste end", "change", "selection change" }) {
            for (const char *goes : { "clipboard", "waiter" })
                QTest::addRow("%s, %s goes", wait, goes) << wait << goes;
        }
        QTest::newRow("restore guard, clipboard goes") << "guard"
                                                       << "clipboard";
    }
    void waitsEndWithTheirOwners()
    {
        QFETCH(QString, wait);
        QFETCH(QString, goes);
        FakeClock clock;
        auto clipboard = std::make_unique<FakeClipboard>();
        auto waiter = std::make_unique<QObject>();
        const quint64 ours = clipboard->setTransientText("improved");
        std::optional<QCoro::Task<bool>> task;
        if (wait == "fetch") {
            task = clipboard->waitForFetch(ours, clock, 1s, waiter.get());
        } else if (wait == "paste end") {
            clipboard->fetchCurrent();
            task = clipboard->waitForPasteEnd(ours, clock, 1s, 150ms, 2s, waiter.get());
        } else if (wait == "change") {
            task = clipboard->waitForChange(ours, clock, 1s, waiter.get());
        } else if (wait == "selection change") {
            task = clipboard->waitForSelectionChange(clipboard->selectionSerial(), clock, 1s, waiter.get());
        } else {
            QVERIFY(clipboard->restoreGuarded(UsersClipboard, ours, "improved", 0, clock));
        }
        QCoreApplication::processEvents();
        QVERIFY(clock.activeTimerCount() > 0);
        if (goes == "clipboard")
            clipboard.reset();
        else
            waiter.reset();
        QCOMPARE(clock.activeTimerCount(), 0);
        if (task) {
            QVERIFY(task->isReady());
            QVERIFY(!QCoro::waitFor(std::move(*task)));
        }
    }

    void waitForChangeSeesOnlyChangesAfterTheMark()
    {
        FakeClock clock;
        FakeClipboard clipboard;
        const quint64 mark = clipboard.clearTransient();
        auto quiet = clipboard.waitForChange(mark, clock, 150ms);
        clock.advance(200ms);
        QCoreApplication::processEvents();
        QVERIFY(quiet.isReady());
        QVERIFY(!QCoro::waitFor(std::move(quiet)));

        auto copied = clipboard.waitForChange(clipboard.serial(), clock, 150ms);
        clock.advance(30ms);
        clipboard.foreignCopyText("selection");
        QCoreApplication::processEvents();
        QVERIFY(copied.isReady());
        QVERIFY(QCoro::waitFor(std::move(copied)));
    }

    void clickCount_data()
    {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<QPoint>>("positions");
        QTest::addColumn<QList<int>>("buttons"); // Qt::MouseButton values
        QTest::addColumn<QList<int>>("counts");
        const int L = Qt::LeftButton, R = Qt::RightButton;
        QTest::newRow("double and triple")
            << QList<int> { 0, 200, 400 } << QList<QPoint> { { 10, 10 }, { 11, 10 }, { 10, 11 } }
            << QList<int> { L, L, L } << QList<int> { 1, 2, 3 };
        QTest::newRow("interval measured from the previous press")
            << QList<int> { 0, 390, 780, 1200 } << QList<QPoint>(4, QPoint(5, 5)) << QList<int> { L, L, L, L }
            << QList<int> { 1, 2, 3, 1 };
        QTest::newRow("too slow") << QList<int> { 0, 401 } << QList<QPoint>(2, QPoint(5, 5))
                                  << QList<int> { L, L } << QList<int> { 1, 1 };
        QTest::newRow("moved too far") << QList<int> { 0, 100 } << QList<QPoint> { { 5, 5 }, { 12, 5 } }
                                       << QList<int> { L, L } << QList<int> { 1, 1 };
        QTest::newRow("other button breaks the series")
            << QList<int> { 0, 100, 200 } << QList<QPoint>(3, QPoint(5, 5)) << QList<int> { L, R, L }
            << QList<int> { 1, 1, 1 };
    }
    void clickCount()
    {
        QFETCH(QList<int>, times);
        QFETCH(QList<QPoint>, positions);
        QFETCH(QList<int>, buttons);
        QFETCH(QList<int>, counts);
        ClickCounter counter(400, 5);
        for (int i = 0; i < times.size(); ++i)
            QCOMPARE(counter.press(Qt::MouseButton(buttons[i]), positions[i], 1000000 + times[i]), counts[i]);
    }

    void terminalClasses_data()
    {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("xterm") << "xterm" << true;
        QTest::newRow("XTerm class") << "XTerm" << true;
        QTest::newRow("GNOME") << "Gnome-terminal" << true;
        QTest::newRow("konsole") << "konsole" << true;
        QTest::newRow("kitty") << "kitty" << true;
        QTest::newRow("editor") << "Mousepad" << false;
        QTest::newRow("browser") << "firefox" << false;
        QTest::newRow("unknown") << "" << false;
    }
    void terminalClasses()
    {
        QFETCH(QString, wmClass);
        QFETCH(bool, terminal);
        QCOMPARE(KeySynth::isTerminalClass(wmClass), terminal);
    }

    // Terminals by behaviour: whatever its class, a window whose process holds a pseudo-
    // terminal's master side with a session on its other side never gets a chord. A process
    // table stands in for /proc: each process's stat line, open descriptors and their fdinfo.
    void terminalsByBehaviour_data()
    {
        QTest::addColumn<QString>("wmClass");
        // The window's process: "pty N" holds a master whose slave is /dev/pts/N (fdinfo says
        // so), "pty" one whose fdinfo names no slave (an older kernel), "" none.
        QTest::addColumn<QString>("holds");
        // Who has a controlling terminal: "pts N" another process's session on /dev/pts/N,
        // "child pts N" a session led by a child of the window's process.
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("pterm") << "pterm"
                               << "pty 3"
                               << "pts 3" << true;
        QTest::newRow("Alacritty") << "Alacritty"
                                   << "pty 0"
                                   << "pts 0" << true;
        QTest::newRow("foot") << "foot"
                              << "pty 7"
                              << "pts 7" << true;
        QTest::newRow("WezTerm") << "org.wezfurlong.wezterm"
                                 << "pty 1"
                                 << "pts 1" << true;
        QTest::newRow("st") << "st-256color"
                            << "pty 2"
                            << "pts 2" << true;
        QTest::newRow("urxvt") << "URxvt"
                               << "pty 300"
                               << "pts 300" << true;
        QTest::newRow("a renamed terminal") << "MyTerm"
                                            << "pty 4"
                                            << "pts 4" << true;
        QTest::newRow("older kernel, child's session") << "pterm"
                                                       << "pty"
                                                       << "child pts 5" << true;
        QTest::newRow("editor") << "Mousepad"
                                << ""
                                << "pts 3" << false;
        QTest::newRow("master with no session") << "ptyholder"
                                                << "pty 6"
                                                << "pts 2" << false;
        QTest::newRow("older kernel, no child session") << "ptyholder"
                                                        << "pty"
                                                        << "pts 5" << false;
    }
    void terminalsByBehaviour()
    {
        QFETCH(QString, wmClass);
        QFETCH(QString, holds);
        QFETCH(QString, session);
        QFETCH(bool, terminal);
        QTemporaryDir proc;
        const auto write = [&](const QString &path, const QByteArray &data) {
            QVERIFY(QDir().mkpath(QFileInfo(proc.filePath(path)).path()));
            QFile f(proc.filePath(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        // pts N as stat's tty_nr encodes it: major 136 + N / 256, minor N % 256.
        const auto ttyNr = [](int n) { return QByteArray::number(((136 + n / 256) << 8) | (n % 256)); };
        const qint64 pid = 4100;
        write("4100/stat", "4100 (term (main)) S 1 4100 4100 0 -1 4194560 0 0");
        write("4100/fd/0", {});
        QVERIFY(QFile::link("/dev/null", proc.filePath("4100/fd/1")));
        if (!holds.isEmpty()) {
            QVERIFY(QFile::link("/dev/ptmx", proc.filePath("4100/fd/7")));
            QByteArray info = "pos:\t0\nflags:\t02\nmnt_id:\t23\n";
            if (holds.startsWith("pty "))
                info += "tty-index:\t" + holds.mid(4).toLatin1() + "\n";
            write("4100/fdinfo/7", info);
        }
        const bool child = session.startsWith("child ");
        const int n = session.section(' ', -1).toInt();
        write("4200/stat",
            "4200 (sh) S " + QByteArray(child ? "4100" : "1") + " 4200 4200 " + ttyNr(n) + " 4200");
        // A process of another session on another terminal, and one with none.
        write("4300/stat", "4300 (bash) S 1 4300 4300 " + ttyNr(n + 1) + " 4300");
        write("4400/stat", "4400 (daemon) S 1 4400 4400 0 -1");
        write("self/stat", "1 (init) S 0 1 1 0 -1");
        QCOMPARE(
            KeySynth::isTerminalClass(wmClass) || KeySynth::runsTerminalSession(pid, proc.path()), terminal);
        QCOMPARE(KeySynth::runsTerminalSession(pid, proc.path()), !holds.isEmpty() && terminal);
    }

    // What has the keyboard decides, not what the process runs: this test process holds a
    // pseudo-terminal with a session on it (a child running sleep), as an editor that hosts a
    // terminal panel does. Its window is a terminal where the focused element says so, or where
    // nothing focused says anything; an editor's text element in it is none. A listed class is
    // a terminal whatever is focused.
    void terminalByWhatHasTheKeyboard_data()
    {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<bool>("session"); // the window's process holds a terminal session
        QTest::addColumn<QString>("focused"); // the focused element's role; "" none, "?" no role
        QTest::addColumn<bool>("terminal");
        QTest::newRow("editor's text beside a panel") << "Geany" << true << "text" << false;
        QTest::newRow("single-line field beside a panel") << "Geany" << true << "entry" << false;
        QTest::newRow("the panel itself") << "Geany" << true << "terminal" << true;
        QTest::newRow("session, nothing focused") << "pterm" << true << "" << true;
        QTest::newRow("session, focused without a role") << "pterm" << true << "?" << true;
        QTest::newRow("session, a drawing area focused") << "pterm" << true << "canvas" << true;
        QTest::newRow("terminal role, no session") << "MyTerm" << false << "terminal" << true;
        QTest::newRow("editor, no session") << "Mousepad" << false << "text" << false;
        QTest::newRow("nothing focused, no session") << "Mousepad" << false << "" << false;
        QTest::newRow("listed class, text focused") << "xterm" << false << "text" << true;
    }
    void terminalByWhatHasTheKeyboard()
    {
        QFETCH(QString, wmClass);
        QFETCH(bool, session);
        QFETCH(QString, focused);
        QFETCH(bool, terminal);
        // Ended with the test, whichever check ends it.
        struct Session
        {
            pid_t pid = -1;
            int master = -1;
            ~Session()
            {
                if (master >= 0)
                    ::close(master);
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } held;
        if (session) {
            held.pid = forkpty(&held.master, nullptr, nullptr, nullptr);
            if (held.pid == 0) {
                execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
                _exit(127);
            }
            QVERIFY(held.pid > 0);
        }
        const qint64 pid = QCoreApplication::applicationPid();
        // The child leads its session on the slave once it runs: wait for that.
        QTRY_COMPARE_WITH_TIMEOUT(KeySynth::runsTerminalSession(pid), session, StepCeilingMs);

        const QHash<QString, AccessibleRole> roles { { "text", AccessibleRole::Text },
            { "entry", AccessibleRole::Entry }, { "terminal", AccessibleRole::Terminal },
            { "canvas", AccessibleRole::Canvas } };
        FakeAccessibility accessibility;
        if (!focused.isEmpty()) {
            FakeAccessibility::Element element;
            if (roles.contains(focused))
                element.role = roles.value(focused);
            accessibility.elements.insert(QStringLiteral("/focused"), element);
            accessibility.focused.insert(pid, QStringLiteral("/focused"));
        }
        const WindowInfo window { 0x400001, pid, wmClass, wmClass.toLower() };
        QCOMPARE(QCoro::waitFor(KeySynth::typesIntoTerminal(&accessibility, window)), terminal);
        // Without the accessibility bus the class and the process decide.
        QCOMPARE(QCoro::waitFor(KeySynth::typesIntoTerminal(nullptr, window)),
            KeySynth::isTerminalClass(wmClass) || session);
    }

    // A rich editor's selection, one object character for each paragraph it touches, composed
    // from what each paragraph says is selected in it; never composed when those answers do not
    // make one selection, and never holding an object character.
    void composedSelection_data()
    {
        QTest::addColumn<QString>("raw"); // "#" for an object character
        QTest::addColumn<QStringList>("parts"); // "start end length text [inline]"
        QTest::addColumn<QString>("composed"); // "-" for none
        QTest::newRow("a word inside one paragraph") << "#" << QStringList { "4 9 19 quick" } << "quick";
        QTest::newRow("a drag across paragraphs")
            << "##" << QStringList { "4 19 19 quick brown fox", "0 5 22 jumps" } << "quick brown fox\njumps";
        QTest::newRow("select all, an empty line between")
            << "###" << QStringList { "0 5 5 first", "0 0 0 ", "0 5 5 third" } << "first\n\nthird";
        QTest::newRow("a link inside a line")
            << "see # now" << QStringList { "0 4 4 here inline" } << "see here now";
        QTest::newRow("text after a paragraph") << "#tail" << QStringList { "2 4 4 ne" } << "ne\ntail";
        QTest::newRow("nothing selected in the only paragraph") << "#" << QStringList { "3 3 9 " } << "-";
        QTest::newRow("the first paragraph not selected to its end")
            << "##" << QStringList { "4 9 19 quick", "0 5 22 jumps" } << "-";
        QTest::newRow("the last paragraph not selected from its start")
            << "##" << QStringList { "4 19 19 quick brown fox", "3 5 22 ps" } << "-";
        QTest::newRow("a paragraph missing") << "##" << QStringList { "0 5 5 first" } << "-";
        QTest::newRow("an object left in a paragraph's text") << "#" << QStringList { "0 3 3 a#b" } << "-";
    }
    void composedSelection()
    {
        QFETCH(QString, raw);
        QFETCH(QStringList, parts);
        QFETCH(QString, composed);
        QList<EmbeddedPart> list;
        for (const QString &line : parts) {
            const QStringList f = line.split(' ');
            EmbeddedPart part;
            part.selectionStart = f[0].toInt();
            part.selectionEnd = f[1].toInt();
            part.length = f[2].toInt();
            part.block = !line.endsWith(" inline");
            part.text = f.mid(3, part.block ? -1 : f.size() - 4).join(' ').replace('#', ObjectCharacter);
            list << part;
        }
        const std::optional<QString> out = composeSelection(QString(raw).replace('#', ObjectCharacter), list);
        QCOMPARE(out.value_or(QStringLiteral("-")), composed);
    }

    // Whatever the URL holds, it reaches xdg-open as one argument, and only web and mail
    // URLs get there at all.
    void openUrlPassesOneArgumentToXdgOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("argument"); // empty: refused
        QTest::newRow("https") << "https://example.com/help"
                               << "https://example.com/help";
        QTest::newRow("shell characters") << "https://example.com/a b;touch /tmp/x$(id)"
                                          << "https://example.com/a%20b;touch%20/tmp/x$(id)";
        QTest::newRow("mailto") << "mailto:support@example.com"
                                << "mailto:support@example.com";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("desktop entry") << "/usr/share/applications/x.desktop"
                                       << "";
        QTest::newRow("option-like") << "--help"
                                     << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
    }
    void openUrlPassesOneArgumentToXdgOpen()
    {
        QFETCH(QString, url);
        QFETCH(QString, argument);
        FakePrograms programs({ "xdg-open" });
        FakeClock clock;
        X11Workspace workspace(clock);
        QCOMPARE(workspace.openUrl(QUrl(url)), !argument.isEmpty());
        if (argument.isEmpty()) {
            QTest::qWait(50); // a program started detached would write its file in its own time
            QVERIFY(!programs.ran("xdg-open"));
        } else {
            QCOMPARE(programs.argsOf("xdg-open"), QStringList { argument });
        }
    }

    void settingsPaneOpensTheFirstInstalledProgram_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("program"); // empty: nothing can open it
        QTest::addColumn<QStringList>("args");
        const int a11y = int(SettingsPane::Accessibility), mic = int(SettingsPane::Microphone);
        QTest::newRow("GNOME first") << QStringList { "gnome-control-center", "systemsettings" } << a11y
                                     << "gnome-control-center" << QStringList { "universal-access" };
        QTest::newRow("KDE") << QStringList { "systemsettings", "pavucontrol" } << a11y << "systemsettings"
                             << QStringList { "kcm_access" };
        QTest::newRow("KDE sound") << QStringList { "systemsettings", "pavucontrol" } << mic
                                   << "systemsettings" << QStringList { "kcm_pulseaudio" };
        QTest::newRow("pavucontrol input tab")
            << QStringList { "pavucontrol" } << mic << "pavucontrol" << QStringList { "--tab=4" };
        QTest::newRow("nothing installed") << QStringList {} << a11y << "" << QStringList {};
    }
    void settingsPaneOpensTheFirstInstalledProgram()
    {
        QFETCH(QStringList, installed);
        QFETCH(int, pane);
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        FakePrograms programs(installed);
        DesktopSettingsPanes panes;
        QCOMPARE(panes.open(SettingsPane(pane)), !program.isEmpty());
        if (!program.isEmpty())
            QCOMPARE(programs.argsOf(program), args);
    }
};

QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
