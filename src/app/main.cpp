#include "app/application.h"
#include "app/displaysession.h"
#include "app/endsignals.h"
#include "app/localservice.h"
#include "core/config.h"
#include "log/console.h"
#include "platform/linux/clipboardkeeper.h"
#include "platform/linux/dbusservicescaller.h"
#include "platform/linux/linuxplatform.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemdlocalservice.h"
#include "platform/servicesentry.h"
#include "platform/wayland/waylandclipboard.h"
#include "selection/serviceprovider.h"
#include "ui/kit/qmlobjects.h"

#include "corvelleversion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

constexpr LogTag appDelegateLog { "AppDelegate", lcApp };
constexpr LogTag applicationLog { "Application", lcApp };

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

// Hands this start over to the instance that holds the bus name. The exit code to end with, or
// nullopt when this process should become the instance (nobody answers on the bus).
std::optional<int> handOver(const QStringList &uris)
{
    DBusServicesCaller caller;
    using Status = ServicesCaller::Reply::Status;
    const ServicesCaller::Reply reply
        = QCoro::waitFor(uris.isEmpty() ? caller.activate() : caller.open(uris));
    switch (reply.status) {
    case Status::Accepted:
        return 0;
    case Status::NoInstance:
        return std::nullopt;
    case Status::Declined:
    case Status::Failed:
        break;
    }
    if (reply.reason.isEmpty())
        return std::nullopt;
    std::fprintf(stderr, "Corvelle: could not reach the running Corvelle: %s\n", qPrintable(reply.reason));
    return 1;
}

// The options, shared by the early answer below and the full parse.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Rewrites selected text into better prompts for AI models."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("improve-selection"),
        QStringLiteral("Hand the selected text to the running Corvelle to improve it.") });
    parser.addPositionalArgument(
        QStringLiteral("url"), QStringLiteral("A tamberlo: link to open."), QStringLiteral("[url]"));
}

// --help, --version and a command line that does not parse are answered before QApplication
// exists, which needs a display; so is a start without any display, which Qt would abort. The
// exit code, or nullopt to go on.
std::optional<int> answerWithoutDisplay(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    static const QStringList early { QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-?"),
        QStringLiteral("--help-all"), QStringLiteral("-v"), QStringLiteral("--version") };
    QCoreApplication::setApplicationName(QStringLiteral("corvelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLE_VERSION));
    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(args)) {
        std::fprintf(
            stderr, "corvelle: %s\nTry 'corvelle --help' for the options.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (std::none_of(args.begin() + 1, args.end(), [](const QString &a) { return early.contains(a); })) {
        // Without DISPLAY (and no Wayland session or platform chosen) Qt can only abort.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            std::fprintf(stderr,
                "corvelle: no display: DISPLAY is not set. Corvelle runs in a graphical session; start it "
                "from the desktop, or set DISPLAY to the X display to use.\n");
            return 1;
        }
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("version")))
        std::printf("Corvelle %s\n", CORVELLE_VERSION);
    else // without an application object the parser cannot name the program itself
        std::printf("%s",
            qPrintable(
                parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("corvelle"))));
    return 0;
}

