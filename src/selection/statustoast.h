#pragma once

#include "selection/textsource.h"

#include <QString>

#include <functional>

// The status toast, as the tray menu's road and the services entry report to it.
class StatusToast
{
public:
    virtual ~StatusToast() = default;
    virtual void showProcessing(const QString &message) = 0;
    virtual void showSuccess(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;

    // How writing a rewrite made with `skillName` back ended. A rewrite that went nowhere is
    // handed to `copy` for the user to paste, unless that would cost a clipboard too large to
    // set aside (a toast cannot ask first).
    void showWriteOutcome(PasteOutcome outcome, const QString &skillName, const std::function<void()> &copy);
};
