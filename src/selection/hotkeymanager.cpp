#include "selection/hotkeymanager.h"

#include "core/appstate.h"
#include "core/roadunderway.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"
#include "selection/alertpresenter.h"
#include "selection/islandpresenter.h"
#include "selection/textaccess.h"

#include <QKeySequence>

#include <memory>

constexpr LogTag hotKeyManagerLog { "HotKeyManager", lcSelection };

QKeyCombination HotKeyManager::defaultShortcut(const QString &name)
{
    // Super stands where Command stands; Ctrl+Shift+I/U belong to browsers and input methods.
    if (name == ImproveText)
        return QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_I);
    if (name == VoiceInput)
        return QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_U);
    return {};
}

QString HotKeyManager::noShortcut()
{
    return QStringLiteral("none");
}

QString HotKeyManager::settingsKey(const QString &name)
{
    return QStringLiteral("shortcuts/") + name;
}

QString HotKeyManager::displayText(QKeyCombination keys)
{
    if (keys.key() == Qt::Key_unknown || keys.key() == Qt::Key(0))
        return {};
    QStringList parts;
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    const QString key = QKeySequence(keys.key()).toString(QKeySequence::PortableText);
    parts << (mods & Qt::KeypadModifier ? QStringLiteral("Keypad ") + key : key);
    return parts.join('+');
}

QString HotKeyManager::title(const QString &name)
{
    if (name == ImproveText)
        return QStringLiteral("Improve Selected Text");
    if (name == VoiceInput)
        return QStringLiteral("Voice Recording");
    return name;
}