void nameTheApplication()
{
    QApplication::setOrganizationName(QStringLiteral("Tamberlow"));
    QApplication::setApplicationName(QStringLiteral("Corvelle"));
    // No display name: the platform would append " — Corvelle" to every window title, and
    // the titles that name the application would name it twice.
    QApplication::setApplicationVersion(QStringLiteral(CORVELLE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.tamberlow.Corvelle"));
    // Every window carries the application's logo (the desktop entry names the same icon).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Corvelle/resources/AppLogo.svg")));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

// --improve-selection: hand the selection to the running instance and say how it went.
int improveSelection(const DisplaySession &display)
{
    // In a Wayland session the instance reads the selection, as for its improve shortcut.
    QtClipboard clipboard;
    DBusServicesCaller caller;
    const bool wayland = Application::platformSession(display) == LinuxPlatform::Session::Wayland;
    const HandOffOutcome outcome = QCoro::waitFor(handOffSelection(&caller, wayland ? nullptr : &clipboard));
    std::fprintf(outcome.exitCode == 0 ? stdout : stderr, "%s\n", qPrintable(outcome.message));
    return outcome.exitCode;
}

// The bus name makes us the one instance; when another holds it, this start is handed over. The
// exit code when it was, or nullopt to go on.
std::optional<int> becomeTheOneInstance(LinuxPlatform &platform, const QStringList &uris)
{
    if (platform.ports().servicesEntry->start())
        return std::nullopt;
    if (const std::optional<int> code = handOver(uris))
        return code;
    if (!platform.ports().servicesEntry->start())
        appDelegateLog.warning(u"The session bus name is not available: running without "
                               u"the services entry and the single-instance hand-off");
    return std::nullopt;
}

// What we hold on the clipboard at the end outlives us (this program keeps it).
void keepTheClipboardAfterUs(LinuxPlatform &platform)
{
    if (auto *clipboard = qobject_cast<QtClipboard *>(platform.ports().clipboard))
        clipboard->setKeeperProgram(QCoreApplication::applicationFilePath());
    if (auto *clipboard = qobject_cast<WaylandClipboard *>(platform.ports().clipboard))
        clipboard->setKeeper(
            [program = QCoreApplication::applicationFilePath()](const ClipboardSnapshot &content) {
                return clipboardkeeper::handOver(
                    program, content, WaylandClipboard::KeeperWait, clipboardkeeper::Session::Wayland);
            });
}

// A display we cannot run on ends us before the application is made (Qt would abort). The exit
// code, or nullopt to go on; in an XWayland session Qt is pointed at X11.
std::optional<int> refuseTheDisplay(const DisplaySession &display)
{
    if (display.kind == DisplaySession::Kind::WaylandOnly) {
        std::fprintf(stderr, "%s\n", qPrintable(DisplaySession::waylandOnlyMessage()));
        return 1;
    }
    if (display.kind == DisplaySession::Kind::XWayland)
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (!DisplaySession::xDisplayAnswers()) {
        std::fprintf(stderr,
            "corvelle: no display: nothing answers at DISPLAY=%s (a shell left from an ended session?). "
            "Corvelle runs in a graphical session; start it from the desktop, or set DISPLAY to the X "
            "display to use.\n",
            qgetenv("DISPLAY").constData());
        return 1;
    }
    return std::nullopt;
}

// The configuration from the environment, made current; false (said on the console) when it is wrong.
bool readTheConfiguration()
{
    try {
        Config::setCurrent(Config::fromEnvironment());
        return true;
    } catch (const ConfigError &e) {
        std::fprintf(stderr, "Corvelle: configuration error: %s\n", e.what());
        return false;
    }
}

// Builds the application, runs it until it is asked to end and settles the clipboard.
int run(QApplication &app, std::unique_ptr<LinuxPlatform> platform, const DisplaySession &display,
    const QStringList &uris)
{
    // The packaged local backend: this user's own, found again (and its owner checked) for each
    // request. Where it cannot be used, every request says why, and none is sent.
    const bool packagedService
        = LocalService::applies(Config::current(), QCoreApplication::applicationDirPath());
    SystemdLocalService localService(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    const LocalServiceRouter router(
        localService, packagedService ? LocalService::start(localService) : LocalService::Found {});

    keepTheClipboardAfterUs(*platform);
    Application corvelle(std::move(platform), Config::current(), packagedService ? &router : nullptr,
        { display.kind == DisplaySession::Kind::XWayland, nullptr,
            LocalService::codePlace(Config::current(), packagedService) });
    // A signal or the session's end ends us as Quit does, the user's clipboard put back and kept
    // first.
    EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::received, &app, [](int signal) {
        applicationLog.info(u"Ending on signal %1", signal);
        QCoreApplication::quit();
    });
    QObject::connect(&endSignals, &EndSignals::sessionBusLost, &app, [] {
        applicationLog.info(u"Ending: the session bus went away");
        QCoreApplication::quit();
    });
    corvelle.start(uris);
    const int code = app.exec();
    corvelle.settleClipboard();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything can log: every line goes through the console.
    installConsoleHandler();
    if ((argc == 2 || argc == 3) && qstrcmp(argv[1], clipboardkeeper::KeeperOption) == 0)
        return clipboardkeeper::run(argc, argv);
    if (const std::optional<int> code = answerWithoutDisplay(argc, argv))
        return *code;
    const DisplaySession display = DisplaySession::fromEnvironment();
    if (const std::optional<int> code = refuseTheDisplay(display))
        return *code;

    Application::chooseRenderer();
    QApplication app(argc, argv);
    nameTheApplication();

    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(app);

    if (parser.isSet(QStringLiteral("improve-selection")))
        return improveSelection(display);
    if (!readTheConfiguration())
        return 2;

    const QStringList uris = parser.positionalArguments();
    auto platform = std::make_unique<LinuxPlatform>(Application::platformSession(display));
    if (const std::optional<int> code = becomeTheOneInstance(*platform, uris))
        return *code;
    const int code = run(app, std::move(platform), display, uris);
    releaseSceneGraphTextures(); // every window is gone now
    return code;
}
