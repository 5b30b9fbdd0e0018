// The update feed the application checks: GET /updates/latest.json answers
// {"version": "...", "url": "..."}. By default it announces a version newer than the application
// built beside it; with --test-api, POST /__test/update-feed switches what it announces.
#include "server.h"

#include <QVersionNumber>

#include <memory>

namespace devbackend {

namespace {

const QString kDownloadPage = QStringLiteral("https://example.com/corvelle/download");

struct FeedState
{
    QString mode = QStringLiteral("newer"); // newer, same, older, malformed
    QString version; // set: announced as it is, whatever the mode
    QString url = kDownloadPage;
};

// A version just above or below the application's: 0.1.0 -> 0.2.0 or 0.0.9. There is nothing
// below 0.0.0, so "older" than that stays 0.0.0.
QString neighbour(bool newer)
{
    QList<int> parts = QVersionNumber::fromString(QStringLiteral(CORVELLE_APP_VERSION)).segments();
    while (parts.size() < 3)
        parts.append(0);
    if (newer) {
        parts[1] += 1;
        parts[2] = 0;
    } else {
        for (qsizetype i = parts.size() - 1; i >= 0; --i) {
            if (parts[i] == 0)
                continue;
            parts[i] -= 1;
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                parts[j] = 9;
            break;
        }
    }
    return QVersionNumber(parts).toString();
}

QString announcedVersion(const FeedState &state)
{
    if (!state.version.isEmpty())
        return state.version;
    if (state.mode == QLatin1String("same"))
        return QStringLiteral(CORVELLE_APP_VERSION);
    return neighbour(state.mode == QLatin1String("newer"));
}

} // namespace

void registerUpdateFeedRoutes(DevServer &server)
{
    auto state = std::make_shared<FeedState>();

    server.addRoute("GET", "/updates/latest.json", [state](const Call &) {
        if (state->mode == QLatin1String("malformed")) {
            Reply reply;
            reply.body = R"({"version": "1.0", "url": )"; // cut short: not JSON
            return reply;
        }
        return Reply::json(
            200, QJsonObject { { "version", announcedVersion(*state) }, { "url", state->url } });
    });

    // {"mode": "newer" | "same" | "older" | "malformed", "version"?: text, "url"?: text}; the
    // optional fields replace the announced version and download page until the next switch.
    server.addTestRoute("POST", "/__test/update-feed", [state](const Call &call) {
        BodyReader body(call.body);
        const auto mode = body.string("mode", Need::Required);
        const auto version = body.string("version", Need::Optional);
        const auto url = body.string("url", Need::Optional);
        static const QStringList modes { "newer", "same", "older", "malformed" };
        if (mode && !modes.contains(*mode))
            body.errors().add(QJsonArray { "body", "mode" }, "literal_error",
                "Input should be 'newer', 'same', 'older' or 'malformed'");
        if (!body.errors().isEmpty())
            return body.errors().reply();
        state->mode = *mode;
        state->version = version.value_or(QString());
        state->url = url.value_or(kDownloadPage);
        console(QStringLiteral("update feed: %1").arg(state->mode));
        return Reply::json(200,
            QJsonObject {
                { "mode", state->mode }, { "version", announcedVersion(*state) }, { "url", state->url } });
    });
}

} // namespace devbackend
