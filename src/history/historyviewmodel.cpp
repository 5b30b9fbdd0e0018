/*
 * Drives the history screen. It loads a page of records through the history service, holds the
 * loaded items, favourite ids, in-flight toggles and the open record, and rebuilds the list model
 * from them after each change. Actions start detached coroutines; after each await they check that
 * the view model still exists before touching its state. Loads are numbered so only the newest
 * answer applies. Ids deleted here are filtered out of later answers, and a successful clear-all
 * marks every earlier load as stale. Derived values such as content and isDeleting are signalled
 * only when they actually change.
 */
#include "history/historyviewmodel.h"

#include "core/errors.h"
#include "core/historyservice.h"
#include "core/settled.h"
#include "log/console.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/platform.h"

#include <QPointer>

#include <exception>

using HistoryFormat::DateGroup;

namespace {

QString errorToast(std::exception_ptr failure)
{
    // Each failure toast reads "Error: " followed by userMessage's text for the failure.
    return QStringLiteral("Error: ") + userMessage(failure);
}

} // namespace

HistoryViewModel::HistoryViewModel(QObject *parent)
    : HistoryViewModel(
        &HistoryService::shared(), Platform::current().clock, Platform::current().clipboard, parent)
{
}

HistoryViewModel::HistoryViewModel(
    HistoryService *service, Clock *clock, Clipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_clock(clock)
    , m_clipboard(clipboard)
    , m_debounce(clock->createTimer())
{
    m_debounce->setSingleShot(true);
    connect(m_debounce.get(), &Timer::timeout, this, &HistoryViewModel::load);
    // Caches the starting content so the first updateContent compares against the real state. The
    // constructor sends no signal.
    m_content = content();
}

HistoryViewModel::~HistoryViewModel() = default;

HistoryViewModel::Content HistoryViewModel::content() const
{
    // Loading and Failed appear only while nothing is loaded. A reload, or a failed search over a
    // shown list, keeps the list on screen.
    if (m_items.isEmpty()) {
        if (m_isLoading)
            return Content::Loading;
        if (!m_errorMessage.isEmpty())
            return Content::Failed;
        return Content::Empty;
    }
    // Records are loaded, but none of them is a favourite under the Saved filter.
    if (m_filterTab == FilterTab::Saved && m_model.rowCount() == 0)
        return Content::NoSaved;
    return Content::List;
}

HistoryRecord HistoryViewModel::selected() const
{
    if (!m_selected)
        return {};
    HistoryRecord r;
    r.id = m_selected->id;
    r.inputText = m_selected->inputText;
    r.outputText = m_selected->outputText;
    // Computed on each read, so a new zone or locale changes the open record's label too.
    r.timeLabel = HistoryFormat::timeLabel(m_selected->createdAt, zone(), m_locale);
    r.skillName = m_selected->skillName.value_or(QString());
    // Example: 123 tokens used gives "123 tokens".
    r.tokensLabel = QString::number(m_selected->tokensUsed) + QStringLiteral(" tokens");
    return r;
}

void HistoryViewModel::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
    rebuildRows();
    // The open record's time label depends on the zone, so its readers are told to refresh.
    emit selectionChanged();
}

void HistoryViewModel::setLocale(const QLocale &locale)
{
    m_locale = locale;
    rebuildRows();
    emit selectionChanged();
}

QTimeZone HistoryViewModel::zone() const
{
    // Read each time, so a change of the system's zone shows at the next rebuild.
    return m_zone.value_or(QTimeZone::systemTimeZone());
}

// ---- loading and search ----

void HistoryViewModel::setSearchText(const QString &text)
{
    // Equal text neither signals nor restarts the wait.
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    m_debounce->stop();
    // Stopping first restarts the wait. With keystrokes 100 ms apart, only the last one leads to a
    // load, 300 ms after it.
    m_debounce->start(std::chrono::milliseconds(searchDebounceMs));
}

void HistoryViewModel::clearSearch()
{
    setSearchText(QString());
    // When the text was already empty, setSearchText does nothing and this is the only load.
    load();
}

