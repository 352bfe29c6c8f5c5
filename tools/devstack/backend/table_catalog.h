#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace devstack {

enum class ColumnType { Text, Uuid, BigInt, Boolean, Timestamp };

struct ColumnDef {
    QString name;
    ColumnType type = ColumnType::Text;
    bool notNull = false;
    bool hasDefault = false; // identity or now(): the database fills it in
};

// One public table: its columns (the only names that ever reach SQL), its keys
// and the grants and row security a real project would give it.
struct TableDef {
    using RowCheck = std::function<bool(const QVariantMap &row, const QString &userId)>;

    QString name;
    QList<ColumnDef> columns;
    QList<QStringList> uniqueKeys; // the first is the primary key
    QStringList uniqueKeyNames;    // the constraints' names, as error messages show them

    bool anonCanRead = false;
    // Which rows a signed-in user sees: SQL over the table's columns, "$uid"
    // standing for the user's id. Empty: none.
    QString readPolicy;
    bool userCanInsert = false;
    RowCheck insertCheck; // WITH CHECK of inserted rows
    bool userCanUpdate = false;
    QStringList userUpdatableColumns; // empty: every column
    QString updatePolicy;             // USING of updates, like readPolicy
    RowCheck updateCheck;             // WITH CHECK of updated rows

    const ColumnDef *column(const QString &name) const;
    QStringList columnNames() const;
};

class TableCatalog {
public:
    TableCatalog();
    const TableDef *table(const QString &name) const;
    const QList<TableDef> &tables() const { return m_tables; }

private:
    QList<TableDef> m_tables;
};

} // namespace devstack
