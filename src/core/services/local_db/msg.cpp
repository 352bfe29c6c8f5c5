/*
 * Builds the one-property schema on the first call and returns that same object on later calls.
 */
#include "services/local_db/msg.h"

#include "services/local_db/schema_builders.h"

namespace varnok {

const CollectionSchema<Msg> &Msg::schema()
{
    using namespace schema;
    static const CollectionSchema<Msg> schema = collection<Msg>("Msg", {property("path", &Msg::path)});
    return schema;
}

} // namespace varnok
