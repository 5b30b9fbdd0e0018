/*
 * Defines the fixed set of mute choices and derives each one's id, title and end time from its
 * kind and count. fromId scans allCases(), so only the listed durations round-trip through an id.
 * The forever case ends at one fixed distant UTC date.
 */
#include "core/muteduration.h"

QList<MuteDuration> MuteDuration::allCases()
{
    return { minutes(5), minutes(10), minutes(30), hours(1), hours(5), hours(12), foreverCase() };
}

std::optional<MuteDuration> MuteDuration::fromId(const QString &id)
{
    // "hr_5" matches hours(5), while "min_15" is not listed and gives nullopt.
    for (const MuteDuration &d : allCases()) {
        if (d.id() == id)
            return d;
    }
    return std::nullopt;
}

QString MuteDuration::id() const
{
    switch (m_kind) {
    case Kind::Minutes:
        return QStringLiteral("min_%1").arg(m_count);
    case Kind::Hours:
        return QStringLiteral("hr_%1").arg(m_count);
    case Kind::Forever:
        break;
    }
    return QStringLiteral("forever");
}

QString MuteDuration::title() const
{
    switch (m_kind) {
    case Kind::Minutes:
        return QStringLiteral("%1 min").arg(m_count);
    case Kind::Hours:
        // A count of 1 takes the singular.
        return m_count == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(m_count);
    case Kind::Forever:
        break;
    }
    return QStringLiteral("Forever");
}

QDateTime MuteDuration::endDate(const QDateTime &now) const
{
    switch (m_kind) {
    case Kind::Minutes:
        // The count is widened to qint64 before multiplying, so the product cannot overflow int.
        return now.addSecs(qint64(m_count) * 60);
    case Kind::Hours:
        return now.addSecs(qint64(m_count) * 3600);
    case Kind::Forever:
        break;
    }
    return distantFuture();
}

QDateTime MuteDuration::distantFuture()
{
    // Forever maps to this one fixed UTC date rather than an invalid QDateTime, so callers can
    // still compare it with real end times.
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}
