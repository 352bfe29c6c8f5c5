/*
 * Answers REST calls on catalog tables and two fixed functions, mapping each request to SQLite
 * statements and each failure to a PostgREST-style error body. handle() settles the bearer token
 * and schema, dispatch() picks the table or function, and the method for the HTTP verb does the
 * work. The database does not know the caller, so grants, row policies, null rules and unique keys
 * are checked here before a statement runs. Table methods first collect rowids and then read or
 * change rows one at a time by rowid. Writes run in a transaction that is committed only after the
 * answer is built, so an exception on the way leaves before commit(). Errors travel as exceptions
 * up to handle(), which sends the single response.
 */
#include "backend/rest_service.h"

#include "backend/backend_store.h"
#include "backend/column_value.h"
#include "backend/pg_error.h"
#include "backend/pg_timestamp.h"
#include "backend/sqlite_connection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace devstack {

namespace {

const QByteArray jsonType = "application/json; charset=utf-8";
const QByteArray objectType = "application/vnd.pgrst.object+json; charset=utf-8";

// The name is not escaped, so a double quote inside it would end the identifier early. Callers
// pass catalog names, or names that table.column() has already found.
QString quoted(const QString &column)
{
    // Names come from the catalog only; quoting keeps words like "role" plain names.
    return QLatin1Char('"') + column + QLatin1Char('"');
}

// For names that arrive in the URL: select, order, filters and on_conflict. Unknown keys of a JSON
// body get a different code from requireBodyColumns(). The two-argument arg() fills both places in
// one pass, so a "%1" inside a column name is not expanded again.
[[noreturn]] void unknownColumn(const TableDef &table, const QString &column)
{
    throw PgError(400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, column));
}

// The default text means the new row failed its check; usingExpression means the stored row was
// not open to the caller for updating. A signed-in user gets 403, others get 401.
[[noreturn]] void rowSecurity(const TableDef &table, const Caller &caller, bool usingExpression = false)
{
    throw PgError(caller.isUser() ? 403 : 401, QStringLiteral("42501"),
                  QStringLiteral("new row violates row-level security policy%1 for table \"%2\"")
                      .arg(usingExpression ? QStringLiteral(" (USING expression)") : QString(), table.name));
}

[[noreturn]] void invalidJson(const QString &message = QStringLiteral("Empty or invalid json"))
{
    throw PgError(400, QStringLiteral("PGRST102"), message);
}

QString joined(const QStringList &parts, const QString &separator)
{
    return parts.join(separator);
}

// The detail lists values in catalog order, not body order. A column that row does not contain
// prints as null, the same as one set to null.
[[noreturn]] void notNullViolation(const TableDef &table, const QString &column, const QVariantMap &row)
{
    QStringList values;
    for (const ColumnDef &c : table.columns)
        values.append(row.value(c.name).isNull() ? QStringLiteral("null") : row.value(c.name).toString());
    throw PgError(400, QStringLiteral("23502"),
                  QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint").arg(column, table.name),
                  QStringLiteral("Failing row contains (%1).").arg(values.join(QStringLiteral(", "))));
}

// Has to run before rowValues(), which dereferences table.column(key) without a check.
void requireBodyColumns(const TableDef &table, const QStringList &keys)
{
    for (const QString &key : keys) {
        if (!table.column(key)) {
            throw PgError(400, QStringLiteral("PGRST204"),
                          QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(key, table.name));
        }
    }
}

// Returns the part after the first "?" still encoded, because decodePairs() has to split on "&"
// and "=" before escapes are decoded. "/rest/v1/t?a=1" gives "a=1"; a target without "?" gives an
// empty array.
QByteArray rawQueryOf(const HttpServerRequest &request)
{
    const qsizetype mark = request.target.indexOf('?');
    return mark < 0 ? QByteArray() : request.target.mid(mark + 1);
}

} // namespace

RestService::RestService(BackendStore &store, const ApiGateway &gateway) : m_store(store), m_gateway(gateway) {}

