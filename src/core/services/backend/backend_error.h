#pragma once

#include "utilities/errors.h"

namespace varnok {

// An error answer of the backend, with the service's own code
// ("invalid_credentials", "PGRST116", "409" for storage, ...).
class BackendError : public StatusError {
public:
    BackendError(int status, const QByteArray &body, QString code, const QString &message)
        : StatusError(status, body, message), m_code(std::move(code))
    {
    }
    const QString &code() const { return m_code; }

    // Reads the message from "msg", "message", "error_description", "error", in that order.
    static BackendError fromResponse(int status, const QByteArray &body);

private:
    QString m_code;
};

} // namespace varnok
