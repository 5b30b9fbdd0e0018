#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devbackend {

// HS256 JSON Web Tokens signed with a secret made fresh for each run.
class TokenSigner
{
public:
    TokenSigner();

    QString sign(const QJsonObject &claims) const;

    enum class Check { Valid, Malformed, BadSignature, Expired };
    // On Valid the claims are returned; expiry compares "exp" with nowSeconds.
    Check verify(const QString &token, qint64 nowSeconds, QJsonObject *claims) const;

private:
    QByteArray m_secret;
};

} // namespace devbackend
