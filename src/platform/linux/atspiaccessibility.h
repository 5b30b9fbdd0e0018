#pragma once

#include "platform/accessibility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QHash>
#include <QVariantList>

#include <memory>

class AtSpiConnectAttempt;
class AtSpiFocusWatch;
struct EmbeddedPart;

// AT-SPI 2 spoken directly over QtDBus: the accessibility bus's address comes from the
// session bus, then every request is an asynchronous call with a time-out.
class AtSpiAccessibility : public Accessibility
{
public:
    AtSpiAccessibility();
    ~AtSpiAccessibility() override;

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<bool> enable() override;
    QCoro::Task<std::optional<AccessibleRef>> focusedElement(qint64 pid) override;
    QCoro::Task<std::optional<AccessibleRef>> focusedElementWithin(
        qint64 pid, std::chrono::milliseconds budget) override;
    QCoro::Task<std::optional<qint64>> activeApplication() override;
    QCoro::Task<std::optional<AccessibleRef>> elementAt(qint64 pid, QPoint screenPos) override;
    QCoro::Task<std::optional<AccessibleRole>> role(AccessibleRef element) override;
    QCoro::Task<SelectionRead> readSelection(AccessibleRef element) override;
    QCoro::Task<bool> supportsTextSelection(AccessibleRef element) override;
    QCoro::Task<std::optional<QString>> selectedText(AccessibleRef element) override;
    QCoro::Task<std::optional<TextRange>> selectedRange(AccessibleRef element) override;
    QCoro::Task<std::optional<QString>> text(AccessibleRef element, TextRange range) override;
    QCoro::Task<std::optional<QString>> composedText(AccessibleRef element) override;
    QCoro::Task<bool> setSelectedRange(AccessibleRef element, TextRange range) override;
    QCoro::Task<bool> replaceSelectedText(AccessibleRef element, QString text) override;

    // An AT-SPI role (and whether a text role is multi-line) as the role we report.
    static AccessibleRole roleFor(uint atspiRole, bool multiLine);

    // Largest number of elements a focus search visits before giving up.
    static constexpr int SearchBudget = 400;
    // Requests of one level of the focus search in flight at once.
    static constexpr int SearchBatch = 32;

private:
    QCoro::Task<bool> connectBus();
    QDBusPendingCall send(const AccessibleRef &target, const QString &interface, const QString &method,
        const QVariantList &args = {});
    QCoro::Task<std::optional<QDBusMessage>> await(QDBusPendingCall pending);
    QCoro::Task<std::optional<qint64>> pidOf(QString service);
    QCoro::Task<std::optional<AccessibleRef>> confirmedFocus(qint64 pid);
    // The focused element on the path to the element last found under the pointer in
    // application `pid`: a press gives its element the focus, so this is where it most likely is.
    QCoro::Task<std::optional<AccessibleRef>> pointedFocus(qint64 pid);
    // No budget: as long as the application answers.
    QCoro::Task<std::optional<AccessibleRef>> searchFocus(
        AccessibleRef app, std::optional<std::chrono::milliseconds> budget);
    QCoro::Task<std::optional<AccessibleRef>> findFocus(
        qint64 pid, std::optional<std::chrono::milliseconds> budget);
    QCoro::Task<std::optional<QDBusMessage>> call(
        AccessibleRef target, QString interface, QString method, QVariantList args = {});
    QCoro::Task<std::optional<AccessibleRef>> applicationOf(qint64 pid);
    QCoro::Task<QList<AccessibleRef>> children(AccessibleRef element);
    // One method asked of each element, SearchBatch requests in flight at a time; the answers
    // in the same order (absent for an element that did not answer).
    QCoro::Task<QList<std::optional<QDBusMessage>>> askEach(QList<AccessibleRef> elements, QString method);
    QCoro::Task<std::optional<quint64>> states(AccessibleRef element);
    QCoro::Task<QStringList> interfaces(AccessibleRef element);
    QCoro::Task<QString> toolkitOf(QString service);
    // The selected text `raw` of `element` (its text from offset `start`) with each object
    // character replaced by the selected text of the object it stands for; absent where that
    // cannot be read exactly. `origin` is where the selection begins.
    struct Composed
    {
        QString text;
        SelectionRead::Origin origin;
    };
    // The answers to calls in flight, in their order.
    QCoro::Task<QList<std::optional<QDBusMessage>>> awaitAll(QList<QDBusPendingCall> pending);
    // Which of the characters just before `start` and at `end` are object characters.
    QCoro::Task<QList<int>> objectsAtEdges(AccessibleRef element, int start, int end);
    // The objects the object characters at `offsets` stand for, in that order; absent unless
    // every one is found.
    QCoro::Task<std::optional<QList<AccessibleRef>>> embeddedObjects(
        AccessibleRef element, QList<int> offsets);
    // The part of the selection `range` each of the first `inside` objects holds (at `offsets`);
    // absent where one cannot say, or where an object past those holds a selection of its own.
    QCoro::Task<std::optional<QList<EmbeddedPart>>> selectedParts(
        QList<AccessibleRef> objects, QList<int> offsets, qsizetype inside, TextRange range, bool whole);
    // With `whole`, `raw` is the element's whole text and every object is taken whole.
    QCoro::Task<std::optional<Composed>> resolveObjects(
        AccessibleRef element, int start, QString raw, int depth, bool whole = false);
    // Objects embedded in one another that a read resolves, at most.
    static constexpr int EmbeddingDepth = 4;

    std::optional<QDBusConnection> m_bus;
    QString m_connectionName;
    QHash<QString, qint64> m_pidOfService;
    QHash<QString, QString> m_toolkitOfService;
    // AT-SPI roles of elements found focused, fetched during the lookup so the read after the
    // debounce need not ask again (an element keeps its role). Keyed by service + path.
    QHash<QString, uint> m_roleOfElement;
    QCoro::Task<> rememberRole(AccessibleRef element);
    // The element each application last reported focused; a hint until confirmed.
    std::unique_ptr<AtSpiFocusWatch> m_focusWatch;
    // The elements from a window down to the one last found under the pointer, and their
    // application; a hint until confirmed.
    qint64 m_pointedPid = 0;
    QList<AccessibleRef> m_pointedPath;
    // Callers that need the bus while it is being connected wait for that attempt.
    bool m_connecting = false;
    std::unique_ptr<AtSpiConnectAttempt> m_connectAttempt;
};