// Scalars matter for rpc(), whose result may be null: it is written as "[null]", mid(1) leaves
// "null]" and chopped(1) leaves "null".
QByteArray RestService::json(const QJsonValue &value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    // Scalars: let QJsonDocument write them inside an array and strip the brackets.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A substring test, so the type is also found in a list of accepted types or with parameters after
// it.
bool RestService::wantsObject(const HttpServerRequest &request)
{
    return request.header("accept").contains("application/vnd.pgrst.object+json");
}

// Splits on commas, so "return=representation, count=exact" sets returning and countExact. Unknown
// items are ignored, and a later item of the same kind replaces an earlier one. 7 and 11 are the
// lengths of the two prefixes.
RestService::Prefer RestService::prefer(const HttpServerRequest &request)
{
    Prefer p;
    for (const QByteArray &raw : request.header("prefer").split(',')) {
        const QByteArray item = raw.trimmed();
        if (item.startsWith("return="))
            p.returning = QString::fromLatin1(item.mid(7));
        else if (item.startsWith("resolution="))
            p.resolution = QString::fromLatin1(item.mid(11));
        else if (item == "count=exact")
            p.countExact = true;
    }
    return p;
}

// The token is judged before the schema and the schema before the route, so a bad token yields 401
// even for a table that does not exist. Both handlers fill the same Answer, which leaves one
// respond() call for success and failure alike.
void RestService::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    Answer answer;
    try {
        const ApiGateway::Bearer bearer = m_gateway.bearer(request);
        if (bearer.status == ApiGateway::Bearer::Status::Expired) {
            // The flag makes the handler below add the WWW-Authenticate header, which other 401
            // answers do not carry.
            PgError e(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
            e.expiredJwt = true;
            throw e;
        }
        if (bearer.status == ApiGateway::Bearer::Status::Invalid) {
            throw PgError(401, QStringLiteral("PGRST301"),
                          bearer.problem.contains(QLatin1String("signature")) ? QStringLiteral("JWSError JWSInvalidSignature")
                                                                              : QStringLiteral("JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got 1)"));
        }
        // Reads name their schema in accept-profile and all other methods in content-profile. A
        // missing header means public, the one schema accepted here.
        const QByteArray profile = request.header(request.method == "GET" || request.method == "HEAD" ? "accept-profile" : "content-profile");
        if (!profile.isEmpty() && profile != "public")
            throw PgError(406, QStringLiteral("PGRST106"), QStringLiteral("The schema must be one of the following: public"));
        answer = dispatch(request, bearer.caller);
    } catch (const PgError &e) {
        answer.status = e.status;
        answer.body = json(e.body());
        answer.headers = {{"Content-Type", jsonType}};
        if (e.expiredJwt)
            answer.headers.emplaceBack("WWW-Authenticate", R"(Bearer error="invalid_token", error_description="JWT expired")");
    } catch (const DbError &e) {
        // Constraints the checks above did not foresee still come out as the database's own class.
        const bool constraint = BackendStore::isConstraint(e);
        answer.status = constraint ? 409 : 500;
        answer.body = json(PgError(answer.status, constraint ? QStringLiteral("23000") : QStringLiteral("XX000"), QString::fromUtf8(e.what())).body());
        answer.headers = {{"Content-Type", jsonType}};
    }
    responder.respond(answer.status, answer.body, answer.headers);
}

// Expects a path that starts with "/rest/v1/", since the prefix is cut by length and not compared.
// "rpc/" is tested before the table lookup, and the table is looked up before the query is parsed,
// so an unknown table gives 404 even when its filters are malformed. The bare root lists the
// catalog's tables as an OpenAPI document.
RestService::Answer RestService::dispatch(const HttpServerRequest &request, const Caller &caller)
{
    const QString path = request.path.mid(QStringLiteral("/rest/v1/").size());
    if (path.isEmpty()) {
        QJsonObject paths;
        for (const auto &t : m_catalog.tables())
            paths.insert(QLatin1Char('/') + t.name, QJsonObject());
        const QJsonObject doc{{QStringLiteral("swagger"), QStringLiteral("2.0")},
                              {QStringLiteral("info"), QJsonObject{{QStringLiteral("title"), QStringLiteral("devstack REST")}}},
                              {QStringLiteral("paths"), paths}};
        return Answer{200, json(doc), {{"Content-Type", "application/openapi+json; charset=utf-8"}}};
    }
    if (path.startsWith(QLatin1String("rpc/")))
        return rpc(path.mid(4), request, caller);

    const TableDef *table = m_catalog.table(path);
    if (!table) {
        throw PgError(404, QStringLiteral("PGRST205"),
                      QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(path));
    }
    const PostgrestQuery query = PostgrestQuery::parse(PostgrestQuery::decodePairs(rawQueryOf(request)));
    const QByteArray &method = request.method;
    if (method == "GET" || method == "HEAD")
        return select(*table, request, caller, query);
    if (method == "POST")
        return insert(*table, request, caller, query);
    if (method == "PATCH")
        return update(*table, request, caller, query);
    if (method == "DELETE")
        return remove(*table, request, caller, query);
    throw PgError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(method)));
}

