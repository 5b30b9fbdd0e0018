// The Shortcuts tab's recorder on a real X server with the Linux global shortcuts: keys and
// clicks arrive through XTest, and a combination another X client has grabbed is refused on
// screen while the old shortcut stays bound and keeps working.
#include "settingswindowstack.h"

#include "log/console.h"
#include "platform/linux/xgrabshortcuts.h"
#include "settings/shortcutsettingsmodel.h"
#include "ui/kit/qmlobjects.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

constexpr int kCeilingMs = 30000; // a busy machine's server and event loop

// A display connection of its own: to the server, another client.
class XConnection
{
public:
    XConnection()
        : d(XOpenDisplay(nullptr))
    {
    }
    ~XConnection()
    {
        if (d)
            XCloseDisplay(d);
    }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    // A passive grab on the root window, as a desktop's shortcut daemon holds one.
    bool grabKey(KeySym sym, unsigned int modifiers)
    {
        XGrabKey(d, XKeysymToKeycode(d, sym), modifiers, DefaultRootWindow(d), False, GrabModeAsync,
            GrabModeAsync);
        XSync(d, False);
        return true;
    }
    // Key presses this connection has been sent so far.
    int presses()
    {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == KeyPress)
                ++m_presses;
        }
        return m_presses;
    }

    // Presses the keys in order and releases them in reverse, as fingers do.
    void chord(const QList<KeySym> &syms)
    {
        for (KeySym sym : syms)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
        for (auto it = syms.crbegin(); it != syms.crend(); ++it)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
        XSync(d, False);
        QTest::qWait(100); // let the receiving client read it
    }
    // True when no client holds the keyboard. A recorder that stops lets go of it by a request
    // on its own connection, which the server may act on after keys this one sends: keys meant
    // for a passive grab wait for this.
    bool keyboardFree()
    {
        const int result
            = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return result == GrabSuccess;
    }
    void click(QPoint global)
    {
        XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        QTest::qWait(100);
    }

    Display *d;

private:
    int m_presses = 0;
};

} // namespace

