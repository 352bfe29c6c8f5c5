/*
 * Builds, once in the constructor, the fixed set of tables with their columns, keys and access
 * rules. Nothing here enforces a rule: reads and updates carry SQL conditions as text, while rows
 * being written get C++ predicates. A lookup goes from table name to column name and gives null
 * for a name that is not declared, so callers must test the result. Both lookups return pointers
 * into the catalog's own lists.
 */
#include "backend/table_catalog.h"

namespace devstack {

// The pointer aims into this table's column list, so it holds only while the table lives and its
// columns stay unchanged. Names are compared exactly, case included.
const ColumnDef *TableDef::column(const QString &name) const
{
    for (const auto &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

QStringList TableDef::columnNames() const
{
    QStringList out;
    // Keeps the order of declaration.
    for (const auto &c : columns)
        out.append(c.name);
    return out;
}

TableCatalog::TableCatalog()
{
    using T = ColumnType;
    // Makes a row check that compares one column, as text, with the user's id. The inner lambda
    // keeps only the pointer, which works because each call below passes a string literal that
    // lives as long as the program. A column missing from the row reads as an empty string and so
    // fails against a non-empty id.
    auto is = [](const char *column) {
        return [column](const QVariantMap &row, const QString &userId) { return row.value(QLatin1String(column)).toString() == userId; };
    };

    TableDef profiles;
    profiles.name = QStringLiteral("profiles");
    // Required and without a default, so an insert has to bring the id itself; insertCheck then
    // accepts only the user's own.
    profiles.columns = {{QStringLiteral("id"), T::Uuid, true, false},
                        {QStringLiteral("updated_at"), T::Timestamp},
                        {QStringLiteral("username"), T::Text},
                        {QStringLiteral("full_name"), T::Text},
                        {QStringLiteral("avatar_url"), T::Text},
                        {QStringLiteral("website"), T::Text}};
    profiles.uniqueKeys = {{QStringLiteral("id")}};
    profiles.uniqueKeyNames = {QStringLiteral("profiles_pkey")};
    profiles.readPolicy = QStringLiteral("id = $uid");
    profiles.userCanInsert = true;
    profiles.insertCheck = is("id");
    profiles.userCanUpdate = true;
    profiles.updatePolicy = QStringLiteral("id = $uid");
    // The policy above selects rows by their present id, while this check looks at the row after
    // the change, so an update cannot hand a profile to another id.
    profiles.updateCheck = is("id");
    m_tables.append(profiles);

    // Accounts on home servers are made by the servers, never by the client.
    TableDef account;
    account.name = QStringLiteral("account");
    account.columns = {{QStringLiteral("id"), T::BigInt, true, true},
                       {QStringLiteral("created_at"), T::Timestamp, true, true},
                       {QStringLiteral("user_id"), T::Uuid},
                       {QStringLiteral("server_id"), T::Uuid},
                       {QStringLiteral("username"), T::Text},
                       {QStringLiteral("password"), T::Text},
                       {QStringLiteral("role"), T::Text}};
    account.uniqueKeys = {{QStringLiteral("id")}};
    account.uniqueKeyNames = {QStringLiteral("account_pkey")};
    // The insert and update flags keep their false default, so reading their own rows is all that
    // users are granted here.
    account.readPolicy = QStringLiteral("user_id = $uid");
    m_tables.append(account);

    TableDef serverProfile;
    serverProfile.name = QStringLiteral("server_profile");
    serverProfile.columns = {{QStringLiteral("id"), T::Uuid, true, false},
                             {QStringLiteral("created_at"), T::Timestamp, true, true},
                             {QStringLiteral("email"), T::Text},
                             {QStringLiteral("details"), T::Text}};
    serverProfile.uniqueKeys = {{QStringLiteral("id")}, {QStringLiteral("email")}};
    // Names pair with uniqueKeys by position: the key at index 1, email, belongs to
    // server_profile_email_key. A new key needs its name at the same index.
    serverProfile.uniqueKeyNames = {QStringLiteral("server_profile_pkey"), QStringLiteral("server_profile_email_key")};
    serverProfile.readPolicy = QStringLiteral("id IN (SELECT server_id FROM account WHERE user_id = $uid)");
    m_tables.append(serverProfile);

    // Users read what was sent to or by them, send in their own name, and only
    // acknowledge what was sent to them.
    TableDef notification;
    notification.name = QStringLiteral("notification");
    notification.columns = {{QStringLiteral("id"), T::BigInt, true, true},
                            {QStringLiteral("created_at"), T::Timestamp, true, true},
                            {QStringLiteral("from_id"), T::Uuid},
                            {QStringLiteral("to_id"), T::Uuid},
                            {QStringLiteral("payload"), T::Text},
                            {QStringLiteral("acked"), T::Boolean},
                            {QStringLiteral("ack_at"), T::Timestamp}};
    notification.uniqueKeys = {{QStringLiteral("id")}};
    notification.uniqueKeyNames = {QStringLiteral("notification_pkey")};
    // The parentheses hold the OR together when the condition is joined to others with AND, which
    // binds tighter.
    notification.readPolicy = QStringLiteral("(to_id = $uid OR from_id = $uid)");
    notification.userCanInsert = true;
    notification.insertCheck = is("from_id");
    notification.userCanUpdate = true;
    notification.userUpdatableColumns = {QStringLiteral("acked"), QStringLiteral("ack_at")};
    notification.updatePolicy = QStringLiteral("to_id = $uid");
    notification.updateCheck = is("to_id");
    m_tables.append(notification);

    TableDef desktop;
    desktop.name = QStringLiteral("desktop");
    desktop.columns = {{QStringLiteral("id"), T::BigInt, true, true},
                       {QStringLiteral("created_at"), T::Timestamp, true, true},
                       {QStringLiteral("description"), T::Text},
                       {QStringLiteral("version"), T::Text},
                       {QStringLiteral("build"), T::Text},
                       {QStringLiteral("url"), T::Text}};
    desktop.uniqueKeys = {{QStringLiteral("id")}};
    desktop.uniqueKeyNames = {QStringLiteral("desktop_pkey")};
    desktop.anonCanRead = true;
    // A constant true condition shows every row; an empty string would show none.
    desktop.readPolicy = QStringLiteral("1");
    m_tables.append(desktop);
}

const TableDef *TableCatalog::table(const QString &name) const
{
    for (const auto &t : m_tables)
        if (t.name == name)
            return &t;
    return nullptr;
}

} // namespace devstack
