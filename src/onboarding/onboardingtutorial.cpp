#include "onboarding/onboardingtutorial.h"

#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "selection/hotkeymanager.h"

#include <QKeySequence>

namespace {

struct PageText
{
    const char *title;
    const char *description;
};

constexpr PageText kPages[] = {
    { "Select Your Prompt",
        "Select any text in ChatGPT, Claude, Cursor, or any app. Corvelle works across every app on your "
        "computer." },
    { "The Banner Appears",
        "When you select text, a floating banner appears at the top of your screen. Hover to see more "
        "options, or press the shortcut to improve instantly." },
    { "AI Improves Your Prompt",
        "Corvelle detects the best skill (video, image, code, or general) and generates an enhanced "
        "version." },
    { "Instant Replace",
        "The improved text replaces your selection automatically. If replacement isn't possible, copy it "
        "with one click." },
};

// The shortcut the hot keys answer to: the stored one, the default when none was recorded.
QKeyCombination storedImproveShortcut(const SettingsStore *settings)
{
    const QString name = HotKeyManager::ImproveText;
    const QString stored
        = settings ? settings->value(HotKeyManager::settingsKey(name)).toString() : QString();
    if (stored == HotKeyManager::noShortcut())
        return {};
    const QKeySequence sequence = QKeySequence::fromString(stored, QKeySequence::PortableText);
    if (stored.isEmpty() || sequence.count() != 1)
        return HotKeyManager::defaultShortcut(name);
    return sequence[0];
}

} // namespace

OnboardingTutorial::OnboardingTutorial(QObject *parent)
    : OnboardingTutorial(Platform::current().settings, parent)
{
}

OnboardingTutorial::OnboardingTutorial(const SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_improveShortcut(HotKeyManager::displayText(storedImproveShortcut(settings)))
{
}

QString OnboardingTutorial::title() const
{
    return QString::fromUtf8(kPages[m_page].title);
}

QString OnboardingTutorial::description() const
{
    return QString::fromUtf8(kPages[m_page].description);
}

QString OnboardingTutorial::shortcutHint() const
{
    if (m_improveShortcut.isEmpty())
        return QStringLiteral("Set a shortcut in Settings");
    return QStringLiteral("Press ") + m_improveShortcut;
}

void OnboardingTutorial::goBack()
{
    if (m_page == 0)
        return;
    --m_page;
    emit currentPageChanged();
}

void OnboardingTutorial::goForward()
{
    if (isLastPage()) {
        emit finished();
        return;
    }
    ++m_page;
    emit currentPageChanged();
}
