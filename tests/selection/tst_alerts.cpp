/*
 * Tests that an alert presented through MessageBoxAlerts returns the index of the pressed button.
 * Each data row names a button text or escape. A timer queued before waiting finds the open
 * QMessageBox, checks its texts, optionally saves a screenshot, then presses the requested key or
 * button, which lets the awaited present call finish.
 */
#include "selection/alertpresenter.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The message box reports the button that ended it by its place in the list, and -1 when it
// was closed without one.
class TestAlerts : public QObject
{
    Q_OBJECT

    static QCoro::Task<int> present(MessageBoxAlerts *alerts)
    {
        const QString title = QStringLiteral("Authentication Required");
        const QString text = QStringLiteral("Please sign in to use Corvelle.");
        const QStringList buttons { QStringLiteral("Sign In"), QStringLiteral("Cancel") };
        co_return co_await alerts->present(title, text, buttons);
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<QString>("press"); // a button's text, or "escape"
        QTest::addColumn<int>("answer");
        QTest::newRow("sign in") << "Sign In" << 0;
        QTest::newRow("cancel") << "Cancel" << 1;
        // Pressing Escape is expected to yield 1, the index of Cancel in the button list built by
        // present.
        QTest::newRow("escape") << "escape" << 1;
    }
    void answers()
    {
        QFETCH(QString, press);
        QFETCH(int, answer);
        MessageBoxAlerts alerts;
        // The timer fires only once the event loop runs inside waitFor, by which time present has
        // opened the box.
        QTimer::singleShot(50, [press] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                // Fallback when no modal widget is active: the first QMessageBox among top-level
                // windows is kept.
                for (QWidget *w : QApplication::topLevelWidgets())
                    box = box ? box : qobject_cast<QMessageBox *>(w);
            }
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("Authentication Required"));
            QCOMPARE(box->informativeText(), QStringLiteral("Please sign in to use Corvelle."));
            const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
            // Only the Sign In row saves an image, so the rows do not overwrite one shared file.
            if (!dir.isEmpty() && press == "Sign In") {
                QDir().mkpath(dir);
                box->grab().save(dir + "/auth-required-alert.png");
            }
            if (press == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == press)
                    b->click();
            }
        });
        // waitFor runs the event loop until the coroutine completes with the chosen index.
        QCOMPARE(QCoro::waitFor(present(&alerts)), answer);
    }
};

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
