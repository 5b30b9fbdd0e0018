/*
 * Checks an update feed and reports the result in a dialog window of its own. checkForUpdates()
 * either brings forward the dialog of a running check or starts one. startCheck() sends a single
 * GET guarded by the transfer time-out, an overall deadline timer, a redirect filter and a size
 * cap. Each guard records m_abortReason before aborting the reply. finishCheck() turns the reply
 * into one outcome, which setOutcome() publishes to the dialog's properties. m_reply doubles as
 * the "check running" flag, and cancelCheck() and the destructor disconnect before aborting so
 * that finishCheck() never runs for a cancelled reply.
 */
#include "settings/updatermanager.h"

#include "core/config.h"
#include "core/sharedlookup.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/workspace.h"
#include "ui/kit/qmlobjects.h"
#include "ui/kit/windowplacement.h"

#include "corvelleversion.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>

namespace {

constexpr LogTag updaterManagerLog { "UpdaterManager", lcApp };

// Why the feed's server could not be reached, in words for the user.
QString transportProblem(QNetworkReply::NetworkError error)
{
    // Our own aborts also arrive as OperationCanceledError, but those set m_abortReason first, and
    // finishCheck() reports that reason instead.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the connection was refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the server's address was not found");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts this way
        return QStringLiteral("the server did not answer in time");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("its secure connection could not be verified");
    default:
        return QStringLiteral("the network request failed");
    }
}

} // namespace

// Each part is one to nine digits, which keeps it below the int limit, with up to four parts.
// "1.4.0" passes; "v1.4", "1.4.0-beta" and "1.4.0" followed by a newline give a null version.
QVersionNumber UpdateFeedEntry::parseVersion(const QString &text)
{
    // \z, not $: a $ would accept a final line break.
    static const QRegularExpression pattern(QStringLiteral("\\A\\d{1,9}(\\.\\d{1,9}){0,3}\\z"));
    if (!pattern.match(text).hasMatch())
        return {};
    return QVersionNumber::fromString(text);
}

bool UpdateFeedEntry::isAllowedWebUrl(const QUrl &url)
{
    // Refuses addresses with no host (a file path, for example) and any with user info such as
    // "user@host".
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && Config::isLoopbackHost(url.host()));
}

