/*
 * Hands http and https URLs (scheme compared without case) to xdg-open as one detached argument,
 * and refuses every other scheme.
 */
#include "platform/linux/xdgwebauthenticator.h"

#include <QProcess>

bool XdgWebAuthenticator::openExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), { url.toString(QUrl::FullyEncoded) });
}
