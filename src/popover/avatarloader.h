#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;
class QNetworkReply;

// The signed-in user's picture for the navigation bar. Only an https address is fetched (no
// redirect to anything less safe), at most MaxBytes of it, and only an image of sane dimensions
// is kept, scaled down; anything else leaves the placeholder. Main thread only.
class AvatarLoader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by PopoverViewModel")
    // An address that will be fetched: the picture's circle shows (placeholder until loaded).
    Q_PROPERTY(bool hasAddress READ hasAddress NOTIFY addressChanged)
    // The loaded picture as a data URL; empty while loading, after a failure and without one.
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)

public:
    static constexpr qint64 MaxBytes = 2 * 1024 * 1024;
    static constexpr int MaxDimension = 4096;
    static constexpr int ScaledSize = 96;

    // `network` is used when given (it must outlive the loader), else one is made on first use.
    explicit AvatarLoader(QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~AvatarLoader() override;

    // The address to fetch, or none when the text is not a well-formed https URL with a host.
    static std::optional<QUrl> acceptedAddress(const QString &text);
    // The picture from downloaded bytes, filled into a ScaledSize circle; null when it is no
    // image or too large.
    static QImage decode(const QByteArray &bytes);

    // The profile's avatar address text (empty when the profile has none).
    void setAddress(const QString &text);
    bool hasAddress() const { return m_address.has_value(); }
    QString source() const { return m_source; }

signals:
    void addressChanged();
    void sourceChanged();

private:
    void fetch();
    void finish(QNetworkReply *reply);
    void setSource(const QString &source);

    QNetworkAccessManager *m_network;
    std::optional<QUrl> m_address;
    QPointer<QNetworkReply> m_reply;
    QString m_source;
};
