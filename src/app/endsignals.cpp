/*
 * Turns termination signals into Qt signals with a socket pair: the handler writes one byte per
 * signal, a QSocketNotifier on the other end wakes the event loop, and drain() emits received()
 * per byte. The sockets sit in a file-scope array because a C handler cannot reach an object.
 */
#include "app/endsignals.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_sockets[2] = { -1, -1 };
constexpr int Handled[] = { SIGTERM, SIGINT, SIGHUP };

extern "C" void onEndSignal(int signal)
{
    const int saved = errno;
    // Only write() and errno are touched, both allowed in a handler; the non-blocking socket drops
    // the byte when full instead of blocking the interrupted thread.
    const char number = char(signal);
    (void)::write(g_sockets[0], &number, 1);
    errno = saved;
}
} // namespace

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_sockets) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_sockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndSignals::drain);
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Handled)
        ::sigaction(signal, &action, nullptr);
    // The bus's own word that the connection is gone (libdbus delivers it locally).
    QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
        SLOT(onBusDisconnected()));
}

EndSignals::~EndSignals()
{
    if (!m_notifier)
        return;
    // Defaults come back before the sockets close, so a late signal never writes to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : Handled)
        ::sigaction(signal, &action, nullptr);
    m_notifier.reset();
    ::close(g_sockets[0]);
    ::close(g_sockets[1]);
    g_sockets[0] = g_sockets[1] = -1;
}

void EndSignals::onBusDisconnected()
{
    emit sessionBusLost();
}

void EndSignals::drain()
{
    char numbers[16];
    const ssize_t n = ::read(g_sockets[1], numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i)
        emit received(int(numbers[i]));
}
