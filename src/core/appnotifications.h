#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The in-process notifications that let screens ask the application shell for something
// without knowing it: posting emits at once, on the main thread. One process-wide instance, so
// the shell connects once whatever QML engine a screen lives in.
class AppNotifications : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Set by the shell while there is no tray icon (and so no menu with Quit): the popover
    // offers Quit itself.
    Q_PROPERTY(bool offersQuit READ offersQuit NOTIFY offersQuitChanged)
    // A line the shell has for the user (about the session Corvelle runs in), shown at the top
    // of the popover until closed; empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    static AppNotifications *instance();
    static AppNotifications *create(QQmlEngine *, QJSEngine *);

    // Show the popover again (the expanded editor windows post this after "Done").
    Q_INVOKABLE void postReopenPopover() { emit reopenPopover(); }
    // Start voice input in the popover, unless it is recording or transcribing already.
    Q_INVOKABLE void postStartVoiceRecording() { emit startVoiceRecording(); }
    // Open the settings window on the tab pending in AppState.
    Q_INVOKABLE void postOpenSettings() { emit openSettings(); }
    // Close the popover (e.g. before another window takes over).
    Q_INVOKABLE void postClosePopover() { emit closePopover(); }

    // End the application (the popover's Quit while there is no tray).
    Q_INVOKABLE void postQuit() { emit quit(); }

    // Posted by the shell each time the popover is about to show (its content's on-appear step).
    void postPopoverWillShow() { emit popoverWillShow(); }

    QString notice() const { return m_notice; }
    void setNotice(const QString &notice)
    {
        if (notice == m_notice)
            return;
        m_notice = notice;
        emit noticeChanged();
    }
    // The notice's close button.
    Q_INVOKABLE void dismissNotice() { setNotice(QString()); }

    bool offersQuit() const { return m_offersQuit; }
    void setOffersQuit(bool offers)
    {
        if (offers == m_offersQuit)
            return;
        m_offersQuit = offers;
        emit offersQuitChanged();
    }

signals:
    void reopenPopover();
    void startVoiceRecording();
    void openSettings();
    void closePopover();
    void popoverWillShow();
    void quit();
    void offersQuitChanged();
    void noticeChanged();

private:
    explicit AppNotifications(QObject *parent)
        : QObject(parent)
    {
    }

    bool m_offersQuit = false;
    QString m_notice;
};
