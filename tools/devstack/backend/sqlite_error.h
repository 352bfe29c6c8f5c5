#pragma once

#include <QString>

#include <stdexcept>

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const QString &message) : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; }
    // The extended code tells which constraint failed (SQLITE_CONSTRAINT_UNIQUE, ...).
    bool isConstraint() const { return (m_code & 0xff) == 19; }

private:
    int m_code;
};
