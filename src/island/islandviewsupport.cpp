/*
 * Implements the island views' QML singleton helpers: menu labels shortened by user-perceived
 * characters, the shortcut hint, state-swap durations, clipboard writes and a delayed callback.
 * The label helpers all go through truncated(); copyText prefers the platform clipboard and falls
 * back to Qt's through copyTextTo.
 */
#include "island/islandviewsupport.h"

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
    QList<qsizetype> ends; // end offset of each user-perceived character
    // Each boundary after the start is the end offset of one grapheme, so ends.size() is the
    // character count.
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    if (ends.size() <= limit)
        return text;
    // E.g. "héllo!" with limit 5, keep 3: six ends exceed 5, so left(ends[2]) gives "hél" then
    // "..."; keep 0 yields only "...".
    return text.left(keep > 0 ? ends.at(keep - 1) : 0) + QStringLiteral("...");
}

QString IslandViewSupport::skillMenuLabelText(const QString &selectedSkill, const QString &skillName)
{
    if (selectedSkill == QLatin1String("auto"))
        return QStringLiteral("Auto");
    // A 14-character name becomes its first 10 plus "..."; one of 12 shows whole.
    return skillName.isEmpty() ? selectedSkill : truncated(skillName, 12, 10);
}

QString IslandViewSupport::modelMenuLabelText(const QString &modelName)
{
    return modelName.isEmpty() ? QStringLiteral("General") : truncated(modelName, 10, 8);
}

QString IslandViewSupport::shortcutHint(const QString &displayText)
{
    const QString shown = displayText.trimmed();
    return QStringLiteral("Press ") + (shown.isEmpty() ? QStringLiteral("Super+Shift+I") : shown);
}

int IslandViewSupport::swapDuration(const FloatingIslandState &from, const FloatingIslandState &to)
{
    // Entering processing is instant whatever the previous state.
    if (to.is(FloatingIslandState::Processing))
        return 0;
    // A failed generation animates its error; Improve's own refusals do not.
    if (to.is(FloatingIslandState::Error))
        return from.is(FloatingIslandState::Processing) ? 150 : 0;
    return 150;
}

void IslandViewSupport::copyText(const QString &text)
{
    copyTextTo(Platform::isInstalled() ? Platform::current().clipboard : nullptr, text);
}

void IslandViewSupport::copyTextTo(Clipboard *clipboard, const QString &text)
{
    if (clipboard) {
        clipboard->setText(text);
        return;
    }
    QClipboard *qtClipboard = QGuiApplication::clipboard();
    if (!qtClipboard)
        return;
    // The clipboard is cleared before new data is set, so no stale formats remain alongside the
    // text.
    qtClipboard->clear(QClipboard::Clipboard);
    auto *data = new QMimeData;
    data->setText(text);
    qtClipboard->setMimeData(data, QClipboard::Clipboard);
}

void IslandViewSupport::after(int ms, QObject *context, const QJSValue &callback)
{
    // A non-callable value from QML is dropped silently.
    if (!callback.isCallable())
        return;
    // Without a context the singleton itself guards the timer.
    QObject *guard = context ? context : this;
    kitClock().singleShot(milliseconds(ms), guard, [callback]() mutable { callback.call(); });
}
