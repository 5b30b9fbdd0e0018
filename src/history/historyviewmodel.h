#pragma once

#include "core/records.h"
#include "history/historylistmodel.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class Clipboard;
class Clock;
class HistoryService;
class Timer;

// The record the detail sheet shows, ready to display.
class HistoryRecord
{
    Q_GADGET
    QML_VALUE_TYPE(historyRecord)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString inputText MEMBER inputText CONSTANT)
    Q_PROPERTY(QString outputText MEMBER outputText CONSTANT)
    Q_PROPERTY(QString timeLabel MEMBER timeLabel CONSTANT)
    Q_PROPERTY(QString skillName MEMBER skillName CONSTANT)
    Q_PROPERTY(bool hasSkill READ hasSkill CONSTANT)
    Q_PROPERTY(QString tokensLabel MEMBER tokensLabel CONSTANT)

public:
    QString id;
    QString inputText;
    QString outputText;
    QString timeLabel;
    QString skillName;
    QString tokensLabel; // "123 tokens"
    bool hasSkill() const { return !skillName.isEmpty(); }
    bool operator==(const HistoryRecord &) const = default;
};

// The popover's history screen: the first 50 records of the user's history (searched on the
// server), the All/Saved filter, date sections, the detail sheet's record, and the actions that
// change something (copy, favourite, delete, clear all) with their short toasts. Main thread
// only; the screen holds presentation state alone.
//
// Loads carry a sequence number: only the newest answer is applied and `isLoading` follows the
// newest load, so an older search answered late never replaces a newer one. A record deleted
// here never comes back through an answer that was under way while it was deleted.
//
// Requests that are under way when the model is destroyed end without touching it.
class HistoryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HistoryListModel *model READ model CONSTANT)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // Whether any record is loaded, whatever the filter (the header's menu depends on it).
    Q_PROPERTY(bool hasItems READ hasItems NOTIFY itemsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(FilterTab filterTab READ filterTab WRITE setFilterTab NOTIFY filterTabChanged)
    Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastMessageChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(HistoryRecord selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(bool selectedIsFavorite READ selectedIsFavorite NOTIFY selectedIsFavoriteChanged)
    Q_PROPERTY(bool showCopiedCapsule READ showCopiedCapsule NOTIFY showCopiedCapsuleChanged)

public:
    enum class FilterTab { All, Saved };
    Q_ENUM(FilterTab)
    // What fills the space below the header, first rule that holds.
    enum class Content { Loading, Failed, Empty, NoSaved, List };
    Q_ENUM(Content)

    static constexpr int pageSize = 50;
    static constexpr int searchDebounceMs = 300;
    static constexpr int toastMs = 2000;
    static constexpr int copiedCapsuleMs = 1500;

    // On the shared history service and the installed platform's clock and clipboard.
    explicit HistoryViewModel(QObject *parent = nullptr);
    // None is owned; `clipboard` may be null (copying then only reports an error).
    HistoryViewModel(HistoryService *service, Clock *clock, Clipboard *clipboard, QObject *parent = nullptr);
    ~HistoryViewModel() override;

    HistoryListModel *model() { return &m_model; }
    Content content() const;
    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage; }
    bool hasItems() const { return !m_items.isEmpty(); }
    QString searchText() const { return m_searchText; }
    // Every change starts (or restarts) the 300 ms wait before a search.
    void setSearchText(const QString &text);
    FilterTab filterTab() const { return m_filterTab; }
    void setFilterTab(FilterTab tab);
    QString toastMessage() const { return m_toastMessage; }
    bool isDeleting() const { return m_runningDeletions > 0; }
    bool hasSelection() const { return m_selected.has_value(); }
    HistoryRecord selected() const;
    bool selectedIsFavorite() const { return m_selected && m_favoriteIds.contains(m_selected->id); }
    bool showCopiedCapsule() const { return m_showCopiedCapsule; }

    // Dates are shown and grouped in the system's zone and locale unless these are set.
    void setTimeZone(const QTimeZone &zone);
    void setLocale(const QLocale &locale);

    const QList<HistoryItem> &items() const { return m_items; }
    const QSet<QString> &favoriteIds() const { return m_favoriteIds; }
    int loadsInFlight() const { return m_loadsInFlight; }

    // Loads the first page for the current search text.
    Q_INVOKABLE void load();
    // Empties the search field and loads at once.
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void copy(const QString &id);
    Q_INVOKABLE void toggleFavorite(const QString &id);
    Q_INVOKABLE void deleteItem(const QString &id);
    Q_INVOKABLE void clearAll();
    // The detail sheet.
    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void copySelected();
    Q_INVOKABLE void toggleSelectedFavorite();
    // Closes the sheet, then deletes its record.
    Q_INVOKABLE void deleteSelected();

signals:
    void contentChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void itemsChanged();
    void searchTextChanged();
    void filterTabChanged();
    void toastMessageChanged();
    void isDeletingChanged();
    void selectionChanged();
    void selectedIsFavoriteChanged();
    void showCopiedCapsuleChanged();

private:
    QCoro::Task<> runLoad(quint64 sequence, std::optional<QString> search);
    QCoro::Task<> runToggle(QString id);
    QCoro::Task<> runDelete(QString id);
    QCoro::Task<> runClearAll();

    void showToast(const QString &message);
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);
    void setItems(QList<HistoryItem> items);
    void setFavoriteIds(QSet<QString> ids);
    void setToggling(const QString &id, bool toggling);
    void changeDeletions(int delta);
    void rebuildRows();
    void updateContent();
    const HistoryItem *find(const QString &id) const;
    QTimeZone zone() const;

    HistoryService *m_service;
    Clock *m_clock;
    Clipboard *m_clipboard;
    std::unique_ptr<Timer> m_debounce;
    HistoryListModel m_model;

    QList<HistoryItem> m_items;
    QSet<QString> m_favoriteIds;
    QSet<QString> m_toggling;
    QSet<QString> m_deletedIds; // deleted here: never shown again
    QString m_searchText;
    FilterTab m_filterTab = FilterTab::All;
    bool m_isLoading = false;
    QString m_errorMessage;
    QString m_toastMessage;
    int m_runningDeletions = 0;
    std::optional<HistoryItem> m_selected;
    bool m_showCopiedCapsule = false;
    Content m_content = Content::Empty;

    quint64 m_loadSequence = 0; // of the newest load started
    quint64 m_clearedAfter = 0; // answers of loads up to this one predate a clear-all
    int m_loadsInFlight = 0;

    std::optional<QTimeZone> m_zone;
    QLocale m_locale;
};
