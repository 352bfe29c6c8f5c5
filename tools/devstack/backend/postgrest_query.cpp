/*
 * Turns the raw query string of a REST request into a structured query: selected columns, order,
 * limits, upsert options and filters. decodePairs splits and decodes the string, and parse sorts
 * the pairs by key, treating a key it does not know as the name of a column to filter on. Bad
 * syntax ends in a PgError with status 400, so a returned query has passed the syntax checks.
 * Whether the columns exist, and whether operands fit their types, is not checked here.
 */
#include "backend/postgrest_query.h"

#include "backend/pg_error.h"

#include <QUrl>

namespace devstack {

namespace {

[[noreturn]] void parseError(const QString &what, const QString &text, const QString &details = {})
{
    // Without details the field is sent as JSON null instead of an empty string.
    throw PgError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse %1 (%2)\"").arg(what, text),
                  details.isEmpty() ? QJsonValue() : QJsonValue(details));
}

QString decode(QByteArray part)
{
    // The plus signs must be replaced before percent-decoding, or an encoded plus would turn into
    // a space too: "a+b%2Bc" becomes "a b+c".
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

QStringList commaList(const QString &text, const QString &what)
{
    QStringList out;
    for (const QString &item : text.split(QLatin1Char(','))) {
        QString name = item.trimmed();
        // Clients may quote names ("columns" of an array upsert does).
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        // Empty text still splits into one empty item, so a blank list is refused just like
        // "a,,b".
        if (name.isEmpty())
            parseError(what, text);
        out.append(name);
    }
    return out;
}

// The optional is set whenever this returns, because bad input throws; the type merely suits the
// fields it is assigned to.
std::optional<qint64> nonNegative(const QString &text, const QString &what)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0)
        parseError(what, text);
    return n;
}

const QStringList operators = {QStringLiteral("eq"),  QStringLiteral("neq"),  QStringLiteral("gt"), QStringLiteral("gte"),
                               QStringLiteral("lt"),  QStringLiteral("lte"),  QStringLiteral("like"), QStringLiteral("ilike"),
                               QStringLiteral("is"),  QStringLiteral("in")};

} // namespace

// Gives a list and not a map, so repeated keys and their order survive. A range such as
// id=gt.1&id=lt.9 needs both entries.
QList<QPair<QString, QString>> PostgrestQuery::decodePairs(const QByteArray &rawQuery)
{
    QList<QPair<QString, QString>> out;
    // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not break it
    // apart.
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        // Only the first "=" separates; later ones belong to the value.
        const int eq = part.indexOf('=');
        if (eq < 0)
            out.append({decode(part), QString()});
        else
            out.append({decode(part.left(eq)), decode(part.mid(eq + 1))});
    }
    return out;
}

// Reads the list one character at a time because a quoted item may contain commas: ("a,b",c) gives
// the two items a,b and c. Spaces are kept as part of an item.
QStringList PostgrestQuery::parseInList(const QString &text)
{
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')) || text.size() < 2)
        parseError(QStringLiteral("filter"), QStringLiteral("in.") + text, QStringLiteral("expecting \"(\" and \")\" around the list"));
    const QString inner = text.mid(1, text.size() - 2);
    QStringList items;
    // "()" is a list without items, whereas ("") holds one empty item.
    if (inner.isEmpty())
        return items;
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so an item can contain
            // a quote or a backslash.
            if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
                current += inner.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"') && current.isEmpty() && !wasQuoted) {
            quoted = true;
            // Stays set until the next comma, so that text behind a closing quote, as in "a"b, is
            // refused and not joined to the item.
            wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            items.append(current);
            current.clear();
            wasQuoted = false;
        } else {
            if (wasQuoted) // text after a closing quote
                parseError(QStringLiteral("filter"), QStringLiteral("in.") + text);
            current += c;
        }
    }
    if (quoted)
        parseError(QStringLiteral("filter"), QStringLiteral("in.") + text, QStringLiteral("unterminated quoted value"));
    // The last item has no comma behind it to store it. A trailing comma therefore adds an empty
    // item.
    items.append(current);
    return items;
}

