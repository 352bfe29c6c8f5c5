#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

namespace varnok {

// Keeps secrets out of log lines: values after secret-looking keys, bearer and
// basic credentials, JWTs, pre-authorisation keys, and every literal secret
// registered by the code that handles it.
class Redactor {
public:
    QString redact(const QString &text) const;
    void addSecret(const QString &secret);
    void clearSecrets();

    static constexpr auto mask = "***";

private:
    mutable QMutex m_mutex;
    QSet<QString> m_secrets;
};

} // namespace varnok
