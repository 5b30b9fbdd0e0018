#include "core/serviceroute.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

// The attribute slot that carries the refusal text; a reply without it reads back empty.
constexpr auto kRefusal = QNetworkRequest::User;

// A request that was not sent: it fails on the next turn of the event loop, as a connection
// that was refused would, with the refusal as its text.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, const QString &why,
        QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setAttribute(kRefusal, why);
        setError(ConnectionRefusedError, why);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
        // Both signals wait for the next event-loop turn, so callers can still connect to the
        // reply after createRequest returns.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(error());
            emit finished();
        });
    }
    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

RoutedNetworkAccess::RoutedNetworkAccess(const ServiceRouter *router, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_router(router)
{
}

ServiceRoute RoutedNetworkAccess::route(const QUrl &url) const
{
    return m_router ? m_router->route(url) : ServiceRoute { url, {} };
}

QString RoutedNetworkAccess::refusal(const QNetworkReply &reply)
{
    return reply.attribute(kRefusal).toString();
}

QNetworkReply *RoutedNetworkAccess::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const ServiceRoute routed = route(request.url());
    if (!routed.refusal.isEmpty())
        return new RefusedReply(op, request, routed.refusal, this);
    // An unchanged address passes through as is; otherwise only the URL of a copy is replaced, so
    // headers and attributes are kept.
    if (routed.url == request.url())
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest rerouted(request);
    rerouted.setUrl(routed.url);
    return QNetworkAccessManager::createRequest(op, rerouted, outgoingData);
}
