#pragma once

#include "core/roadunderway.h"
#include "platform/accessibility.h"
#include "selection/accessibilitymanager.h"
#include "selection/statustoast.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class AppState;
class Clipboard;
class Clock;
class OverlayWindowController;
class Permissions;
class PromptService;
class ServicesCaller;
class ServicesEntry;
struct Platform;

// Improves text that another program of the same user hands us through the services entry
// (ImprovePrompt on the session bus, or `corvelle --improve-selection`) and writes the result
// in place of the selection it came from: through the focused element's editable text when it
// offers one, else by a paste into the window that was active when the request came in.
// Progress and outcome go to the status toast. Main thread only.
class ServiceProvider : public QObject
{
    Q_OBJECT
public:
    // Lets the window we re-activated settle its keyboard focus before the paste chord.
    static constexpr std::chrono::milliseconds SettleAfterActivation { 100 };
    // The longest text taken on, in user-perceived characters: the popover's own prompt limit.
    static constexpr int MaxTextLength = 10000;

    struct Collaborators
    {
        ServicesEntry *entry = nullptr;
        AccessibilityManager *accessibilityManager = nullptr;
        Accessibility *accessibility = nullptr;
        Clipboard *clipboard = nullptr;
        Workspace *workspace = nullptr;
        Clock *clock = nullptr;
        PromptService *prompts = nullptr;
        AppState *appState = nullptr;
        StatusToast *toast = nullptr;
    };

    // None is owned; all must outlive the provider. Installs itself as the entry's handler.
    explicit ServiceProvider(const Collaborators &collaborators, QObject *parent = nullptr);
    ~ServiceProvider() override;

    // Publishes the entry. False when the session bus or the name is not available.
    bool start();

    // The entry's handler: "" when the text was taken on (the improvement goes on
    // asynchronously), else the reason it was declined. A text over MaxTextLength is declined
    // at a cost bounded by the limit, not by its size.
    QString improvePrompt(const QString &text);

    // A request is under way, from the moment it was taken on until its outcome is shown.
    bool isBusy() const { return m_busy; }

    // Run when the user chooses "Sign In" in the authentication alert.
    std::function<void()> onSignInRequested;
    // The authentication alert, if one is open (tests).
    QMessageBox *authAlert() const { return m_authAlert; }
    void showAuthRequiredAlert();

private:
    struct Target
    {
        std::optional<AppFocusContext> window;
        std::optional<AccessibleRef> element;
        std::optional<TextRange> range;
    };

    QCoro::Task<> run(RoadUnderWay underWay, QString text);
    QCoro::Task<Target> saveFocusedElement();
    QCoro::Task<> processText(QString text, Target target);
    // True only when the improved text was written in place of `sent`.
    QCoro::Task<PasteOutcome> replaceText(Target target, QString sent, QString improved);
    // Pastes into `window`; where `selection` is given, only if the element with the keyboard
    // there still holds it.
    QCoro::Task<PasteOutcome> pasteText(
        std::optional<AppFocusContext> window, QString text, std::optional<QString> selection);

    Collaborators m_c;
    bool m_busy = false;
    QPointer<QMessageBox> m_authAlert;
};

// `corvelle --improve-selection`, for a desktop shortcut: hands the PRIMARY selection's text to
// the running instance over the services entry. Without a `clipboard` (a Wayland session, where
// an XWayland program cannot read the selection of native windows) the instance is asked to
// read the selection itself, as its improve shortcut does. The exit code is 0 when the
// instance took it on; `message` says what happened, for the terminal.
struct HandOffOutcome
{
    int exitCode = 0;
    QString message;
};
QCoro::Task<HandOffOutcome> handOffSelection(ServicesCaller *caller, Clipboard *clipboard);