void HistoryViewModel::load()
{
    // Each load gets a new number; later, only the answer carrying the newest number is applied.
    const quint64 sequence = ++m_loadSequence;
    ++m_loadsInFlight;
    setLoading(true);
    setErrorMessage(QString());
    // Untrimmed: blanks are a search of their own.
    std::optional<QString> search;
    if (!m_searchText.isEmpty())
        search = m_searchText;
    runLoad(sequence, std::move(search)); // detached; it ends on its own
}

QCoro::Task<> HistoryViewModel::runLoad(quint64 sequence, std::optional<QString> search)
{
    // Becomes null if the view model is destroyed during the await.
    QPointer<HistoryViewModel> self(this);
    HistoryService *service = m_service;
    QCoro::Task<HistoryResponse> fetching = service->fetchHistory(pageSize, 0, search);
    Settled<HistoryResponse> page = co_await settled(std::move(fetching));
    if (!self)
        co_return;
    // Counted down for every answer, stale or not, so loadsInFlight is the number of requests
    // still outstanding.
    --m_loadsInFlight;
    if (sequence != m_loadSequence)
        co_return; // a newer load owns the screen
    // Only the newest load clears isLoading, so it stays true while a newer request is out.
    setLoading(false);
    if (!page) {
        // Items already shown are kept; content turns Failed only when there are none.
        setErrorMessage(page.message());
        co_return;
    }
    // Example: load 3 is out when a clear-all succeeds, which sets m_clearedAfter to 3. Load 3's
    // answer is then dropped, while load 4 is applied.
    if (sequence <= m_clearedAfter)
        co_return; // asked before a clear-all finished: everything in it is gone
    QList<HistoryItem> items = std::move(page->history);
    // Records deleted here are filtered out even when this request was sent before their deletion.
    items.removeIf([this](const HistoryItem &item) { return m_deletedIds.contains(item.id); });
    QSet<QString> favorites;
    for (const HistoryItem &item : std::as_const(items))
        if (item.isFavorite())
            favorites.insert(item.id);
    // The server's flags replace the local favourite set. It is assigned before setItems so the
    // single rebuild uses it.
    m_favoriteIds = std::move(favorites);
    setItems(std::move(items));
    emit selectedIsFavoriteChanged();
}

void HistoryViewModel::setFilterTab(FilterTab tab)
{
    if (tab == m_filterTab)
        return;
    m_filterTab = tab;
    emit filterTabChanged();
    rebuildRows();
}

// ---- actions ----

void HistoryViewModel::showToast(const QString &message)
{
    if (m_toastMessage != message) {
        m_toastMessage = message;
        emit toastMessageChanged();
    }
    // Each message keeps its own 2 s; an older timer never removes a newer text.
    m_clock->singleShot(std::chrono::milliseconds(toastMs), this, [this, message] {
        if (m_toastMessage == message) {
            m_toastMessage.clear();
            emit toastMessageChanged();
        }
    });
}

void HistoryViewModel::copy(const QString &id)
{
    const HistoryItem *item = find(id);
    // An id that is not among the loaded items is ignored, with no toast.
    if (!item)
        return;
    if (!m_clipboard) {
        showToast(QStringLiteral("Error: the clipboard is not available"));
        return;
    }
    m_clipboard->setText(item->outputText);
    showToast(QStringLiteral("Copied to clipboard"));
}

void HistoryViewModel::toggleFavorite(const QString &id)
{
    // Marked before anything else: a second click while the first is under way does nothing.
    if (id.isEmpty() || m_toggling.contains(id))
        return;
    // Marking the id also shows the row as busy, through the model's toggling flag.
    setToggling(id, true);
    runToggle(id); // detached
}

