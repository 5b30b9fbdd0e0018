#include "selection/serviceprovider.h"

#include "core/appstate.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "core/roadunderway.h"
#include "core/settled.h"
#include "log/console.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/permissions.h"
#include "platform/servicescaller.h"
#include "platform/servicesentry.h"
#include "selection/overlaywindowcontroller.h"

#include <QLocale>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTimer>

constexpr LogTag serviceProviderLog { "ServiceProvider", lcSelection };

namespace {
const QString NoTextSelected = QStringLiteral("No text selected");
const QString SignInFirst = QStringLiteral("Please sign in to Corvelle first");
const QString AlreadyImproving = QStringLiteral("Corvelle is already improving a prompt");

// Counts user-perceived characters as the popover does, but looks at no more of the text than
// a text within the limit can take: a character is rarely more than a few code units, so one
// that needs more than 16 per character on average is over the limit in any case.
bool isTooLong(const QString &text)
{
    constexpr qsizetype kMaxUnits = qsizetype(ServiceProvider::MaxTextLength) * 16;
    if (text.size() <= ServiceProvider::MaxTextLength)
        return false;
    if (text.size() > kMaxUnits)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) {
        if (++count > ServiceProvider::MaxTextLength)
            return true;
    }
    return false;
}
} // namespace

ServiceProvider::ServiceProvider(const Collaborators &collaborators, QObject *parent)
    : QObject(parent)
    , m_c(collaborators)
{
    Q_ASSERT(m_c.entry && m_c.accessibilityManager && m_c.accessibility && m_c.clipboard && m_c.workspace
        && m_c.clock && m_c.prompts && m_c.appState && m_c.toast);
    QPointer<ServiceProvider> self(this);
    m_c.entry->setHandler([self](const QString &text) {
        return self ? self->improvePrompt(text) : QStringLiteral("Corvelle is not ready");
    });
}

ServiceProvider::~ServiceProvider()
{
    delete m_authAlert;
}

bool ServiceProvider::start()
{
    return m_c.entry->start();
}

QString ServiceProvider::improvePrompt(const QString &text)
{
    // The backend is never sent more than the popover lets one type.
    if (isTooLong(text))
        return QStringLiteral("Prompt is too long. Shorten to %1 characters.")
            .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(MaxTextLength));
    // A text of spaces would come back as an improvement of nothing, written over the selection.
    if (text.trimmed().isEmpty())
        return NoTextSelected;
    if (!m_c.appState->session()->isAuthenticated()) {
        // Signed in, but the service cannot be reached: signing in again would not help.
        if (!m_c.appState->session()->accountUnreachable().isEmpty())
            return m_c.appState->session()->notSignedInMessage(SignInFirst);
        QPointer<ServiceProvider> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->showAuthRequiredAlert();
        });
        return SignInFirst;
    }
    // Two requests at once, or one beside another road, would race to write.
    if (m_c.appState->isProcessing())
        return AlreadyImproving;
    m_busy = true;
    RoadUnderWay underWay(m_c.appState);
    run(std::move(underWay), text); // detached: it clears m_busy when it ends
    return {};
}

QCoro::Task<> ServiceProvider::run(RoadUnderWay underWay, QString text)
{
    // The road is under way as long as this frame lives, however it ends.
    Q_UNUSED(underWay)
    QPointer<ServiceProvider> self(this);
    const Target target = co_await saveFocusedElement();
    if (!self)
        co_return;
    co_await processText(text, target);
    if (self)
        m_busy = false;
}

QCoro::Task<ServiceProvider::Target> ServiceProvider::saveFocusedElement()
{
    Target target;
    QPointer<ServiceProvider> self(this);
    // The result goes back only into the window the request came from.
    target.window = co_await m_c.accessibilityManager->focusContext();
    if (!self)
        co_return target;
    const auto element = co_await m_c.accessibilityManager->focusedElement();
    if (!self || !element)
        co_return target;
    target.element = element;
    target.range = co_await m_c.accessibility->selectedRange(*element);
    co_return target;
}

QCoro::Task<> ServiceProvider::processText(QString text, Target target)
{
    QPointer<ServiceProvider> self(this);
    AppState *state = m_c.appState;
    state->setLastError(QString());
    m_c.toast->showProcessing(QStringLiteral("Improving prompt..."));

    QCoro::Task<PromptResponse> generating
        = m_c.prompts->generate(text, state->selectedSkill(), state->selectedTargetModel());
    const Settled<PromptResponse> response = co_await settled(std::move(generating));
    if (!self)
        co_return;
    if (!response) {
        state->setLastError(response.message());
        // The same words as the island's and the popover's.
        m_c.toast->showError(response.message());
    } else {
        const QString improved = response->improvedText;
        QCoro::Task<PasteOutcome> replacing = replaceText(target, text, improved);
        const Settled<PasteOutcome> written = co_await settled(std::move(replacing));
        if (!self)
            co_return;
        m_c.toast->showWriteOutcome(written.value.value_or(PasteOutcome::NotPasted), response->skillName,
            [this, improved] { m_c.clipboard->setText(improved); });
    }
}

