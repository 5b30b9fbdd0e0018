#include "core/apipath.h"

#include "core/errors.h"

#include <QUrl>
#include <QUrlQuery>

namespace {
// A lone surrogate has no UTF-8 form: it would be sent as "?", naming another resource.
void requireValidText(const QString &text, const char *what)
{
    if (!text.isValidUtf16())
        throw InvalidPathError(QStringLiteral("%1 must be valid Unicode text").arg(QLatin1String(what)));
}
} // namespace

QString encodePathSegment(const QString &segment)
{
    if (segment.isEmpty())
        throw InvalidPathError(QStringLiteral("an identifier must not be empty"));
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw InvalidPathError(QStringLiteral("an identifier must not be \".\" or \"..\""));
    requireValidText(segment, "an identifier");
    // Everything but the unreserved characters is encoded, so "/" cannot split the segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

QString apiPath(const QString &fixedPath, const QStringList &segments, const QueryItems &query)
{
    QString path = fixedPath;
    for (const QString &segment : segments)
        path += QLatin1Char('/') + encodePathSegment(segment);

    QUrl url;
    url.setPath(path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        // QUrlQuery leaves "+" (and a few other sub-delimiters) alone, which a server may read as
        // a space; hand it components that are already fully encoded, which it keeps as they are.
        QUrlQuery q;
        for (const auto &[key, value] : query) {
            requireValidText(key, "a query item");
            requireValidText(value, "a query item");
            q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        url.setQuery(q);
    }
    return url.toString(QUrl::FullyEncoded);
}
