#pragma once

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

// Where a request goes at the moment it is made. The configured address of the user's own local
// service stands for it (its real port moves when it restarts, and another user's program may
// hold the old one): it is looked up and checked for each request, never remembered.
struct ServiceRoute
{
    QUrl url; // where to go; unchanged for an address that stands for nothing
    QString refusal; // when not empty: not sent, and why, in words for the user
};

class ServiceRouter
{
public:
    virtual ~ServiceRouter() = default;
    virtual ServiceRoute route(const QUrl &url) const = 0;
};

// The network access of everything that can reach the local service: each request is sent where
// the router says, or fails at once with its refusal, having connected to nothing. Without a
// router, requests go where they name.
class RoutedNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit RoutedNetworkAccess(const ServiceRouter *router = nullptr, QObject *parent = nullptr);

    // For what does not go through a request, such as an address handed to the browser.
    ServiceRoute route(const QUrl &url) const;
    // Why a reply of ours was never sent; empty for any other reply.
    static QString refusal(const QNetworkReply &reply);

protected:
    QNetworkReply *createRequest(
        Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    const ServiceRouter *m_router;
};
