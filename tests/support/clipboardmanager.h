#pragma once

// The clipboard history program (tests/e2e/clipboardhistory) as a clipboard manager started by
// a test with one of its options (--reown: it takes every change over; --reown-late: the same,
// late), and what it said of the latest change it handled: "REOWNED <n>" or "MISSED" (it
// fetched nothing of it). The test defines CORVELLE_CLIPBOARD_HISTORY_PATH.

#include "buildpath.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

class ClipboardManager
{
public:
    explicit ClipboardManager(const QString &option)
    {
        m_process.start(buildPath(CORVELLE_CLIPBOARD_HISTORY_PATH), { option });
    }
    ~ClipboardManager()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() { return m_process.waitForStarted(); }
    // Waits for its word on a change, with a ceiling meant for a loaded machine.
    bool waitForWord()
    {
        return QTest::qWaitFor(
            [this] {
                while (m_process.canReadLine()) {
                    said = QString::fromUtf8(m_process.readLine()).trimmed();
                    heard << said;
                }
                return !said.isEmpty();
            },
            10000);
    }
    QString said;
    QStringList heard; // every word, in order

private:
    QProcess m_process;
};