PostgrestQuery PostgrestQuery::parse(const QList<QPair<QString, QString>> &pairs)
{
    PostgrestQuery q;
    for (const auto &[key, value] : pairs) {
        if (key == QLatin1String("apikey"))
            continue; // read by the gateway
        if (key == QLatin1String("select")) {
            const QString trimmed = value.trimmed();
            // An unset select stands for the full row, so "*" and an empty value also cancel a
            // list given earlier in the query.
            if (trimmed.isEmpty() || trimmed == QLatin1String("*"))
                q.select.reset();
            else
                q.select = commaList(trimmed, QStringLiteral("select parameter"));
            continue;
        }
        if (key == QLatin1String("order")) {
            for (const QString &term : commaList(value, QStringLiteral("order"))) {
                const QStringList parts = term.split(QLatin1Char('.'));
                OrderTerm t;
                t.column = parts.first();
                // The direction may stand only right after the column, and the place of nulls may
                // be given once. So "a.desc.nullslast" passes and "a.nullslast.desc" is refused.
                // nullsFirst stays unset when the term does not mention it.
                for (int i = 1; i < parts.size(); ++i) {
                    if (parts[i] == QLatin1String("asc") && i == 1)
                        t.descending = false;
                    else if (parts[i] == QLatin1String("desc") && i == 1)
                        t.descending = true;
                    else if (parts[i] == QLatin1String("nullsfirst") && !t.nullsFirst)
                        t.nullsFirst = true;
                    else if (parts[i] == QLatin1String("nullslast") && !t.nullsFirst)
                        t.nullsFirst = false;
                    else
                        parseError(QStringLiteral("order"), value);
                }
                q.order.append(t);
            }
            continue;
        }
        if (key == QLatin1String("limit")) {
            q.limit = nonNegative(value, QStringLiteral("limit"));
            continue;
        }
        if (key == QLatin1String("offset")) {
            q.offset = nonNegative(value, QStringLiteral("offset"));
            continue;
        }
        if (key == QLatin1String("on_conflict")) {
            q.onConflict = commaList(value, QStringLiteral("on_conflict"));
            continue;
        }
        if (key == QLatin1String("columns")) {
            q.columns = commaList(value, QStringLiteral("columns"));
            continue;
        }
        if (key == QLatin1String("or") || key == QLatin1String("and") || key == QLatin1String("not.or")
            || key == QLatin1String("not.and")) {
            // Refused by name, because these keys would otherwise fall through and be read as
            // filters on columns called "or" or "and".
            throw PgError(400, QStringLiteral("PGRST100"), QStringLiteral("logic trees (%1) are not served by the devstack").arg(key));
        }

        Filter f;
        f.column = key;
        QString rest = value;
        // One "not." is taken off: "not.eq.5" becomes a negated "eq.5". A second one would be read
        // as an operator and refused.
        if (rest.startsWith(QLatin1String("not."))) {
            f.negate = true;
            rest = rest.mid(4);
        }
        // The first dot ends the operator and later ones stay in the operand, so "eq.1.5" compares
        // with 1.5. Without a dot the operator is empty and fails the check below.
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        f.op = dot < 0 ? QString() : rest.left(dot);
        if (!operators.contains(f.op)) {
            parseError(QStringLiteral("filter"), value,
                       QStringLiteral("unexpected \"%1\" expecting \"not\" or operator (eq, gt, ...)").arg(rest.left(1)));
        }
        const QString operand = rest.mid(dot + 1);
        if (f.op == QLatin1String("in")) {
            f.items = parseInList(operand);
        } else if (f.op == QLatin1String("is")) {
            const QString lower = operand.toLower();
            if (lower != QLatin1String("null") && lower != QLatin1String("not_null") && lower != QLatin1String("true")
                && lower != QLatin1String("false") && lower != QLatin1String("unknown"))
                parseError(QStringLiteral("filter"), value, QStringLiteral("unexpected \"%1\" expecting null or trilean value (unknown, true, false)").arg(operand));
            // Kept in lower case, so code that reads the filter can compare with the five accepted
            // words directly.
            f.value = lower;
        } else {
            // The operand stays plain text, since the type of the column is not known at this
            // point.
            f.value = operand;
        }
        q.filters.append(f);
    }
    return q;
}

} // namespace devstack
