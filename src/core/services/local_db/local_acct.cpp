/*
 * Describes the account record to the store: which members become columns, which column is sealed,
 * and which links are handled with it.
 */
#include "services/local_db/local_acct.h"

#include "services/local_db/schema_builders.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

namespace varnok {

// Built at the first call and shared afterwards; a property's place in the list is its column
// position, so password is 1.
const CollectionSchema<LocalAcct> &LocalAcct::schema()
{
    using namespace schema;
    static const CollectionSchema<LocalAcct> schema = collection<LocalAcct>(
        "LocalAcct",
        {
            property("createdAt", &LocalAcct::createdAt),
            secret("password", &LocalAcct::password),
            property("role", &LocalAcct::role),
            property("username", &LocalAcct::username),
        },
        {
            link("server", &LocalAcct::server),
            link("user", &LocalAcct::user),
        });
    return schema;
}

} // namespace varnok
