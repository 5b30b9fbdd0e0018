/*
 * Turns how a write ended into one toast; only the outcomes where nothing was written hand the
 * rewrite to `copy` first.
 */
#include "selection/statustoast.h"

void StatusToast::showWriteOutcome(
    PasteOutcome outcome, const QString &skillName, const std::function<void()> &copy)
{
    switch (outcome) {
    case PasteOutcome::Pasted:
    case PasteOutcome::PastedUnchecked:
        showSuccess(QStringLiteral("Done! Using ") + skillName);
        return;
    // No copy here: it would overwrite a clipboard that could not be set aside.
    case PasteOutcome::ClipboardTooLarge:
        showError(QStringLiteral("Not inserted: your clipboard is too large to set aside"));
        return;
    case PasteOutcome::NotPasted:
    case PasteOutcome::KeyboardMoved:
    case PasteOutcome::SelectionMoved:
        copy();
        showSuccess(QStringLiteral("Copied to clipboard"));
        return;
    }
}