// Builds the row condition that callers join to their own WHERE with AND. "1" admits every row and
// "0" none: the service passes, an anonymous caller passes only for reading a table with
// anonCanRead, and a user without a rule for the operation is refused. The binds must be passed in
// the order in which the text is placed in the statement.
RestService::Sql RestService::policy(const TableDef &table, const Caller &caller, bool forUpdate) const
{
    if (caller.isService())
        return {QStringLiteral("1"), {}};
    if (!caller.isUser())
        return {table.anonCanRead && !forUpdate ? QStringLiteral("1") : QStringLiteral("0"), {}};
    const QString rule = forUpdate ? table.updatePolicy : table.readPolicy;
    if (rule.isEmpty())
        return {QStringLiteral("0"), {}};
    Sql sql;
    // The parentheses keep an OR inside the rule from reaching past the AND that follows. The rule
    // "a = $uid OR b = $uid" becomes "(a = ? OR b = ?)" with the user id bound twice.
    sql.text = QLatin1Char('(') + rule + QLatin1Char(')');
    const int uses = int(rule.count(QLatin1String("$uid")));
    sql.text.replace(QLatin1String("$uid"), QLatin1String("?"));
    for (int i = 0; i < uses; ++i)
        sql.binds.append(caller.userId);
    return sql;
}

// Turns the filters into one condition joined with AND. Values go in as binds, added in the order
// of their question marks, while column names come from the catalog entry and not from the
// request.
RestService::Sql RestService::filters(const TableDef &table, const QList<PostgrestQuery::Filter> &list) const
{
    Sql sql;
    QStringList parts;
    for (const auto &f : list) {
        const ColumnDef *column = table.column(f.column);
        if (!column)
            unknownColumn(table, f.column);
        const QString name = quoted(column->name);
        QString expr;
        // The operand is picked from fixed words and written as SQL, so this branch adds no bind.
        // Booleans are compared as the integers 1 and 0.
        if (f.op == QLatin1String("is")) {
            if (f.value == QLatin1String("null") || f.value == QLatin1String("unknown"))
                expr = name + QStringLiteral(" IS NULL");
            else if (f.value == QLatin1String("not_null"))
                expr = name + QStringLiteral(" IS NOT NULL");
            else
                expr = name + (f.value == QLatin1String("true") ? QStringLiteral(" IS 1") : QStringLiteral(" IS 0"));
        } else if (f.op == QLatin1String("in")) {
            // An empty list matches no row. With negate set it becomes NOT (0), which matches
            // every row.
            if (f.items.isEmpty()) {
                expr = QStringLiteral("0");
            } else {
                QStringList marks;
                for (const QString &item : f.items) {
                    marks.append(QStringLiteral("?"));
                    sql.binds.append(ColumnValue::fromText(*column, item));
                }
                expr = name + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
            }
        } else if (f.op == QLatin1String("like") || f.op == QLatin1String("ilike")) {
            // "*" stands in for "%" in URLs, so "jo*" is bound as "jo%". A "%" or "_" already in
            // the value keeps its wildcard meaning unless a backslash precedes it. The cast lets
            // the pattern work on columns that are not text, and ilike folds both sides with
            // lower().
            QString pattern = f.value;
            pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
            sql.binds.append(pattern);
            expr = f.op == QLatin1String("like") ? QStringLiteral("CAST(%1 AS TEXT) LIKE ? ESCAPE '\\'").arg(name)
                                                 : QStringLiteral("lower(CAST(%1 AS TEXT)) LIKE lower(?) ESCAPE '\\'").arg(name);
        } else {
            static const QMap<QString, QString> comparisons{{QStringLiteral("eq"), QStringLiteral("=")},
                                                            {QStringLiteral("neq"), QStringLiteral("<>")},
                                                            {QStringLiteral("gt"), QStringLiteral(">")},
                                                            {QStringLiteral("gte"), QStringLiteral(">=")},
                                                            {QStringLiteral("lt"), QStringLiteral("<")},
                                                            {QStringLiteral("lte"), QStringLiteral("<=")}};
            // The operator must be one of the six keys by now: value() gives an empty string for
            // another one, and the statement would be malformed. fromText() converts the text by
            // column type before it is bound.
            sql.binds.append(ColumnValue::fromText(*column, f.value));
            expr = name + QLatin1Char(' ') + comparisons.value(f.op) + QStringLiteral(" ?");
        }
        // NOT of a NULL comparison is still NULL, so "not.eq.5" leaves out rows where the column
        // is NULL, just as "eq.5" does.
        parts.append(f.negate ? QStringLiteral("NOT (") + expr + QLatin1Char(')') : expr);
    }
    // The constant "1" lets callers write "policy AND filters" without a special case for a
    // request that has no filters.
    sql.text = parts.isEmpty() ? QStringLiteral("1") : joined(parts, QStringLiteral(" AND "));
    return sql;
}

