/*
 * Fetches the most recently created "desktop" row described as "windows" and reports it when its
 * version text differs from that of the running program. The comparison is plain string equality,
 * so both sides must be joined in the same form, version, plus sign, build. A failed request is
 * not caught here and reaches whoever awaits the check.
 */
#include "services/version_check.h"

#include "services/backend/supabase_client.h"

#include <QJsonArray>
#include <QJsonObject>

namespace varnok {

namespace {

// A JSON field as text: absent or null is "", numbers without a fraction keep none.
QString fieldText(const QJsonObject &row, const QString &key)
{
    const QJsonValue v = row.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        // A build of 1234567 becomes "1234567" through the integer branch; the plain double form
        // would give "1.23457e+06" and never match. A value such as 1.5 stays "1.5".
        const double d = v.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

} // namespace

QString VersionCheck::runningVersion() const
{
    return m_running.version + QLatin1Char('+') + m_running.buildNumber;
}

QCoro::Task<std::optional<VersionCheck::Latest>> VersionCheck::newerVersion()
{
    const QString running = runningVersion();
    const BackendCall call = BackendCall::upTo(3);
    PostgrestQuery query = m_backend.from(QStringLiteral("desktop"));
    query.eq(QStringLiteral("description"), QStringLiteral("windows")).order(QStringLiteral("created_at"), false).limit(1);
    QCoro::Task<QJsonArray> select = query.select(call);
    const QJsonArray rows = co_await std::move(select);
    if (rows.isEmpty())
        co_return std::nullopt;
    const QJsonObject row = rows.first().toObject();
    // A missing build leaves its part empty: "2.0.1+" differs from "2.0.1+7" and is reported.
    const QString latest = fieldText(row, QStringLiteral("version")) + QLatin1Char('+') + fieldText(row, QStringLiteral("build"));
    if (latest == running)
        co_return std::nullopt;
    co_return Latest{latest, fieldText(row, QStringLiteral("url"))};
}

} // namespace varnok
