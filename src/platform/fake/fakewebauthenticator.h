#pragma once

#include "platform/webauthenticator.h"

#include <QList>
#include <QMetaObject>

#include <functional>
#include <optional>

// Records the opened URLs; `respond` may script the callback that the deep-link hand-off would
// deliver (on the next turn of the event loop, as a real browser round trip would).
class FakeWebAuthenticator : public WebAuthenticator
{
public:
    QList<QUrl> opened;
    bool canOpen = true;
    std::function<std::optional<QUrl>(const QUrl &opened)> respond;

protected:
    bool openExternally(const QUrl &url) override
    {
        if (!canOpen)
            return false;
        opened << url;
        if (respond) {
            if (const auto callback = respond(url))
                QMetaObject::invokeMethod(
                    this, [this, cb = *callback] { deliverCallback(cb); }, Qt::QueuedConnection);
        }
        return true;
    }
};
