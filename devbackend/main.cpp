// corvelle-devbackend: a local stand-in for the backend and the authentication service, for
// development and tests only. It listens on 127.0.0.1 and keeps everything in memory (and,
// with --data, in a JSON file).
#include "server.h"
#include "userservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

using namespace devbackend;

namespace {

int quitPipe[2] = { -1, -1 };

void requestQuit(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that pending changes reach the data file.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvelle-devbackend");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Development stand-in for Corvelle's backend (/api/v1) and authentication service (/auth/v1).\n"
        "Not the real service: for local runs and tests only. Listens on 127.0.0.1.");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port to listen on (0: any free port).", "N", "8787");
    const QCommandLineOption portFileOption("port-file",
        "Name the bound port in this file (owner-only) and, at a restart, listen on the port it names "
        "when that is free; removed at exit.",
        "FILE");
    const QCommandLineOption dataOption(
        "data", "Keep users, skills, history and favorites in this JSON file.", "FILE");
    const QCommandLineOption keyOption(
        "anon-key", "The public key the apikey header must carry.", "KEY", "corvelle-dev-public-anon-key");
    const QCommandLineOption lifetimeOption(
        "token-lifetime", "Access-token lifetime in seconds (negative: already expired).", "SECONDS", "3600");
    const QCommandLineOption testApiOption("test-api", "Enable the test control API under /__test/.");
    const QCommandLineOption autoconfirmOption("autoconfirm", "Sign-ups need no e-mail confirmation.");
    const QCommandLineOption modelUrlOption("model-url",
        "An OpenAI-compatible API (e.g. http://127.0.0.1:8080/v1) for rewrites, context questions and "
        "transcription; its key, if any, comes from CORVELLE_MODEL_API_KEY.",
        "URL");
    const QCommandLineOption modelOption(
        "model", "The model that rewrites prompts and asks the context questions.", "NAME");
    const QCommandLineOption transcriptionOption("transcription-model",
        "The model that transcribes voice input (default: a canned transcript).", "NAME");
    const QCommandLineOption modelTimeoutOption(
        "model-timeout", "Seconds to wait for the model's answer (default 25).", "SECONDS", "25");
    const QCommandLineOption questionsTimeoutOption("questions-timeout",
        "Seconds to wait for the model's context questions before the skill's own stand in (default 8).",
        "SECONDS", "8");
    const QCommandLineOption headerTimeoutOption(
        "header-timeout", "Seconds a request's head may take to arrive (default 10).", "SECONDS", "10");
    const QCommandLineOption idleTimeoutOption("idle-timeout",
        "Seconds an open connection may wait for its next request (default 60).", "SECONDS", "60");
    const QCommandLineOption bodyTimeoutOption(
        "body-timeout", "Seconds a request's body may take to arrive (default 60).", "SECONDS", "60");
    const QCommandLineOption maxConnectionsOption("max-connections",
        "Connections open at once (default: from the descriptor limit, at most 1024).", "N");
    parser.addOptions(
        { portOption, portFileOption, dataOption, keyOption, lifetimeOption, testApiOption, autoconfirmOption,
            modelUrlOption, modelOption, transcriptionOption, modelTimeoutOption, questionsTimeoutOption,
            headerTimeoutOption, idleTimeoutOption, bodyTimeoutOption, maxConnectionsOption });
    parser.process(app);

