// The voice control as drawn, over the shared recorder built on doubles: each look in light and
// dark (saved to CORVELLE_SCREENSHOT_DIR), the meter's bars, and the buttons wired to the logic.
#include "../kit/screenshot.h"
#include "../support/qmlservices.h"
#include "core/audiorecordingmanager.h"
#include "platform/fake/fakeaudiorecorder.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakepermissions.h"
#include "platform/fake/fakeplatform.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/platform.h"
#include "popover/voiceinputcontroller.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML module so that the inline scenes' `import Corvelle` resolves.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Scheme = ColorSchemeSource::Scheme;

namespace {
// The control in the bottom-right corner of an input-box-like field, as the popover places it.
QByteArray field(bool compact)
{
    // The compact flag is spliced into the QML as a literal "true" or "false", so each call yields
    // a complete document with the voice control anchored 8 points from the bottom-right corner of
    // the inner box.
    return QByteArray(R"(
import QtQuick
import Corvelle
Rectangle {
    color: DSColors.surface
    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: 8
        color: DSColors.surfaceSecondary
        border.width: 1
        border.color: DSColors.border
        Text {
            x: 12; y: 12
            text: "Write a short e-mail inviting the team to the demo"
            font: DSFonts.body
            color: DSColors.textPrimary
        }
        VoiceInputView {
            objectName: "voice"
            compact: )")
        + (compact ? "true" : "false") + R"(
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
        }
    }
})";
}
} // namespace

// One QmlScene serves the whole run and each case reloads it through load(). The fakes are
// references into m_fakePlatform, so cases steer the clock, scheme, recorder and permissions
// directly.
class TestVoiceInputView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime;
    // Declared before the references below so that they bind to a constructed object. It is
    // destroyed after m_scene and m_services, which use it.
    FakePlatform m_fakePlatform;
    // Built in initTestCase, after Platform::install, and destroyed after m_scene because members
    // are torn down in reverse order.
    std::unique_ptr<QmlServices> m_services;
    FakeClock &m_clock = m_fakePlatform.clock;
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;
    FakeAudioRecorder &m_recorder = m_fakePlatform.audioRecorder;
    FakePermissions &m_permissions = m_fakePlatform.permissions;
    std::unique_ptr<QmlScene> m_scene;

    // Only valid after initTestCase has created m_services.
    AudioRecordingManager *manager() const { return &m_services->recordings; }
    VoiceInputController *controller() const
    {
        // Read from the loaded item named "voice", so it is valid only after load() has put
        // field() in the scene.
        return m_scene->find("voice")->property("controller").value<VoiceInputController *>();
    }
    void setDark(bool dark) { m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight); }
    void shoot(const QString &name)
    {
        QTest::qWait(150); // let the bars' animation settle
        // Each name is shot in both looks. For example, "voice-error" gives "voice-error-light"
        // and then "voice-error-dark".
        for (bool dark : { false, true }) {
            setDark(dark);
            QVERIFY(!m_scene->grab(name + (dark ? "-dark" : "-light")).isNull());
        }
        // Returns to light so that the next case starts from the same scheme whatever it shoots.
        setDark(false);
    }
    QQuickItem *inWindow(const QString &name) const
    {
        // A std::function rather than a plain lambda lets the walk call itself. It searches
        // depth-first from the window's content item, which reaches items that find() does not,
        // such as the alert.
        const std::function<QQuickItem *(QQuickItem *)> walk = [&](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == name)
                return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = walk(child))
                    return found;
            return nullptr;
        };
        return walk(m_scene->window->contentItem());
    }
    QQuickItem *load(bool compact)
    {
        // The compact field is 460×110 and the regular one is 520×130.
        return m_scene->load(field(compact), QSize(compact ? 460 : 520, compact ? 110 : 130));
    }

