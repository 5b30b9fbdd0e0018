/*
 * Decides whether synthetic editing keys would land in a terminal. The window's class is checked
 * against a fixed list, then the focused element's accessible role. Failing both, /proc is scanned
 * for a pseudo-terminal master held by the window's process whose slave carries a session.
 * typesIntoTerminal asks the accessibility service for that role and passes it to isTerminal.
 */
#include "platform/keysynth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Fields of /proc/PID/stat after the command name (which may hold spaces and parentheses):
// state, ppid, pgrp, session, tty_nr, ...
QList<QByteArray> statFields(const QString &proc, const QString &pid)
{
    QFile stat(proc + QLatin1Char('/') + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.read(4096);
    // The last ')' closes the command name, so a name that holds ')' or spaces cannot shift the
    // fields.
    const qsizetype name = line.lastIndexOf(')');
    if (name < 0)
        return {};
    // For "1234 (a b) S 1 1234 1234 34819" this gives ["S","1","1234","1234","34819"].
    return line.mid(name + 1).simplified().split(' ');
}

// The device number a pseudo-terminal's slave /dev/pts/N has, as tty_nr encodes it.
constexpr quint32 ptsDevice(quint32 index)
{
    constexpr quint32 major = 136; // UNIX98_PTY_SLAVE_MAJOR; 8 majors of 256 minors from there
    // Index 3 gives major 136, minor 3. Index 300 gives major 137, minor 44.
    const quint32 fullMajor = major + index / 256, minor = index % 256;
    // Index 3 encodes as 136<<8|3 = 34819, and index 300 as 137<<8|44 = 35116. The last term is
    // zero because minor is always below 256 here.
    return (minor & 0xff) | (fullMajor << 8) | ((minor & ~0xffu) << 12);
}

bool isPtsDevice(quint32 device)
{
    // Bits 8 to 19 hold the major number in this encoding. 34819 gives 136, which lies in the
    // eight slave majors 136 to 143.
    const quint32 major = (device >> 8) & 0xfff;
    return major >= 136 && major < 144;
}

} // namespace

bool KeySynth::runsTerminalSession(qint64 pid, const QString &proc)
{
    const QString process = QString::number(pid);
    const QString fdDir = proc + QLatin1Char('/') + process + QStringLiteral("/fd");
    // The slaves of the masters it holds (fdinfo names them on Linux 4.x and later).
    QSet<quint32> slaves;
    bool holdsMaster = false;
    // Each entry names one open descriptor of the process. Without read access to the directory
    // the list is empty and the answer is false.
    const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // Each descriptor is a symlink to its open file. The multiplexer that hands out masters is
        // reached by either path.
        const QString target = QFileInfo(fdDir + QLatin1Char('/') + fd).symLinkTarget();
        if (target != QLatin1String("/dev/ptmx") && target != QLatin1String("/dev/pts/ptmx"))
            continue;
        holdsMaster = true;
        QFile info(proc + QLatin1Char('/') + process + QStringLiteral("/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("tty-index:")) {
                bool ok = false;
                // 10 is the length of "tty-index:", so what follows is the slave number N of
                // /dev/pts/N.
                const quint32 index = line.mid(10).trimmed().toUInt(&ok);
                if (ok)
                    slaves.insert(ptsDevice(index));
            }
        }
    }
    // Without a master the process cannot be the terminal side of any session.
    if (!holdsMaster)
        return false;
    // A session runs there: a process has one of those slaves as its controlling terminal, or
    // (where fdinfo names no slave) a child of ours leads a session on a pseudo-terminal.
    const QStringList processes = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &other : processes) {
        bool numeric = false;
        // Only numeric names under proc are processes.
        other.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> fields = statFields(proc, other);
        if (fields.size() < 5)
            continue;
        // Field 4 is tty_nr, the controlling terminal's device number. It is 0 for a process
        // without one.
        const quint32 tty = fields[4].toUInt();
        if (tty == 0)
            continue;
        if (slaves.contains(tty))
            return true;
        // A session leader's session id (field 3) equals its own pid. Field 1 is its parent's pid.
        const bool leader = fields[3] == other.toLatin1();
        // This fallback applies only when fdinfo named no slave. A child of `pid` that leads a
        // session on any pseudo-terminal slave counts then.
        if (slaves.isEmpty() && leader && fields[1] == process.toLatin1() && isPtsDevice(tty))
            return true;
    }
    return false;
}

bool KeySynth::isTerminalClass(const QString &wmClass)
{
    static const QSet<QString> terminals = {
        "xterm",
        "uxterm",
        "rxvt",
        "urxvt",
        "rxvt-unicode",
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "mate-terminal",
        "lxterminal",
        "qterminal",
        "terminator",
        "tilix",
        "kitty",
        "alacritty",
        "st",
        "st-256color",
        "sakura",
        "terminology",
        "guake",
        "tilda",
        "yakuake",
        "wezterm",
        "org.wezfurlong.wezterm",
        "foot",
        "footclient",
        "cool-retro-term",
        "eterm",
        "aterm",
        "kgx",
        "org.gnome.console",
        "io.elementary.terminal",
        "deepin-terminal",
        "ghostty",
        "com.mitchellh.ghostty",
    };
    // Compared trimmed and lower-cased, so " Konsole" matches "konsole".
    return terminals.contains(wmClass.trimmed().toLower());
}

bool KeySynth::isTerminal(const WindowInfo &window, const std::optional<AccessibleRole> &focusedRole)
{
    // A listed class or a focused terminal element decides at once, before any /proc scan.
    if (isTerminalClass(window.appId) || isTerminalClass(window.instance) || isTerminalRole(focusedRole))
        return true;
    // A focused text element means keys reach an editor even if the process also holds a
    // pseudo-terminal.
    if (focusedRole && isTextRole(*focusedRole))
        return false;
    // A pid of 0 or less is unknown, and then the answer is false.
    return window.pid > 0 && runsTerminalSession(window.pid);
}

QCoro::Task<bool> KeySynth::typesIntoTerminal(Accessibility *accessibility, WindowInfo window)
{
    // A listed terminal needs no question on the bus.
    if (isTerminalClass(window.appId) || isTerminalClass(window.instance))
        co_return true;
    std::optional<AccessibleRole> role;
    // Without an accessibility service or a pid, role stays empty and isTerminal falls back to the
    // process.
    if (accessibility && window.pid > 0) {
        const qint64 pid = window.pid;
        const std::optional<AccessibleRef> focused = co_await accessibility->focusedElement(pid);
        if (focused) {
            const AccessibleRef element = *focused;
            role = co_await accessibility->role(element);
        }
    }
    co_return isTerminal(window, role);
}
