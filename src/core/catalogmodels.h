#pragma once

#include "core/records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The signed-in user's skills and target models as AppState caches them, in the backend's
// order. Each list is replaced whole when a load answers; views and menus follow the reset.

// The skills.
class SkillListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by AppState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, SlugRole, IsSystemRole, IsActiveRole };

    using QAbstractListModel::QAbstractListModel;

    void setSkills(const QList<SkillSummary> &skills);
    const QList<SkillSummary> &skills() const { return m_skills; }
    // The first skill with this slug, if any.
    const SkillSummary *find(const QString &slug) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<SkillSummary> m_skills;
};

// The target models as one flat list (the backend's older answer, and the fallback for menus
// when no groups came).
class TargetModelListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by AppState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, CategoryRole };

    using QAbstractListModel::QAbstractListModel;

    void setModels(const QList<TargetModel> &models);
    const QList<TargetModel> &models() const { return m_models; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<TargetModel> m_models;
};

// The target-model groups, each with its entries.
class TargetModelGroupModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by AppState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // `models` is a list of {id, name}.
    enum Role { IdRole = Qt::UserRole + 1, NameRole, ModelsRole };

    using QAbstractListModel::QAbstractListModel;

    void setGroups(const QList<TargetModelGroup> &groups);
    const QList<TargetModelGroup> &groups() const { return m_groups; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<TargetModelGroup> m_groups;
};
