#pragma once

// The sway session of tests/run-wayland.sh as a test drives it: a virtual pointer and keyboard
// on the compositor's seat (wl-vinput.py), where the compositor put a window, the keyboard
// given to a window and the element it focuses, and the user's clipboard as another
// data-control client sees it.

#include "buildpath.h"
#include "realapps.h"
#include "stepceiling.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTest>

namespace swaysession {

inline QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, StepCeilingMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Evdev codes the virtual devices send.
constexpr int ButtonLeft = 272;
constexpr int KeyLeftCtrl = 29;
constexpr int KeyA = 30;
constexpr int KeyV = 47;

// The evdev code of a lower-case letter or a space on a "us" keyboard.
inline int keyCode(QChar c)
{
    static const QString rows[] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    static const int starts[] = { 16, 30, 44 };
    if (c == ' ')
        return 57;
    for (int row = 0; row < 3; ++row) {
        if (const qsizetype at = rows[row].indexOf(c); at >= 0)
            return starts[row] + int(at);
    }
    return 0;
}

// The virtual pointer and keyboard (wl-vinput.py) on the compositor's seat.
class VirtualInput
{
public:
    VirtualInput()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), { buildPath(CORVELLE_WAYLAND_DIR "/wl-vinput.py") });
        m_ready = expect("ready", 10000);
    }
    ~VirtualInput()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool isReady() const { return m_ready; }

    // One line, answered once the compositor has handled it.
    bool send(const QString &line)
    {
        m_process.write((line + '\n').toUtf8());
        return expect("ok", StepCeilingMs);
    }
    // The pointer onto `at` in one jump.
    bool moveTo(QPoint at) { return send(QStringLiteral("abs %1 %2").arg(at.x()).arg(at.y())); }
    // The pointer from `from`, where it is, to `to` in a few steps, as a hand moves it.
    bool glide(QPoint from, QPoint to)
    {
        bool ok = true;
        for (int step = 1; ok && step <= 4; ++step) {
            QTest::qWait(15);
            ok = moveTo(from + (to - from) * step / 4);
        }
        return ok;
    }
    // A left drag from `from` to `to` in a few steps, as a hand makes one.
    bool drag(QPoint from, QPoint to)
    {
        return moveTo(from) && send(QStringLiteral("btn %1 1").arg(ButtonLeft)) && glide(from, to)
            && send(QStringLiteral("btn %1 0").arg(ButtonLeft));
    }
    // The pointer onto `at` as a hand brings it: one step next to it, then on it.
    bool approach(QPoint at) { return moveTo(at - QPoint(1, 0)) && moveTo(at); }
    // A click as a hand makes one: the pointer approaches the point before it presses. A press
    // that follows a single jump onto an XWayland window at once, after the pointer last left
    // one of XWayland's windows, is placed by XWayland 22.1 where the pointer went when it left:
    // the window gets Enter, Leave, and no press.
    bool click(QPoint at)
    {
        return approach(at) && send(QStringLiteral("btn %1 1").arg(ButtonLeft))
            && send(QStringLiteral("btn %1 0").arg(ButtonLeft));
    }
    // Types lower-case letters and spaces.
    bool type(const QString &text)
    {
        QStringList codes;
        for (const QChar c : text)
            codes << QString::number(keyCode(c));
        return !codes.contains("0") && send("tap " + codes.join(' '));
    }

private:
    bool expect(const QByteArray &word, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                if (!m_process.canReadLine())
                    m_process.waitForReadyRead(50);
                if (!m_process.canReadLine())
                    return false;
                return m_process.readLine().trimmed() == word;
            },
            timeoutMs);
    }

    QProcess m_process;
    bool m_ready = false;
};

// Where the compositor put the window of process `pid` (sway's tree; a client cannot ask).
inline QRect swayWindow(qint64 pid)
{
    const QJsonDocument tree
        = QJsonDocument::fromJson(runTool(QStringLiteral("swaymsg"), { "-r", "-t", "get_tree" }).toUtf8());
    QList<QJsonObject> pending { tree.object() };
    while (!pending.isEmpty()) {
        const QJsonObject node = pending.takeLast();
        if (node.value("pid").toInteger() == pid && node.value("type").toString() == "con") {
            const QJsonObject r = node.value("rect").toObject();
            return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                r.value("height").toInt());
        }
        for (const char *key : { "nodes", "floating_nodes" })
            for (const QJsonValue &child : node.value(key).toArray())
                pending << child.toObject();
    }
    return {};
}

// Gives the window of process `pid` the keyboard focus, as the user's window switch would.
inline bool focusWindow(qint64 pid)
{
    QProcess p;
    p.start(QStringLiteral("swaymsg"), { QStringLiteral("[pid=%1] focus").arg(pid) });
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// What a program started on the session gets: the desktop's, native to Wayland with no way
// back to X11.
inline QProcessEnvironment nativeEnvironment()
{
    QProcessEnvironment env = realapps::desktopEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("MOZ_ENABLE_WAYLAND"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// The focused element of `app` once it holds `text` (its file or page has loaded), its window
// given the keyboard first: sway gives it only to a window asked for.
inline std::optional<AccessibleRef> focusedHolding(
    realapps::A11yBus &bus, realapps::RealApp &app, const QString &text, int timeoutMs)
{
    AtSpiAccessibility a11y;
    return realapps::focusedHolding(a11y, bus, app, text, timeoutMs, [&] { return focusWindow(app.pid()); });
}

// The user's clipboard as wl-paste (another data-control client) sees it: its types, sorted, and
// its text.
inline QString userClipboard()
{
    QStringList types = runTool(QStringLiteral("wl-paste"), { "--list-types" }).split('\n');
    types.sort();
    return types.join(',') + " | " + runTool(QStringLiteral("wl-paste"), { "--no-newline" });
}

} // namespace swaysession