// Resolves select to catalog column names, with "*" expanded in place and no select meaning all
// columns. The write methods call it before they change anything, so a bad select fails early. A
// name listed twice does no harm, because rowJson() inserts it under the same key.
QStringList RestService::outputColumns(const TableDef &table, const PostgrestQuery &query) const
{
    if (!query.select)
        return table.columnNames();
    QStringList out;
    for (const QString &name : *query.select) {
        if (name == QLatin1String("*")) {
            out += table.columnNames();
            continue;
        }
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        if (!plain.match(name).hasMatch()) {
            throw PgError(400, QStringLiteral("PGRST100"),
                          QStringLiteral("\"failed to parse select parameter (%1)\"").arg(query.select->join(QLatin1Char(','))),
                          QStringLiteral("aliases, casts and embedded resources are not served by the devstack"));
        }
        if (!table.column(name))
            unknownColumn(table, name);
        out.append(name);
    }
    return out;
}

// The names must come from outputColumns(): table.column(name) is dereferenced unchecked.
QJsonObject RestService::rowJson(const TableDef &table, const QVariantMap &row, const QStringList &columns) const
{
    QJsonObject out;
    for (const QString &name : columns)
        out.insert(name, ColumnValue::toJson(*table.column(name), row.value(name)));
    return out;
}

// The statement must select exactly one column. A row is a map ordered by column name, so with two
// columns first() would return the alphabetically first and not the first selected.
QList<qint64> RestService::rowIds(const QString &sql, const QVariantList &binds) const
{
    QList<qint64> out;
    for (const auto &row : m_store.query(sql, binds))
        out.append(row.first().toLongLong()); // the one column, whatever SQLite names it
    return out;
}

// Writes only the given columns and does no checks; callers run the policy and unique checks
// first. An empty map returns early because SET needs at least one assignment. For columns a and b
// the text has three question marks, bound as a, b and then the rowid.
void RestService::updateRow(const TableDef &table, qint64 rowId, const QVariantMap &values) const
{
    if (values.isEmpty())
        return;
    QStringList sets;
    QVariantList binds;
    for (auto it = values.begin(); it != values.end(); ++it) {
        sets.append(quoted(it.key()) + QStringLiteral(" = ?"));
        binds.append(it.value());
    }
    binds.append(rowId);
    m_store.execute(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(quoted(table.name), sets.join(QStringLiteral(", "))), binds);
}

// Gives an empty map when no row has this rowid.
QVariantMap RestService::readRow(const TableDef &table, qint64 rowId) const
{
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(quoted(table.name)), {rowId});
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

// Reads each row again by rowid, so after an insert or update the answer shows stored values,
// including those the database filled in. In singular mode zero rows or two rows raise 406; write
// methods call this before commit(), so that error also keeps the change from being committed.
RestService::Answer RestService::rowsAnswer(int status, const TableDef &table, const QList<qint64> &rowIds,
                                            const QStringList &columns, bool singular) const
{
    QJsonArray rows;
    for (const qint64 id : rowIds)
        rows.append(rowJson(table, readRow(table, id), columns));
    if (singular) {
        if (rows.size() != 1) {
            throw PgError(406, QStringLiteral("PGRST116"), QStringLiteral("Cannot coerce the result to a single JSON object"),
                          QStringLiteral("The result contains %1 rows").arg(rows.size()));
        }
        return Answer{status, json(rows.first()), {{"Content-Type", objectType}}};
    }
    return Answer{status, json(rows), {{"Content-Type", jsonType}}};
}

