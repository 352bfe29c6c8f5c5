#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace devstack {

// The query string of a table request, read the way the REST layer reads it:
// "+" and percent escapes decoded, "col=[not.]op.value" filters, in-lists
// with double-quoted items, "select", "order", "limit", "offset",
// "on_conflict", "columns". Syntax errors throw PgError (PGRST100).
struct PostgrestQuery {
    struct Filter {
        QString column;
        bool negate = false;
        QString op;        // eq, neq, gt, gte, lt, lte, like, ilike, is, in
        QString value;     // everything but "in"
        QStringList items; // "in"
    };
    struct OrderTerm {
        QString column;
        bool descending = false;
        std::optional<bool> nullsFirst;
    };

    std::optional<QStringList> select; // none: "*"
    QList<Filter> filters;
    QList<OrderTerm> order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    std::optional<QStringList> onConflict;
    std::optional<QStringList> columns;

    // Decoded name/value pairs of a raw query ("a=1&b=x+y").
    static QList<QPair<QString, QString>> decodePairs(const QByteArray &rawQuery);
    static PostgrestQuery parse(const QList<QPair<QString, QString>> &pairs);
    static QStringList parseInList(const QString &text); // "(a,"b,c")"
};

} // namespace devstack
