#pragma once

#include <QJsonObject>
#include <QString>

namespace devstack {

// Who a request acts as, from its bearer token (or its apikey when none came).
struct Caller {
    enum class Role { Anon, Authenticated, ServiceRole };
    Role role = Role::Anon;
    QString userId; // "sub" of a user's token
    QString email;
    QString sessionId;
    QJsonObject claims;

    bool isUser() const { return role == Role::Authenticated && !userId.isEmpty(); }
    bool isService() const { return role == Role::ServiceRole; }
};

} // namespace devstack