QCoro::Task<> HistoryViewModel::runToggle(QString id)
{
    QPointer<HistoryViewModel> self(this);
    HistoryService *service = m_service;
    // Whether to add or remove is decided from the local set at the start; the set itself changes
    // only after success.
    const bool wasFavorite = m_favoriteIds.contains(id);
    Settled<> toggled;
    if (wasFavorite) {
        QCoro::Task<> removing = service->removeFavorite(id);
        toggled = co_await settled(std::move(removing));
    } else {
        QCoro::Task<FavoriteItem> adding = service->addFavorite(id);
        toggled = co_await settled(std::move(adding));
    }
    if (!self)
        co_return;
    if (!toggled) {
        showToast(errorToast(toggled.error));
        qCWarning(lcApi).noquote() << QStringLiteral("Failed to toggle favorite: ") + toggled.description();
    } else {
        // The set is updated locally, with no reload. setFavoriteIds rebuilds the rows, so the
        // Saved filter and the flag follow.
        QSet<QString> favorites = m_favoriteIds;
        if (wasFavorite)
            favorites.remove(id);
        else
            favorites.insert(id);
        setFavoriteIds(std::move(favorites));
        showToast(
            wasFavorite ? QStringLiteral("Removed from favorites") : QStringLiteral("Added to favorites"));
    }
    // Cleared after success and failure alike, so the record can be toggled again. It is skipped
    // only when the view model is gone.
    setToggling(id, false);
}

void HistoryViewModel::deleteItem(const QString &id)
{
    // An empty id is ignored. Otherwise isDeleting stays true until this request ends.
    if (id.isEmpty())
        return;
    changeDeletions(+1);
    runDelete(id); // detached
}

QCoro::Task<> HistoryViewModel::runDelete(QString id)
{
    QPointer<HistoryViewModel> self(this);
    HistoryService *service = m_service;
    QCoro::Task<DeleteResponse> deleting = service->deleteHistoryItem(id);
    const Settled<DeleteResponse> deleted = co_await settled(std::move(deleting));
    if (!self)
        co_return;
    if (!deleted) {
        showToast(errorToast(deleted.error));
    } else {
        // Remembered so that a load answer already under way cannot show the record again.
        m_deletedIds.insert(id);
        if (m_selected && m_selected->id == id)
            closeDetail();
        QList<HistoryItem> items = m_items;
        items.removeIf([&id](const HistoryItem &item) { return item.id == id; });
        QSet<QString> favorites = m_favoriteIds;
        favorites.remove(id);
        // Assigned directly rather than through setFavoriteIds, so the rows are rebuilt only once,
        // by setItems. When the other rows keep their sections, the list model then removes the
        // row instead of resetting.
        m_favoriteIds = std::move(favorites);
        setItems(std::move(items));
        showToast(QStringLiteral("Item deleted"));
    }
    // Runs after success or failure, keeping the deletion count balanced.
    changeDeletions(-1);
}

void HistoryViewModel::clearAll()
{
    changeDeletions(+1);
    runClearAll(); // detached
}

QCoro::Task<> HistoryViewModel::runClearAll()
{
    QPointer<HistoryViewModel> self(this);
    HistoryService *service = m_service;
    QCoro::Task<DeleteResponse> clearing = service->clearHistory();
    const Settled<DeleteResponse> cleared = co_await settled(std::move(clearing));
    if (!self)
        co_return;
    if (!cleared) {
        showToast(errorToast(cleared.error));
    } else {
        // Every load started up to now predates the clear and is ignored when it answers.
        m_clearedAfter = m_loadSequence;
        closeDetail();
        m_favoriteIds.clear();
        setItems({});
        // Example: a deletedCount of 12 gives "12 items cleared".
        showToast(QString::number(cleared->deletedCount) + QStringLiteral(" items cleared"));
    }
    changeDeletions(-1);
}

// ---- detail sheet ----

void HistoryViewModel::select(const QString &id)
{
    const HistoryItem *item = find(id);
    if (!item)
        return;
    // Stores a copy, so the open record outlives any replacement of the items. Each new selection
    // hides the copied capsule.
    m_selected = *item;
    m_showCopiedCapsule = false;
    emit showCopiedCapsuleChanged();
    emit selectionChanged();
    emit selectedIsFavoriteChanged();
}

void HistoryViewModel::closeDetail()
{
    // Nothing is signalled when no record is open.
    if (!m_selected)
        return;
    m_selected.reset();
    emit selectionChanged();
    emit selectedIsFavoriteChanged();
}

