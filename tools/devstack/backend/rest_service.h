/*
 * Declares the handler for table and procedure requests. Each request enters through one public
 * call that takes the responder, while the private steps below it hand back an Answer by value.
 * The per-verb steps share one shape: table definition, raw request, caller and parsed query. SQL
 * is put together from fragments that carry their own values, and rows are passed between several
 * helpers as row ids.
 */
#pragma once

#include "backend/api_gateway.h"
#include "backend/postgrest_query.h"
#include "backend/table_catalog.h"
#include "http/mini_http_server.h"

#include <QJsonArray>
#include <QSet>

namespace devstack {

class BackendStore;

// "/rest/v1": the tables and procedures, answering as the service's REST
// layer over PostgreSQL does, with the grants and row security of TableCatalog.
class RestService {
public:
    RestService(BackendStore &store, const ApiGateway &gateway);

    void handle(const HttpServerRequest &request, HttpResponder &responder);

private:
    // Starts as a 200 with no body, so a step sets only what differs from that.
    struct Answer {
        int status = 200;
        QByteArray body;
        HttpHeaders headers;
    };
    // The value list is positional. When two fragments are joined, their binds must be joined in
    // the same order as their texts, or values land on the wrong placeholders.
    struct Sql {
        QString text;
        QVariantList binds;
    };
    struct Prefer {
        QString returning; // "representation", "minimal", "headers-only" or empty
        QString resolution; // "merge-duplicates", "ignore-duplicates" or empty
        bool countExact = false;
    };
    // Covers changes only, so there is no value here to ask for a read.
    enum class Privilege { Insert, Update, Delete };

    Answer dispatch(const HttpServerRequest &request, const Caller &caller);
    Answer select(const TableDef &table, const HttpServerRequest &request, const Caller &caller, const PostgrestQuery &query);
    Answer insert(const TableDef &table, const HttpServerRequest &request, const Caller &caller, const PostgrestQuery &query);
    Answer update(const TableDef &table, const HttpServerRequest &request, const Caller &caller, const PostgrestQuery &query);
    Answer remove(const TableDef &table, const HttpServerRequest &request, const Caller &caller, const PostgrestQuery &query);
    Answer rpc(const QString &name, const HttpServerRequest &request, const Caller &caller);

    // Row security for reading (SELECT) or changing (UPDATE's USING), as SQL.
    Sql policy(const TableDef &table, const Caller &caller, bool forUpdate) const;
    Sql filters(const TableDef &table, const QList<PostgrestQuery::Filter> &filters) const;
    QStringList outputColumns(const TableDef &table, const PostgrestQuery &query) const;
    // Returns nothing, so a caller has no verdict to test after the call.
    void requireGrant(const TableDef &table, const Caller &caller, Privilege privilege, const QStringList &columns = {}) const;
    void checkUnique(const TableDef &table, const QVariantMap &row, qint64 exceptRowId) const;
    QList<QJsonObject> bodyObjects(const HttpServerRequest &request, bool allowArray) const;
    QVariantMap rowValues(const TableDef &table, const QJsonObject &object, const QStringList &keys) const;
    QJsonObject rowJson(const TableDef &table, const QVariantMap &row, const QStringList &columns) const;
    QVariantMap readRow(const TableDef &table, qint64 rowId) const;
    // Row ids of a statement selecting nothing but them.
    QList<qint64> rowIds(const QString &sql, const QVariantList &binds) const;
    void updateRow(const TableDef &table, qint64 rowId, const QVariantMap &values) const;
    Answer rowsAnswer(int status, const TableDef &table, const QList<qint64> &rowIds, const QStringList &columns,
                      bool singular) const;
    static Prefer prefer(const HttpServerRequest &request);
    static bool wantsObject(const HttpServerRequest &request);
    static QByteArray json(const QJsonValue &value);

    // Store and gateway are held by reference and not owned; both must outlive this service. The
    // catalog below is a member by value and lives exactly as long as the service does.
    BackendStore &m_store;
    const ApiGateway &m_gateway;
    TableCatalog m_catalog;
};

} // namespace devstack
