/*
 * Builds a BackendError from the status and body of an error answer, trying several keys for the
 * message and the code. A body that is not a JSON object leaves the code empty, and its first 200
 * bytes become the message.
 */
#include "services/backend/backend_error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace varnok {

BackendError BackendError::fromResponse(int status, const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString message;
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            message = v.toString();
            break;
        }
    }
    QString code;
    // "error" is the last choice in both lists, so {"error":"denied"} gives "denied" as message
    // and as code.
    for (const char *key : {"error_code", "code", "statusCode", "error"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            code = v.toString();
            break;
        }
    }
    if (message.isEmpty())
        message = QString::fromUtf8(body.left(200));
    return BackendError(status, body, code, QStringLiteral("backend answered %1: %2").arg(status).arg(message));
}

} // namespace varnok
