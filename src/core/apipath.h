#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Builds backend paths from fixed parts and outside values without letting a value change
// the request: each dynamic segment is percent-encoded as exactly one segment ("/", "?", "#"
// and "%" included) and query values are encoded as query components ("&", "=", "+", "#" and
// space included).

using QueryItems = QList<std::pair<QString, QString>>;

// One segment, percent-encoded. Throws InvalidPathError for "", "." and "..", which would
// name a different resource, and for text that is not valid Unicode (a lone surrogate).
QString encodePathSegment(const QString &segment);

// `fixedPath` is a constant of the code, beginning with "/" ("/api/v1/skills"); each of
// `segments` is appended as one encoded segment, then the query items in order (refused, like
// segments, when not valid Unicode).
// apiPath("/api/v1/skills", {"a/b"}) == "/api/v1/skills/a%2Fb"
// apiPath("/api/v1/usage/history", {}, {{"search", "R&D"}}) == "/api/v1/usage/history?search=R%26D"
QString apiPath(const QString &fixedPath, const QStringList &segments = {}, const QueryItems &query = {});
