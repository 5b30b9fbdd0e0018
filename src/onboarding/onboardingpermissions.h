#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class PermissionStatusChecker;
class SettingsPanes;

// The permissions step: the live state of the three capabilities (through a checker of its own,
// polled while the page is on screen) and what each "Grant" does on Linux. Accessibility asks
// with the application's own alert; input monitoring and the microphone open the desktop's
// settings on the nearest pane, since Linux has no per-application grant for either.
class OnboardingPermissions : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(PermissionStatusChecker *checker READ checker CONSTANT)
    // "Finish Setup" needs the accessibility capability; "Configure later" needs nothing.
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY canFinishChanged)

public:
    struct Dependencies
    {
        PermissionStatusChecker *checker = nullptr; // owned
        SettingsPanes *panes = nullptr; // may be null
        std::function<void()> requestAccessibility; // may be empty
    };

    // QML: over the installed Platform and the accessibility manager.
    explicit OnboardingPermissions(QObject *parent = nullptr);
    OnboardingPermissions(Dependencies deps, QObject *parent = nullptr);

    PermissionStatusChecker *checker() const { return m_deps.checker; }
    bool canFinish() const;

    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void stopMonitoring();
    Q_INVOKABLE void grantAccessibility();
    Q_INVOKABLE void grantInputMonitoring();
    Q_INVOKABLE void grantMicrophone();

signals:
    void canFinishChanged();

private:
    Dependencies m_deps;
};
