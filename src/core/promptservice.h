#pragma once

#include "core/cancelhandle.h"
#include "core/records.h"
#include "platform/accessibility.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class APIClient;
class AppState;
class Clock;

// Where a selection read over accessibility was: the element, the range in it and the text it
// held, so a write can go straight into the element once it is checked to be unchanged.
struct SelectedSpan
{
    AccessibleRef element;
    TextRange range;
    QString text;
    // The selection goes on beyond `range` (a rich editor's paragraphs, read where it begins):
    // the span only checks a paste, which writes over the whole selection; nothing is inserted
    // at `range`, and nothing is written once it changed.
    bool pasteOnly = false;
    bool operator==(const SelectedSpan &) const = default;
};

// The window a selection was taken from. Mirrors the workspace's window record so the
// composition root can hand it across unchanged; `span` when the text was read over
// accessibility.
struct TextSource
{
    quint64 windowId = 0;
    qint64 pid = 0;
    QString appId;
    QString instance;
    std::optional<SelectedSpan> span;
    bool isValid() const { return windowId != 0; }
    bool operator==(const TextSource &) const = default;
};

// How a write over the selection ended.
enum class PasteOutcome {
    Pasted, // the text went in (pasted and fetched, or inserted over accessibility)
    NotPasted,
    // Nothing was done: the clipboard holds more than can be set aside and put back, the
    // element takes no direct insert, and the user has not agreed to lose the clipboard.
    ClipboardTooLarge,
};

// What the improve roads need of the selection reader and writer, the workspace and the
// clipboard. The composition root implements it over the platform ports; tests use a double.
class TextAccess
{
public:
    virtual ~TextAccess() = default;
    // Selections can be read and written on this desktop (asked silently).
    virtual bool isTrusted() = 0;
    // Whether selections can be read and written at all (as isTrusted()); when the desktop's
    // accessibility support is off, also tells the user (once) what switching it on gives.
    virtual QCoro::Task<bool> checkPermission() = 0;
    // The desktop's accessibility support is on: applications share their text with us.
    virtual bool accessibilityOn() { return isTrusted(); }
    // Switches it on at the user's word (the island's "Switch On"); says what to do where it
    // cannot be done from here.
    virtual QCoro::Task<> switchOnAccessibility() { co_return; }
    // The focused element's selection; none when nothing but white space is selected.
    virtual QCoro::Task<std::optional<QString>> selectedText() = 0;
    // The same through a synthetic copy, the clipboard put back as it was.
    virtual QCoro::Task<std::optional<QString>> selectedTextViaCopy() = 0;
    // The window the user works in now.
    virtual std::optional<TextSource> activeSource() = 0;
    // Where the latest selectedText() found the text in `windowId`, when it read it over
    // accessibility (none after a read by copy or in another window).
    virtual std::optional<SelectedSpan> lastReadSpan(quint64 windowId)
    {
        Q_UNUSED(windowId);
        return std::nullopt;
    }
    // Activates the window and resumes once it is verified active; false when it is gone or
    // did not become active.
    virtual QCoro::Task<bool> activate(TextSource source) = 0;
    // Pastes over the selection of the active window; true only when the paste was made.
    virtual QCoro::Task<bool> replaceSelectedText(QString text) = 0;
    // Writes over the selection `source` was read from, in the active window. With a clipboard
    // too large to set aside, inserts into the element directly where it allows, else pastes
    // only when `mayOverwriteClipboard` (the user agreed to lose what they copied).
    virtual QCoro::Task<PasteOutcome> writeSelectedText(
        QString text, TextSource source, bool mayOverwriteClipboard);
    // Puts the text on the clipboard for the user to keep.
    virtual void copyToClipboard(QString text) = 0;
};

// The status toast.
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

// Writes `text` back in place of the selection, but only into the window it was taken from:
// that window is re-activated and verified first, then given a moment to settle. NotPasted,
// with nothing pasted, when access is missing, there is no source or it cannot be activated,
// or when `stillWanted` (asked once the window has settled) says the result is no longer
// wanted; ClipboardTooLarge when writing would have cost the user's clipboard and
// `mayOverwriteClipboard` is false. The wait for the window to settle ends early, with nothing
// pasted, when `context` is destroyed.
QCoro::Task<PasteOutcome> writeIntoSource(TextAccess *access, Clock *clock, std::optional<TextSource> source,
    QString text, std::function<bool()> stillWanted = {}, bool mayOverwriteClipboard = false,
    QObject *context = nullptr);

// The backend operations that concern prompts: the two generation requests, the context
// analysis, skills, the profile and transcription. Main thread only. Every operation returns
// the decoded record or lets the backend client's error through unchanged. The generation
// and analysis requests stop when their `cancel` handle is cancelled (the user's Cancel).
class PromptService : public QObject
{
    Q_OBJECT
public:
    // None is owned; all must outlive the service.
    PromptService(APIClient *api, AppState *appState, QObject *parent = nullptr);

    // The service the view models QML instantiates use: the one registered with SharedLookup
    // (the application's own).
    static PromptService *shared();

    APIClient *api() const { return m_api; }
    AppState *appState() const { return m_appState; }

    // `skill` is a slug or "auto"; `targetModel` an identifier or "general".
    QCoro::Task<PromptResponse> generate(
        QString text, QString skill, QString targetModel, CancelHandle cancel = {});
    // The answers are sent as given, also when there are none; `isContinuation` is left out
    // of the body when absent.
    QCoro::Task<PromptResponse> generateWithContext(QString text, QMap<QString, QString> contextValues,
        QString skill, QString targetModel, std::optional<bool> isContinuation, CancelHandle cancel = {});
    // Sends exactly what it is given: callers turn "auto" and "general" into none themselves.
    QCoro::Task<ContextAnalysisResponse> analyzeContext(QString text, std::optional<QString> skillSlug,
        std::optional<QString> targetModel, CancelHandle cancel = {});
    // `id` is one path segment (the popover passes the slug); "", "." and ".." are refused.
    QCoro::Task<Skill> getSkill(QString id);
    QCoro::Task<Skill> createSkill(SkillCreateRequest request);
    QCoro::Task<Skill> updateSkill(QString id, SkillUpdateRequest request);
    QCoro::Task<ProfileResponse> updateProfile(
        std::optional<QString> fullName, std::optional<QString> userInstructions);
    QCoro::Task<TranscriptionResponse> transcribeAudio(QString filePath);

private:
    APIClient *m_api;
    AppState *m_appState;
};
