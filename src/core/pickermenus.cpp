/*
 * Builds the skill and target-model picker menus as lists of QVariantMap entries (item, header,
 * separator or submenu) and maps a chosen entry's value back to a signal. Each menu re-emits
 * entriesChanged when a watched list model changes, when its selection changes or when a list is
 * swapped. The entries and selectedName are then recomputed on each read, not cached. Every value
 * carries a prefix that trigger() checks and strips before emitting the bare slug, id or action
 * name.
 */
#include "core/pickermenus.h"

#include "core/catalogmodels.h"
#include "core/records.h"

namespace {

const QString kSkillPrefix = QStringLiteral("skill:");
const QString kModelPrefix = QStringLiteral("model:");
const QString kActionPrefix = QStringLiteral("action:");
// These come from kAutoSkill and kGeneralModel, the same constants records.cpp compares against to
// send no skill slug or no target model. The menus' special entries therefore match what the
// request builders treat as automatic.
const QString kAuto = QString::fromLatin1(kAutoSkill);
const QString kGeneral = QString::fromLatin1(kGeneralModel);

} // namespace

// ---- common ----

void PickerMenu::watch(QAbstractItemModel *model)
{
    if (!model)
        return;
    // Any structural or data change counts. The menu keeps no finer diff, so a reader rebuilds the
    // whole entry list.
    connect(model, &QAbstractItemModel::modelReset, this, &PickerMenu::entriesChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &PickerMenu::entriesChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &PickerMenu::entriesChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PickerMenu::entriesChanged);
    connect(model, &QAbstractItemModel::rowsMoved, this, &PickerMenu::entriesChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &PickerMenu::entriesChanged);
}

QVariantMap PickerMenu::item(const QString &title, const QString &value, bool checked, const QString &icon)
{
    QVariantMap item { { QStringLiteral("kind"), QStringLiteral("item") }, { QStringLiteral("title"), title },
        { QStringLiteral("value"), value }, { QStringLiteral("checked"), checked } };
    // Only items with an icon carry the "icon" key; an empty icon leaves the key out.
    if (!icon.isEmpty())
        item.insert(QStringLiteral("icon"), icon);
    return item;
}

QVariantMap PickerMenu::header(const QString &title)
{
    return { { QStringLiteral("kind"), QStringLiteral("header") }, { QStringLiteral("title"), title } };
}

QVariantMap PickerMenu::separator()
{
    return { { QStringLiteral("kind"), QStringLiteral("separator") } };
}

// ---- skills ----

SkillMenu::SkillMenu(QObject *parent)
    : PickerMenu(parent)
{
    // The checked marks depend on the selection, and the skill groups depend on the list, so both
    // changes refresh the entries.
    connect(this, &SkillMenu::selectedChanged, this, &PickerMenu::entriesChanged);
    connect(this, &SkillMenu::skillsChanged, this, &PickerMenu::entriesChanged);
}

void SkillMenu::setSkills(SkillListModel *skills)
{
    if (skills == m_skills)
        return;
    // QObject::disconnect(this) drops every connection from the old list to this menu, so the old
    // list's changes stop refreshing these entries before the new list is watched.
    if (m_skills)
        m_skills->disconnect(this);
    m_skills = skills;
    watch(skills);
    emit skillsChanged();
}

void SkillMenu::setSelected(const QString &slug)
{
    if (slug == m_selected)
        return;
    m_selected = slug;
    emit selectedChanged();
}

void SkillMenu::setActions(bool withActions, bool hasGeneralInstructions, bool generalInstructionsOn)
{
    // Setting the same three values again emits nothing.
    if (withActions == m_withActions && hasGeneralInstructions == m_hasGeneralInstructions
        && generalInstructionsOn == m_generalInstructionsOn)
        return;
    m_withActions = withActions;
    m_hasGeneralInstructions = hasGeneralInstructions;
    m_generalInstructionsOn = generalInstructionsOn;
    emit entriesChanged();
}

QString SkillMenu::selectedName() const
{
    // Example: "auto" gives an empty name. A slug that find() cannot resolve also gives an empty
    // name.
    if (m_selected == kAuto || !m_skills)
        return {};
    const SkillSummary *skill = m_skills->find(m_selected);
    return skill ? skill->name : QString();
}

