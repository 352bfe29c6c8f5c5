#pragma once

#include "services/backend/backend_call.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

class SupabaseClient;

// One request to a table: filters, order and limit, then a select, an upsert
// or an update. Values are URL-encoded; "in" lists quote what needs it.
// The query must outlive the task it starts (keep it in a named local).
class PostgrestQuery {
public:
    PostgrestQuery(SupabaseClient *client, QString table);

    PostgrestQuery &eq(const QString &column, const QString &value);
    PostgrestQuery &isNull(const QString &column);
    PostgrestQuery &in(const QString &column, const QStringList &values);
    PostgrestQuery &order(const QString &column, bool ascending = true);
    PostgrestQuery &limit(int count);

    // All matching rows, every column.
    QCoro::Task<QJsonArray> select(BackendCall call = {}) const;
    // At most one row: none for no row, an error for several.
    QCoro::Task<std::optional<QJsonObject>> maybeSingle(BackendCall call = {}) const;
    QCoro::Task<> upsert(QJsonValue rows, QString onConflict = QStringLiteral("id"), BackendCall call = {}) const;
    QCoro::Task<> update(QJsonObject values, BackendCall call = {}) const;

    // The query text (for tests and logs): "select=*&id=eq.x&order=created_at.desc&limit=1".
    QString queryString(bool withSelect) const;
    static QString quoteInValue(const QString &value);

private:
    QString path(bool withSelect) const;

    SupabaseClient *m_client;
    QString m_table;
    QList<QPair<QString, QString>> m_params;
};

} // namespace varnok
