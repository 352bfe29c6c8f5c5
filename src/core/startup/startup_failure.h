#pragma once

#include "utilities/errors.h"

namespace varnok {

// A start-up step that failed, with what it was and where: shown to the user
// before the program ends, since nothing else can be shown yet.
class StartupFailure : public VarnokError {
public:
    StartupFailure(QString subject, QString where, const QString &cause)
        : VarnokError(cause), m_subject(std::move(subject)), m_where(std::move(where))
    {
    }
    const QString &subject() const { return m_subject; }
    const QString &where() const { return m_where; }
    // "<subject> (<where>): <cause>".
    QString describe() const
    {
        return m_subject + (m_where.isEmpty() ? QString() : QStringLiteral(" (") + m_where + QLatin1Char(')')) + QStringLiteral(": ")
            + message();
    }

private:
    QString m_subject;
    QString m_where;
};

} // namespace varnok
