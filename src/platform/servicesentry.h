#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The entry through which other programs of the same user hand us a text to improve: the
// session-bus name com.tamberlow.Corvelle, object /com/tamberlow/Corvelle, interface
// com.tamberlow.Corvelle.Services, method ImprovePrompt(s text) -> s. The answer is empty
// when the text was accepted, else the reason it was declined. ImproveSelection() -> s asks
// for what the improve shortcut does, with the selection we read ourselves (`corvelle
// --improve-selection` in a Wayland session, where the command cannot read it); answered the
// same way, once the selection has been read. Callers that run as another user, and calls with
// other arguments, are refused before the handlers see anything.
//
// The same name makes the application single-instance: a second start hands over through
// org.freedesktop.Application on the same object (Activate = "re-open", Open = URLs to handle)
// and exits.
class ServicesEntry : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *ServiceName = "com.tamberlow.Corvelle";
    static constexpr const char *ObjectPath = "/com/tamberlow/Corvelle";
    static constexpr const char *InterfaceName = "com.tamberlow.Corvelle.Services";

    // Returns "" to accept the text, else the reason for declining it.
    using Handler = std::function<QString(const QString &text)>;
    // Returns "" once a selection was read and its improvement started, else the reason it
    // did not start (nothing could be read, among others).
    using SelectionHandler = std::function<QCoro::Task<QString>()>;

    using QObject::QObject;
    // Publishes the entry. False when the bus or the name is not available.
    virtual bool start() = 0;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setSelectionHandler(SelectionHandler handler) { m_selectionHandler = std::move(handler); }

signals:
    // Another start of the application without arguments.
    void activationRequested();
    // Another start of the application with URLs (deep links) to handle.
    void openRequested(const QStringList &uris);

protected:
    QString dispatch(const QString &text)
    {
        return m_handler ? m_handler(text) : QStringLiteral("Corvelle is not ready");
    }
    QCoro::Task<QString> dispatchSelection()
    {
        if (!m_selectionHandler)
            co_return QStringLiteral("Corvelle is not ready");
        co_return co_await m_selectionHandler();
    }

private:
    Handler m_handler;
    SelectionHandler m_selectionHandler;
};
