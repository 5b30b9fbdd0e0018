#pragma once

#include "platform/webauthenticator.h"

// Opens the sign-in page with xdg-open (fixed argument list, no shell).
class XdgWebAuthenticator : public WebAuthenticator
{
    Q_OBJECT
public:
    using WebAuthenticator::WebAuthenticator;

protected:
    bool openExternally(const QUrl &url) override;
};
