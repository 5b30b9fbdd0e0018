/*
 * Serves the history rows to QML as a flat list model. Roles are read from stored Row values, plus
 * two id sets that hold the favourite and toggling flags. setRows compares the new list with the
 * current one and sends the narrowest notification it can: a data change when ids, order and
 * sections are the same, row removals when the new list is the old one with rows taken out, and a
 * reset otherwise. setFlags swaps in the flag sets and signals only the rows whose flags differ.
 * Section ends are not stored; they are worked out from the neighbouring row on each read.
 */
#include "history/historylistmodel.h"

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    // Rejects out-of-range rows and any child index, since the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return r.item.id;
    case InputPreviewRole:
        return r.inputPreview;
    case OutputPreviewRole:
        return r.outputPreview;
    case TimeLabelRole:
        return r.timeLabel;
    case SkillNameRole:
        return r.item.skillName.value_or(QString());
    case HasSkillRole:
        // A skill name that is present but empty counts as no skill.
        return !r.item.skillName.value_or(QString()).isEmpty();
    case IsFavoriteRole:
        // Flags come from the sets given to setFlags, not from the record itself.
        return m_favorites.contains(r.item.id);
    case IsTogglingRole:
        return m_toggling.contains(r.item.id);
    case SectionRole:
        return HistoryFormat::title(r.group);
    case LastInSectionRole:
        return lastInSection(index.row());
    }
    return {};
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return { { IdRole, "historyId" }, { InputPreviewRole, "inputPreview" },
        { OutputPreviewRole, "outputPreview" }, { TimeLabelRole, "timeLabel" },
        { SkillNameRole, "skillName" }, { HasSkillRole, "hasSkill" }, { IsFavoriteRole, "isFavorite" },
        { IsTogglingRole, "isToggling" }, { SectionRole, "section" },
        { LastInSectionRole, "lastInSection" } };
}

bool HistoryListModel::lastInSection(int index) const
{
    // Example: groups [Today, Today, Yesterday] give false, true, true. Row 1 is followed by
    // another section, and row 2 ends the list.
    return index + 1 >= m_rows.size() || m_rows.at(index + 1).group != m_rows.at(index).group;
}

int HistoryListModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).item.id == id)
            return i;
    return -1;
}

namespace {

QStringList idsOf(const QList<HistoryListModel::Row> &rows)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const HistoryListModel::Row &r : rows)
        ids.append(r.item.id);
    return ids;
}

// Whether `after` is `before` with some rows taken out, the rest in place and in their sections.
bool isRemovalOf(const QList<HistoryListModel::Row> &before, const QList<HistoryListModel::Row> &after)
{
    // Walks `before` once and advances j each time an id matches the next wanted row of `after`.
    // Example: [a,b,c] then [a,c] matches a and c, so j = 2 and the result is true. [c,a] matches
    // only c, so j = 1 and the result is false.
    int j = 0;
    for (int i = 0; i < before.size() && j < after.size(); ++i)
        if (before.at(i).item.id == after.at(j).item.id) {
            if (before.at(i).group != after.at(j).group)
                return false;
            ++j;
        }
    return j == after.size();
}

} // namespace

void HistoryListModel::setRows(QList<Row> rows)
{
    const int oldCount = int(m_rows.size());
    // Same records in the same sections: only their contents may differ.
    if (rows.size() == m_rows.size() && isRemovalOf(m_rows, rows)) {
        // With equal sizes, passing the subsequence test means the ids, order and sections are all
        // the same, so no row moves and one change over the whole range is enough.
        m_rows = std::move(rows);
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    // An empty new list always passes this test, so clearing a filled list removes its rows rather
    // than resetting.
    if (rows.size() < m_rows.size() && isRemovalOf(m_rows, rows)) {
        const QStringList keptIds = idsOf(rows);
        const QSet<QString> kept(keptIds.cbegin(), keptIds.cend());
        // From the end, so the indexes still ahead stay valid; one signal per contiguous run.
        for (int last = int(m_rows.size()) - 1; last >= 0;) {
            if (kept.contains(m_rows.at(last).item.id)) {
                --last;
                continue;
            }
            // Example: old ids [a,b,c,d,e] with {a,d} kept. Row 4 (e) is removed alone, then rows
            // 1..2 (b, c) together.
            int first = last;
            while (first > 0 && !kept.contains(m_rows.at(first - 1).item.id))
                --first;
            beginRemoveRows({}, first, last);
            m_rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }
        // The ids already match `rows` here, so this only takes the new contents, with no further
        // structural change.
        m_rows = std::move(rows);
        // A neighbour may have become the last of its section.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    if (oldCount != m_rows.size())
        emit countChanged();
}

void HistoryListModel::setFlags(const QSet<QString> &favorites, const QSet<QString> &toggling)
{
    // The old sets are kept so each row's membership can be compared before and after, and only
    // the differing roles are signalled.
    const QSet<QString> oldFavorites = std::exchange(m_favorites, favorites);
    const QSet<QString> oldToggling = std::exchange(m_toggling, toggling);
    for (int i = 0; i < m_rows.size(); ++i) {
        const QString &id = m_rows.at(i).item.id;
        QList<int> roles;
        if (oldFavorites.contains(id) != m_favorites.contains(id))
            roles.append(IsFavoriteRole);
        if (oldToggling.contains(id) != m_toggling.contains(id))
            roles.append(IsTogglingRole);
        if (!roles.isEmpty())
            emit dataChanged(index(i), index(i), roles);
    }
}