// The policy is part of the WHERE clause, so rows the caller may not read are simply absent and no
// error is raised. Binds follow the text: policy, filters, then limit and offset.
RestService::Answer RestService::select(const TableDef &table, const HttpServerRequest &request, const Caller &caller,
                                        const PostgrestQuery &query)
{
    const QStringList columns = outputColumns(table, query);
    const Sql security = policy(table, caller, false);
    const Sql where = filters(table, query.filters);
    QStringList orderParts;
    for (const auto &term : query.order) {
        if (!table.column(term.column))
            unknownColumn(table, term.column);
        // PostgreSQL puts NULLs last going up and first going down unless told.
        const bool nullsFirst = term.nullsFirst.value_or(term.descending);
        orderParts.append(QStringLiteral("%1 %2 NULLS %3")
                              .arg(quoted(term.column), term.descending ? QStringLiteral("DESC") : QStringLiteral("ASC"),
                                   nullsFirst ? QStringLiteral("FIRST") : QStringLiteral("LAST")));
    }
    // Rowid as the last key gives rows with equal sort values a fixed order, so pages cut by limit
    // and offset do not overlap or skip rows while the data stays the same. It also means ORDER BY
    // is never empty.
    orderParts.append(QStringLiteral("rowid"));
    QVariantList binds = security.binds + where.binds;
    QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE %2 AND %3 ORDER BY %4")
                      .arg(quoted(table.name), security.text, where.text, orderParts.join(QStringLiteral(", ")));
    if (query.limit || query.offset) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        // SQLite accepts OFFSET only after LIMIT, and a negative limit means no limit, so a
        // request with just an offset binds -1.
        binds << (query.limit ? *query.limit : qint64(-1)) << query.offset.value_or(0);
    }
    const QList<qint64> ids = rowIds(sql, binds);

    Answer answer = rowsAnswer(200, table, ids, columns, wantsObject(request));
    QString total = QStringLiteral("*");
    // Counts with the same policy and filters but without the limit, so the total covers all
    // pages. The extra query runs only when it is asked for.
    if (prefer(request).countExact) {
        const auto count = m_store.query(
            QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE %2 AND %3").arg(quoted(table.name), security.text, where.text),
            security.binds + where.binds);
        total = QString::number(count.first().value(QStringLiteral("n")).toLongLong());
    }
    const qint64 first = query.offset.value_or(0);
    const QString range = ids.isEmpty() ? QStringLiteral("*/%1").arg(total)
                                        : QStringLiteral("%1-%2/%3").arg(first).arg(first + ids.size() - 1).arg(total);
    answer.headers.emplaceBack("Content-Range", range.toLatin1());
    return answer;
}

// Table-level permission, separate from the row policies. The service always passes and an
// anonymous caller never does. The columns matter only for Update, and no signed-in user is
// granted Delete, which remove() relies on.
void RestService::requireGrant(const TableDef &table, const Caller &caller, Privilege privilege, const QStringList &columns) const
{
    if (caller.isService())
        return;
    bool granted = false;
    if (caller.isUser()) {
        switch (privilege) {
        case Privilege::Insert:
            granted = table.userCanInsert;
            break;
        case Privilege::Update:
            granted = table.userCanUpdate;
            // An empty userUpdatableColumns means every column may be updated. Otherwise one
            // column outside the list refuses the whole request.
            if (granted && !table.userUpdatableColumns.isEmpty())
                for (const QString &c : columns)
                    granted = granted && table.userUpdatableColumns.contains(c);
            break;
        case Privilege::Delete:
            break;
        }
    }
    if (!granted)
        throw PgError(caller.isUser() ? 403 : 401, QStringLiteral("42501"), QStringLiteral("permission denied for table %1").arg(table.name));
}

// Accepts one object, or an array of objects when allowArray is set. "[]" yields an empty list,
// which only a caller with allowArray can receive; with false the result holds exactly one object,
// and update() depends on that.
QList<QJsonObject> RestService::bodyObjects(const HttpServerRequest &request, bool allowArray) const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        invalidJson();
    QList<QJsonObject> out;
    if (doc.isObject()) {
        out.append(doc.object());
        return out;
    }
    if (!allowArray)
        invalidJson();
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            invalidJson(QStringLiteral("All object keys must match"));
        out.append(v.toObject());
    }
    return out;
}

// Every key gets an entry, even one the object lacks, which can happen when the columns parameter
// names it; fromJson() then receives an undefined value. The keys must have passed
// requireBodyColumns().
QVariantMap RestService::rowValues(const TableDef &table, const QJsonObject &object, const QStringList &keys) const
{
    QVariantMap values;
    for (const QString &key : keys)
        values.insert(key, ColumnValue::fromJson(*table.column(key), object.value(key)));
    return values;
}

// Needs the complete row as it will be stored, since a key may combine changed and unchanged
// columns. exceptRowId keeps an updated row from clashing with itself; insert() passes -1 because
// its row has no rowid yet. A column missing from row counts as NULL, so a key left to a database
// default is not compared here.
void RestService::checkUnique(const TableDef &table, const QVariantMap &row, qint64 exceptRowId) const
{
    for (int k = 0; k < table.uniqueKeys.size(); ++k) {
        const QStringList &key = table.uniqueKeys.at(k);
        QStringList conditions;
        QVariantList binds;
        bool hasNull = false;
        for (const QString &c : key) {
            if (row.value(c).isNull())
                hasNull = true;
            conditions.append(quoted(c) + QStringLiteral(" = ?"));
            binds.append(row.value(c));
        }
        if (hasNull)
            continue; // NULLs never collide
        binds.append(exceptRowId);
        const auto clash = m_store.query(QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND rowid <> ?")
                                                  .arg(quoted(table.name), conditions.join(QStringLiteral(" AND "))),
                                              binds);
        if (!clash.isEmpty()) {
            QStringList values;
            for (const QString &c : key)
                values.append(row.value(c).toString());
            throw PgError(409, QStringLiteral("23505"),
                          QStringLiteral("duplicate key value violates unique constraint \"%1\"").arg(table.uniqueKeyNames.value(k)),
                          QStringLiteral("Key (%1)=(%2) already exists.").arg(key.join(QStringLiteral(", ")), values.join(QStringLiteral(", "))));
        }
    }
}

