/*
 * Signs and checks HS256 JSON Web Tokens. sign() base64url-encodes a fixed header and the claims
 * and appends an HMAC-SHA256 of "header.payload" under the secret. verify() undoes those steps and
 * checks the signature before it trusts the payload, then checks the expiry. The signer keeps only
 * a reference to the secret, so the secret must outlive it.
 */
#include "tokens.h"

#include "http.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace devbackend {

QString TokenSigner::sign(const QJsonObject &claims) const
{
    const QByteArray header = base64Url(
        QJsonDocument(QJsonObject { { "alg", "HS256" }, { "typ", "JWT" } }).toJson(QJsonDocument::Compact));
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray input = header + '.' + payload;
    const QByteArray mac = QMessageAuthenticationCode::hash(input, m_secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + base64Url(mac));
}

TokenSigner::Check TokenSigner::verify(const QString &token, qint64 nowSeconds, QJsonObject *claims) const
{
    // A token has exactly three dot-separated parts, none of them empty.
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return Check::Malformed;
    // With AbortOnBase64DecodingErrors, any character outside the base64url alphabet makes the
    // decode fail, and the token is then Malformed.
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64Encoding(
            part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto header = decode(parts[0]);
    const auto payload = decode(parts[1]);
    const auto signature = decode(parts[2]);
    if (!header || !payload || !signature)
        return Check::Malformed;
    const QJsonDocument headerDoc = QJsonDocument::fromJson(*header);
    if (!headerDoc.isObject() || headerDoc.object().value("alg").toString() != "HS256")
        return Check::Malformed;
    // The MAC is taken over the encoded parts as they arrived, which are the same bytes sign()
    // hashed.
    const QByteArray expected
        = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], m_secret, QCryptographicHash::Sha256);
    if (expected.size() != (*signature).size())
        return Check::BadSignature;
    // Every byte is compared, wherever the first mismatch falls.
    unsigned char diff = 0;
    for (int i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (*signature)[i]);
    if (diff != 0)
        return Check::BadSignature;
    const QJsonDocument payloadDoc = QJsonDocument::fromJson(*payload);
    if (!payloadDoc.isObject())
        return Check::Malformed;
    const QJsonObject object = payloadDoc.object();
    const QJsonValue exp = object.value("exp");
    if (!exp.isDouble())
        return Check::Malformed;
    // A token expires at its "exp" second itself: with exp 100 and now 100 the result is Expired.
    if (nowSeconds >= exp.toInteger())
        return Check::Expired;
    if (claims)
        *claims = object;
    return Check::Valid;
}

} // namespace devbackend
