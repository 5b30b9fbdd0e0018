#include "core/config.h"
#include "platform/linux/dbusservicescaller.h"
#include "platform/linux/qtclipboard.h"
#include "selection/serviceprovider.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlow"));
    QApplication::setApplicationName(QStringLiteral("Corvelle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvelle"));

    if (QApplication::arguments().contains(QStringLiteral("--improve-selection"))) {
        QtClipboard clipboard;
        DBusServicesCaller caller;
        const HandOffOutcome outcome = QCoro::waitFor(handOffSelection(&caller, &clipboard));
        std::fprintf(outcome.exitCode == 0 ? stdout : stderr, "%s\n", qPrintable(outcome.message));
        return outcome.exitCode;
    }

    try {
        Config::setCurrent(Config::fromEnvironment());
    } catch (const ConfigError &e) {
        std::fprintf(stderr, "Corvelle: configuration error: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "Corvelle: the application shell is not built yet; nothing to show.\n");
    return 0;
}
