// corvelle-devbackend: a local stand-in for the backend and the authentication service, for
// development and tests only. It listens on 127.0.0.1 and keeps everything in memory (and,
// with --data, in a JSON file).
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace devbackend;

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
    const QCommandLineOption dataOption("data", "Keep users, skills, history and favorites in this JSON file.", "FILE");
    const QCommandLineOption keyOption("anon-key", "The public key the apikey header must carry.", "KEY",
                                       "corvelle-dev-public-anon-key");
    const QCommandLineOption lifetimeOption("token-lifetime",
                                            "Access-token lifetime in seconds (negative: already expired).",
                                            "SECONDS", "3600");
    const QCommandLineOption testApiOption("test-api", "Enable the test control API under /__test/.");
    const QCommandLineOption autoconfirmOption("autoconfirm", "Sign-ups need no e-mail confirmation.");
    parser.addOptions({portOption, dataOption, keyOption, lifetimeOption, testApiOption, autoconfirmOption});
    parser.process(app);

    Options options;
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "corvelle-devbackend: --port must be a number from 0 to 65535\n");
        return 2;
    }
    options.port = quint16(port);
    options.tokenLifetime = parser.value(lifetimeOption).toLongLong(&ok);
    if (!ok) {
        std::fprintf(stderr, "corvelle-devbackend: --token-lifetime must be a number of seconds\n");
        return 2;
    }
    options.dataPath = parser.value(dataOption);
    options.anonKey = parser.value(keyOption);
    options.testApi = parser.isSet(testApiOption);
    options.autoconfirm = parser.isSet(autoconfirmOption);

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

    const quint16 bound = server.listen();
    if (bound == 0) {
        std::fprintf(stderr, "corvelle-devbackend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    console("development backend, not the real service; e-mail codes are printed here");
    if (options.testApi)
        console("test control API enabled under /__test/");
    if (!options.dataPath.isEmpty())
        console("data file: " + options.dataPath);
    return app.exec();
}
