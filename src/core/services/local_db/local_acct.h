#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/core_enums.h"
#include "services/local_db/record_key.h"
#include "services/local_db/to_one.h"
#include "utilities/timestamp.h"

#include <optional>

namespace varnok {

class Server;
class User;

// The user's account on one server (collection "LocalAcct").
class LocalAcct {
public:
    qint64 id = kUnassignedId;
    std::optional<Timestamp> createdAt;
    std::optional<QString> password; // kept encrypted at rest
    LocalRole role = LocalRole::undefined;
    std::optional<QString> username;

    ToOne<Server> server{links::localAcctServer, LinkSide::forward};
    // The reverse of User.localAccts.
    ToOne<User> user{links::userLocalAccts, LinkSide::reverse};

    static const CollectionSchema<LocalAcct> &schema();
};

} // namespace varnok