QCoro::Task<PasteOutcome> ServiceProvider::replaceText(Target target, QString sent, QString improved)
{
    QPointer<ServiceProvider> self(this);
    Accessibility &a11y = *m_c.accessibility;
    std::optional<QString> mustHold; // what the element with the keyboard must still hold
    if (target.element) {
        // Write only where the text we were sent still is: the range must still hold it (checked
        // before the user's caret is moved), and once selected again, so must the selection.
        bool same = true;
        if (target.range) {
            same = co_await a11y.text(*target.element, *target.range) == std::optional<QString>(sent);
            if (same)
                co_await a11y.setSelectedRange(*target.element, *target.range);
        }
        if (same)
            same = co_await a11y.selectedText(*target.element) == std::optional<QString>(sent);
        if (!self)
            co_return PasteOutcome::NotPasted;
        if (!same) {
            serviceProviderLog.info(u"The selection changed during the request; not replacing it");
            co_return PasteOutcome::NotPasted;
        }
        if (co_await a11y.replaceSelectedText(*target.element, improved))
            co_return PasteOutcome::Pasted;
        if (!self)
            co_return PasteOutcome::NotPasted;
        serviceProviderLog.info(u"Accessibility write refused; pasting instead");
    } else {
        // Without the accessibility tree, the X11 selection is what tells us the text is
        // still selected somewhere in the window; which of its elements has the keyboard (a
        // page's focus moves by Tab or by the page itself) only a copy from there tells.
        if (m_c.clipboard->selectionText() != sent) {
            serviceProviderLog.info(u"The selection changed during the request; not replacing it");
            co_return PasteOutcome::NotPasted;
        }
        mustHold = sent;
    }
    co_return co_await pasteText(target.window, improved, mustHold);
}

QCoro::Task<PasteOutcome> ServiceProvider::pasteText(
    std::optional<AppFocusContext> window, QString text, std::optional<QString> selection)
{
    if (!window)
        co_return PasteOutcome::NotPasted;
    QPointer<ServiceProvider> self(this);
    // A window that has to be brought back gets a moment to settle its keyboard focus; the
    // writer then verifies it is active right before the paste.
    const auto active = m_c.workspace->activeWindow();
    if (!active || active->id != window->window.id) {
        if (!co_await m_c.workspace->activate(window->window) || !self)
            co_return PasteOutcome::NotPasted;
        co_await m_c.clock->sleep(SettleAfterActivation);
        if (!self)
            co_return PasteOutcome::NotPasted;
    }
    co_return co_await m_c.accessibilityManager->writeSelectedText(
        text, window, std::nullopt, false, selection);
}

void ServiceProvider::showAuthRequiredAlert()
{
    if (m_authAlert) {
        m_authAlert->raise();
        return;
    }
    auto *alert = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Corvelle"), QStringLiteral("Authentication Required"));
    alert->setInformativeText(QStringLiteral("Please sign in to Corvelle to use this feature."));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *signIn = alert->addButton(QStringLiteral("Sign In"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(signIn);
    QPointer<ServiceProvider> self(this);
    connect(alert, &QMessageBox::buttonClicked, alert, [self, signIn](QAbstractButton *button) {
        if (button == signIn && self && self->onSignInRequested)
            self->onSignInRequested();
    });
    m_authAlert = alert;
    alert->open();
}

QCoro::Task<HandOffOutcome> handOffSelection(ServicesCaller *caller, Clipboard *clipboard)
{
    using Status = ServicesCaller::Reply::Status;
    ServicesCaller::Reply reply;
    if (clipboard) {
        const QString text = clipboard->selectionText();
        reply = co_await caller->improvePrompt(text);
    } else {
        reply = co_await caller->improveSelection();
    }
    switch (reply.status) {
    case Status::Accepted:
        co_return HandOffOutcome { 0, QStringLiteral("Corvelle is improving the selected text.") };
    case Status::Declined:
        co_return HandOffOutcome { 1, QStringLiteral("Corvelle: ") + reply.reason };
    case Status::NoInstance:
        co_return HandOffOutcome { 1,
            QStringLiteral("Corvelle is not running. Start Corvelle, then try again.") };
    case Status::Failed:
        break;
    }
    co_return HandOffOutcome { 1, QStringLiteral("Could not reach Corvelle: ") + reply.reason };
}
