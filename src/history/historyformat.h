#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// How the history screen reads and shows a record's dates and texts. Pure functions: the
// current moment, the time zone and the locale are always passed in.
namespace HistoryFormat {

// The day buckets of the list, in the order of its sections.
enum class DateGroup { Today, Yesterday, ThisWeek, LastWeek, Earlier };

// "Today", "Yesterday", "This Week", "Last Week", "Earlier".
QString title(DateGroup group);

// An ISO 8601 internet date-time: "2025-03-04T15:07:09Z", "...09.123Z", "...09+01:00". A text
// without a time-zone designator names no instant and is refused, as is anything else.
std::optional<QDateTime> parseCreatedAt(const QString &text);

// The bucket of `createdAt` seen from `now` in `zone`: today and yesterday are calendar days of
// the zone; "This Week" and "Last Week" are the rolling 7 and 14 days before `now` (calendar days,
// keeping the time of day). An unreadable date is Earlier; a future one is This Week.
DateGroup dateGroup(const QString &createdAt, const QDateTime &now, const QTimeZone &zone);

// "HH:mm" of `createdAt` in `zone`, or "" when it does not parse.
QString timeLabel(const QString &createdAt, const QTimeZone &zone, const QLocale &locale);

// `text` when it has at most `limit` user-perceived characters, else its first `limit` followed
// by "...". Never splits an emoji or a letter from its combining marks.
QString preview(const QString &text, int limit);

} // namespace HistoryFormat
