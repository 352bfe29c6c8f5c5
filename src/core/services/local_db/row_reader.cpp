/*
 * Gives typed access to the row on which a statement currently stands. The statement, collection
 * and cipher are borrowed, so they must outlive the reader, and its answers change as the
 * statement steps on.
 */
#include "services/local_db/row_reader.h"

#include "services/local_db/collection_schema.h"
#include "services/local_db/secret_cipher.h"

#include <sqlite3.h>

namespace varnok {

RowReader::RowReader(sqlite3_stmt *statement, const CollectionInfo &collection, const SecretCipher &cipher)
    : m_statement(statement), m_collection(collection), m_cipher(cipher)
{
}

qint64 RowReader::id() const
{
    return sqlite3_column_int64(m_statement, 0);
}

// Ask this before integer() or real(), because SQLite reads a null column as 0 there.
bool RowReader::isNull(int property) const
{
    return sqlite3_column_type(m_statement, property + 1) == SQLITE_NULL;
}

qint64 RowReader::integer(int property) const
{
    return sqlite3_column_int64(m_statement, property + 1);
}

double RowReader::real(int property) const
{
    return sqlite3_column_double(m_statement, property + 1);
}

QString RowReader::text(int property) const
{
    // Fetch the text before its length: the fetch may convert the value to UTF-8, and the byte
    // count must be that of the converted form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, property + 1));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, property + 1));
}

std::optional<QString> RowReader::secretText(int property) const
{
    if (isNull(property))
        return std::nullopt;
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, property + 1));
    const QByteArray sealed(data, sqlite3_column_bytes(m_statement, property + 1));
    const ColumnInfo &column = m_collection.columns.at(property);
    return m_cipher.open(sealed, m_collection.name + QLatin1Char('.') + column.name, id());
}

} // namespace varnok