    Options options;
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "corvelle-devbackend: --port must be a number from 0 to 65535\n");
        return 2;
    }
    options.tokenLifetime = parser.value(lifetimeOption).toLongLong(&ok);
    if (!ok) {
        std::fprintf(stderr, "corvelle-devbackend: --token-lifetime must be a number of seconds\n");
        return 2;
    }
    options.dataPath = parser.value(dataOption);
    options.anonKey = parser.value(keyOption);
    options.testApi = parser.isSet(testApiOption);
    options.autoconfirm = parser.isSet(autoconfirmOption);

    const auto seconds = [&](const QCommandLineOption &option, int *ms) {
        const double value = parser.value(option).toDouble(&ok);
        if (!ok || value < 0.1 || value > 3600) {
            std::fprintf(stderr, "corvelle-devbackend: --%s must be a number of seconds from 0.1 to 3600\n",
                qPrintable(option.names().first()));
            return false;
        }
        *ms = int(value * 1000);
        return true;
    };
    if (!seconds(headerTimeoutOption, &options.http.headerTimeoutMs)
        || !seconds(idleTimeoutOption, &options.http.idleTimeoutMs)
        || !seconds(bodyTimeoutOption, &options.http.bodyTimeoutMs))
        return 2;
    if (parser.isSet(maxConnectionsOption)) {
        options.http.maxConnections = parser.value(maxConnectionsOption).toInt(&ok);
        if (!ok || options.http.maxConnections < 1 || options.http.maxConnections > defaultMaxConnections()) {
            std::fprintf(stderr,
                "corvelle-devbackend: --max-connections must be a number from 1 to %d "
                "(what the descriptor limit allows)\n",
                defaultMaxConnections());
            return 2;
        }
    }
    if (parser.isSet(modelUrlOption)) {
        ModelProvider::Settings &model = options.model;
        model.baseUrl = QUrl(parser.value(modelUrlOption), QUrl::StrictMode);
        model.model = parser.value(modelOption).trimmed();
        model.transcriptionModel = parser.value(transcriptionOption).trimmed();
        model.apiKey = qgetenv("CORVELLE_MODEL_API_KEY").trimmed();
        const QString bad = checkModelUrl(model.baseUrl, !model.apiKey.isEmpty());
        if (!bad.isEmpty()) {
            std::fprintf(stderr, "corvelle-devbackend: %s\n", qPrintable(bad));
            return 2;
        }
        if (model.model.isEmpty() && model.transcriptionModel.isEmpty()) {
            std::fprintf(stderr, "corvelle-devbackend: --model-url needs --model or --transcription-model\n");
            return 2;
        }
        const double seconds = parser.value(modelTimeoutOption).toDouble(&ok);
        if (!ok || seconds < 0.1 || seconds > 600) {
            std::fprintf(
                stderr, "corvelle-devbackend: --model-timeout must be a number of seconds from 0.1 to 600\n");
            return 2;
        }
        model.timeoutMs = int(seconds * 1000);
        const double questions = parser.value(questionsTimeoutOption).toDouble(&ok);
        if (!ok || questions < 0.1 || questions > 600) {
            std::fprintf(stderr,
                "corvelle-devbackend: --questions-timeout must be a number of seconds from 0.1 to 600\n");
            return 2;
        }
        model.questionsTimeoutMs = int(questions * 1000);
    } else if (parser.isSet(modelOption) || parser.isSet(transcriptionOption)) {
        std::fprintf(stderr, "corvelle-devbackend: --model and --transcription-model need --model-url\n");
        return 2;
    }

    DevServer server(options);
    seedSystemSkills(server.store());
    QString error;
    if (!server.store().load(&error)) {
        // Never start over an unreadable file: the next save would replace it.
        std::fprintf(stderr, "corvelle-devbackend: %s\n", qPrintable(error));
        return 1;
    }
    registerAuthRoutes(server);
    registerBackendRoutes(server);
    registerUpdateFeedRoutes(server);

    // A restarted user service keeps its port, so a running Corvelle finds it again.
    const QString portFile = parser.value(portFileOption);
    quint16 bound = 0;
    if (const std::optional<quint16> previous = userservice::readPortFile(portFile); previous && port == 0)
        bound = server.listen(*previous);
    if (bound == 0)
        bound = server.listen(quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "corvelle-devbackend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (!portFile.isEmpty() && !userservice::writePortFile(portFile, bound, &error)) {
        std::fprintf(stderr, "corvelle-devbackend: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    console("development backend, not the real service; e-mail codes are printed here");
    if (options.testApi)
        console("test control API enabled under /__test/");
    if (!options.dataPath.isEmpty())
        console("data file: " + options.dataPath);
    if (const ModelProvider *model = server.model()) {
        const ModelProvider::Settings &m = options.model;
        console(
            QStringLiteral("language model at %1: rewrites %2, transcription %3, key %4")
                .arg(model->displayUrl(),
                    m.model.isEmpty() ? QStringLiteral("by templates") : "by " + m.model,
                    m.transcriptionModel.isEmpty() ? QStringLiteral("canned") : "by " + m.transcriptionModel,
                    m.apiKey.isEmpty() ? QStringLiteral("none")
                                       : QStringLiteral("from CORVELLE_MODEL_API_KEY")));
    }
    quitOnSignals(app);
    userservice::notifyReady();
    const int status = app.exec();
    if (!portFile.isEmpty())
        userservice::removePortFile(portFile, bound);
    server.flush();
    return status;
}
