#pragma once

#include "core/records.h"
#include "history/historyformat.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The rows the history list shows: the filtered records in section order (Today first), each
// with its section title and previews. Sections are the `section` role, for ListView.section.
//
// Changes arrive whole from HistoryViewModel; the model turns them into the smallest change it
// can name: flags in place, removals as removals (a delete keeps the scroll position), a reset
// only when the list itself is new.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HistoryViewModel")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        InputPreviewRole,
        OutputPreviewRole,
        TimeLabelRole,
        SkillNameRole,
        HasSkillRole,
        IsFavoriteRole,
        IsTogglingRole,
        SectionRole,
        LastInSectionRole,
    };
    Q_ENUM(Role)

    struct Row
    {
        HistoryItem item;
        HistoryFormat::DateGroup group = HistoryFormat::DateGroup::Earlier;
        QString timeLabel;
        QString inputPreview;
        QString outputPreview;
    };

    static constexpr int inputPreviewLength = 60;
    static constexpr int outputPreviewLength = 80;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // `rows` must already be in section order.
    void setRows(QList<Row> rows);
    void setFlags(const QSet<QString> &favorites, const QSet<QString> &toggling);

    const Row &row(int index) const { return m_rows.at(index); }
    int indexOf(const QString &id) const;

signals:
    void countChanged();

private:
    bool lastInSection(int index) const;

    QList<Row> m_rows;
    QSet<QString> m_favorites;
    QSet<QString> m_toggling;
};
