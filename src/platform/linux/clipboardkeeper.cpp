/*
 * Keeps clipboard content alive after this process ends by handing it to a child copy of the
 * program, and also implements that child. handOver serialises the snapshot with QDataStream,
 * spawns the program in a new session with the keeper option, writes the bytes to its stdin and
 * waits for a KEPT line on its stdout. run reads and decodes those bytes, claims the X11 clipboard
 * through Qt or the Wayland one through WaylandClipboard, prints KEPT, and then runs an event loop
 * that quits once another client owns the clipboard. encode and decode must agree on the field
 * order: window, count, then mime type, data and raw name for each format.
 */
#include "platform/linux/clipboardkeeper.h"

#include "platform/linux/qtclipboard.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

// Xlib's macros last: they collide with Qt's names.
#include "platform/linux/x11support.h"

extern char **environ;

namespace clipboardkeeper {

namespace {

// What crosses the pipe: the snapshot, plus the X window whose application's late copy may be
// undone (0 means none).
struct Handed
{
    ClipboardSnapshot content;
    quint64 lateCopyWindow = 0;
};

QByteArray encode(const Handed &handed)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << handed.lateCopyWindow << qint32(handed.content.formats.size());
    for (const ClipboardFormat &f : handed.content.formats)
        out << f.mimeType << f.data << f.rawName;
    return bytes;
}

Handed decode(const QByteArray &bytes)
{
    Handed handed;
    ClipboardSnapshot &content = handed.content;
    QDataStream in(bytes);
    qint32 count = 0;
    in >> handed.lateCopyWindow >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ClipboardFormat f;
        in >> f.mimeType >> f.data >> f.rawName;
        if (in.status() == QDataStream::Ok)
            content.formats.append(f);
    }
    // A stream that runs short marks the content incomplete: a count of 3 with bytes for only 2
    // formats gives 2 formats and complete false, and run then keeps nothing.
    content.complete = in.status() == QDataStream::Ok && content.formats.size() == count;
    return handed;
}

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error or a
// zero-byte write returns false.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool handOver(const QString &program, const ClipboardSnapshot &content, std::chrono::milliseconds timeout,
    Session session, quint64 lateCopyWindow)
{
    int input[2] = { -1, -1 };
    int ready[2] = { -1, -1 };
    // O_CLOEXEC keeps these descriptors out of the child except where dup2 places them on stdin
    // and stdout, since dup2's new descriptor does not carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the end of ours (a closed terminal, a stopped service's process
    // group) does not take it along. No signal of ours is blocked or caught there.
    sigset_t none;
    sigemptyset(&none);
    sigset_t ours;
    sigemptyset(&ours);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        sigaddset(&ours, signal);
    // The child starts with no blocked signals and with these four reset to their default action,
    // so it inherits neither an ignored SIGPIPE nor our handlers.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ours);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(program);
    char *const argv[] = { const_cast<char *>(path.constData()), const_cast<char *>(KeeperOption),
        session == Session::Wayland ? const_cast<char *>(WaylandOption) : nullptr, nullptr };
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(ready[1]);
    // Writing to a keeper that died must not end us on SIGPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // Nothing is written if the spawn failed; the write end is closed right after, so the keeper's
    // readAll sees end of file.
    const bool sent = spawned == 0 && writeAll(input[1], encode({ content, lateCopyWindow }));
    ::close(input[1]);
    std::signal(SIGPIPE, previous);
    QByteArray said;
    const QDeadlineTimer deadline(timeout);
    // Polls in steps of at most 100 ms until a full line has arrived, the keeper closes its end
    // (read returns 0), or the deadline passes.
    while (sent && !said.contains('\n') && !deadline.hasExpired()) {
        pollfd fd { ready[0], POLLIN, 0 };
        if (::poll(&fd, 1, int(qMin<qint64>(deadline.remainingTime(), 100))) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            said.append(buffer, n);
    }
    ::close(ready[0]);
    // Only output that begins with KEPT and a newline counts; a keeper that exits or stays silent
    // within the timeout gives false.
    return said.startsWith("KEPT\n");
}

namespace {

void sayKept()
{
    (void)writeAll(STDOUT_FILENO, QByteArrayLiteral("KEPT\n"));
    // Nobody reads on once the hand-over is done.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

// Our own source on the compositor's clipboard, served until another client's selection
// replaces it or the compositor goes.
int keepOnWayland(int argc, char *argv[], const ClipboardSnapshot &content)
{
    QCoreApplication app(argc, argv);
    WaylandConnection connection;
    WaylandClipboard board(connection);
    if (!board.isAvailable())
        return 1;
    board.write(content);
    // The roundtrip lets the compositor process the offer before ownership is checked.
    connection.roundtrip();
    if (!board.holdsClipboard())
        return 1;
    sayKept();
    const auto lost = [&app, &board, &connection] {
        if (!connection.isConnected() || !board.holdsClipboard())
            app.quit();
    };
    // The check runs on every change signal and once a second, so a compositor that goes away
    // without a change signal still ends the keeper.
    QObject::connect(&board, &Clipboard::changed, &app, lost);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, lost);
    check.start(1000);
    return app.exec();
}

} // namespace

int run(int argc, char *argv[])
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    const Handed handed = decode(input.readAll());
    const ClipboardSnapshot &content = handed.content;
    if (!content.complete || content.isEmpty())
        return 1;
    // argv[2] is the option that handOver passes on Wayland.
    if (argc > 2 && qstrcmp(argv[2], WaylandOption) == 0)
        return keepOnWayland(argc, argv, content);
    // Must be set before QGuiApplication is created, because the platform plugin is chosen at
    // construction.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QClipboard *board = QGuiApplication::clipboard();
    const auto claim = [board, &content] {
        // A new QMimeData on each claim, since the clipboard takes ownership of the one it is
        // given.
        auto *data = new QMimeData;
        for (const ClipboardFormat &f : content.formats)
            data->setData(f.mimeType, f.data);
        QtClipboard::refreshXTime();
        board->setMimeData(data, QClipboard::Clipboard);
        return QtClipboard::holdsClipboard();
    };
    if (!claim())
        return 1;
    sayKept();
    // The late copy's owner is told by its X client, on a connection of our own.
    Display *display = handed.lateCopyWindow ? x11::openDisplay() : nullptr;
    const QDeadlineTimer lateCopyGuard(Clipboard::LateCopyGuardTime);
    // Done once another client takes the clipboard; a late copy, the first change and within
    // its time, is undone first.
    const auto lost = [&app, &claim, &display, &lateCopyGuard, window = handed.lateCopyWindow] {
        if (QtClipboard::holdsClipboard())
            return;
        if (display) {
            // For example, if a client takes the clipboard within the guard time and its owner
            // window belongs to the same application as the handed window, the content is claimed
            // again and the keeper goes on; after the guard time, or for another application, it
            // quits.
            const Window owner = XGetSelectionOwner(display, x11::atom(display, "CLIPBOARD"));
            const bool lateCopy = !lateCopyGuard.hasExpired() && owner != None
                && x11::sameApplication(display, owner, Window(window));
            XCloseDisplay(display);
            display = nullptr;
            if (lateCopy && claim())
                return;
        }
        app.quit();
    };
    QObject::connect(board, &QClipboard::changed, &app, lost);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, lost);
    check.start(1000);
    return app.exec();
}

} // namespace clipboardkeeper
