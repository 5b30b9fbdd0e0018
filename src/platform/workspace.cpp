/*
 * Decides which URLs the workspace will open.
 */
#include "platform/workspace.h"

bool Workspace::isOpenableUrl(const QUrl &url)
{
    // The scheme is lowercased, so "HTTPS:" also qualifies.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}
