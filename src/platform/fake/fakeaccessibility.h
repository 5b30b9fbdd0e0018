/*
 * Answers accessibility queries from scripted fields: `elements` holds each element by path, while
 * `focused` and `atPoint` map a process id to such a path, and `ref()` builds the reference that
 * leads back to it. Element lookups go through `find()`, so setting `trusted` to false makes every
 * element query fail as if the tree were empty, and `enable()` sets `trusted` from
 * `enableSucceeds`. Most methods append a line to `calls`, and `role`, `supportsTextSelection` and
 * `text` do not. `editsIgnored`, `selectionsDropped` and `focusDelayClock` script applications
 * that misreport edits or answer late.
 */
#pragma once

#include "platform/accessibility.h"
#include "platform/clock.h"

#include <QHash>

#include <QStringList>
#include <algorithm>

// Scripted accessibility trees. Elements are keyed by path; the service is ignored.
class FakeAccessibility : public Accessibility
{
public:
    struct Element
    {
        // Absent when the element reports no role; readSelection and role() pass that on
        // unchanged.
        std::optional<AccessibleRole> role;
        QString text;
        std::optional<TextRange> selection; // absent: the element has no text interface
        bool editable = false;
        // False hides text and selection from every text query even when `selection` is set,
        // though a text role still lets supportsTextSelection() answer true.
        bool hasTextInterface = true;
    };

    QCoro::Task<bool> isTrusted() override
    {
        calls << QStringLiteral("isTrusted");
        co_return trusted;
    }
    QCoro::Task<bool> enable() override
    {
        calls << QStringLiteral("enable");
        trusted = enableSucceeds;
        co_return enableSucceeds;
    }
    QCoro::Task<std::optional<AccessibleRef>> focusedElement(qint64 pid) override
    {
        calls << QStringLiteral("focusedElement %1").arg(pid);
        // A large or busy application: the answer comes later.
        if (focusDelayClock)
            co_await focusDelayClock->sleep(focusDelay);
        if (!trusted || !focused.contains(pid))
            co_return std::nullopt;
        co_return ref(focused.value(pid));
    }
    QCoro::Task<std::optional<qint64>> activeApplication() override
    {
        calls << QStringLiteral("activeApplication");
        co_return trusted ? activePid : std::nullopt;
    }
    QCoro::Task<std::optional<AccessibleRef>> elementAt(qint64 pid, QPoint pos) override
    {
        calls << QStringLiteral("elementAt %1 %2,%3").arg(pid).arg(pos.x()).arg(pos.y());
        if (!trusted || !atPoint.contains(pid))
            co_return std::nullopt;
        co_return ref(atPoint.value(pid));
    }
    QCoro::Task<std::optional<AccessibleRole>> role(AccessibleRef element) override
    {
        const Element *e = find(element);
        co_return e ? e->role : std::nullopt;
    }
    QCoro::Task<SelectionRead> readSelection(AccessibleRef element) override
    {
        calls << QStringLiteral("readSelection %1").arg(element.path);
        SelectionRead read;
        const Element *e = find(element);
        if (!e)
            co_return read;
        read.role = e->role;
        // Searches the values of `focused`, so the flag is true when the element is the focused
        // one of any process, not only its own.
        read.focused = std::find(focused.cbegin(), focused.cend(), element.path) != focused.cend();
        // A collapsed caret (length 0) reports no range and no text; a password field reports its
        // range but never its text.
        if (e->hasTextInterface && e->selection && e->selection->length > 0) {
            read.range = e->selection;
            if (read.role != AccessibleRole::PasswordText)
                read.text = co_await selectedText(element);
        }
        co_return read;
    }
    QCoro::Task<bool> supportsTextSelection(AccessibleRef element) override
    {
        const Element *e = find(element);
        // A text role counts even without a text interface, so this can be true while
        // selectedText() returns nothing.
        co_return e && (e->hasTextInterface || (e->role && isTextRole(*e->role)));
    }
    QCoro::Task<std::optional<QString>> selectedText(AccessibleRef element) override
    {
        calls << QStringLiteral("selectedText %1").arg(element.path);
        const Element *e = find(element);
        if (!e || !e->hasTextInterface || !e->selection || e->selection->length <= 0)
            co_return std::nullopt;
        co_return e->text.mid(e->selection->location, e->selection->length);
    }
    QCoro::Task<std::optional<TextRange>> selectedRange(AccessibleRef element) override
    {
        calls << QStringLiteral("selectedRange %1").arg(element.path);
        const Element *e = find(element);
        co_return e && e->hasTextInterface ? e->selection : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> text(AccessibleRef element, TextRange range) override
    {
        const Element *e = find(element);
        // Rejects a range running past the end: for text "hello" (5), location 3 and length 3 give
        // 6 > 5 and nullopt, while location 3 and length 2 give "lo".
        if (!e || !e->hasTextInterface || range.location < 0
            || range.location + range.length > e->text.size())
            co_return std::nullopt;
        co_return e->text.mid(range.location, range.length);
    }
    QCoro::Task<bool> setSelectedRange(AccessibleRef element, TextRange range) override
    {
        calls << QStringLiteral("setSelectedRange %1 %2+%3")
                     .arg(element.path)
                     .arg(range.location)
                     .arg(range.length);
        Element *e = find(element);
        if (!e || !e->hasTextInterface || range.location + range.length > e->text.size())
            co_return false;
        // GTK 4.8: yes, and no selection left.
        e->selection = selectionsDropped ? std::optional<TextRange>() : std::optional<TextRange>(range);
        co_return true;
    }
    QCoro::Task<bool> replaceSelectedText(AccessibleRef element, QString text) override
    {
        calls << QStringLiteral("replaceSelectedText %1 %2").arg(element.path, text);
        Element *e = find(element);
        if (!e || !e->editable || !e->selection)
            co_return false;
        if (editsIgnored)
            co_return true; // an application that says yes and does nothing
        // Replaces the selected span and leaves a caret after the inserted text: "abcdefg" with
        // selection 2+3 and text "XY" becomes "abXYfg" with selection 4+0.
        e->text.replace(e->selection->location, e->selection->length, text);
        e->selection = TextRange { e->selection->location + int(text.size()), 0 };
        co_return true;
    }

    static AccessibleRef ref(const QString &path) { return { QStringLiteral(":1.fake"), path }; }

    bool trusted = true;
    bool enableSucceeds = true;
    bool editsIgnored = false; // replaceSelectedText() succeeds without changing anything
    bool selectionsDropped = false; // setSelectedRange() succeeds and leaves nothing selected
    Clock *focusDelayClock = nullptr; // when set, focusedElement answers after focusDelay on it
    std::chrono::milliseconds focusDelay { 0 };
    QHash<QString, Element> elements; // path -> element
    QHash<qint64, QString> focused; // pid -> path of the focused element
    std::optional<qint64> activePid; // the application whose window is active
    QHash<qint64, QString> atPoint; // pid -> path of the element under any point
    QStringList calls;

private:
    // Returns a pointer into `elements`, valid only until that hash is next changed; callers use
    // it at once and keep none.
    Element *find(const AccessibleRef &element)
    {
        if (!trusted)
            return nullptr;
        auto it = elements.find(element.path);
        return it == elements.end() ? nullptr : &*it;
    }
};
