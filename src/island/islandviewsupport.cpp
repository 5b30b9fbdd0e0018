#include "island/islandviewsupport.h"

#include "core/records.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "ui/kit/kitclock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTextBoundaryFinder>

using namespace std::chrono;

IslandViewSupport *IslandViewSupport::create(QQmlEngine *, QJSEngine *)
{
    return new IslandViewSupport;
}

QString IslandViewSupport::truncated(const QString &text, int limit, int keep)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QList<qsizetype> ends;  // end offset of each user-perceived character
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    if (ends.size() <= limit)
        return text;
    return text.left(keep > 0 ? ends.at(keep - 1) : 0) + QStringLiteral("...");
}

QString IslandViewSupport::skillMenuLabelText(const QString &selectedSkill, const QVariantList &cachedSkills)
{
    if (selectedSkill == QLatin1String("auto"))
        return QStringLiteral("Auto");
    for (const QVariant &entry : cachedSkills) {
        const QVariantMap skill = entry.toMap();
        if (skill.value("slug").toString() == selectedSkill)
            return truncated(skill.value("name").toString(), 12, 10);
    }
    return selectedSkill;
}

QString IslandViewSupport::modelMenuLabelText(const QString &selectedModel, const QVariantList &groups,
                                              const QVariantList &models)
{
    static const QString general = QStringLiteral("General");
    if (selectedModel == QLatin1String("general"))
        return general;
    std::optional<QString> name;
    for (const QVariant &g : groups) {
        for (const QVariant &e : g.toMap().value("models").toList()) {
            const QVariantMap entry = e.toMap();
            if (entry.value("id").toString() == selectedModel) {
                name = entry.value("name").toString();
                break;
            }
        }
        if (name)
            break;
    }
    if (!name) {
        for (const QVariant &m : models) {
            const QVariantMap model = m.toMap();
            if (model.value("id").toString() == selectedModel) {
                name = model.value("name").toString();
                break;
            }
        }
        if (!name || *name == QLatin1String("General (No Special Format)"))
            return general;
    }
    return truncated(*name, 10, 8);
}

QString IslandViewSupport::shortcutHint(const QString &displayText)
{
    const QString shown = displayText.trimmed();
    return QStringLiteral("Press ") + (shown.isEmpty() ? QStringLiteral("Super+Shift+I") : shown);
}

int IslandViewSupport::filledCount(const QVariantMap &values)
{
    int count = 0;
    for (const QVariant &value : values)
        count += value.toString().isEmpty() ? 0 : 1;
    return count;
}

QString IslandViewSupport::filledCounterText(const QVariantMap &values, int questionCount)
{
    const int filled = filledCount(values);
    if (filled < 1)
        return {};
    return QStringLiteral("%1/%2 filled").arg(filled).arg(questionCount);
}

QVariantMap IslandViewSupport::withAnswer(const QVariantMap &values, const QString &id, const QString &text)
{
    QVariantMap result = values;
    if (text.isEmpty())
        result.remove(id);
    else
        result.insert(id, text);
    return result;
}

int IslandViewSupport::swapDuration(const FloatingIslandState &from, const FloatingIslandState &to)
{
    if (to.is(FloatingIslandState::Processing))
        return 0;
    // A failed generation animates its error; Improve's own refusals do not.
    if (to.is(FloatingIslandState::Error))
        return from.is(FloatingIslandState::Processing) ? 150 : 0;
    return 150;
}

void IslandViewSupport::copyText(const QString &text)
{
    // The platform's clipboard when one is installed: a write the user keeps.
    if (Platform::isInstalled() && Platform::current().clipboard) {
        Platform::current().clipboard->setText(text);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear(QClipboard::Clipboard);
    auto *data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

void IslandViewSupport::after(int ms, QObject *context, const QJSValue &callback)
{
    if (!callback.isCallable())
        return;
    QObject *guard = context ? context : this;
    kitClock().singleShot(milliseconds(ms), guard, [callback]() mutable { callback.call(); });
}

QVariantMap IslandViewSupport::toVariant(const ContextCategory &category)
{
    QVariantMap map{{"id", category.id},
                    {"name", category.name},
                    {"question", category.question},
                    {"type", contextCategoryTypeWireText(category.type)}};
    if (category.options)
        map.insert("options", QVariant(*category.options).toList());
    return map;
}

QVariantList IslandViewSupport::toVariantList(const QList<ContextCategory> &categories)
{
    QVariantList list;
    for (const auto &c : categories)
        list.append(toVariant(c));
    return list;
}

QVariantMap IslandViewSupport::toVariant(const SkillSummary &skill)
{
    return {{"id", skill.id}, {"name", skill.name}, {"slug", skill.slug}, {"isSystem", skill.isSystem}};
}

QVariantList IslandViewSupport::toVariantList(const QList<SkillSummary> &skills)
{
    QVariantList list;
    for (const auto &s : skills)
        list.append(toVariant(s));
    return list;
}

QVariantMap IslandViewSupport::toVariant(const TargetModelGroup &group)
{
    QVariantList models;
    for (const auto &entry : group.models)
        models.append(QVariantMap{{"id", entry.id}, {"name", entry.name}});
    return {{"id", group.id}, {"name", group.name}, {"models", models}};
}

QVariantList IslandViewSupport::toVariantList(const QList<TargetModelGroup> &groups)
{
    QVariantList list;
    for (const auto &g : groups)
        list.append(toVariant(g));
    return list;
}

QVariantMap IslandViewSupport::toVariant(const TargetModel &model)
{
    return {{"id", model.id}, {"name", model.name}};
}

QVariantList IslandViewSupport::toVariantList(const QList<TargetModel> &models)
{
    QVariantList list;
    for (const auto &m : models)
        list.append(toVariant(m));
    return list;
}
