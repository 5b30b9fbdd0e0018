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

// The two ends of a socket pair: the signal handler writes to [1] and the event loop's notifier
// watches [0]. Both stay -1 until quitOnSignals creates the pair.
int quitPipe[2] = { -1, -1 };

// Runs inside a signal handler, so it does only a one-byte write(), which may be called there. The
// event loop turns that byte into quit(). The result is ignored: if the socket buffer is full, a
// quit is already pending.
void requestQuit(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that pending changes reach the data file.
void quitOnSignals(QCoreApplication &app)
{
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action, which ends the process without the port-file removal and flush in main.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) != 0)
        return;
    // Parented to the application, so it is deleted with it; it fires activated as soon as the
    // first byte arrives on [0].
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal elsewhere in the process are resumed
    // instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

// The options of the command line, named once here and read by name below.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Development stand-in for Corvelle's backend (/api/v1) and authentication service (/auth/v1).\n"
        "Not the real service: for local runs and tests only. Listens on 127.0.0.1.");
    parser.addHelpOption();
    // Entries with a fourth field have that default, so parser.value() returns it when the option
    // is absent; the others read as empty. "test-api" and "autoconfirm" take no value and are read
    // with isSet().
    parser.addOptions({
        { "port", "Port to listen on (0: any free port).", "N", "8787" },
        { "port-file",
            "Name the bound port in this file (owner-only), removed at exit, and remember it in FILE.last: "
            "with --port 0 a restart listens on the same port when that is free.",
            "FILE" },
        { "data", "Keep users, skills, history and favorites in this JSON file.", "FILE" },
        { "anon-key", "The public key the apikey header must carry.", "KEY", "corvelle-dev-public-anon-key" },
        { "token-lifetime", "Access-token lifetime in seconds (negative: already expired).", "SECONDS",
            "3600" },
        { "test-api", "Enable the test control API under /__test/." },
        { "autoconfirm", "Sign-ups need no e-mail confirmation." },
        { "model-url",
            "An OpenAI-compatible API (e.g. http://127.0.0.1:8080/v1) for rewrites, context questions and "
            "transcription; its key, if any, comes from CORVELLE_MODEL_API_KEY.",
            "URL" },
        { "model", "The model that rewrites prompts and asks the context questions.", "NAME" },
        { "transcription-model", "The model that transcribes voice input (default: a canned transcript).",
            "NAME" },
        { "model-timeout", "Seconds to wait for the model's answer (default 25).", "SECONDS", "25" },
        { "questions-timeout",
            "Seconds to wait for the model's context questions before the skill's own stand in (default 8).",
            "SECONDS", "8" },
        { "header-timeout", "Seconds a request's head may take to arrive (default 10).", "SECONDS", "10" },
        { "idle-timeout", "Seconds an open connection may wait for its next request (default 60).", "SECONDS",
            "60" },
        { "body-timeout", "Seconds a request's body may take to arrive (default 60).", "SECONDS", "60" },
        { "max-connections", "Connections open at once (default: from the descriptor limit, at most 1024).",
            "N" },
    });
}

// What the command line asks for, checked.
struct CommandLine
{
    // Server-wide options, handed to DevServer as they are.
    Options options;
    // 0 asks for any free port.
    quint16 port = 0;
    // Empty when --port-file was not given.
    QString portFile;
};

// Prints the reason to stderr and returns false, so that callers can write `return refuse(...)`.
bool refuse(const char *why)
{
    std::fprintf(stderr, "corvelle-devbackend: %s\n", why);
    return false;
}

// The option's seconds, from 0.1 to `max`, as milliseconds; false (and said why) otherwise.
bool readSeconds(const QCommandLineParser &parser, const QString &name, int max, int *ms)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    // "abc", "" and "0.05" are all refused; "2.5" passes and becomes 2500 ms.
    if (!ok || value < 0.1 || value > max) {
        std::fprintf(stderr, "corvelle-devbackend: --%s must be a number of seconds from 0.1 to %d\n",
            qPrintable(name), max);
        return false;
    }
    *ms = int(value * 1000);
    return true;
}

