#pragma once

#include "services/local_db/core_enums.h"
#include "utilities/timestamp.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varnok {

// One "account" row, read in full before anything is written for it.
struct AccountRow {
    QString serverId;
    std::optional<QString> username;
    std::optional<QString> password;
    LocalRole role = LocalRole::undefined;
    std::optional<Timestamp> createdAt;

    // Throws FormatError for a row this client cannot read.
    static AccountRow parse(const QJsonObject &row);
};

} // namespace varnok