class TestShortcutRecorderX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> m_backend;

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
    }
    // The last settings window's logo texture is freed only by another frame.
    void cleanupTestCase() { releaseSceneGraphTextures(); }

    // What the recorder stores for a typed chord is what the grab sees: a shifted symbol is
    // its key with Shift, the keypad is the keypad whatever Num Lock says; a key no grab of
    // ours can see is refused and the old shortcut stays.
    void typedChordIsTheOneThatFires_data()
    {
        QTest::addColumn<QList<KeySym>>("chord");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::addColumn<QList<KeySym>>("again"); // pressed later, from anywhere

        QTest::newRow("Shift+digit") << QList<KeySym> { XK_Control_L, XK_Shift_L, XK_1 }
                                     << QStringLiteral("Ctrl+Shift+1")
                                     << QList<KeySym> { XK_Control_L, XK_Shift_L, XK_1 };
        QTest::newRow("Shift+punctuation")
            << QList<KeySym> { XK_Super_L, XK_Shift_L, XK_slash } << QStringLiteral("Super+Shift+/")
            << QList<KeySym> { XK_Super_L, XK_Shift_L, XK_slash };
        QTest::newRow("punctuation") << QList<KeySym> { XK_Control_L, XK_Alt_L, XK_bracketleft }
                                     << QStringLiteral("Ctrl+Alt+[")
                                     << QList<KeySym> { XK_Control_L, XK_Alt_L, XK_bracketleft };
        // Num Lock is off: the key types KP_End and is recorded as the keypad's 1, which
        // fires with Num Lock on as well.
        QTest::newRow("keypad") << QList<KeySym> { XK_Control_L, XK_Alt_L, XK_KP_End }
                                << QStringLiteral("Ctrl+Alt+Keypad 1")
                                << QList<KeySym> { XK_Num_Lock, XK_Control_L, XK_Alt_L, XK_KP_1 };
        QTest::newRow("keypad operator")
            << QList<KeySym> { XK_Super_L, XK_KP_Add } << QStringLiteral("Super+Keypad +")
            << QList<KeySym> { XK_Super_L, XK_KP_Add };
        QTest::newRow("Print") << QList<KeySym> { XK_Super_L, XK_Print } << QStringLiteral("Super+Print")
                               << QList<KeySym> { XK_Super_L, XK_Print };
        QTest::newRow("no grab for it")
            << QList<KeySym> { XK_Super_L, XF86XK_AudioMute } << QString() << QList<KeySym> {};
    }
    void typedChordIsTheOneThatFires()
    {
        QFETCH(QList<KeySym>, chord);
        QFETCH(QString, shown);
        QFETCH(QList<KeySym>, again);

        XGrabShortcuts shortcuts;
        SettingsWindowStack w(*m_backend, &shortcuts);
        QVERIFY(w.s.started());
        const QString improve = HotKeyManager::ImproveText;
        const QKeyCombination before = w.hotKeys->shortcut(improve);
        w.controller->show();
        QVERIFY(QTest::qWaitForWindowActive(w.window()));
        w.selectTab(2);
        XConnection input;
        QVERIFY(input.d);
        for (KeySym sym : chord)
            QVERIFY2(XKeysymToKeycode(input.d, sym), "the server's keymap lacks a key of the chord");
        QQuickItem *recorder = nullptr;
        QTRY_VERIFY((recorder = w.visibleItem(QStringLiteral("recorder_improveText"))));
        // Laid out and drawn where it will be clicked.
        QSignalSpy drawn(w.window(), &QQuickWindow::frameSwapped);
        w.window()->update();
        QVERIFY(drawn.wait());
        input.click(recorder->mapToGlobal(QPointF(recorder->width() / 2, recorder->height() / 2)).toPoint());
        QTRY_VERIFY(recorder->property("recording").toBool());
        input.chord(chord);
        QTRY_VERIFY(!recorder->property("recording").toBool());
        auto *label = w.find(QStringLiteral("recorderLabel"));

        if (shown.isEmpty()) {
            const QString message = w.controller->shortcutsModel()->message();
            QVERIFY2(message.endsWith(
                         QLatin1String(" cannot be used as a shortcut here. Try another combination.")),
                qPrintable(message));
            QTRY_VERIFY(w.find(QStringLiteral("refusal_improveText"))->isVisible());
            QCOMPARE(w.hotKeys->shortcut(improve), before);
            QCOMPARE(w.hotKeys->status(improve), ShortcutStatus::Registered);
            QCOMPARE(label->property("text").toString(), HotKeyManager::displayText(before));
            return;
        }
        QCOMPARE(w.controller->shortcutsModel()->message(), QString());
        QCOMPARE(label->property("text").toString(), shown);
        QCOMPARE(HotKeyManager::displayText(w.hotKeys->shortcut(improve)), shown);
        QCOMPARE(w.hotKeys->status(improve), ShortcutStatus::Registered);

        // Pressed again, it fires.
        QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
        QTRY_VERIFY_WITH_TIMEOUT(input.keyboardFree(), kCeilingMs);
        input.chord(again);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), improve);
        if (again.first() == XK_Num_Lock)
            input.chord({ XK_Num_Lock });
    }

    void takenCombinationIsRefusedAndTheOldOneKeepsWorking()
    {
        XGrabShortcuts shortcuts;
        SettingsWindowStack w(*m_backend, &shortcuts);
        QVERIFY(w.s.started());
        const QString improve = HotKeyManager::ImproveText;
        QCOMPARE(w.hotKeys->status(improve), ShortcutStatus::Registered);
        w.controller->show();
        QVERIFY(QTest::qWaitForWindowActive(w.window()));
        w.selectTab(2);
        QTest::qWait(50);

        XConnection other;
        XConnection input;
        QVERIFY(other.d && input.d);
        QVERIFY(other.grabKey(XK_t, Mod4Mask | Mod1Mask));
        // The grab is real: the combination goes to the other client, not to our window.
        input.chord({ XK_Super_L, XK_Alt_L, XK_t });
        QTRY_COMPARE(other.presses(), 1);

        QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
        auto *recorder = w.find(QStringLiteral("recorder_improveText"));
        QVERIFY(recorder);
        const auto centre = [](QQuickItem *item) {
            return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };

        // A free combination is recorded and bound.
        input.click(centre(recorder));
        QTRY_VERIFY(recorder->property("recording").toBool());
        input.chord({ XK_Super_L, XK_Shift_L, XK_k });
        QTRY_COMPARE(
            w.hotKeys->shortcut(improve), QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K));
        QCOMPARE(w.hotKeys->status(improve), ShortcutStatus::Registered);
        QCOMPARE(activated.size(), 0);

        // The taken one reaches the recorder and is refused where the user looks.
        input.click(centre(recorder));
        QTRY_VERIFY(recorder->property("recording").toBool());
        input.chord({ XK_Super_L, XK_Alt_L, XK_t });
        auto *refusal = w.find(QStringLiteral("refusal_improveText"));
        QTRY_VERIFY(refusal->isVisible());
        QCOMPARE(refusal->property("text").toString(),
            QStringLiteral("Super+Alt+T is taken by another application. Try another combination."));
        QVERIFY(!recorder->property("recording").toBool());
        QCOMPARE(other.presses(), 1); // the recorder had the keyboard to itself
        w.shot(QStringLiteral("shortcuts_taken_x11"));
        QCOMPARE(
            w.hotKeys->shortcut(improve), QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K));
        QCOMPARE(w.hotKeys->status(improve), ShortcutStatus::Registered);
        QCOMPARE(w.find(QStringLiteral("recorderLabel"))->property("text").toString(),
            QStringLiteral("Super+Shift+K"));

        // Our own shortcut typed into the other recorder reaches it too, not the hot key.
        auto *voice = w.find(QStringLiteral("recorder_voiceInput"));
        input.click(centre(voice));
        QTRY_VERIFY(voice->property("recording").toBool());
        input.chord({ XK_Super_L, XK_Shift_L, XK_k });
        QTRY_VERIFY(w.find(QStringLiteral("refusal_voiceInput"))->isVisible());
        QVERIFY(w.controller->shortcutsModel()->message().contains(
            QStringLiteral("already used by the other shortcut")));
        QCOMPARE(activated.size(), 0);

        // The kept shortcut still works from anywhere.
        ConsoleCapture console(ConsoleCapture::Lines::everything); // the hot key line is detail
        QTRY_VERIFY_WITH_TIMEOUT(input.keyboardFree(), kCeilingMs);
        input.chord({ XK_Super_L, XK_Shift_L, XK_k });
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), improve);
        QVERIFY(console.contains(QStringLiteral("Improve text hotkey triggered!")));
    }
};

QTEST_MAIN(TestShortcutRecorderX11)
#include "tst_shortcutrecorder_x11.moc"
