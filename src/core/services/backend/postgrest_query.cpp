/*
 * Builds PostgREST requests for one table and sends them through the Supabase client. The filter
 * methods append to one ordered parameter list and return the query for chaining. select and
 * update put that list into the URL, and maybeSingle builds on select; upsert does not send it.
 */
#include "services/backend/postgrest_query.h"

#include "utilities/errors.h"
#include "services/backend/supabase_client.h"
#include "utilities/http_client.h"

#include <QJsonDocument>
#include <QUrl>

namespace varnok {

namespace {
// "a b+c" becomes "a+b%2Bc": a real plus is escaped before spaces turn into plus signs, so the two
// stay distinct.
QString encode(const QString &text)
{
    // Parameters are URL-encoded, spaces as '+'; the server decodes them.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "*.")).replace(QStringLiteral("%20"), QStringLiteral("+"));
}
} // namespace

PostgrestQuery::PostgrestQuery(SupabaseClient *client, QString table) : m_client(client), m_table(std::move(table)) {}

PostgrestQuery &PostgrestQuery::eq(const QString &column, const QString &value)
{
    // The value needs no quotes here; in() needs them because its list is split at commas.
    m_params.append({column, QStringLiteral("eq.") + value});
    return *this;
}

PostgrestQuery &PostgrestQuery::isNull(const QString &column)
{
    // "eq.null" would compare with the text "null" and not test for a missing value.
    m_params.append({column, QStringLiteral("is.null")});
    return *this;
}

// Puts quotes around a value that would break up the list of in(): a,b becomes "a,b", while abc
// stays bare. An empty value becomes "" so that it still counts as an element.
QString PostgrestQuery::quoteInValue(const QString &value)
{
    static const QString special = QStringLiteral(",()\"\\ ");
    bool needs = value.isEmpty();
    for (QChar c : value)
        needs = needs || special.contains(c);
    if (!needs)
        return value;
    QString escaped = value;
    // Backslashes are doubled first; in the other order, those added in front of quotes would be
    // doubled too.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

PostgrestQuery &PostgrestQuery::in(const QString &column, const QStringList &values)
{
    QStringList quoted;
    for (const QString &v : values)
        quoted << quoteInValue(v);
    // The values x and y,z give in.(x,"y,z"). An empty list gives in.(), which matches no row.
    m_params.append({column, QStringLiteral("in.(") + quoted.join(QLatin1Char(',')) + QLatin1Char(')')});
    return *this;
}

PostgrestQuery &PostgrestQuery::order(const QString &column, bool ascending)
{
    m_params.append({QStringLiteral("order"), column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"))});
    return *this;
}

PostgrestQuery &PostgrestQuery::limit(int count)
{
    m_params.append({QStringLiteral("limit"), QString::number(count)});
    return *this;
}

// Keeps the order of the calls: eq("id", "7") and then limit(1) give "select=*&id=eq.7&limit=1",
// or the same without the select part for update.
QString PostgrestQuery::queryString(bool withSelect) const
{
    QStringList parts;
    if (withSelect)
        parts << QStringLiteral("select=*");
    for (const auto &[key, value] : m_params)
        parts << encode(key) + QLatin1Char('=') + encode(value);
    return parts.join(QLatin1Char('&'));
}

namespace {
// Refuses an answer that is not a list, because toArray() in select would quietly turn it into an
// empty one.
QJsonValue parseRows(const HttpResponse &response)
{
    const QJsonDocument doc = response.json();
    if (!doc.isArray())
        throw FormatError(QStringLiteral("a select did not answer a list"));
    return doc.array();
}

// The writes ask for return=minimal, so there is no body to parse.
QJsonValue parseNothing(const HttpResponse &)
{
    return QJsonValue();
}
} // namespace

QString PostgrestQuery::path(bool withSelect) const
{
    return QStringLiteral("/rest/v1/") + m_table + QLatin1Char('?') + queryString(withSelect);
}

QCoro::Task<QJsonArray> PostgrestQuery::select(BackendCall call) const
{
    HttpRequest request;
    request.url = m_client->url(path(true));
    QCoro::Task<QJsonValue> task = m_client->request(SupabaseClient::Api::rest, request, call, parseRows);
    const QJsonValue rows = co_await std::move(task);
    co_return rows.toArray();
}

// Adds no limit of its own, so a second matching row shows up as an error and is not silently cut
// off.
QCoro::Task<std::optional<QJsonObject>> PostgrestQuery::maybeSingle(BackendCall call) const
{
    QCoro::Task<QJsonArray> task = select(call);
    const QJsonArray rows = co_await std::move(task);
    if (rows.size() > 1)
        throw FormatError(QStringLiteral("%1 rows where at most one was expected").arg(rows.size()));
    if (rows.isEmpty())
        co_return std::nullopt;
    if (!rows.first().isObject())
        throw FormatError(QStringLiteral("row is not an object"));
    co_return rows.first().toObject();
}

QCoro::Task<> PostgrestQuery::upsert(QJsonValue rows, QString onConflict, BackendCall call) const
{
    HttpRequest request = HttpRequest::json(
        "POST", m_client->url(QStringLiteral("/rest/v1/") + m_table + QStringLiteral("?on_conflict=") + encode(onConflict)), rows);
    // With merge-duplicates, a row that meets an existing one on the onConflict columns updates
    // it; without it the insert would fail on the conflict.
    request.setHeader("Prefer", "resolution=merge-duplicates,return=minimal");
    QCoro::Task<QJsonValue> task = m_client->request(SupabaseClient::Api::rest, request, call, parseNothing);
    co_await std::move(task);
}

QCoro::Task<> PostgrestQuery::update(QJsonObject values, BackendCall call) const
{
    // Without a filter this would change every row the user may change.
    if (m_params.isEmpty())
        throw ArgumentError(QStringLiteral("update of %1 without a filter").arg(m_table));
    // PATCH changes just the columns named in values. The filters travel in the URL, and select=*
    // is left out since no rows are wanted back.
    HttpRequest request = HttpRequest::json("PATCH", m_client->url(path(false)), values);
    request.setHeader("Prefer", "return=minimal");
    QCoro::Task<QJsonValue> task = m_client->request(SupabaseClient::Api::rest, request, call, parseNothing);
    co_await std::move(task);
}

} // namespace varnok
