#pragma once

#include <QJsonObject>
#include <QString>

namespace varnok {

// The backend client's signed-in user: its id is the backend user id.
struct AuthUser {
    QString id;
    QString email;
    QString createdAt; // ISO-8601 text as the backend wrote it
    QJsonObject json;  // the whole user object

    bool isValid() const { return !id.isEmpty(); }
    static AuthUser fromJson(const QJsonObject &object)
    {
        return AuthUser{object.value(QStringLiteral("id")).toString(), object.value(QStringLiteral("email")).toString(),
                        object.value(QStringLiteral("created_at")).toString(), object};
    }
};

} // namespace varnok