private slots:
    void initTestCase()
    {
        // The shared recorder keeps its files under the runtime folder.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        // Set before the platform is installed and the services are built, so they see the
        // microphone as granted from the start.
        m_permissions.microphone = true;
        Platform::install(m_fakePlatform.ports());
        m_services = std::make_unique<QmlServices>(m_fakePlatform.ports());
        m_scene = std::make_unique<QmlScene>();
    }
    void cleanup()
    {
        // Ends any recording a failed check left running and restores the recorder settings that
        // cases change. Each case then starts Idle, with a recorder that succeeds and finishes its
        // file on stop.
        manager()->cancelRecording();
        m_recorder.nextFailure = AudioRecorder::Failure::None;
        m_recorder.finishOnStop = true;
    }

    void idle_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("compact") << true;
        QTest::newRow("regular") << false;
    }
    void idle()
    {
        QFETCH(bool, compact);
        QVERIFY(load(compact));
        QQuickItem *circle = m_scene->find("micCircle");
        // The microphone circle is 28 points wide when compact and 44 otherwise.
        QCOMPARE(circle->width(), compact ? 28.0 : 44.0);
        QVERIFY(!m_scene->find("recordingIndicator")->isVisible());
        QVERIFY(!m_scene->find("transcribingLoader")->isVisible());
        QVERIFY(!m_scene->find("voiceMessage")->isVisible());
        shoot(QStringLiteral("voice-idle-") + (compact ? "compact" : "regular"));
    }

    void recordingShowsMeterTimeAndCancel()
    {
        QVERIFY(load(true));
        // The input level that the fake recorder reports. The case treats 0 as loud input and -80
        // as silence.
        m_recorder.power = 0;
        m_scene->click(m_scene->find("micButton"));
        QTRY_COMPARE(manager()->state(), AudioRecordingManager::Recording);
        QVERIFY(m_scene->find("recordingIndicator")->isVisible());
        QVERIFY(m_scene->find("stopSign")->isVisible());
        // 65.3 s shows as minutes and whole seconds, with the fraction dropped: "1:05".
        m_clock.advance(65300ms);
        QCOMPARE(m_scene->find("elapsedTime")->property("text").toString(), QStringLiteral("1:05"));

        // Loud input: bars between 5.6 and 16 points, not all alike.
        QList<QQuickItem *> bars = m_scene->findAll("waveformBar");
        QCOMPARE(bars.size(), 5);
        // Waits for the meter to react before checking, then gives the animation 150 ms to settle.
        QTRY_VERIFY(bars.first()->height() > 5);
        QTest::qWait(150);
        QSet<int> heights;
        for (QQuickItem *bar : bars) {
            QVERIFY2(
                bar->height() >= 5.5 && bar->height() <= 16.01, qPrintable(QString::number(bar->height())));
            // Heights are rounded to tenths of a point, so only real differences count. More than
            // one distinct value shows the bars are not all alike.
            heights.insert(qRound(bar->height() * 10));
        }
        QVERIFY(heights.size() > 1);
        shoot(QStringLiteral("voice-recording"));

        m_scene->click(m_scene->find("cancelButton"));
        // Cancelling takes effect at once, so a plain compare is used rather than a retry.
        QCOMPARE(manager()->state(), AudioRecordingManager::Idle);
        QVERIFY(!m_scene->find("recordingIndicator")->isVisible());
        // Silence: flat bars once the meter has gone quiet.
        m_recorder.power = -80;
        m_scene->click(m_scene->find("micButton"));
        QTRY_COMPARE(manager()->state(), AudioRecordingManager::Recording);
        // Lets the meter take in the new silent level, after which every bar settles at its flat
        // 3-point height.
        m_clock.advance(100ms);
        for (QQuickItem *bar : m_scene->findAll("waveformBar"))
            QTRY_COMPARE(bar->height(), 3.0);
    }

    void transcribingShowsTheLoader()
    {
        QVERIFY(load(true));
        m_recorder.finishOnStop = false; // the file never completes: transcription stays ahead
        m_scene->click(m_scene->find("micButton"));
        QTRY_COMPARE(manager()->state(), AudioRecordingManager::Recording);
        m_scene->click(m_scene->find("micButton"));
        // The second press stops the recording. The loader shows at once and the button is
        // disabled while transcription runs.
        QVERIFY(m_scene->find("transcribingLoader")->isVisible());
        QVERIFY(!m_scene->find("micButton")->isEnabled());
        shoot(QStringLiteral("voice-transcribing"));
        // Let the recording finish, unusable, so nothing waits past the test.
        m_recorder.current->finish(false);
        QTRY_VERIFY(!controller()->isTranscribing());
        QVERIFY(m_scene->find("voiceMessage")->isVisible());
    }

    // "Recording failed" goes after a while, or at the user's next action, and in the prompt
    // box it keeps to one line of the strip below the text.
    void failureNoteGoesAway()
    {
        QVERIFY(load(true));
        // Each run stops a recording whose file then finishes unusable. Transcription ends with
        // the recordingFailed message shown.
        const auto failOnce = [&] {
            m_recorder.finishOnStop = false;
            m_scene->click(m_scene->find("micButton"));
            QTRY_COMPARE(manager()->state(), AudioRecordingManager::Recording);
            m_scene->click(m_scene->find("micButton"));
            m_recorder.current->finish(false);
            QTRY_VERIFY(!controller()->isTranscribing());
            QCOMPARE(controller()->message(), VoiceInputController::recordingFailed);
            QVERIFY(m_scene->find("voiceMessage")->isVisible());
        };
        failOnce();
        QCOMPARE_LE(m_scene->find("voiceMessage")->height(), 24.0);
        // Advancing one second short of the lifetime leaves the note visible. The last second
        // hides it and clears the message to an empty string.
        m_clock.advance(VoiceInputController::messageLifetime - 1s);
        QVERIFY(m_scene->find("voiceMessage")->isVisible());
        m_clock.advance(1s);
        QVERIFY(!m_scene->find("voiceMessage")->isVisible());
        QCOMPARE(controller()->message(), QString());

        failOnce();
        // Dismissing hides the note at once, without the clock moving.
        controller()->dismissMessage();
        QVERIFY(!m_scene->find("voiceMessage")->isVisible());
        m_recorder.finishOnStop = true;
    }

    void errorShowsItsMessage()
    {
        QVERIFY(load(true));
        // The next start fails with NoEncoder, which puts the manager in Error rather than
        // Recording.
        m_recorder.nextFailure = AudioRecorder::Failure::NoEncoder;
        m_scene->click(m_scene->find("micButton"));
        QTRY_COMPARE(manager()->state(), AudioRecordingManager::Error);
        QVERIFY(m_scene->find("voiceMessage")->isVisible());
        QCOMPARE(m_scene->find("voiceMessageText")->property("text").toString(), manager()->errorMessage());
        // In the prompt box a long message keeps to one elided line, in the strip below the text.
        QCOMPARE(m_scene->find("voiceMessageText")->property("lineCount").toInt(), 1);
        // Truncation shows the message is longer than its single line, so the elision is really
        // exercised.
        QVERIFY(m_scene->find("voiceMessageText")->property("truncated").toBool());
        QCOMPARE_LE(m_scene->find("voiceMessage")->height(), 24.0);
        shoot(QStringLiteral("voice-error"));

        // A click clears the error and records.
        m_recorder.nextFailure = AudioRecorder::Failure::None;
        // One press both clears the error and starts a new recording.
        m_scene->click(m_scene->find("micButton"));
        QTRY_COMPARE(manager()->state(), AudioRecordingManager::Recording);
        QVERIFY(!m_scene->find("voiceMessage")->isVisible());
    }

    void permissionAlert()
    {
        // Only a denial shows it, and nothing here denies: it is drawn on its own.
        QVERIFY(m_scene->load(R"(
import QtQuick
import Corvelle
Rectangle {
    id: page
    color: DSColors.surface
    signal opened()
    Item { id: anchorItem; width: 1; height: 1 }
    MicrophoneAccessAlert { owner: anchorItem; shown: true; onOpenSettings: page.opened() }
})",
            QSize(500, 320)));
        // It covers the window, outside the item that owns it.
        QCOMPARE(m_scene->find("microphoneAlert"), nullptr);
        QQuickItem *card = inWindow("microphoneAlert");
        QVERIFY(card && card->isVisible());
        // It names the place on a Linux desktop, not another system's settings.
        QCOMPARE(inWindow("alertText")->property("text").toString(),
            QStringLiteral("Please allow microphone input in your desktop's Sound settings (Input) to use "
                           "voice input."));
        shoot(QStringLiteral("voice-permission-alert"));
        // The signal is declared in QML, so it is connected by its string signature rather than a
        // member pointer.
        QSignalSpy opened(m_scene->root.get(), SIGNAL(opened()));
        m_scene->click(inWindow("alertOpenSettings"));
        QCOMPARE(opened.count(), 1);
    }
};

// Creates the application and runs the private slots in declaration order, with initTestCase first
// and cleanup after each case.
QTEST_MAIN(TestVoiceInputView)
#include "tst_voiceinputview.moc"
