/*
 * Provides the default selection write and the write-back road, which re-activates the source
 * window, lets it settle, asks again whether the result is wanted, then writes.
 */
#include "selection/textaccess.h"

#include "platform/clock.h"

#include <QObject>
#include <QPointer>

using namespace std::chrono_literals;

namespace {
// Lets the re-activated window settle its keyboard focus before the paste chord.
constexpr auto kSettleAfterActivation = 100ms;
} // namespace

QCoro::Task<PasteOutcome> TextAccess::writeSelectedText(
    QString text, TextSource source, bool mayOverwriteClipboard)
{
    Q_UNUSED(source);
    Q_UNUSED(mayOverwriteClipboard);
    // The default ignores where the text came from and the clipboard flag: any paste over the
    // active window's selection counts as Pasted.
    co_return co_await replaceSelectedText(text) ? PasteOutcome::Pasted : PasteOutcome::NotPasted;
}

QCoro::Task<PasteOutcome> writeIntoSource(TextAccess *access, Clock *clock, std::optional<TextSource> source,
    QString text, std::function<bool()> stillWanted, bool mayOverwriteClipboard, QObject *context)
{
    const QPointer<QObject> owner(context);
    if (!access || !access->isTrusted() || !source || !source->isValid())
        co_return PasteOutcome::NotPasted;
    const bool activated = co_await access->activate(*source);
    if (!activated)
        co_return PasteOutcome::KeyboardMoved;
    co_await clock->sleep(kSettleAfterActivation, context);
    // A destroyed context ends the settle wait early; that, or a withdrawn request, stops before
    // anything is pasted.
    if ((context && !owner) || (stillWanted && !stillWanted()))
        co_return PasteOutcome::NotPasted;
    const TextSource target = *source;
    co_return co_await access->writeSelectedText(text, target, mayOverwriteClipboard);
}
