#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// How long the selection banner stays silent: the presets of the island's mute menu.
class MuteDuration
{
public:
    enum class Kind { Minutes, Hours, Forever };

    static MuteDuration minutes(int count) { return MuteDuration(Kind::Minutes, count); }
    static MuteDuration hours(int count) { return MuteDuration(Kind::Hours, count); }
    // The "forever" preset (`forever` itself is a Qt keyword macro).
    static MuteDuration foreverCase() { return MuteDuration(Kind::Forever, 0); }

    // The seven presets, in menu order.
    static QList<MuteDuration> allCases();
    // The preset with this identifier, if any.
    static std::optional<MuteDuration> fromId(const QString &id);

    Kind kind() const { return m_kind; }
    int count() const { return m_count; }
    // "min_5", "hr_1", "forever": tells menu entries apart.
    QString id() const;
    // "5 min", "1 hour", "12 hours", "Forever".
    QString title() const;
    // When a mute that starts at `now` ends.
    QDateTime endDate(const QDateTime &now) const;

    // Stands in for "never": far enough ahead that no clock reaches it.
    static QDateTime distantFuture();

    friend bool operator==(const MuteDuration &, const MuteDuration &) = default;

private:
    MuteDuration(Kind kind, int count)
        : m_kind(kind)
        , m_count(count)
    {
    }
    Kind m_kind;
    int m_count;
};
