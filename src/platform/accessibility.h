#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QString>

#include <chrono>
#include <optional>

// One element of another application's accessibility tree.
struct AccessibleRef
{
    QString service; // the application's name on the accessibility bus
    QString path;
    bool isValid() const { return !service.isEmpty() && !path.isEmpty(); }
    bool operator==(const AccessibleRef &) const = default;
};

// A range in an element's text, in the application's own offsets (characters for most
// toolkits, UTF-16 units for Qt): pass back what was read, never compute one from a QString.
struct TextRange
{
    int location = 0;
    int length = 0;
    bool operator==(const TextRange &) const = default;
};

// What an element is, as the reader reports it: an AT-SPI role, with the roles that read alike
// taken together (named after the first AT-SPI role of each group).
enum class AccessibleRole {
    Entry, // single-line text: entry, edit bar, single-line text
    Text, // multi-line text, document text
    DocumentFrame, // a web or other document
    ComboBox,
    Paragraph, // label, static text, paragraph
    PasswordText,
    Terminal,
    ScrollBar,
    Menu, // menu, popup menu
    MenuBar,
    MenuItem, // menu item, check and radio menu items
    Slider,
    ToolBar,
    TitleBar,
    Frame, // frame, window, dialog
    PushButton, // push and toggle buttons
    Image, // image, icon
    Canvas,
    LayeredPane,
    Unknown, // the application said "unknown"
    Other, // any other role
};

// Roles whose elements hold text that can be selected, with or without a text interface.
constexpr bool isTextRole(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::Entry:
    case AccessibleRole::Text:
    case AccessibleRole::ComboBox:
    case AccessibleRole::Paragraph:
    case AccessibleRole::DocumentFrame:
        return true;
    default:
        return false;
    }
}

// One look at an element's selection: role, focus and range asked together, the text only
// when something is selected in an element that is no password field.
struct SelectionRead
{
    // Where a selection begins in one element: its range there and its text as read there.
    struct Origin
    {
        AccessibleRef element;
        TextRange range;
        QString text;
        bool operator==(const Origin &) const = default;
    };

    std::optional<AccessibleRole> role;
    bool focused = false;
    std::optional<TextRange> range; // absent when nothing is selected or there is no text interface
    // Never holds an object character (U+FFFC): the text of the objects embedded in the element
    // (a rich editor's paragraphs) stands in their place, or, where that cannot be read
    // exactly, there is no text.
    std::optional<QString> text;
    // Set when `text` was read from objects embedded in the element: where the selection
    // begins, in the object it begins in. `range` then holds object characters, not the text.
    std::optional<Origin> composedFrom;
    bool operator==(const SelectionRead &) const = default;
};

// The text of other applications, read and written through the accessibility bus.
//
// Every call is asynchronous and bounded by CallTimeout per bus round trip: an application
// that hangs never blocks us, and one that is only busy (a loaded machine, a browser answering
// from another process) gets the seconds it needs; an answer is taken the moment it comes.
// Any failure (no bus, no such element, no such interface, a time-out) is an absent result or
// false.
class Accessibility
{
public:
    static constexpr std::chrono::milliseconds CallTimeout { 3000 };

    virtual ~Accessibility() = default;

    // The accessibility bus is reachable and the desktop's accessibility switch is on.
    virtual QCoro::Task<bool> isTrusted() = 0;
    // Turns the desktop's accessibility switch on (applications then publish their trees).
    virtual QCoro::Task<bool> enable() = 0;

    // The element with keyboard focus in the application with process id `pid`; one that
    // focus events named is used only after it was confirmed to still have the focus.
    virtual QCoro::Task<std::optional<AccessibleRef>> focusedElement(qint64 pid) = 0;
    // As focusedElement, for a caller with another way to the selection: a search of the
    // application's tree gives up after `budget`, and the element is then absent.
    virtual QCoro::Task<std::optional<AccessibleRef>> focusedElementWithin(
        qint64 pid, std::chrono::milliseconds budget)
    {
        Q_UNUSED(budget);
        co_return co_await focusedElement(pid);
    }
    // The process id of the application whose window is active, as its own tree says (a
    // window in the active state): where the window manager cannot name the window that has
    // the keyboard (a native Wayland one), its application can. None when no application on
    // the bus has an active window.
    virtual QCoro::Task<std::optional<qint64>> activeApplication() { co_return std::nullopt; }
    // The deepest element of application `pid` under a screen point (top-left origin).
    virtual QCoro::Task<std::optional<AccessibleRef>> elementAt(qint64 pid, QPoint screenPos) = 0;

    virtual QCoro::Task<std::optional<AccessibleRole>> role(AccessibleRef element) = 0;
    // Role, focus and selected range in one round trip, then the selected text if any (never
    // of a password field). A failed read is all absent and not focused.
    virtual QCoro::Task<SelectionRead> readSelection(AccessibleRef element) = 0;
    // Whether the element exposes text that can be selected (a text interface or a text role).
    virtual QCoro::Task<bool> supportsTextSelection(AccessibleRef element) = 0;
    // The first selection's text as the application reports it; absent when nothing is selected.
    virtual QCoro::Task<std::optional<QString>> selectedText(AccessibleRef element) = 0;
    virtual QCoro::Task<std::optional<TextRange>> selectedRange(AccessibleRef element) = 0;
    // The element's text in `range` (e.g. to check it is still what was there before a write);
    // a negative length reads to the end.
    virtual QCoro::Task<std::optional<QString>> text(AccessibleRef element, TextRange range) = 0;
    // The element's whole text as the user reads it: a rich editor's paragraphs (object
    // characters in its own text) each on a line of its own. Absent where that cannot be read
    // exactly; never holds an object character.
    virtual QCoro::Task<std::optional<QString>> composedText(AccessibleRef element)
    {
        std::optional<QString> whole = co_await text(element, TextRange { 0, -1 });
        if (whole && whole->contains(QChar(0xFFFC)))
            whole.reset();
        co_return whole;
    }
    virtual QCoro::Task<bool> setSelectedRange(AccessibleRef element, TextRange range) = 0;
    // Replaces the current selection with `text` through the element's editable-text interface.
    // False when the element has none (e.g. a Qt Quick TextField) or refuses the edit.
    virtual QCoro::Task<bool> replaceSelectedText(AccessibleRef element, QString text) = 0;
};
