/*
 * Runs the tray menu's improve action as one coroutine road: check permission, note the source
 * window, read the selection (directly, then by a synthetic copy), require a signed-in session,
 * generate the improvement and write it back, reporting each stage through the toast.
 * improveSelectedText refuses to overlap another road and holds RoadUnderWay for the whole run;
 * runImproveSelectedText does the steps and re-checks a QPointer to itself after every await.
 */
#include "selection/menuimprover.h"

#include "core/appstate.h"
#include "core/promptservice.h"
#include "core/roadunderway.h"
#include "core/settled.h"
#include "log/console.h"
#include "selection/statustoast.h"
#include "selection/textaccess.h"

#include <QPointer>

constexpr LogTag menuImproverLog { "MenuImprover", lcSelection };

namespace {
// A missing read and a whitespace-only read count alike, so either falls through to the copy
// fallback and then to the error.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}
} // namespace

MenuImprover::MenuImprover(PromptService &prompts, AppState &appState, Clock &clock, TextAccess &textAccess,
    StatusToast &toast, QObject *parent)
    : QObject(parent)
    , m_prompts(prompts)
    , m_appState(appState)
    , m_clock(clock)
    , m_textAccess(textAccess)
    , m_toast(toast)
{
}

QCoro::Task<> MenuImprover::improveSelectedText()
{
    // Checked before RoadUnderWay is taken, so a second call during a run returns without touching
    // any state.
    if (m_appState.isProcessing())
        co_return;
    // Held from before the selection is read until the outcome is shown, and let go however
    // the road ends.
    const RoadUnderWay underWay(&m_appState);
    QCoro::Task<> road = runImproveSelectedText();
    const Settled<> ran = co_await settled(std::move(road));
    // Nothing in the road is meant to throw.
    if (!ran)
        menuImproverLog.warning(QStringLiteral("Improve failed: ") + ran.description());
}

QCoro::Task<> MenuImprover::runImproveSelectedText()
{
    // Any await may outlive this object: after each one, self is checked before a member is used,
    // and access is taken as a plain pointer up front.
    QPointer<MenuImprover> self(this);
    TextAccess *access = &m_textAccess;
    // Only the permission request answers a missing permission: no toast, no state.
    const bool trusted = co_await access->checkPermission();
    if (!self || !trusted)
        co_return;

    // The text goes back only where it was taken from.
    std::optional<TextSource> source = access->activeSource();
    std::optional<QString> text = co_await access->selectedText();
    if (!self)
        co_return;
    // Looked up after the direct read, keyed by the source window's id.
    if (source)
        source->span = access->lastReadSpan(source->windowId);
    if (isBlank(text)) {
        text = co_await access->selectedTextViaCopy();
        if (!self)
            co_return;
    }
    if (isBlank(text)) {
        m_toast.showError(QStringLiteral("No text selected"));
        co_return;
    }
    if (source)
        source->selection = text;
    if (!m_appState.session()->isAuthenticated()) {
        m_toast.showError(m_appState.session()->notSignedInMessage(QStringLiteral("Please sign in first")));
        co_return;
    }

    m_appState.setLastError(QString());
    m_toast.showProcessing(QStringLiteral("Improving prompt..."));

    QCoro::Task<PromptResponse> generating
        = m_prompts.generate(*text, m_appState.selectedSkill(), m_appState.selectedTargetModel());
    const Settled<PromptResponse> response = co_await settled(std::move(generating));
    if (!self)
        co_return;
    if (!response) {
        m_appState.setLastError(response.message());
        // The same words as the island's and the popover's.
        m_toast.showError(response.message());
    } else {
        const QString improved = response->improvedText;
        // With no source, writeIntoSource receives nullopt; the outcome it reports, or NotPasted
        // if it threw, drives the toast, whose copy action puts the improved text on the
        // clipboard.
        QCoro::Task<PasteOutcome> writing = writeIntoSource(access, &m_clock, source, improved);
        const Settled<PasteOutcome> written = co_await settled(std::move(writing));
        if (!self)
            co_return;
        m_toast.showWriteOutcome(written.value.value_or(PasteOutcome::NotPasted), response->skillName,
            [this, improved] { m_textAccess.copyToClipboard(improved); });
    }
}