bool readServerOptions(const QCommandLineParser &parser, CommandLine *settings)
{
    Options &options = settings->options;
    bool ok = false;
    // toUInt refuses negative numbers and text. The explicit bound is needed because 70000 would
    // otherwise wrap to 4464 in quint16.
    const uint port = parser.value("port").toUInt(&ok);
    if (!ok || port > 65535)
        return refuse("--port must be a number from 0 to 65535");
    settings->port = quint16(port);
    settings->portFile = parser.value("port-file");
    // A negative lifetime is accepted on purpose (tokens issued already expired); only text that
    // is not a number is refused.
    options.tokenLifetime = parser.value("token-lifetime").toLongLong(&ok);
    if (!ok)
        return refuse("--token-lifetime must be a number of seconds");
    options.dataPath = parser.value("data");
    options.anonKey = parser.value("anon-key");
    options.testApi = parser.isSet("test-api");
    options.autoconfirm = parser.isSet("autoconfirm");
    // Stops at the first bad timeout; readSeconds has already printed why.
    if (!readSeconds(parser, "header-timeout", 3600, &options.http.headerTimeoutMs)
        || !readSeconds(parser, "idle-timeout", 3600, &options.http.idleTimeoutMs)
        || !readSeconds(parser, "body-timeout", 3600, &options.http.bodyTimeoutMs))
        return false;
    // When the option is absent, maxConnections keeps its default of 0, which the HTTP server
    // resolves from the descriptor limit.
    if (parser.isSet("max-connections")) {
        options.http.maxConnections = parser.value("max-connections").toInt(&ok);
        // The upper bound is what defaultMaxConnections() allows. A value above it is refused
        // rather than clamped.
        if (!ok || options.http.maxConnections < 1 || options.http.maxConnections > defaultMaxConnections()) {
            std::fprintf(stderr,
                "corvelle-devbackend: --max-connections must be a number from 1 to %d "
                "(what the descriptor limit allows)\n",
                defaultMaxConnections());
            return false;
        }
    }
    return true;
}

bool readModelOptions(const QCommandLineParser &parser, ModelProvider::Settings *model)
{
    // Without --model-url the model settings stay at their defaults with an empty baseUrl, so
    // DevServer creates no ModelProvider.
    if (!parser.isSet("model-url")) {
        if (parser.isSet("model") || parser.isSet("transcription-model"))
            return refuse("--model and --transcription-model need --model-url");
        return true;
    }
    // StrictMode makes a malformed URL invalid instead of being silently corrected, so
    // checkModelUrl refuses it.
    model->baseUrl = QUrl(parser.value("model-url"), QUrl::StrictMode);
    model->model = parser.value("model").trimmed();
    model->transcriptionModel = parser.value("transcription-model").trimmed();
    // The key comes only from the environment, never from the command line. It is trimmed so that
    // a trailing newline does not end up in the Authorization header.
    model->apiKey = qgetenv("CORVELLE_MODEL_API_KEY").trimmed();
    // Whether a key exists decides if plain http to a non-loopback host is refused.
    const QString bad = checkModelUrl(model->baseUrl, !model->apiKey.isEmpty());
    if (!bad.isEmpty())
        return refuse(qPrintable(bad));
    // A model URL with neither model configured would have nothing to do.
    if (model->model.isEmpty() && model->transcriptionModel.isEmpty())
        return refuse("--model-url needs --model or --transcription-model");
    // Both timeouts are read only when a model URL is set, each capped at 600 s.
    return readSeconds(parser, "model-timeout", 600, &model->timeoutMs)
        && readSeconds(parser, "questions-timeout", 600, &model->questionsTimeoutMs);
}

std::optional<CommandLine> readCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    describeOptions(parser);
    // process() itself exits on --help or on an unknown option.
    parser.process(app);
    CommandLine settings;
    // Model options are read only when the server options passed; either failure leads main to
    // exit with status 2.
    if (!readServerOptions(parser, &settings) || !readModelOptions(parser, &settings.options.model))
        return std::nullopt;
    return settings;
}