// Serves plain inserts and both kinds of upsert. Checks that concern the whole request come first,
// then each object is either merged into an existing row, ignored or inserted. Objects are handled
// in body order and each sees the rows written by those before it.
RestService::Answer RestService::insert(const TableDef &table, const HttpServerRequest &request, const Caller &caller,
                                        const PostgrestQuery &query)
{
    const Prefer pref = prefer(request);
    const QStringList columns = outputColumns(table, query);
    requireGrant(table, caller, Privilege::Insert);
    const QList<QJsonObject> objects = bodyObjects(request, true);

    QStringList keys = query.columns ? *query.columns : (objects.isEmpty() ? QStringList() : objects.first().keys());
    if (!query.columns) {
        // keys() returns sorted names, so property order does not matter: {"a":1,"b":2} and
        // {"b":3,"a":4} match. With a columns parameter the objects may differ, because that list
        // decides what is used.
        for (const QJsonObject &o : objects)
            if (o.keys() != keys)
                invalidJson(QStringLiteral("All object keys must match"));
    }
    requireBodyColumns(table, keys);

    const bool upsert = pref.resolution == QLatin1String("merge-duplicates") || pref.resolution == QLatin1String("ignore-duplicates");
    // value_or() evaluates its argument even for a plain insert, so every table needs at least one
    // entry in uniqueKeys.
    QStringList conflict = query.onConflict.value_or(table.uniqueKeys.first());
    if (upsert) {
        bool matches = false;
        // Compared as sets, so "b,a" matches the key (a, b). The result is acted on only after the
        // column names are checked, which lets a misspelled name report itself and not a missing
        // constraint.
        for (const QStringList &key : table.uniqueKeys)
            matches = matches || (QSet<QString>(key.begin(), key.end()) == QSet<QString>(conflict.begin(), conflict.end()));
        for (const QString &c : conflict)
            if (!table.column(c))
                unknownColumn(table, c);
        if (!matches) {
            throw PgError(400, QStringLiteral("42P10"),
                          QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT columns"));
        }
        // Required up front for all sent columns, even if no object turns out to hit an existing
        // row.
        if (pref.resolution == QLatin1String("merge-duplicates"))
            requireGrant(table, caller, Privilege::Update, keys);
    }

    BackendStore::Transaction transaction(m_store);
    QList<qint64> touched;
    int inserted = 0;
    for (const QJsonObject &object : objects) {
        const QVariantMap values = rowValues(table, object, keys);

        if (upsert) {
            QStringList conditions;
            QVariantList binds;
            bool nullKey = false;
            for (const QString &c : conflict) {
                // A conflict column that is missing or null cannot match a row, so the lookup is
                // skipped and the object goes on to the insert path.
                const QVariant v = values.contains(c) ? values.value(c) : QVariant();
                nullKey = nullKey || v.isNull();
                conditions.append(quoted(c) + QStringLiteral(" = ?"));
                binds.append(v);
            }
            const QList<qint64> existing = nullKey ? QList<qint64>()
                                                   : rowIds(QStringLiteral("SELECT rowid FROM %1 WHERE %2")
                                                                .arg(quoted(table.name), conditions.join(QStringLiteral(" AND "))),
                                                            binds);
            if (!existing.isEmpty()) {
                const qint64 rowId = existing.first();
                if (pref.resolution == QLatin1String("ignore-duplicates"))
                    continue;
                // touched holds inserted rows too. If two objects share the same key, the first
                // stores the row and the second finds it here and fails. With ignore-duplicates
                // the second is skipped before this test.
                if (touched.contains(rowId)) {
                    throw PgError(400, QStringLiteral("21000"), QStringLiteral("ON CONFLICT DO UPDATE command cannot affect row a second time"),
                                  QJsonValue(),
                                  QStringLiteral("Ensure that no rows proposed for insertion within the same command have duplicate constrained values."));
                }
                // Two separate checks: this one asks whether the stored row may be updated by the
                // caller, and updateCheck below asks whether the merged result is allowed. Both
                // must come before updateRow().
                const Sql usingSql = policy(table, caller, true);
                if (m_store.query(QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ? AND %2").arg(quoted(table.name), usingSql.text),
                             QVariantList{rowId} + usingSql.binds).isEmpty())
                    rowSecurity(table, caller, true);
                QVariantMap merged = readRow(table, rowId);
                for (auto it = values.begin(); it != values.end(); ++it)
                    merged.insert(it.key(), it.value());
                if (!caller.isService() && table.updateCheck && !table.updateCheck(merged, caller.userId))
                    rowSecurity(table, caller);
                checkUnique(table, merged, rowId);
                updateRow(table, rowId, values);
                touched.append(rowId);
                continue;
            }
        }

        // Columns the body does not mention count as null too. Those with a default are left to
        // the database.
        for (const ColumnDef &c : table.columns) {
            if (c.notNull && !c.hasDefault && values.value(c.name).isNull()) {
                notNullViolation(table, c.name, values);
            }
        }
        // The check sees the values as sent, before the database applies its defaults.
        if (!caller.isService() && table.insertCheck && !table.insertCheck(values, caller.userId))
            rowSecurity(table, caller);
        checkUnique(table, values, -1);
        QStringList names;
        QStringList marks;
        QVariantList binds;
        for (const QString &k : keys) {
            // An explicit null for a column the database fills would break its NOT NULL: let the default apply.
            if (values.value(k).isNull() && table.column(k)->hasDefault)
                continue;
            names.append(quoted(k));
            marks.append(QStringLiteral("?"));
            binds.append(values.value(k));
        }
        // With no columns left, for example for an empty object, a column list would be empty and
        // invalid, so SQLite's DEFAULT VALUES form is used.
        if (names.isEmpty())
            m_store.execute(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(table.name)));
        else
            m_store.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(table.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                       binds);
        // Must be read right after the insert, before another statement can change it.
        touched.append(m_store.lastInsertRowId());
        ++inserted;
    }

    // One new row is enough for 201, and so is an empty array. A request whose objects were all
    // merged or ignored gives 200.
    const int status = (inserted > 0 || objects.isEmpty()) ? 201 : 200;
    Answer answer;
    if (pref.returning == QLatin1String("representation"))
        answer = rowsAnswer(status, table, touched, columns, wantsObject(request));
    else
        answer = Answer{status, {}, {}};
    transaction.commit();
    return answer;
}

