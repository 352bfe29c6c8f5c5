#include "services/local_db/msg.h"

#include "services/local_db/schema_builders.h"

const CollectionSpec<Msg> &Msg::schema()
{
    using namespace schema;
    static const CollectionSpec<Msg> spec = collection<Msg>("Msg", {property("path", &Msg::path)});
    return spec;
}