void HistoryViewModel::copySelected()
{
    // Unlike copy, a missing clipboard here does nothing and shows no toast.
    if (!m_selected || !m_clipboard)
        return;
    m_clipboard->setText(m_selected->outputText);
    m_showCopiedCapsule = true;
    emit showCopiedCapsuleChanged();
    // Every copy hides the capsule 1.5 s after itself, whatever came since.
    m_clock->singleShot(std::chrono::milliseconds(copiedCapsuleMs), this, [this] {
        m_showCopiedCapsule = false;
        emit showCopiedCapsuleChanged();
    });
}

void HistoryViewModel::toggleSelectedFavorite()
{
    if (m_selected)
        toggleFavorite(m_selected->id);
}

void HistoryViewModel::deleteSelected()
{
    if (!m_selected)
        return;
    // The id is copied before closeDetail empties m_selected.
    const QString id = m_selected->id;
    closeDetail();
    deleteItem(id);
}

// ---- state ----

void HistoryViewModel::setLoading(bool loading)
{
    // Equal values are ignored, so updateContent runs only after a real change.
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
    updateContent();
}

void HistoryViewModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
    updateContent();
}

void HistoryViewModel::setItems(QList<HistoryItem> items)
{
    // itemsChanged is emitted on every call, even for an equal list.
    m_items = std::move(items);
    emit itemsChanged();
    rebuildRows();
}

void HistoryViewModel::setFavoriteIds(QSet<QString> ids)
{
    m_favoriteIds = std::move(ids);
    // Both the open record's favourite flag and the Saved filter depend on this set.
    emit selectedIsFavoriteChanged();
    rebuildRows();
}

void HistoryViewModel::setToggling(const QString &id, bool toggling)
{
    if (toggling)
        m_toggling.insert(id);
    else
        m_toggling.remove(id);
    // Both full sets are passed; the model signals only the rows whose flags changed.
    m_model.setFlags(m_favoriteIds, m_toggling);
}

void HistoryViewModel::changeDeletions(int delta)
{
    // isDeletingChanged fires only when the count crosses zero. Two overlapping deletions go 0→1
    // (signal), 1→2, 2→1, then 1→0 (signal).
    const bool was = isDeleting();
    m_runningDeletions += delta;
    if (was != isDeleting())
        emit isDeletingChanged();
}

const HistoryItem *HistoryViewModel::find(const QString &id) const
{
    // The pointer refers into m_items and holds only until that list is replaced. It is null when
    // the id is absent.
    for (const HistoryItem &item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

void HistoryViewModel::rebuildRows()
{
    // One zone and one moment serve all rows, so no two records are grouped against different
    // clocks.
    const QTimeZone tz = zone();
    const QDateTime now = m_clock->now();
    constexpr int groupCount = int(DateGroup::Earlier) + 1;
    // One bucket per DateGroup, from Today to Earlier. Within a bucket, records keep their loaded
    // order.
    QList<HistoryListModel::Row> byGroup[groupCount];
    for (const HistoryItem &item : std::as_const(m_items)) {
        if (m_filterTab == FilterTab::Saved && !m_favoriteIds.contains(item.id))
            continue;
        HistoryListModel::Row row;
        row.item = item;
        row.group = HistoryFormat::dateGroup(item.createdAt, now, tz);
        row.timeLabel = HistoryFormat::timeLabel(item.createdAt, tz, m_locale);
        row.inputPreview = HistoryFormat::preview(item.inputText, HistoryListModel::inputPreviewLength);
        row.outputPreview = HistoryFormat::preview(item.outputText, HistoryListModel::outputPreviewLength);
        byGroup[int(row.group)].append(std::move(row));
    }
    QList<HistoryListModel::Row> rows;
    // Concatenating the buckets in enum order gives the section order the list model requires.
    for (auto &group : byGroup)
        rows.append(std::move(group));
    // Flags go first, so the rows that setRows inserts or refreshes already read the current sets.
    m_model.setFlags(m_favoriteIds, m_toggling);
    m_model.setRows(std::move(rows));
    updateContent();
}

void HistoryViewModel::updateContent()
{
    // Content is signalled only when it differs from the cached value.
    const Content content = this->content();
    if (content != m_content) {
        m_content = content;
        emit contentChanged();
    }
}
