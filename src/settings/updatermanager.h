#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVersionNumber>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class Clock;
class QJSEngine;
class QNetworkAccessManager;
class QNetworkReply;
class QQmlEngine;
class Timer;
class Workspace;

// What the update feed announces. The feed is one JSON object:
//   {"version": "1.4.0", "url": "https://example.com/corvelle/download"}
// "version" is one to four dot-separated numbers; "url" is the download page, https (or http
// on a loopback host). Other keys are ignored.
struct UpdateFeedEntry
{
    QVersionNumber version;
    QUrl downloadUrl;

    // The entry, or nullopt with `problem` set to a short reason fit for the user.
    static std::optional<UpdateFeedEntry> parse(const QByteArray &body, QString *problem);
    // Null when `text` is not one to four dot-separated numbers (no signs, suffixes or spaces).
    static QVersionNumber parseVersion(const QString &text);
    // https anywhere, http on loopback hosts only: where we fetch from and what we open.
    static bool isAllowedWebUrl(const QUrl &url);
};

// The notify-only update checker. A check fetches the feed, compares its version with ours and
// shows the outcome in a small dialog window of its own: a newer version (with a button that
// opens its download page in the browser), this version is current, or why the check failed.
// Nothing is ever downloaded or run. Main thread only.
//
// The dialog lives in a QML engine of the checker's own, made on the first check, and is kept
// (hidden) between checks; closing it while a check runs cancels the check.
class UpdaterManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY outcomeChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY outcomeChanged)
    Q_PROPERTY(bool updateAvailable READ isUpdateAvailable NOTIFY outcomeChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY outcomeChanged)
    Q_PROPERTY(QString outcomeTitle READ outcomeTitle NOTIFY outcomeChanged)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)

public:
    enum class Outcome {
        None, // no check yet, or the last one was cancelled
        Checking,
        UpdateAvailable, // the feed names a newer version
        UpToDate, // the feed's version is ours or older
        Failed, // no feed, unreachable, an HTTP error, a malformed feed, or the browser failed
    };
    Q_ENUM(Outcome)

    // Longest wait for further data from the feed's server.
    static constexpr int TransferTimeoutMs = 15000;
    // Longest a whole check may take, however the server spaces out its data.
    static constexpr std::chrono::milliseconds CheckDeadline { 30000 };
    // A feed is a few dozen bytes; anything much larger is not one.
    static constexpr qint64 MaxFeedBytes = 64 * 1024;

    // The checker QML sees: the one registered with SharedLookup (the application's own).
    static UpdaterManager &shared();
    // The version this build carries, as the feed's versions are compared with it.
    static QString buildVersion();
    static UpdaterManager *create(QQmlEngine *, QJSEngine *);

    // `feedUrl` empty: no feed is configured and no check is possible. `workspace` opens the
    // download page (none: opening fails with a message). `network` is used when given and must
    // outlive the checker; otherwise the checker makes its own. `clock` times the check's
    // deadline and must outlive the checker.
    UpdaterManager(const QUrl &feedUrl, const QString &currentVersion, Clock &clock, Workspace *workspace,
        QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~UpdaterManager() override;

    // False while a check runs and when no feed is configured.
    bool canCheckForUpdates() const;
    QString currentVersion() const { return m_currentVersion; }
    QUrl feedUrl() const { return m_feedUrl; }

    Outcome outcome() const { return m_outcome; }
    // The outcome as the dialog asks for it (naming the enumeration in QML would make the
    // shared instance).
    bool isChecking() const { return m_outcome == Outcome::Checking; }
    bool isUpdateAvailable() const { return m_outcome == Outcome::UpdateAvailable; }
    QString latestVersion() const { return m_latest ? m_latest->version.toString() : QString(); }
    QUrl downloadUrl() const { return m_latest ? m_latest->downloadUrl : QUrl(); }
    QString outcomeTitle() const { return m_title; }
    QString outcomeText() const { return m_text; }

    // A user-initiated check: shows the dialog at once (checking) and then its outcome. While a
    // check runs it only brings the dialog forward. Without a feed it shows that as an error.
    Q_INVOKABLE void checkForUpdates();
    // Opens the announced version's download page in the browser and closes the dialog.
    Q_INVOKABLE void openDownloadPage();
    // Closes the dialog; a check still running is cancelled.
    Q_INVOKABLE void dismiss();

    // The dialog window while it exists (tests look at it).
    QQuickWindow *dialog() const { return m_dialog; }

signals:
    void canCheckForUpdatesChanged();
    void outcomeChanged();
    // A check ended with an outcome (not when it was cancelled).
    void checkFinished();

private:
    void startCheck();
    void finishCheck(QNetworkReply *reply);
    void setOutcome(Outcome outcome, const QString &title, const QString &text);
    void fail(const QString &text);
    void cancelCheck();
    void showDialog();

    QUrl m_feedUrl;
    QString m_currentVersion;
    Workspace *m_workspace;
    QPointer<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    std::unique_ptr<Timer> m_deadline;
    // Why we aborted the running request ourselves; empty when we did not.
    QString m_abortReason;
    Outcome m_outcome = Outcome::None;
    std::optional<UpdateFeedEntry> m_latest;
    QString m_title;
    QString m_text;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_dialog;
};
