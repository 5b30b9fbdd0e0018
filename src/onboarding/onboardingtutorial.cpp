/*
 * Runs the tutorial step's four fixed pages and their navigation, plus the improve-shortcut hint.
 * The constructor reads the shortcut once, then re-reads it whenever HotKeyManager reports the
 * keys changed. `readShortcut` signals only on a real change. Navigation keeps `m_page` between 0
 * and 3, which the page-text lookups rely on.
 */
#include "onboarding/onboardingtutorial.h"

#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "selection/hotkeymanager.h"

namespace {

struct PageText
{
    const char *title;
    const char *description;
};

// Order matches the Page enum, and the count must equal `pageCount()`'s 4, since `title` and
// `description` index this array without a bounds check.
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

} // namespace

OnboardingTutorial::OnboardingTutorial(QObject *parent)
    : OnboardingTutorial(Platform::current().shortcuts, Platform::current().settings, parent)
{
}

OnboardingTutorial::OnboardingTutorial(
    const GlobalShortcuts *shortcuts, const SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_shortcuts(shortcuts)
    , m_settings(settings)
{
    readShortcut();
    // Reading first gives the property a value before any change arrives; `this` as context ends
    // the callback when this object goes.
    HotKeyManager::followKeysToPress(m_shortcuts, m_settings, this, [this] { readShortcut(); });
}

void OnboardingTutorial::readShortcut()
{
    const HotKeyManager::KeysToPress keys
        = HotKeyManager::keysToPress(m_shortcuts, m_settings, HotKeyManager::ImproveText);
    // Equal keys emit nothing, so repeated change notices do not refresh QML.
    if (keys == m_improveShortcut)
        return;
    m_improveShortcut = keys;
    emit improveShortcutChanged();
}

QString OnboardingTutorial::title() const
{
    return QString::fromUtf8(kPages[m_page].title);
}

QString OnboardingTutorial::description() const
{
    return QString::fromUtf8(kPages[m_page].description);
}

// Three cases: the island has a bind command, which yields an empty hint; no keys are assigned,
// which yields the settings pointer; otherwise "Press " and the keys, e.g. text "Ctrl+Alt+I" gives
// "Press Ctrl+Alt+I".
QString OnboardingTutorial::shortcutHint() const
{
    // The banner picture shows the island: no key where the island names none.
    if (!m_improveShortcut.bindCommand.isEmpty())
        return {};
    if (!m_improveShortcut.assigned)
        return QStringLiteral("Set a shortcut in Settings");
    return QStringLiteral("Press ") + m_improveShortcut.text;
}

void OnboardingTutorial::goBack()
{
    // Page 0 is the floor; going back there emits nothing.
    if (m_page == 0)
        return;
    --m_page;
    emit currentPageChanged();
}

void OnboardingTutorial::goForward()
{
    // The last page never advances: `finished` is emitted each time and `m_page` stays 3.
    if (isLastPage()) {
        emit finished();
        return;
    }
    ++m_page;
    emit currentPageChanged();
}
