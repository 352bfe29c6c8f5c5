/*
 * Turns byte counts, durations and e-mail addresses into short text. The functions keep no state
 * and do not depend on one another; the words for units of time come from the caller's Localize
 * function, which is handed a key such as "day".
 */
#include "utilities/formatter.h"

#include <cmath>

namespace varnok {

namespace Formatter {

QString formatBytes(qint64 bytes, int decimals)
{
    if (bytes <= 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    // The power of 1000 picks the unit: 2500000 gives index 2, divisor 1000000 and "2.5 MB". The
    // early return keeps zero and negatives away from the logarithm, and the largest qint64 stops
    // at index 6, EB.
    const int index = int(std::floor(std::log(double(bytes)) / std::log(1000.0)));
    qint64 divisor = 1;
    for (int i = 0; i < index; ++i)
        divisor *= 1000;
    const double quotient = double(bytes) / double(divisor);
    return QString::number(quotient, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[index]);
}

QString formatDuration(std::optional<double> seconds, const Localize &localize)
{
    if (!seconds || std::isnan(*seconds))
        return QString();
    const double truncated = std::trunc(*seconds);
    if (truncated < 0)
        return QStringLiteral("--");
    // Converting a double beyond qint64's range is undefined, so huge values and infinity are
    // capped.
    const qint64 total = truncated > 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(truncated);
    const qint64 day = 24 * 3600;
    const qint64 days = total / day;
    if (days != 0) {
        // 90000 seconds are 1 day and 1 hour; leftover minutes are dropped.
        const qint64 hours = (total - days * day) / 3600;
        QString text = QString::number(days) + localize(QStringLiteral("day"));
        if (hours != 0)
            text += QString::number(hours) + localize(QStringLiteral("hour"));
        return text;
    }
    const qint64 hours = total / 3600;
    if (hours != 0)
        return QString::number(hours) + localize(QStringLiteral("hour"));
    const qint64 minutes = total / 60;
    if (minutes == 0)
        return localize(QStringLiteral("less-than-1-minute"));
    return QString::number(minutes) + QLatin1Char(' ') + localize(QStringLiteral("minute"));
}

} // namespace Formatter

QString maskEmail(const QString &email)
{
    const int at = email.lastIndexOf(QLatin1Char('@'));
    if (email.isEmpty() || at < 0)
        return email;
    const QString local = email.left(at);
    const QString domain = email.mid(at);
    // The local part "abcde" becomes "ab****de", and "joe" becomes "joe****".
    const QString masked = local.size() < 5 ? local + QStringLiteral("****")
                                            : local.left(2) + QStringLiteral("****") + local.right(2);
    return masked + domain;
}

} // namespace varnok
