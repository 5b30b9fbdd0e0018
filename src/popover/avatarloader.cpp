/*
 * Loads an https avatar picture and exposes it as a PNG data URL for the view. setAddress()
 * validates the text and starts fetch() when it changes. Any previous reply is aborted and the
 * source is cleared while loading. finish() accepts only the reply it is still waiting for, and
 * checks the size cap. decode() then limits dimensions from the header and renders the picture
 * into a circle, which becomes the new source.
 */
#include "popover/avatarloader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>

AvatarLoader::AvatarLoader(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

AvatarLoader::~AvatarLoader()
{
    // Disconnecting first keeps the abort's finished signal from reaching a half-destroyed object.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

std::optional<QUrl> AvatarLoader::acceptedAddress(const QString &text)
{
    // StrictMode rejects malformed text instead of tolerating it. Only https with a host is
    // accepted.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QImage AvatarLoader::decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size decides before anything is decoded, so a small file cannot inflate.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxDimension || size.height() > MaxDimension)
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Filled into a circle here: the view then shows it as it is.
    const QImage scaled
        = image.scaled(ScaledSize, ScaledSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage round(ScaledSize, ScaledSize, QImage::Format_ARGB32_Premultiplied);
    // The transparent fill gives the area outside the circle zero alpha.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, ScaledSize, ScaledSize));
    painter.setClipPath(circle);
    painter.drawImage(
        QPointF((ScaledSize - scaled.width()) / 2.0, (ScaledSize - scaled.height()) / 2.0), scaled);
    painter.end();
    return round;
}

void AvatarLoader::setAddress(const QString &text)
{
    const std::optional<QUrl> address = acceptedAddress(text);
    // An unchanged address, including two rejected ones, starts no new fetch.
    if (address == m_address)
        return;
    m_address = address;
    emit addressChanged();
    fetch();
}

void AvatarLoader::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
}

void AvatarLoader::fetch()
{
    if (m_reply) {
        // The old reply stays connected to nothing of ours, so its finished signal can no longer
        // call finish().
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // The old picture is cleared at once, so a failed fetch leaves no avatar rather than the
    // previous one.
    setSource({});
    if (!m_address)
        return;
    // The manager is made lazily, with this object as its parent, only when none was given.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(*m_address);
    // This refuses redirects from https down to http. finish() still checks the final URL's
    // scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Stop as soon as the announced or the received size passes the cap.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // `total` is −1 when the length is unknown, so then only the received count can trigger
        // the abort.
        if (received > MaxBytes || total > MaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void AvatarLoader::finish(QNetworkReply *reply)
{
    // Scheduled before the stale check, so superseded replies are freed too.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError || reply->url().scheme() != QLatin1String("https"))
        return;
    // Reading one byte past the cap tells an oversized body apart from one exactly at the cap.
    const QByteArray bytes = reply->read(MaxBytes + 1);
    if (bytes.size() > MaxBytes)
        return;
    const QImage image = decode(bytes);
    if (image.isNull())
        return;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    setSource(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
}
