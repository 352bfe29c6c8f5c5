#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/record_key.h"

#include <optional>

namespace varnok {

// Collection "Msg": kept with its schema; nothing reads or writes it yet.
class Msg {
public:
    qint64 id = kUnassignedId;
    std::optional<QString> path;

    static const CollectionSchema<Msg> &schema();
};

} // namespace varnok
