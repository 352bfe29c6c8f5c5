#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace varnok {

// An instant to the microsecond (QDateTime stops at milliseconds). Kept as
// microseconds since the epoch in UTC; shown and converted as local time.
class Timestamp {
public:
    constexpr Timestamp() = default;

    static constexpr Timestamp fromMicrosecondsSinceEpoch(qint64 micros) { return Timestamp(micros); }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp now();

    // ISO-8601: date "T" time, up to nine fraction digits (beyond six are cut),
    // then "Z", an offset (+hh:mm, +hhmm or +hh) or nothing for local time.
    // A space may stand for the "T". Nothing for anything else.
    static std::optional<Timestamp> parseIso(const QString &text);

    constexpr qint64 microsecondsSinceEpoch() const { return m_micros; }
    qint64 millisecondsSinceEpoch() const;

    // The same instant in the local time zone, cut to milliseconds.
    QDateTime toLocalDateTime() const;
    QDateTime toUtcDateTime() const;

    // Local time with six fraction digits and the zone's offset, e.g.
    // "2024-03-01T09:30:00.123456+08:00".
    QString toIsoString() const;
    // UTC with six fraction digits and "Z".
    QString toUtcIsoString() const;

    constexpr Timestamp addMicroseconds(qint64 micros) const { return Timestamp(m_micros + micros); }
    constexpr Timestamp addMilliseconds(qint64 millis) const { return Timestamp(m_micros + millis * 1000); }
    constexpr qint64 microsecondsTo(Timestamp other) const { return other.m_micros - m_micros; }
    constexpr qint64 millisecondsTo(Timestamp other) const { return (other.m_micros - m_micros) / 1000; }

    constexpr auto operator<=>(const Timestamp &) const = default;

private:
    constexpr explicit Timestamp(qint64 micros) : m_micros(micros) {}
    qint64 m_micros = 0;
};

} // namespace varnok
