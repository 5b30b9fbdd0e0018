#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QAbstractItemModel;
class SkillListModel;
class TargetModelGroupModel;
class TargetModelListModel;

// The skill and target-model menus of the popover and the island, built from AppState's cached
// lists in the kit menu's entry shape (see DSMenu). Item values are "skill:<slug>" and
// "model:<id>"; the popover's extras are "action:<name>". trigger() turns a chosen value back
// into a choice. The entries follow the lists and the selection (entriesChanged). Main thread.
class PickerMenu : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)

public:
    using QObject::QObject;

    virtual QVariantList entries() const = 0;
    // Handles a value of this menu and returns true; anything else is left alone (false).
    Q_INVOKABLE virtual bool trigger(const QString &value) = 0;

signals:
    void entriesChanged();

protected:
    // The entries change with every change of `model`.
    void watch(QAbstractItemModel *model);
    static QVariantMap item(
        const QString &title, const QString &value, bool checked, const QString &icon = {});
    static QVariantMap header(const QString &title);
    static QVariantMap separator();
};

// "Auto-detect", then "My Skills" and "System Skills" with their skills, the selected one
// checked. With actions (the popover): "General instructions" while the user has some, and
// "Add New Skill" and "Add general instruction" at the end.
class SkillMenu : public PickerMenu
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SkillListModel *skills READ skills WRITE setSkills NOTIFY skillsChanged)
    // A skill slug, or "auto".
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    // The selected skill's name; empty for "auto" and for a skill the list does not hold.
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY entriesChanged)

public:
    static inline const QString generalInstructionsAction = QStringLiteral("generalInstructions");
    static inline const QString newSkillAction = QStringLiteral("newSkill");
    static inline const QString addInstructionAction = QStringLiteral("addInstruction");

    explicit SkillMenu(QObject *parent = nullptr);

    SkillListModel *skills() const { return m_skills; }
    void setSkills(SkillListModel *skills);
    QString selected() const { return m_selected; }
    void setSelected(const QString &slug);
    QString selectedName() const;
    // The popover's extras; `hasGeneralInstructions` shows the switch, `generalInstructionsOn` checks it.
    void setActions(bool withActions, bool hasGeneralInstructions, bool generalInstructionsOn);

    QVariantList entries() const override;
    bool trigger(const QString &value) override;

signals:
    void skillsChanged();
    void selectedChanged();
    void skillChosen(const QString &slug);
    void actionTriggered(const QString &action);

private:
    QPointer<SkillListModel> m_skills;
    QString m_selected = QStringLiteral("auto");
    bool m_withActions = false;
    bool m_hasGeneralInstructions = false;
    bool m_generalInstructionsOn = false;
};

// "General", then one submenu per group with its models, or the flat list (without its own
// general entry) when no groups came; the selected model checked.
class ModelMenu : public PickerMenu
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TargetModelGroupModel *groups READ groups WRITE setGroups NOTIFY sourcesChanged)
    Q_PROPERTY(TargetModelListModel *models READ models WRITE setModels NOTIFY sourcesChanged)
    // A target-model id, or "general".
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    // The selected model's name, from the groups first, then the flat list; empty for
    // "general", an unlisted model and the flat list's "General (No Special Format)".
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY entriesChanged)

public:
    explicit ModelMenu(QObject *parent = nullptr);

    TargetModelGroupModel *groups() const { return m_groups; }
    void setGroups(TargetModelGroupModel *groups);
    TargetModelListModel *models() const { return m_models; }
    void setModels(TargetModelListModel *models);
    QString selected() const { return m_selected; }
    void setSelected(const QString &id);
    QString selectedName() const;

    QVariantList entries() const override;
    bool trigger(const QString &value) override;

signals:
    void sourcesChanged();
    void selectedChanged();
    void modelChosen(const QString &id);

private:
    QPointer<TargetModelGroupModel> m_groups;
    QPointer<TargetModelListModel> m_models;
    QString m_selected = QStringLiteral("general");
};
