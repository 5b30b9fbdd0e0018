#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devbackend {

// HS256 JSON Web Tokens signed with the store's secret (kept in the data file, if any).
class TokenSigner
{
public:
    explicit TokenSigner(const QByteArray &secret)
        : m_secret(secret)
    {
    }

    QString sign(const QJsonObject &claims) const;

    enum class Check { Valid, Malformed, BadSignature, Expired };
    // On Valid the claims are returned; expiry compares "exp" with nowSeconds.
    Check verify(const QString &token, qint64 nowSeconds, QJsonObject *claims) const;

private:
    const QByteArray &m_secret;
};

} // namespace devbackend
