#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class QWindow;

// Modal alerts with a title, a text and buttons (the first is the default).
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    // Resumes with the index of the button that ended the alert, or -1 when it was closed.
    virtual QCoro::Task<int> present(QString title, QString text, QStringList buttons) = 0;
};

// The desktop's standard message box, informational, shown without blocking the event loop.
class MessageBoxAlerts : public AlertPresenter
{
public:
    QCoro::Task<int> present(QString title, QString text, QStringList buttons) override;
    // The same, kept above `over` (a window the box must not open behind).
    QCoro::Task<int> present(QString title, QString text, QStringList buttons, QWindow *over);
};
