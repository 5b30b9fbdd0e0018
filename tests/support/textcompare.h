#pragma once

// A field's text against the one expected, told apart in a failure's message: QCOMPARE cuts
// long strings at the same length on both sides, so two texts that differ late read the same.
#include <QString>
#include <QTest>

// Where `actual` first differs from `expected`, and both whole.
inline QString textDifference(const QString &actual, const QString &expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const auto from = [at](const QString &s) {
        return at < s.size() ? '"' + s.mid(at, 40) + '"' : QStringLiteral("(its end)");
    };
    return QStringLiteral("the texts differ at %1 (of %2 and %3 characters): %4 where %5 was expected\n"
                          "  actual:   \"%6\"\n  expected: \"%7\"")
        .arg(at)
        .arg(actual.size())
        .arg(expected.size())
        .arg(from(actual), from(expected), actual, expected);
}

// As QCOMPARE, with the difference told.
#define COMPARE_TEXT(actual, expected)                                                                       \
    do {                                                                                                     \
        const QString actualText_ = (actual);                                                                \
        const QString expectedText_ = (expected);                                                            \
        QVERIFY2(actualText_ == expectedText_, qPrintable(textDifference(actualText_, expectedText_)));      \
    } while (false)

// As QTRY_COMPARE_WITH_TIMEOUT: `read` again until it gives `expected` or `timeoutMs` passed;
// a failure tells the last text read apart from the one expected.
#define TRY_COMPARE_TEXT(read, expected, timeoutMs)                                                          \
    do {                                                                                                     \
        const QString expectedText_ = (expected);                                                            \
        QString readText_;                                                                                   \
        const bool same_                                                                                     \
            = QTest::qWaitFor([&] { return (readText_ = (read)) == expectedText_; }, timeoutMs);             \
        QVERIFY2(same_, qPrintable(textDifference(readText_, expectedText_)));                               \
    } while (false)
