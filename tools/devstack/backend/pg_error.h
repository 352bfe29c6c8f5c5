/*
 * Carries an error answer as an exception, so code deep in parsing or conversion can end a request
 * with an HTTP status and a JSON body. The status travels beside the body and is not part of it.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace devstack {

// An error answer of the REST layer: {"code","details","hint","message"}.
struct PgError : std::runtime_error {
    // The base class is initialised first, so what() gets its copy of the message before the
    // parameter is moved from.
    PgError(int status, QString code, QString message, QJsonValue details = QJsonValue(), QJsonValue hint = QJsonValue())
        : std::runtime_error(message.toStdString()), status(status), code(std::move(code)), message(std::move(message)),
          details(std::move(details)), hint(std::move(hint))
    {
    }

    QJsonObject body() const
    {
        return QJsonObject{{QStringLiteral("code"), code},
                           {QStringLiteral("details"), details},
                           {QStringLiteral("hint"), hint},
                           {QStringLiteral("message"), message}};
    }

    int status;
    QString code;
    QString message;
    // Left at their defaults, details and hint appear in the body as JSON null and their keys are
    // still present.
    QJsonValue details;
    QJsonValue hint;
    bool expiredJwt = false; // answered with WWW-Authenticate
};

} // namespace devstack