// Applies one object to every row that matches both the update policy and the filters. Rows the
// policy hides are skipped silently, so a request that reaches none of them still succeeds.
RestService::Answer RestService::update(const TableDef &table, const HttpServerRequest &request, const Caller &caller,
                                        const PostgrestQuery &query)
{
    const Prefer pref = prefer(request);
    const QStringList columns = outputColumns(table, query);
    const QList<QJsonObject> objects = bodyObjects(request, false);
    const QJsonObject object = objects.first();
    const QStringList keys = object.keys();
    requireBodyColumns(table, keys);
    requireGrant(table, caller, Privilege::Update, keys);
    // Applies to the service as well, so a forgotten filter cannot change a whole table.
    if (query.filters.isEmpty())
        throw PgError(400, QStringLiteral("21000"), QStringLiteral("UPDATE requires a WHERE clause"));
    const QVariantMap values = rowValues(table, object, keys);
    // Only the sent columns are tested, since the others keep their stored values. Unlike in
    // insert(), an explicit null is refused even where the column has a default.
    for (const QString &k : keys) {
        const ColumnDef *c = table.column(k);
        if (c->notNull && values.value(k).isNull()) {
            notNullViolation(table, k, values);
        }
    }

    BackendStore::Transaction transaction(m_store);
    const Sql usingSql = policy(table, caller, true);
    const Sql where = filters(table, query.filters);
    // The rowids are fixed before the first write, so a change that moves a row out of the filter
    // neither stops the loop nor drops the row from the answer.
    const QList<qint64> ids = rowIds(QStringLiteral("SELECT rowid FROM %1 WHERE %2 AND %3 ORDER BY rowid").arg(quoted(table.name), usingSql.text, where.text),
                                     usingSql.binds + where.binds);

    for (const qint64 id : ids) {
        QVariantMap merged = readRow(table, id);
        for (auto it = values.begin(); it != values.end(); ++it)
            merged.insert(it.key(), it.value());
        if (!caller.isService() && table.updateCheck && !table.updateCheck(merged, caller.userId))
            rowSecurity(table, caller);
        // Runs per row against what is already written. Setting a one-column unique key to the
        // same value on two rows passes for the first and fails with 409 on the second.
        checkUnique(table, merged, id);
        updateRow(table, id, values);
    }
    Answer answer;
    if (pref.returning == QLatin1String("representation"))
        answer = rowsAnswer(200, table, ids, columns, wantsObject(request));
    else
        answer = Answer{204, {}, {}};
    transaction.commit();
    return answer;
}

