#pragma once

// A test program over one development backend of its own: started before the first case,
// its data reset before each case and stopped after the last. A test class derives from it and
// reaches the backend as b(). (Its header is among the test's sources, for moc.)

#include "devbackendprocess.h"

#include <QObject>
#include <QTest>

#include <memory>

class DevBackendSuite : public QObject
{
    Q_OBJECT

protected:
    DevBackendProcess &b() { return *m_backend; }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(b().isReady(), qPrintable(b().errorString()));
    }

    void init() { QVERIFY(b().reset()); }

    void cleanupTestCase() { m_backend.reset(); }

private:
    std::unique_ptr<DevBackendProcess> m_backend;
};
