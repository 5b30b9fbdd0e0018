#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SettingsStore;

// The tutorial step: four pages, the navigation between them, and the improve shortcut the
// banner picture shows (the stored one, in the desktop's notation).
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
    Q_PROPERTY(QString improveShortcut READ improveShortcut CONSTANT)
    // The banner picture's hint: "Press " and the shortcut, or a pointer to the settings.
    Q_PROPERTY(QString shortcutHint READ shortcutHint CONSTANT)

public:
    enum Page { SelectText, BannerAppears, AiImproves, InstantReplace };
    Q_ENUM(Page)

    // QML: reads the shortcut from the installed Platform's settings.
    explicit OnboardingTutorial(QObject *parent = nullptr);
    OnboardingTutorial(const SettingsStore *settings, QObject *parent = nullptr);

    int currentPage() const { return m_page; }
    int pageCount() const { return 4; }
    QString title() const;
    QString description() const;
    bool canGoBack() const { return m_page > 0; }
    bool isLastPage() const { return m_page == pageCount() - 1; }
    QString improveShortcut() const { return m_improveShortcut; }
    QString shortcutHint() const;

    Q_INVOKABLE void goBack();
    // On the last page: finished(), the page stays.
    Q_INVOKABLE void goForward();

signals:
    void currentPageChanged();
    void finished();

private:
    int m_page = 0;
    QString m_improveShortcut;
};
