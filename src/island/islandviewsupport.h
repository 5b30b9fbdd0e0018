#pragma once

#include "island/islandtypes.h"

#include <QJSValue>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

struct ContextCategory;
struct SkillSummary;
struct TargetModel;
struct TargetModelGroup;
class QQmlEngine;
class QJSEngine;

// The island views' rules that are worth a unit test, and the shapes in which they read the
// records. QML sees questions, skills and models as plain maps with the records' field names:
//   question {id, name, question, type: "select"|"text", options: [..] or undefined}
//   skill    {id, name, slug, isSystem}
//   group    {id, name, models: [{id, name}]},  model {id, name}
class IslandViewSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static IslandViewSupport *create(QQmlEngine *, QJSEngine *);

    // Menu labels of the expanded island.
    Q_INVOKABLE static QString skillMenuLabelText(const QString &selectedSkill, const QVariantList &cachedSkills);
    Q_INVOKABLE static QString modelMenuLabelText(const QString &selectedModel, const QVariantList &groups,
                                                  const QVariantList &models);
    // `text` when it has at most `limit` user-perceived characters, else its first `keep` and "...".
    static QString truncated(const QString &text, int limit, int keep);

    // "Press Super+Shift+I": the stored improve shortcut in its display form, or the default.
    Q_INVOKABLE static QString shortcutHint(const QString &displayText);

    // Answers: a question is filled when its entry is not empty; empty answers are removed.
    Q_INVOKABLE static int filledCount(const QVariantMap &values);
    // "2/5 filled", or empty while nothing is filled.
    Q_INVOKABLE static QString filledCounterText(const QVariantMap &values, int questionCount);
    Q_INVOKABLE static QVariantMap withAnswer(const QVariantMap &values, const QString &id, const QString &text);

    // Milliseconds of the ease-in-out swap between two states, 0 for a swap without animation:
    // the start of processing and the refusals of Improve itself come at once; a phase step keeps
    // its view and is not a swap.
    Q_INVOKABLE static int swapDuration(const FloatingIslandState &from, const FloatingIslandState &to);

    // Replaces the clipboard with `text` as plain text (through the platform's clipboard port
    // when one is installed).
    Q_INVOKABLE static void copyText(const QString &text);

    // Runs `callback` after `ms` on the kit's clock (so tests drive it), unless `context` dies.
    Q_INVOKABLE void after(int ms, QObject *context, const QJSValue &callback);

    // States for QML, which cannot build these values itself.
    Q_INVOKABLE static FloatingIslandState collapsedState() { return FloatingIslandState::collapsed(); }
    Q_INVOKABLE static FloatingIslandState expandedState() { return FloatingIslandState::expanded(); }

    // The records as QML reads them.
    static QVariantMap toVariant(const ContextCategory &category);
    static QVariantList toVariantList(const QList<ContextCategory> &categories);
    static QVariantMap toVariant(const SkillSummary &skill);
    static QVariantList toVariantList(const QList<SkillSummary> &skills);
    static QVariantMap toVariant(const TargetModelGroup &group);
    static QVariantList toVariantList(const QList<TargetModelGroup> &groups);
    static QVariantMap toVariant(const TargetModel &model);
    static QVariantList toVariantList(const QList<TargetModel> &models);

private:
    using QObject::QObject;
};
