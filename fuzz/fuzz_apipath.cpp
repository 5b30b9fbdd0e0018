// apiPath(): every segment stays one segment and every query item one item, each decoding back
// to exactly what was given; only "", ".", ".." and text that is not valid Unicode are refused.
// Input: one value a line ("\uXXXX" escapes allowed); a line "?key=value" is a query item.

#include "core/apipath.h"
#include "core/errors.h"
#include "support/fuzzsupport.h"

#include <QUrl>

#include <algorithm>

namespace {

bool refusable(const QString &segment)
{
    return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
        || !segment.isValidUtf16();
}

QString decoded(const QString &component)
{
    return QUrl::fromPercentEncoding(component.toLatin1());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString fixed = QStringLiteral("/api/v1/skills");
    QStringList segments;
    QueryItems query;
    for (const QByteArray &line : fuzz::bytes(data, size).split('\n')) {
        const QString value = fuzz::text(line);
        if (value.startsWith(QLatin1Char('?'))) {
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            const QString key = value.mid(1, eq < 0 ? -1 : eq - 1);
            // Keys are names the code chooses, never empty.
            if (!key.isEmpty())
                query.append({ key, eq < 0 ? QString() : value.mid(eq + 1) });
        } else {
            segments << value;
        }
    }

    QString path;
    try {
        path = apiPath(fixed, segments, query);
    } catch (const InvalidPathError &) {
        bool expected = std::any_of(segments.begin(), segments.end(), refusable);
        for (const auto &[key, value] : query)
            expected = expected || !key.isValidUtf16() || !value.isValidUtf16();
        FUZZ_CHECK(expected, "a valid identifier was refused");
        return 0;
    }
    FUZZ_CHECK(!std::any_of(segments.begin(), segments.end(), refusable), "a refusable segment was accepted");

    // Only unreserved characters and percent escapes: nothing a server or QUrl could reinterpret.
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    const QString pathPart = mark < 0 ? path : path.left(mark);
    FUZZ_CHECK(pathPart.startsWith(fixed), "the fixed part changed");
    const QStringList parts = pathPart.mid(fixed.size()).split(QLatin1Char('/'));
    FUZZ_CHECK(parts.size() == segments.size() + 1 && parts.first().isEmpty(), "segment count changed");
    for (qsizetype i = 0; i < segments.size(); ++i)
        FUZZ_CHECK(decoded(parts.at(i + 1)) == segments.at(i), "a segment does not decode to itself");

    if (query.isEmpty()) {
        FUZZ_CHECK(mark < 0, "a query appeared");
    } else {
        FUZZ_CHECK(mark >= 0, "the query is missing");
        const QStringList items = path.mid(mark + 1).split(QLatin1Char('&'));
        FUZZ_CHECK(items.size() == query.size(), "query item count changed");
        for (qsizetype i = 0; i < items.size(); ++i) {
            // A null value is written as the bare key.
            const qsizetype eq = items.at(i).indexOf(QLatin1Char('='));
            FUZZ_CHECK(eq >= 0 || query.at(i).second.isEmpty(), "a query item lost its '='");
            FUZZ_CHECK(decoded(items.at(i).left(eq)) == query.at(i).first, "a query key changed");
            FUZZ_CHECK(
                eq < 0 || decoded(items.at(i).mid(eq + 1)) == query.at(i).second, "a query value changed");
        }
    }
    FUZZ_CHECK(!path.contains(QLatin1Char('#')), "a fragment appeared");

    // Appended to an origin, as the backend client does, it stays on that host.
    const QUrl joined(QStringLiteral("http://127.0.0.1:8787") + path, QUrl::StrictMode);
    FUZZ_CHECK(joined.isValid() && joined.host() == QLatin1String("127.0.0.1") && joined.port() == 8787,
        "the path changed the host");
    return 0;
}