std::optional<UpdateFeedEntry> UpdateFeedEntry::parse(const QByteArray &body, QString *problem)
{
    auto refuse = [problem](const char *reason) -> std::optional<UpdateFeedEntry> {
        if (problem)
            *problem = QString::fromLatin1(reason);
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A parse error, a top-level array or a scalar are all refused with one reason.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse("it is not a JSON object");
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    // A JSON number such as 1.4 is refused: the version must be a string.
    if (!version.isString())
        return refuse("it names no version");
    UpdateFeedEntry entry;
    entry.version = parseVersion(version.toString());
    if (entry.version.isNull())
        return refuse("its version is not a version number");
    const QJsonValue url = object.value(QLatin1String("url"));
    if (!url.isString())
        return refuse("it names no download page");
    // In strict mode malformed escapes make the URL invalid, so isAllowedWebUrl() refuses it.
    entry.downloadUrl = QUrl(url.toString(), QUrl::StrictMode);
    if (!isAllowedWebUrl(entry.downloadUrl))
        return refuse("its download page is not a secure web address");
    return entry;
}

UpdaterManager &UpdaterManager::shared()
{
    return SharedLookup<UpdaterManager>::get();
}

QString UpdaterManager::buildVersion()
{
    return QStringLiteral(CORVELLE_VERSION);
}

UpdaterManager *UpdaterManager::create(QQmlEngine *, QJSEngine *)
{
    UpdaterManager *manager = &shared();
    // Keeps the QML engine from deleting the shared instance when its JavaScript wrapper is
    // collected.
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
    return manager;
}

// A network manager made here is parented to the checker. m_deadline is built from m_clock, which
// the header declares earlier, so the clock reference is bound first.
UpdaterManager::UpdaterManager(const QUrl &feedUrl, const QString &currentVersion, Clock &clock,
    Workspace *workspace, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_feedUrl(feedUrl)
    , m_currentVersion(currentVersion)
    , m_workspace(workspace)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_clock(clock)
    , m_deadline(m_clock.createTimer())
{
    // The transfer time-out only bounds each silence: a server that trickles its answer would
    // keep the dialog checking for ever.
    connect(m_deadline.get(), &Timer::timeout, this, [this] {
        // The timer can fire after the reply has ended; m_reply is null then.
        if (!m_reply)
            return;
        // The reason must be set before abort(), because aborting finishes the reply at once and
        // runs finishCheck() inside the call.
        m_abortReason = QStringLiteral(
            "Corvelle could not reach the update server: %1. Check your network connection and try again.")
                            .arg(transportProblem(QNetworkReply::TimeoutError));
        m_reply->abort();
    });
}

UpdaterManager::~UpdaterManager()
{
    if (m_reply) {
        // Aborting finishes the reply at once; nothing of ours may run from it now.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // Before the engine it was made in.
    delete m_dialog.data();
}

bool UpdaterManager::canCheckForUpdates() const
{
    // An empty feed still lets checkForUpdates() run, to show the error.
    return !m_feedUrl.isEmpty() && !m_reply;
}

void UpdaterManager::checkForUpdates()
{
    if (m_reply) {
        showDialog();
        return;
    }
    if (m_feedUrl.isEmpty()) {
        // Clears a previous result so latestVersion is empty in the failure dialog.
        m_latest.reset();
        fail(QStringLiteral("No update feed is configured for this build of Corvelle."));
        updaterManagerLog.warning(u"Update check failed: no update feed is configured");
        showDialog();
        emit checkFinished();
        return;
    }
    startCheck();
}

void UpdaterManager::startCheck()
{
    // A reason or version left from an earlier check would otherwise colour this one's outcome.
    m_latest.reset();
    m_abortReason.clear();

    QNetworkRequest request(m_feedUrl);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Corvelle/%1").arg(m_currentVersion));
    // Two limits: this one bounds each silence, and m_deadline bounds the whole check.
    request.setTransferTimeout(TransferTimeoutMs);
    // A redirect may not take the check somewhere a feed URL could not be set to.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // With this policy every redirect waits for redirectAllowed, which the handler below emits
    // only for an allowed address.
    QNetworkReply *reply = m_network->get(request);
    // Set before the timer starts and the handlers are connected, so each of them finds the reply
    // current.
    m_reply = reply;
    m_deadline->start(CheckDeadline);

    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        if (UpdateFeedEntry::isAllowedWebUrl(target)) {
            emit reply->redirectAllowed();
            return;
        }
        m_abortReason = QStringLiteral("The update feed redirected to an address that is not secure.");
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // total is -1 when the size is unknown, and then only received counts. For example, a
        // declared length of 100000 bytes aborts before any body arrives.
        if (received <= MaxFeedBytes && total <= MaxFeedBytes)
            return;
        m_abortReason = QStringLiteral("The update feed could not be read: it is far too large.");
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishCheck(reply); });

    updaterManagerLog.info(u"Checking for updates");
    // Set before showDialog() so that a dialog created now opens in the checking state.
    setOutcome(Outcome::Checking, QStringLiteral("Checking for Updates..."),
        QStringLiteral("Asking the update server for the newest version of Corvelle."));
    emit canCheckForUpdatesChanged();
    showDialog();
}

void UpdaterManager::finishCheck(QNetworkReply *reply)
{
    // A reply that is no longer current (for example, after a cancellation) is ignored.
    if (reply != m_reply)
        return;
    // Cleared first so canCheckForUpdates is already true when the signals below fire. The reply
    // is deleted later because it is still read below.
    m_reply = nullptr;
    m_deadline->stop();
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<UpdateFeedEntry> entry;
    // The abort reason comes first, since an aborted reply would otherwise read as a timeout.
    // Errors from ContentAccessDenied upwards are HTTP-level, so they fall through to the status
    // branch. For example, a 404 is shown as "HTTP 404", while refused connections and proxy
    // errors count as unreachable.
    if (!m_abortReason.isEmpty()) {
        fail(m_abortReason);
    } else if (!status.isValid()
        || (reply->error() != QNetworkReply::NoError
            && reply->error() < QNetworkReply::ContentAccessDenied)) {
        // No answer, or the connection failed part way through one.
        fail(QStringLiteral(
            "Corvelle could not reach the update server: %1. Check your network connection and "
            "try again.")
                 .arg(transportProblem(reply->error())));
    } else if (status.toInt() < 200 || status.toInt() > 299) {
        fail(QStringLiteral("The update server answered with an error (HTTP %1). Try again later.")
                 .arg(status.toInt()));
    } else {
        QString problem;
        // The body is read only for a 2xx answer.
        entry = UpdateFeedEntry::parse(reply->readAll(), &problem);
        if (!entry)
            fail(QStringLiteral("The update feed could not be read: %1.").arg(problem));
    }

    if (entry) {
        // A current version that fails the rule parses to null, and any feed version compares
        // greater than that.
        const QVersionNumber current = UpdateFeedEntry::parseVersion(m_currentVersion);
        const QString latest = entry->version.toString();
        // Kept even when up to date, so latestVersion shows the feed's version.
        m_latest = entry;
        // normalized() drops trailing zeros. Without it, "1.4.0" would count as newer than "1.4".
        if (QVersionNumber::compare(entry->version.normalized(), current.normalized()) > 0) {
            updaterManagerLog.info(
                QStringLiteral("Version %1 is available (running %2)").arg(latest, m_currentVersion));
            setOutcome(Outcome::UpdateAvailable, QStringLiteral("A New Version of Corvelle Is Available"),
                QStringLiteral("Corvelle %1 is available; you have %2. Would you like to open its download "
                               "page?")
                    .arg(latest, m_currentVersion));
        } else {
            updaterManagerLog.info(
                QStringLiteral("Up to date (running %1, latest %2)").arg(m_currentVersion, latest));
            setOutcome(Outcome::UpToDate, QStringLiteral("You're Up to Date"),
                QStringLiteral("Corvelle %1 is the newest version available.").arg(m_currentVersion));
        }
    } else {
        // m_text holds the message that fail() set.
        updaterManagerLog.warning(QStringLiteral("Update check failed: ") + m_text);
    }
    emit canCheckForUpdatesChanged();
    emit checkFinished();
}

void UpdaterManager::setOutcome(Outcome outcome, const QString &title, const QString &text)
{
    m_outcome = outcome;
    m_title = title;
    m_text = text;
    emit outcomeChanged();
}

void UpdaterManager::fail(const QString &text)
{
    setOutcome(Outcome::Failed, QStringLiteral("Update Check Failed"), text);
}

void UpdaterManager::openDownloadPage()
{
    // After a failure to open the page the outcome is Failed, so a second press does nothing; the
    // address stays in the text.
    if (m_outcome != Outcome::UpdateAvailable || !m_latest)
        return;
    const UpdateFeedEntry entry = *m_latest;
    if (!m_workspace || !m_workspace->openUrl(entry.downloadUrl)) {
        updaterManagerLog.warning(u"The download page could not be opened");
        // Keep the address in view so the user can still get there.
        fail(QStringLiteral("The download page could not be opened in the browser. Corvelle %1 is at %2")
                 .arg(entry.version.toString(), entry.downloadUrl.toDisplayString()));
        return;
    }
    updaterManagerLog.info(QStringLiteral("Opened the download page of version ") + entry.version.toString());
    dismiss();
}

void UpdaterManager::dismiss()
{
    // Cancels first, so a check closed mid-way emits no checkFinished.
    cancelCheck();
    if (m_dialog)
        m_dialog->hide();
}

void UpdaterManager::cancelCheck()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    m_deadline->stop();
    // Disconnected before abort(), which finishes the reply at once; finishCheck() therefore never
    // sees it.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    updaterManagerLog.info(u"Update check cancelled");
    setOutcome(Outcome::None, QString(), QString());
    emit canCheckForUpdatesChanged();
}

void UpdaterManager::showDialog()
{
    // The engine and the dialog are made once and kept hidden between checks.
    if (!m_dialog) {
        if (!m_engine) {
            m_engine = std::make_unique<QQmlEngine>();
            m_engine->addImportPath(QStringLiteral("qrc:/"));
        }
        QQmlComponent component(
            m_engine.get(), QUrl(QStringLiteral("qrc:/Corvelle/settings/UpdateDialog.qml")));
        // The dialog gets this checker as its "updater" property when it is created.
        QObject *object
            = createQmlObject(component, { { QStringLiteral("updater"), QVariant::fromValue(this) } });
        m_dialog = qobject_cast<QQuickWindow *>(object);
        if (!m_dialog) {
            updaterManagerLog.warning(
                QStringLiteral("The update dialog could not be created: ") + component.errorString());
            // The object may be null or something other than a window; either way no dialog is
            // kept, and the next call tries again.
            delete object;
            return;
        }
    }
    // Centred only when hidden, so a visible dialog the user has moved stays where it is.
    if (!m_dialog->isVisible())
        WindowPlacement::centre(m_dialog);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->requestActivate();
}
