/*
 * Turns the backend's ISO timestamps into history-list date groups and clock labels, and shortens
 * entry text for previews. parseCreatedAt is the shared gate: any timestamp it rejects lands in
 * Earlier and gets an empty time label.
 */
#include "history/historyformat.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace HistoryFormat {

QString title(DateGroup group)
{
    switch (group) {
    case DateGroup::Today:
        return QStringLiteral("Today");
    case DateGroup::Yesterday:
        return QStringLiteral("Yesterday");
    case DateGroup::ThisWeek:
        return QStringLiteral("This Week");
    case DateGroup::LastWeek:
        return QStringLiteral("Last Week");
    case DateGroup::Earlier:
        break;
    }
    return QStringLiteral("Earlier");
}

std::optional<QDateTime> parseCreatedAt(const QString &text)
{
    // Qt's own ISO parser takes a missing designator as local time; the backend's dates must
    // name their zone, so the form is checked here, to the very end (\z: a $ would let a final
    // line break through).
    static const QRegularExpression form(QStringLiteral(
        R"(\A(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))\z)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QString fraction = m.captured(7);
    // Only milliseconds are kept: ".5" becomes 500 and ".123456" becomes 123, because digits past
    // the third are dropped, not rounded.
    const int ms = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(number(4), number(5), number(6), ms);
    // Catches values the pattern lets through, such as month 13 or hour 24.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (!m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::UTC);
    const int hours = number(10);
    const int minutes = number(11);
    // No zone is further from UTC than 14 hours (Qt's own time zones stop there too).
    if (minutes > 59 || hours * 60 + minutes > 14 * 60)
        return std::nullopt;
    // For example, "+05:30" gives 5*3600 + 30*60 = 19800 seconds east, and "-05:30" gives -19800.
    const int offset = (m.captured(9) == QLatin1String("-") ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, QTimeZone(offset));
}

DateGroup dateGroup(const QString &createdAt, const QDateTime &now, const QTimeZone &zone)
{
    const std::optional<QDateTime> created = parseCreatedAt(createdAt);
    if (!created)
        return DateGroup::Earlier;
    // Today and Yesterday compare calendar days in the user's zone. The week groups instead
    // compare the instant against the moment seven or fourteen days before now.
    const QDateTime localNow = now.toTimeZone(zone);
    const QDate day = created->toTimeZone(zone).date();
    if (day == localNow.date())
        return DateGroup::Today;
    if (day == localNow.date().addDays(-1))
        return DateGroup::Yesterday;
    if (*created >= localNow.addDays(-7))
        return DateGroup::ThisWeek;
    if (*created >= localNow.addDays(-14))
        return DateGroup::LastWeek;
    return DateGroup::Earlier;
}

QString timeLabel(const QString &createdAt, const QTimeZone &zone, const QLocale &locale)
{
    const std::optional<QDateTime> created = parseCreatedAt(createdAt);
    if (!created)
        return {};
    return locale.toString(created->toTimeZone(zone), QStringLiteral("HH:mm"));
}

QString preview(const QString &text, int limit)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Counting grapheme boundaries means a cut never splits a combined character or a surrogate
    // pair; with limit 3, "abcdef" becomes "abc...".
    while (graphemes.toNextBoundary() != -1) {
        if (++count == limit) {
            const qsizetype cut = graphemes.position();
            // Text of exactly limit graphemes comes back whole, without an ellipsis.
            if (cut >= text.size())
                return text;
            return text.left(cut) + QStringLiteral("...");
        }
    }
    return text;
}

} // namespace HistoryFormat