QVariantList SkillMenu::entries() const
{
    QVariantList entries;
    entries.append(item(QStringLiteral("Auto-detect"), kSkillPrefix + kAuto, m_selected == kAuto));
    // The switch appears only in the popover (withActions) and only while the user has general
    // instructions. Its check mark follows generalInstructionsOn.
    if (m_withActions && m_hasGeneralInstructions)
        entries.append(item(QStringLiteral("General instructions"), kActionPrefix + generalInstructionsAction,
            m_generalInstructionsOn));
    entries.append(separator());
    if (m_skills) {
        // Two passes over the same list: user skills first, then system skills. A header is added
        // only when its pass finds a skill. Example: a list holding only system skills gives
        // "Auto-detect", a separator, the "System Skills" header and those skills.
        for (const bool system : { false, true }) {
            bool headed = false;
            for (const SkillSummary &skill : m_skills->skills()) {
                if (skill.isSystem != system)
                    continue;
                if (!headed) {
                    entries.append(
                        header(system ? QStringLiteral("System Skills") : QStringLiteral("My Skills")));
                    headed = true;
                }
                entries.append(item(skill.name, kSkillPrefix + skill.slug, skill.slug == m_selected));
            }
        }
    }
    if (m_withActions) {
        entries.append(separator());
        entries.append(item(QStringLiteral("Add New Skill"), kActionPrefix + newSkillAction, false,
            QStringLiteral("circle-plus")));
        entries.append(item(QStringLiteral("Add general instruction"), kActionPrefix + addInstructionAction,
            false, QStringLiteral("quote")));
    }
    return entries;
}

bool SkillMenu::trigger(const QString &value)
{
    if (value.startsWith(kSkillPrefix)) {
        emit skillChosen(value.mid(kSkillPrefix.size()));
        return true;
    }
    // Action values are refused when the menu has no actions, so "action:newSkill" returns false
    // on the island. Skill values are accepted even when the slug is not in the list.
    if (m_withActions && value.startsWith(kActionPrefix)) {
        emit actionTriggered(value.mid(kActionPrefix.size()));
        return true;
    }
    return false;
}

// ---- target models ----

ModelMenu::ModelMenu(QObject *parent)
    : PickerMenu(parent)
{
    connect(this, &ModelMenu::selectedChanged, this, &PickerMenu::entriesChanged);
    connect(this, &ModelMenu::sourcesChanged, this, &PickerMenu::entriesChanged);
}

void ModelMenu::setGroups(TargetModelGroupModel *groups)
{
    if (groups == m_groups)
        return;
    // Disconnecting the old source first keeps a replaced list from still refreshing the entries.
    if (m_groups)
        m_groups->disconnect(this);
    m_groups = groups;
    watch(groups);
    emit sourcesChanged();
}

void ModelMenu::setModels(TargetModelListModel *models)
{
    if (models == m_models)
        return;
    if (m_models)
        m_models->disconnect(this);
    m_models = models;
    watch(models);
    emit sourcesChanged();
}

void ModelMenu::setSelected(const QString &id)
{
    if (id == m_selected)
        return;
    m_selected = id;
    emit selectedChanged();
}

QString ModelMenu::selectedName() const
{
    // The groups are searched before the flat list, so a name found in a group wins even when the
    // flat list holds the same id.
    if (m_selected == kGeneral)
        return {};
    if (m_groups)
        for (const TargetModelGroup &group : m_groups->groups())
            for (const TargetModelGroupEntry &entry : group.models)
                if (entry.id == m_selected)
                    return entry.name;
    if (m_models)
        for (const TargetModel &model : m_models->models())
            if (model.id == m_selected)
                return model.name == QLatin1String("General (No Special Format)") ? QString() : model.name;
    return {};
}

QVariantList ModelMenu::entries() const
{
    QVariantList entries;
    entries.append(item(QStringLiteral("General"), kModelPrefix + kGeneral, m_selected == kGeneral));
    entries.append(separator());
    // Groups take precedence when present and non-empty; an empty group list falls back to the
    // flat list. In the flat list, the entry whose id equals the general id is skipped because the
    // fixed "General" item above already stands for it.
    if (m_groups && !m_groups->groups().isEmpty()) {
        for (const TargetModelGroup &group : m_groups->groups()) {
            QVariantList items;
            for (const TargetModelGroupEntry &entry : group.models)
                items.append(item(entry.name, kModelPrefix + entry.id, entry.id == m_selected));
            // Each group becomes one submenu entry whose nested items use the same value and
            // checked rules, so trigger() needs no special case for them.
            entries.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("submenu") },
                { QStringLiteral("title"), group.name }, { QStringLiteral("entries"), items } });
        }
    } else if (m_models) {
        for (const TargetModel &model : m_models->models()) {
            if (model.id == kGeneral)
                continue;
            entries.append(item(model.name, kModelPrefix + model.id, model.id == m_selected));
        }
    }
    return entries;
}

bool ModelMenu::trigger(const QString &value)
{
    // Only the "model:" prefix is accepted; the rest of the value is emitted unchanged as the id.
    if (!value.startsWith(kModelPrefix))
        return false;
    emit modelChosen(value.mid(kModelPrefix.size()));
    return true;
}