HotKeyManager::HotKeyManager(const Collaborators &collaborators, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_c(collaborators)
    , m_appState(appState)
{
}

void HotKeyManager::setupHotKeys()
{
    if (!m_setUp) {
        m_setUp = true;
        connect(m_c.shortcuts, &GlobalShortcuts::activated, this, &HotKeyManager::dispatch);
        connect(
            m_c.shortcuts, &GlobalShortcuts::assignmentChanged, this, &HotKeyManager::onAssignmentChanged);
        for (const QString &name : { ImproveText, VoiceInput })
            m_c.shortcuts->describe(name, title(name));
        connect(m_c.settings, &SettingsStore::changed, this, [this](const QString &key) {
            for (const QString &name : { ImproveText, VoiceInput }) {
                if (key == settingsKey(name))
                    bind(name);
            }
        });
    }
    bind(ImproveText);
    bind(VoiceInput);
}

bool HotKeyManager::isModifierKey(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

bool HotKeyManager::isGrabbable(QKeyCombination keys)
{
    if (keys.key() == Qt::Key(0) || keys.key() == Qt::Key_unknown || isModifierKey(keys.key()))
        return false;
    return keys.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

QKeyCombination HotKeyManager::storedShortcut(const SettingsStore *settings, const QString &name)
{
    const QString stored = settings ? settings->value(settingsKey(name)).toString() : QString();
    if (stored == noShortcut())
        return {};
    // The preferences file is edited by hand too: what it holds passes the recorder's rules.
    const QKeySequence sequence = QKeySequence::fromString(stored, QKeySequence::PortableText);
    QKeyCombination keys = defaultShortcut(name);
    if (!stored.isEmpty() && sequence.count() == 1) {
        const Qt::KeyboardModifiers mods = sequence[0].keyboardModifiers() & shortcutModifiers;
        const QKeyCombination read(mods, sequence[0].key());
        if (isGrabbable(read))
            keys = read;
    }
    if (name == VoiceInput) {
        // One combination for both: improveText keeps it, as the recorder refuses the second.
        const QKeyCombination improve = storedShortcut(settings, ImproveText);
        if (keys == improve)
            keys = defaultShortcut(name) == improve ? QKeyCombination() : defaultShortcut(name);
    }
    return keys;
}

HotKeyManager::KeysToPress HotKeyManager::keysToPress(const GlobalShortcuts *shortcuts,
    const SettingsStore *settings, const QString &name, const std::optional<QString> &desktop)
{
    // The desktop's keys are the ones that fire: the stored ones were only its suggestion.
    if (shortcuts && shortcuts->desktopAssigns()) {
        const QString trigger = shortcuts->desktopTrigger(name);
        return trigger.isEmpty() ? KeysToPress { NotAssigned, false } : KeysToPress { trigger, true };
    }
    const QString stored = displayText(storedShortcut(settings, name));
    KeysToPress keys { stored, !stored.isEmpty() };
    if (shortcuts && !shortcuts->reachesEveryWindow())
        keys.bindCommand = bindCommandHint(desktop.value_or(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
    return keys;
}

QString HotKeyManager::bindCommandHint(const QString &desktop)
{
    // A list such as "ubuntu:GNOME", most specific first.
    const QStringList names = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (names.contains(QLatin1String("sway")))
        return QStringLiteral("In sway's config: bindsym $mod+Shift+i exec corvelle --improve-selection");
    if (names.contains(QLatin1String("hyprland")))
        return QStringLiteral("In hyprland.conf: bind = SUPER SHIFT, I, exec, corvelle --improve-selection");
    if (names.contains(QLatin1String("gnome")))
        return QStringLiteral("Settings › Keyboard › Custom Shortcuts: add corvelle --improve-selection");
    if (names.contains(QLatin1String("kde")))
        return QStringLiteral("System Settings › Shortcuts: add the command corvelle --improve-selection");
    return QStringLiteral("Bind a key to corvelle --improve-selection in your desktop's settings");
}

void HotKeyManager::followKeysToPress(const GlobalShortcuts *shortcuts, const SettingsStore *settings,
    QObject *context, const std::function<void()> &changed)
{
    if (shortcuts)
        connect(shortcuts, &GlobalShortcuts::assignmentChanged, context, changed);
    if (settings) {
        connect(settings, &SettingsStore::changed, context, [changed](const QString &key) {
            if (key.startsWith(settingsKey(QString())))
                changed();
        });
    }
}

QKeyCombination HotKeyManager::shortcut(const QString &name) const
{
    return storedShortcut(m_c.settings, name);
}

ShortcutStatus HotKeyManager::setShortcut(const QString &name, QKeyCombination keys)
{
    const bool none = keys.key() == Qt::Key(0) || keys.key() == Qt::Key_unknown;
    m_c.settings->setValue(
        settingsKey(name), none ? noShortcut() : QKeySequence(keys).toString(QKeySequence::PortableText));
    if (!m_setUp)
        return ShortcutStatus::Unsupported;
    return status(name);
}

std::optional<QKeyCombination> HotKeyManager::resolve(QKeyCombination typed) const
{
    return m_c.shortcuts ? m_c.shortcuts->resolve(typed) : std::optional(typed);
}

void HotKeyManager::bind(const QString &name)
{
    const QKeyCombination keys = shortcut(name);
    if (keys.key() == Qt::Key(0) || keys.key() == Qt::Key_unknown) {
        m_c.shortcuts->unbind(name);
        m_status.insert(name, ShortcutStatus::Unsupported);
        return;
    }
    const ShortcutStatus result = m_c.shortcuts->bind(name, keys);
    m_status.insert(name, result);
    if (result == ShortcutStatus::Taken)
        hotKeyManagerLog.warning(
            QStringLiteral("%1 (%2) is taken by another application").arg(name, displayText(keys)));
    else if (result == ShortcutStatus::Unsupported)
        hotKeyManagerLog.warning(
            QStringLiteral("%1 (%2) cannot be registered here").arg(name, displayText(keys)));
}

void HotKeyManager::onAssignmentChanged()
{
    if (desktopAssigns()) {
        QStringList parts;
        for (const QString &name : { ImproveText, VoiceInput }) {
            const QString trigger = desktopTrigger(name);
            parts << name + QStringLiteral(": ") + (trigger.isEmpty() ? QStringLiteral("none") : trigger);
        }
        const QString line
            = QStringLiteral("The desktop assigns the shortcuts (%1)").arg(parts.join(QStringLiteral(", ")));
        if (line != m_assignmentLine)
            hotKeyManagerLog.info(line);
        m_assignmentLine = line;
    }
    emit assignmentChanged();
}

void HotKeyManager::dispatch(const QString &name)
{
    if (name == ImproveText)
        handleImproveTextHotkey();
    else if (name == VoiceInput)
        handleVoiceHotkey();
}

void HotKeyManager::handleImproveTextHotkey()
{
    qCDebug(lcSelection) << "Improve text hotkey triggered!";
    if (!m_appState || !m_appState->session()->isAuthenticated()) {
        showAuthRequiredAlert();
        return;
    }
    if (m_reading) {
        hotKeyManagerLog.info(u"Improve pressed again while the selection is read: the first press goes on");
        return;
    }
    improveSelection();
}

QCoro::Task<QString> HotKeyManager::improveOnRequest()
{
    if (!m_appState || !m_appState->session()->isAuthenticated()) {
        showAuthRequiredAlert();
        co_return m_appState
            ? m_appState->session()->notSignedInMessage(QStringLiteral("Please sign in to Corvelle first"))
            : QStringLiteral("Please sign in to Corvelle first");
    }
    if (m_reading)
        co_return QStringLiteral("Corvelle is already reading the selection");
    // The caller is told what happened, so the answer waits for the read.
    const bool read = co_await improveSelection();
    co_return read ? QString() : QString::fromLatin1(NothingRead);
}

QCoro::Task<bool> HotKeyManager::improveSelection()
{
    QPointer<HotKeyManager> self(this);
    TextAccess *reader = m_c.reader;
    m_reading = true;
    // From the press until the island has the text, the selection monitor's own
    // read of the same selection (late on a busy machine) is dropped: its island would take
    // this one's place.
    auto underWay = std::make_shared<RoadUnderWay>(m_appState.data());
    // Without the permission this tells the user what to enable, and nothing is read.
    if (!reader->isTrusted() && !co_await reader->checkPermission()) {
        if (self)
            m_reading = false;
        co_return false;
    }
    if (!self)
        co_return false;
    // The island's questions hold the keyboard, so the active window is our own: the shortcut
    // means the window the island's text came from, which gets the keyboard back before the read.
    if (m_c.island->holdsKeyboard()) {
        const std::optional<TextSource> shown = m_c.island->shownSource();
        bool returned = false;
        if (shown) {
            const TextSource back = *shown;
            returned = co_await reader->activate(back);
            if (!self)
                co_return false;
        }
        if (!returned) {
            hotKeyManagerLog.info(
                u"The island holds the keyboard and its text's window cannot be activated: nothing read");
            m_reading = false;
            co_return false;
        }
    }
    std::optional<QString> text = co_await reader->selectedText();
    if (!self)
        co_return false;
    if (!text) {
        text = co_await reader->selectedTextViaCopy();
        if (!self)
            co_return false;
    }
    m_reading = false;
    // The window the text came from, taken now: a click elsewhere during the wait below must
    // not become the target of the rewrite.
    std::optional<TextSource> source = reader->activeSource();
    if (source)
        source->span = reader->lastReadSpan(source->windowId);
    if (text && !text->isEmpty()) {
        m_c.clock->singleShot(ImproveDelay, this, [this, text = *text, source, underWay] {
            m_c.island->showAndGenerate(text, source);
            underWay->end();
        });
        co_return true;
    }
    m_c.island->show(QString(), EmptyIslandDuration, source);
    co_return false;
}

void HotKeyManager::handleVoiceHotkey()
{
    qCDebug(lcSelection) << "Voice input hotkey triggered!";
    if (!m_appState || !m_appState->session()->isAuthenticated()) {
        showAuthRequiredAlert();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onVoiceHotkeyPressed)
                onVoiceHotkeyPressed();
        },
        Qt::QueuedConnection);
}

void HotKeyManager::showAuthRequiredAlert()
{
    QMetaObject::invokeMethod(
        this, [this] { runAuthAlert(); }, Qt::QueuedConnection);
}

QCoro::Task<> HotKeyManager::runAuthAlert()
{
    if (!m_c.alerts)
        co_return;
    QPointer<HotKeyManager> self(this);
    // Signed in, but the service cannot be reached: signing in again would not help.
    const QString unreachable = m_appState && !m_appState->session()->accountUnreachable().isEmpty()
        ? m_appState->session()->notSignedInMessage(QString())
        : QString();
    if (!unreachable.isEmpty()) {
        const QString unusable = QStringLiteral("Corvelle's Service Cannot Be Used");
        const QStringList ok { QStringLiteral("OK") };
        co_await m_c.alerts->present(unusable, unreachable, ok);
        co_return;
    }
    const QString title = QStringLiteral("Authentication Required");
    const QString text = QStringLiteral("Please sign in to use Corvelle.");
    const QStringList buttons { QStringLiteral("Sign In"), QStringLiteral("Cancel") };
    const int button = co_await m_c.alerts->present(title, text, buttons);
    if (self && button == 0 && onSignInRequested)
        onSignInRequested();
}
