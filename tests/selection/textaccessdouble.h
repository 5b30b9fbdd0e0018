#pragma once

// Doubles of the selection access and the status toast. Both write what happens into one
// shared event list, so a test can check the order of reads, pastes and toasts.

#include "selection/statustoast.h"
#include "selection/textaccess.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

struct EventLog
{
    QStringList events;
    void add(const QString &e) { events.append(e); }
};

class FakeTextAccess : public TextAccess
{
public:
    explicit FakeTextAccess(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }

    bool trusted = true;
    std::optional<QString> selection;
    std::optional<QString> copySelection;
    std::optional<TextSource> active
        = TextSource { 42, 4200, QStringLiteral("editor"), QStringLiteral("editor") };
    QSet<quint64> goneWindows; // activating one of these fails
    bool pasteWorks = true;
    QString clipboard;
    // Runs when the paste is asked for, before it is made (e.g. to withdraw trust).
    std::function<void()> beforeActivate;

    bool isTrusted() override { return trusted; }
    // The desktop's accessibility support.
    bool accessibility = true;
    bool accessibilityOn() override { return accessibility; }
    QCoro::Task<> switchOnAccessibility() override
    {
        m_log->add(QStringLiteral("switch on accessibility"));
        co_return;
    }
    QCoro::Task<bool> checkPermission() override
    {
        if (!trusted)
            m_log->add(QStringLiteral("permission request"));
        co_return trusted;
    }
    QCoro::Task<std::optional<QString>> selectedText() override
    {
        m_log->add(QStringLiteral("read"));
        co_return selection;
    }
    QCoro::Task<std::optional<QString>> selectedTextViaCopy() override
    {
        m_log->add(QStringLiteral("read via copy"));
        co_return copySelection;
    }
    std::optional<TextSource> activeSource() override { return active; }
    QCoro::Task<bool> activate(TextSource source) override
    {
        if (beforeActivate)
            beforeActivate();
        if (goneWindows.contains(source.windowId)) {
            m_log->add(QStringLiteral("activate %1 failed").arg(source.windowId));
            co_return false;
        }
        m_log->add(QStringLiteral("activate %1").arg(source.windowId));
        active = source;
        co_return true;
    }
    QCoro::Task<bool> replaceSelectedText(QString text) override
    {
        if (!pasteWorks) {
            m_log->add(QStringLiteral("paste failed"));
            co_return false;
        }
        m_log->add(QStringLiteral("paste into %1: %2").arg(active ? active->windowId : 0).arg(text));
        co_return true;
    }
    // The clipboard holds more than can be set aside: writes need the user's consent.
    bool clipboardTooLarge = false;
    // What a write ends with, where set: the writer's own verdicts (a selection no longer
    // found, a paste nothing could show).
    std::optional<PasteOutcome> verdict;
    // The selection the latest write was given to find again.
    std::optional<QString> soughtSelection;
    QCoro::Task<PasteOutcome> writeSelectedText(
        QString text, TextSource source, bool mayOverwriteClipboard) override
    {
        soughtSelection = source.selection;
        if (verdict)
            co_return *verdict;
        if (clipboardTooLarge) {
            if (!mayOverwriteClipboard) {
                m_log->add(QStringLiteral("clipboard too large: nothing pasted"));
                co_return PasteOutcome::ClipboardTooLarge;
            }
            m_log->add(QStringLiteral("clipboard given up"));
        }
        co_return co_await replaceSelectedText(text) ? PasteOutcome::Pasted : PasteOutcome::NotPasted;
    }
    void copyToClipboard(QString text) override
    {
        clipboard = text;
        m_log->add(QStringLiteral("clipboard: ") + text);
    }

private:
    std::shared_ptr<EventLog> m_log;
};

class FakeToast : public StatusToast
{
public:
    explicit FakeToast(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }
    void showProcessing(const QString &message) override
    {
        m_log->add(QStringLiteral("toast processing: ") + message);
    }
    void showSuccess(const QString &message) override
    {
        m_log->add(QStringLiteral("toast success: ") + message);
    }
    void showError(const QString &message) override { m_log->add(QStringLiteral("toast error: ") + message); }

private:
    std::shared_ptr<EventLog> m_log;
};
