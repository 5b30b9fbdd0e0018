/*
 * Three flat list models over the skills, the target models and the target-model groups. Each is
 * replaced whole by its setter through a model reset and read by QML through its role names. Every
 * setter compares the row count before and after the reset, so countChanged fires only when the
 * size differs. data() rejects bad indexes, then maps each role to one field of the row's record,
 * with Qt::DisplayRole sharing the name. The group model turns each group's entries into a list of
 * maps.
 */
#include "core/catalogmodels.h"

#include <QVariantMap>

// ---- skills ----

void SkillListModel::setSkills(const QList<SkillSummary> &skills)
{
    // The size is read before the reset, so replacing 3 skills with 3 others emits no countChanged
    // while views still redraw through the reset.
    const int before = int(m_skills.size());
    beginResetModel();
    m_skills = skills;
    endResetModel();
    if (before != m_skills.size())
        emit countChanged();
}

// Scans in list order, so with repeated slugs the first wins. The pointer points into m_skills and
// holds only until setSkills replaces the list.
const SkillSummary *SkillListModel::find(const QString &slug) const
{
    for (const SkillSummary &skill : m_skills)
        if (skill.slug == slug)
            return &skill;
    return nullptr;
}

int SkillListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_skills.size());
}

QVariant SkillListModel::data(const QModelIndex &index, int role) const
{
    // An out-of-range row, an index of another model or a child index yields an empty QVariant
    // instead of reaching at().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SkillSummary &skill = m_skills.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return skill.name;
    case SlugRole:
        return skill.slug;
    case IsSystemRole:
        return skill.isSystem;
    case IsActiveRole:
        return skill.isActive;
    }
    return {};
}

QHash<int, QByteArray> SkillListModel::roleNames() const
{
    return { { NameRole, "name" }, { SlugRole, "slug" }, { IsSystemRole, "isSystem" },
        { IsActiveRole, "isActive" } };
}

// ---- target models, flat ----

void TargetModelListModel::setModels(const QList<TargetModel> &models)
{
    const int before = int(m_models.size());
    beginResetModel();
    m_models = models;
    endResetModel();
    if (before != m_models.size())
        emit countChanged();
}

int TargetModelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_models.size());
}

QVariant TargetModelListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TargetModel &model = m_models.at(index.row());
    switch (role) {
    case IdRole:
        return model.id;
    case NameRole:
    case Qt::DisplayRole:
        return model.name;
    case CategoryRole:
        return model.category;
    }
    return {};
}

QHash<int, QByteArray> TargetModelListModel::roleNames() const
{
    // The id role is named modelId here and groupId in the group model, so delegates must read
    // those names.
    return { { IdRole, "modelId" }, { NameRole, "name" }, { CategoryRole, "category" } };
}

// ---- target-model groups ----

void TargetModelGroupModel::setGroups(const QList<TargetModelGroup> &groups)
{
    const int before = int(m_groups.size());
    beginResetModel();
    m_groups = groups;
    endResetModel();
    if (before != m_groups.size())
        emit countChanged();
}

int TargetModelGroupModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_groups.size());
}

QVariant TargetModelGroupModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TargetModelGroup &group = m_groups.at(index.row());
    switch (role) {
    case IdRole:
        return group.id;
    case NameRole:
    case Qt::DisplayRole:
        return group.name;
    case ModelsRole: {
        // Each entry becomes an {id, name} map so QML can walk the nested list. The list is
        // rebuilt on every call.
        QVariantList models;
        for (const TargetModelGroupEntry &entry : group.models)
            models.append(
                QVariantMap { { QStringLiteral("id"), entry.id }, { QStringLiteral("name"), entry.name } });
        return models;
    }
    }
    return {};
}

QHash<int, QByteArray> TargetModelGroupModel::roleNames() const
{
    return { { IdRole, "groupId" }, { NameRole, "name" }, { ModelsRole, "models" } };
}
