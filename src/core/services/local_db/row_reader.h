#pragma once

#include <QString>

#include <optional>

struct sqlite3_stmt;

namespace varnok {

struct CollectionInfo;
class SecretCipher;

// One row of a collection as the engine returns it: column 0 is the key, the
// properties follow in schema order. Secret columns come back decrypted.
class RowReader {
public:
    RowReader(sqlite3_stmt *statement, const CollectionInfo &collection, const SecretCipher &cipher);

    qint64 id() const;
    bool isNull(int property) const;
    qint64 integer(int property) const;
    double real(int property) const;
    QString text(int property) const;
    // Absent when the column is null or its value cannot be decrypted.
    std::optional<QString> secretText(int property) const;

private:
    sqlite3_stmt *m_statement;
    const CollectionInfo &m_collection;
    const SecretCipher &m_cipher;
};

} // namespace varnok