// The grant check lets only the service through, which is why no row policy is joined to the
// statement.
RestService::Answer RestService::remove(const TableDef &table, const HttpServerRequest &request, const Caller &caller,
                                        const PostgrestQuery &query)
{
    const Prefer pref = prefer(request);
    const QStringList columns = outputColumns(table, query);
    requireGrant(table, caller, Privilege::Delete);
    if (query.filters.isEmpty())
        throw PgError(400, QStringLiteral("21000"), QStringLiteral("DELETE requires a WHERE clause"));
    BackendStore::Transaction transaction(m_store);
    const Sql where = filters(table, query.filters);
    const QList<qint64> ids = rowIds(QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid").arg(quoted(table.name), where.text), where.binds);
    Answer answer{204, {}, {}};
    // Has to come before the deletes, because rowsAnswer() reads the rows from the table.
    if (pref.returning == QLatin1String("representation"))
        answer = rowsAnswer(200, table, ids, columns, wantsObject(request));
    for (const qint64 id : ids)
        m_store.execute(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(table.name)), {id});
    transaction.commit();
    return answer;
}

// Finds a function by its name and its exact set of argument names, so a missing or extra argument
// gives 404 just like an unknown name. Permission is checked after the match.
RestService::Answer RestService::rpc(const QString &name, const HttpServerRequest &request, const Caller &caller)
{
    struct Function {
        QString name;
        QStringList parameters;
        bool anonCanCall;
    };
    static const QList<Function> functions = {{QStringLiteral("get_profile_from_uuid"), {QStringLiteral("input_uuid")}, false},
                                              {QStringLiteral("email_been"), {QStringLiteral("input_email")}, true}};

    QJsonObject args;
    if (request.method == "POST") {
        // An empty body counts as a call without arguments and is not a JSON error.
        if (!request.body.trimmed().isEmpty()) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                invalidJson();
            args = doc.object();
        }
    } else if (request.method == "GET" || request.method == "HEAD") {
        for (const auto &[key, value] : PostgrestQuery::decodePairs(rawQueryOf(request)))
            if (key != QLatin1String("apikey") && key != QLatin1String("select"))
                args.insert(key, value);
    } else {
        throw PgError(405, QStringLiteral("PGRST101"), QStringLiteral("Cannot use the %1 method on RPC").arg(QString::fromLatin1(request.method)));
    }

    // keys() is sorted, so wanted is sorted as well before the lists are compared.
    QStringList given = args.keys();
    const Function *function = nullptr;
    for (const Function &f : functions) {
        QStringList wanted = f.parameters;
        wanted.sort();
        if (f.name == name && wanted == given)
            function = &f;
    }
    if (!function) {
        const QString list = given.join(QStringLiteral(", "));
        throw PgError(404, QStringLiteral("PGRST202"),
                      QStringLiteral("Could not find the function public.%1%2 in the schema cache")
                          .arg(name, given.isEmpty() ? QStringLiteral(" without parameters") : QStringLiteral("(%1)").arg(list)),
                      QStringLiteral("Searched for the function public.%1 %2, but no matches were found in the schema cache.")
                          .arg(name, given.isEmpty() ? QStringLiteral("without parameters") : QStringLiteral("with parameters %1").arg(list)));
    }
    if (!function->anonCanCall && !caller.isUser() && !caller.isService())
        throw PgError(401, QStringLiteral("42501"), QStringLiteral("permission denied for function %1").arg(name));

    if (function->name == QLatin1String("email_been")) {
        // Spaces around the address and upper case are removed from the argument only; the stored
        // value is compared as it is.
        const QString email = args.value(QStringLiteral("input_email")).toString().trimmed().toLower();
        const bool known = !m_store.query(QStringLiteral("SELECT 1 FROM auth_users WHERE email = ?"), {email}).isEmpty();
        return Answer{200, known ? "true" : "false", {{"Content-Type", jsonType}}};
    }
    // get_profile_from_uuid: a user learns only about their own account.
    const ColumnDef uuidColumn{QStringLiteral("input_uuid"), ColumnType::Uuid};
    const QString id = ColumnValue::fromJson(uuidColumn, args.value(QStringLiteral("input_uuid"))).toString();
    // Stays null for another user's id as well as for an id without an account, so both give the
    // same 200 answer with the body "null". Anonymous callers were already refused above.
    QJsonValue result;
    if (caller.isService() || id == caller.userId) {
        const auto rows = m_store.query(QStringLiteral("SELECT email, created_at FROM auth_users WHERE id = ?"), {id});
        if (!rows.isEmpty()) {
            result = QJsonObject{{QStringLiteral("email"), rows.first().value(QStringLiteral("email")).toString()},
                                 {QStringLiteral("created_at"), PgTimestamp::display(rows.first().value(QStringLiteral("created_at")).toString())}};
        }
    }
    return Answer{200, json(result), {{"Content-Type", jsonType}}};
}

} // namespace devstack