// The routes over the data file's users and content; false (and said why) when the file does
// not read. Never start over an unreadable file: the next save would replace it.
bool prepare(DevServer &server)
{
    seedSystemSkills(server.store());
    QString error;
    // A file that fails to load stops startup here (status 1), before any route exists or any save
    // could overwrite the file.
    if (!server.store().load(&error)) {
        std::fprintf(stderr, "corvelle-devbackend: %s\n", qPrintable(error));
        return false;
    }
    // Routes are registered only once the store has loaded.
    registerAuthRoutes(server);
    registerBackendRoutes(server);
    registerUpdateFeedRoutes(server);
    return true;
}

// Listens where asked. A restarted user service keeps its port where it is free, so that a
// running Corvelle finds it again: the port the file names (a crash left it), else the one
// remembered from the last run (a clean stop removes the file, not the memory). The bound port
// is named in the file and remembered. 0 (and said why) on failure.
quint16 listenOnKeptPort(DevServer &server, const CommandLine &settings)
{
    const QString &portFile = settings.portFile;
    const QString lastPortFile = userservice::lastPortFile(portFile);
    quint16 bound = 0;
    std::optional<quint16> kept;
    // A kept port is looked for only with --port 0; an explicit port is always tried as given. The
    // port file is read first, then its ".last" companion.
    if (settings.port == 0)
        kept = userservice::readPortFile(portFile);
    if (settings.port == 0 && !kept)
        kept = userservice::readPortFile(lastPortFile);
    if (kept)
        bound = server.listen(*kept);
    // Falls back to the requested port, which is 0 whenever a kept port was tried. For example, if
    // 41234 from the last run is taken, listen(0) picks any free port and the message below
    // reports the change.
    if (bound == 0)
        bound = server.listen(settings.port);
    if (bound == 0) {
        std::fprintf(stderr, "corvelle-devbackend: cannot listen on 127.0.0.1:%u\n", settings.port);
        return 0;
    }
    if (kept && bound != *kept)
        console(QStringLiteral("port %1 of the last run is taken: listening on %2 instead")
                    .arg(*kept)
                    .arg(bound));
    QString error;
    // Failing to name the port is fatal (main exits with 1), because the port file is how others
    // find this process. Failing to remember it in the ".last" file is only logged, since it
    // affects only the next start's choice.
    if (!portFile.isEmpty() && !userservice::writePortFile(portFile, bound, &error)) {
        std::fprintf(stderr, "corvelle-devbackend: %s\n", qPrintable(error));
        return 0;
    }
    if (!lastPortFile.isEmpty() && !userservice::writePortFile(lastPortFile, bound, &error))
        console(error + " (the next start may take another port)");
    return bound;
}

void announce(DevServer &server, quint16 bound)
{
    const Options &options = server.options();
    // The "listening on" line is written with printf and flushed at once, because stdout is
    // block-buffered when it is a pipe.
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    console("development backend, not the real service; e-mail codes are printed here");
    if (options.testApi)
        console("test control API enabled under /__test/");
    if (!options.dataPath.isEmpty())
        console("data file: " + options.dataPath);
    // model() is null when no --model-url was given, so this line appears only with a provider.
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
}

} // namespace

// Exit status 2 means a bad command line, 1 an unreadable data file or no port; otherwise it is
// the event loop's own status.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvelle-devbackend");
    const std::optional<CommandLine> settings = readCommandLine(app);
    if (!settings)
        return 2;
    // From here a stop waits for the event loop, however early it comes: the port file goes
    // and pending changes reach the data file.
    quitOnSignals(app);
    DevServer server(settings->options);
    if (!prepare(server))
        return 1;
    const quint16 bound = listenOnKeptPort(server, *settings);
    if (bound == 0)
        return 1;
    announce(server, bound);
    userservice::notifyReady();
    // A signal ends exec(); the port file is removed and pending changes are written synchronously
    // before the process returns.
    const int status = app.exec();
    if (!settings->portFile.isEmpty())
        userservice::removePortFile(settings->portFile, bound);
    server.flush();
    return status;
}
