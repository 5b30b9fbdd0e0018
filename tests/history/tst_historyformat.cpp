/*
 * Checks the formatting helpers for history rows: clock labels from server timestamps, date
 * sections relative to a given now and zone, and cut-down previews. Each case is a QTest data row.
 * Every call is given its zone, either a fixed UTC+1 or a named zone, so results never depend on
 * the machine's settings. An empty expected label also means parseCreatedAt must reject that text.
 */
#include "history/historyformat.h"

#include <QTest>

using HistoryFormat::DateGroup;

// Lets QTest::addColumn<DateGroup> and QFETCH store the enum in a data row.
Q_DECLARE_METATYPE(HistoryFormat::DateGroup)

namespace {

// A fixed +1 hour with no daylight saving, so each expected label is the UTC time plus one hour,
// e.g. 15:07Z shows as 16:07.
const QTimeZone utcPlusOne(3600);

} // namespace

class TestHistoryFormat : public QObject
{
    Q_OBJECT
private slots:
    void timeLabels_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("label");
        QTest::newRow("fractional seconds") << "2025-03-04T15:07:09.123Z"
                                            << "16:07";
        QTest::newRow("whole seconds") << "2025-03-04T15:07:09Z"
                                       << "16:07";
        QTest::newRow("microseconds") << "2025-03-04T15:07:09.123456Z"
                                      << "16:07";
        // 23:30 at -02:00 is 01:30 UTC the next day, shown as 02:30 in UTC+1; the label carries no
        // date.
        QTest::newRow("offset") << "2025-03-04T23:30:00-02:00"
                                << "02:30";
        QTest::newRow("no designator") << "2025-03-04T15:07:09"
                                       << "";
        QTest::newRow("date only") << "2025-03-04"
                                   << "";
        QTest::newRow("space for T") << "2025-03-04 15:07:09Z"
                                     << "";
        QTest::newRow("bad month") << "2025-13-04T15:07:09Z"
                                   << "";
        QTest::newRow("bad offset") << "2025-03-04T15:07:09+25:00"
                                    << "";
        QTest::newRow("offset without colon") << "2025-03-04T15:07:09+0100"
                                              << "";
        // Zones reach 14 hours from UTC and no further.
        QTest::newRow("offset +14:00") << "2025-03-04T15:07:09+14:00"
                                       << "02:07";
        // 15:07 at -14:00 is 05:07 UTC the next day, hence 06:07 here; +14:00 gives 01:07 UTC,
        // hence 02:07.
        QTest::newRow("offset -14:00") << "2025-03-04T15:07:09-14:00"
                                       << "06:07";
        QTest::newRow("offset +14:01") << "2025-03-04T15:07:09+14:01"
                                       << "";
        QTest::newRow("offset +15:00") << "2025-03-04T15:07:09+15:00"
                                       << "";
        QTest::newRow("offset -23:59") << "2025-03-04T15:07:09-23:59"
                                       << "";
        QTest::newRow("final line break") << "2025-03-04T15:07:09Z\n"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void timeLabels()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, label);
        QCOMPARE(HistoryFormat::timeLabel(createdAt, utcPlusOne, QLocale::c()), label);
        // Ties the two functions together: the label is empty exactly when parsing yields no
        // value.
        QCOMPARE(HistoryFormat::parseCreatedAt(createdAt).has_value(), !label.isEmpty());
    }

    // Seen at 2026-03-10 00:30 in UTC+1: calendar days for today and yesterday, rolling
    // windows of 7 and 14 days (keeping the time of day) after that.
    void dateGroups_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<DateGroup>("group");
        // Now is 00:30 on the 10th locally; 23:05Z is 00:05 that day, while 22:55Z is 23:55 the
        // day before.
        QTest::newRow("just after midnight") << "2026-03-09T23:05:00Z" << DateGroup::Today;
        QTest::newRow("just before midnight") << "2026-03-09T22:55:00Z" << DateGroup::Yesterday;
        QTest::newRow("start of yesterday") << "2026-03-08T23:00:00Z" << DateGroup::Yesterday;
        QTest::newRow("end of the day before") << "2026-03-08T22:59:59Z" << DateGroup::ThisWeek;
        // Now minus 7 local days is 00:30 on the 3rd, i.e. 23:30Z on the 2nd; the boundary itself
        // still counts as This Week.
        QTest::newRow("exactly 7 days") << "2026-03-02T23:30:00Z" << DateGroup::ThisWeek;
        QTest::newRow("7 days and a second") << "2026-03-02T23:29:59Z" << DateGroup::LastWeek;
        QTest::newRow("exactly 14 days") << "2026-02-23T23:30:00Z" << DateGroup::LastWeek;
        QTest::newRow("14 days and a second") << "2026-02-23T23:29:59Z" << DateGroup::Earlier;
        QTest::newRow("ahead of the clock") << "2026-03-12T10:00:00Z" << DateGroup::ThisWeek;
        QTest::newRow("no designator") << "2026-03-09T23:05:00" << DateGroup::Earlier;
        QTest::newRow("unreadable") << "yesterday" << DateGroup::Earlier;
    }
    void dateGroups()
    {
        QFETCH(QString, createdAt);
        QFETCH(DateGroup, group);
        // 23:30 UTC on the 9th, which is 00:30 on the 10th in UTC+1.
        const QDateTime now(QDate(2026, 3, 9), QTime(23, 30), Qt::UTC);
        QCOMPARE(HistoryFormat::dateGroup(createdAt, now, utcPlusOne), group);
    }

    // Across a change to summer time a day of the zone has 23 hours; "7 days ago" keeps the
    // time of day, so it is 7 x 24 - 1 hours back.
    void weekWindowFollowsTheZonesCalendar()
    {
        // The named zone needs the system's zone database; without it the zone is invalid and the
        // test is skipped.
        const QTimeZone berlin("Europe/Berlin");
        if (!berlin.isValid())
            QSKIP("no time-zone database");
        const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), berlin); // summer time since 29 March
        const QDateTime weekAgo(QDate(2026, 3, 25), QTime(12, 0), berlin); // winter time
        const QString atWeekAgo = weekAgo.toUTC().toString(Qt::ISODate);
        QCOMPARE(HistoryFormat::dateGroup(atWeekAgo, now, berlin), DateGroup::ThisWeek);
        // Now is 10:00 UTC (UTC+2) and weekAgo 11:00 UTC (UTC+1), 167 hours apart; a plain
        // 168-hour window would still count this record, so this check proves the window follows
        // the zone's calendar.
        const QString secondBefore = weekAgo.addSecs(-1).toUTC().toString(Qt::ISODate);
        QCOMPARE(HistoryFormat::dateGroup(secondBefore, now, berlin), DateGroup::LastWeek);
    }

    void previews_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("preview");
        const QString sixty(60, QLatin1Char('a'));
        QTest::newRow("at the limit") << sixty << 60 << sixty;
        // The ellipsis comes after the limit: 61 characters at limit 60 give the first 60 plus
        // three dots.
        QTest::newRow("one over") << sixty + "b" << 60 << sixty + "...";
        QTest::newRow("short") << "hi" << 80 << "hi";
        QTest::newRow("empty") << "" << 80 << "";
        // One family emoji (seven code points, eleven UTF-16 units) counts as one character.
        const QString family
            = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        // "xx", the family and "yz" are five characters; limit 3 keeps xx and the whole family,
        // never part of its code points.
        QTest::newRow("emoji kept whole") << QString(2, QLatin1Char('x')) + family + "yz" << 3
                                          << QString(2, QLatin1Char('x')) + family + "...";
        QTest::newRow("emoji counted once") << "x" + family << 2 << "x" + family;
        // "e" with a combining acute accent stays together.
        const QString accented = QString::fromUtf8("e\u0301");
        // Five characters; the cut after three falls behind the accent, not between the e and its
        // mark.
        QTest::newRow("combining mark") << "ab" + accented + "cd" << 3 << "ab" + accented + "...";
    }
    void previews()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, preview);
        QCOMPARE(HistoryFormat::preview(text, limit), preview);
    }
};

QTEST_GUILESS_MAIN(TestHistoryFormat)
#include "tst_historyformat.moc"
