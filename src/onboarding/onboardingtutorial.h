#pragma once

#include "selection/hotkeymanager.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class GlobalShortcuts;
class SettingsStore;

// The tutorial step: four pages, the navigation between them, and the improve shortcut the
// banner picture shows (as the user must press it: see HotKeyManager::keysToPress).
class OnboardingTutorial : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY currentPageChanged)
    Q_PROPERTY(QString description READ description NOTIFY currentPageChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentPageChanged)
    Q_PROPERTY(bool isLastPage READ isLastPage NOTIFY currentPageChanged)
    Q_PROPERTY(QString improveShortcut READ improveShortcut NOTIFY improveShortcutChanged)
    // The banner picture's hint: "Press " and the shortcut, or a pointer to the settings.
    Q_PROPERTY(QString shortcutHint READ shortcutHint NOTIFY improveShortcutChanged)

public:
    enum Page { SelectText, BannerAppears, AiImproves, InstantReplace };
    Q_ENUM(Page)

    // QML: reads the shortcut from the installed Platform's shortcuts and settings.
    explicit OnboardingTutorial(QObject *parent = nullptr);
    // `shortcuts` may be null: the stored keys are shown.
    OnboardingTutorial(
        const GlobalShortcuts *shortcuts, const SettingsStore *settings, QObject *parent = nullptr);

    int currentPage() const { return m_page; }
    int pageCount() const { return 4; }
    QString title() const;
    QString description() const;
    bool canGoBack() const { return m_page > 0; }
    bool isLastPage() const { return m_page == pageCount() - 1; }
    QString improveShortcut() const { return m_improveShortcut.text; }
    QString shortcutHint() const;

    Q_INVOKABLE void goBack();
    // On the last page: finished(), the page stays.
    Q_INVOKABLE void goForward();

signals:
    void currentPageChanged();
    void finished();
    // The desktop assigned other keys, or the user recorded others.
    void improveShortcutChanged();

private:
    void readShortcut();

    const GlobalShortcuts *m_shortcuts;
    const SettingsStore *m_settings;
    int m_page = 0;
    HotKeyManager::KeysToPress m_improveShortcut;
};
