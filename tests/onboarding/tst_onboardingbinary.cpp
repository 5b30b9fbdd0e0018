// The real `corvelle` binary on a fresh profile: the onboarding window opens by itself, its close
// button quits the application, and finishing it hides the window and opens the popover half a
// second later.

#include "devbackendprocess.h"

#include "core/auth/authclient.h"
#include "core/auth/authtypes.h"
#include "platform/linux/keychainstorage.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

namespace {

QString runTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct Window
{
    QString id;
    QString name;
    QRect geometry;
};

QList<Window> visibleWindows(qint64 pid)
{
    QList<Window> result;
    const QStringList ids
        = runTool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(pid), QStringLiteral("--name"), QStringLiteral(".") })
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QHash<QString, int> v;
        const QString shape = runTool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
        for (const QString &line : shape.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        result << Window { id, runTool({ QStringLiteral("getwindowname"), id }),
            QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")) };
    }
    return result;
}

void saveScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        dir + QStringLiteral("/onboarding_binary_") + name + QStringLiteral(".png"));
}

} // namespace

class TestOnboardingBinary : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> m_backend;
    QProcess m_app;

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVELLE_API_BASE_URL"), m_backend->baseUrl().toString());
        env.insert(QStringLiteral("CORVELLE_AUTH_URL"), m_backend->baseUrl().toString());
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
    }
    std::optional<Window> onboardingWindow()
    {
        for (const Window &w : visibleWindows(m_app.processId()))
            if (w.name == QLatin1String("Welcome to Corvelle"))
                return w;
        return std::nullopt;
    }
    bool popoverShown()
    {
        const auto windows = visibleWindows(m_app.processId());
        return std::any_of(windows.begin(), windows.end(),
            [](const Window &w) { return w.geometry.size() == QSize(500, 520); });
    }
    // A click at a point of the onboarding window's 520x600 content.
    bool clickAt(const Window &window, QPoint point)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QStringLiteral("--window"), window.id, QString::number(point.x()),
                QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1") });
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    // The session a sign-in leaves, where the application looks for it at start.
    bool storeSignedInSession()
    {
        const QString email = QStringLiteral("onboarding@example.com");
        const QJsonObject session = m_backend->signUpConfirmed(email, QStringLiteral("password-1"));
        const auto stored = AuthSession::fromJson(session, QDateTime::currentDateTimeUtc());
        if (!stored)
            return false;
        KeychainStorage keychain;
        const QByteArray bytes = QJsonDocument(stored->toJson()).toJson(QJsonDocument::Compact);
        QCoro::waitFor(keychain.write(QString::fromLatin1(AuthClient::kStorageService),
            QString::fromLatin1(AuthClient::kSessionAccount), bytes));
        return true;
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        QVERIFY(!settings.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    }

    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            m_app.waitForFinished(5000);
        }
    }

    // A first start opens the onboarding; closing its window ends the application.
    void closeButtonQuits()
    {
        start();
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), 15000);
        QCOMPARE(window->geometry.size(), QSize(520, 600));
        saveScreen(QStringLiteral("opened"));
        // The window manager's close: WM_DELETE_WINDOW, as the title bar's button sends it.
        runTool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id });
        runTool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4") });
        QVERIFY2(m_app.waitForFinished(10000), qPrintable(QString::fromUtf8(m_app.readAll())));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    // Signed in already: the welcome moves on; through the tutorial and "Configure later" the
    // window hides, and the popover follows half a second later.
    void finishingOpensThePopover()
    {
        QVERIFY(storeSignedInSession());
        start();
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), 15000);
        QTest::qWait(1500); // the stored session signs in; the tutorial comes in
        // "Next" three times, then "Continue", at the tutorial's lower right.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(clickAt(*window, kForwardButton));
            QTest::qWait(400);
        }
        saveScreen(QStringLiteral("permissions"));
        QVERIFY(clickAt(*window, kConfigureLater));
        QElapsedTimer sinceFinish;
        sinceFinish.start();
        QTRY_VERIFY_WITH_TIMEOUT(!onboardingWindow().has_value(), 5000);
        QVERIFY(!popoverShown() || sinceFinish.elapsed() >= 400);
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), 5000);
        QVERIFY2(sinceFinish.elapsed() >= 450, qPrintable(QString::number(sinceFinish.elapsed())));
        saveScreen(QStringLiteral("popover"));
        QVERIFY(QTest::qWaitFor(
            [] {
                return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
                    QStringLiteral("Corvelle"))
                    .value(QStringLiteral("hasCompletedOnboarding"))
                    .toBool();
            },
            5000));
    }

private:
    static constexpr QPoint kForwardButton { 450, 513 };
    static constexpr QPoint kConfigureLater { 264, 544 };
};

QTEST_MAIN(TestOnboardingBinary)
#include "tst_onboardingbinary.moc"
