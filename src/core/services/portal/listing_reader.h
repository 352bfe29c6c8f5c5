#pragma once

#include "services/local_db/path_item.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace varnok {

class Server;

// Reads a directory listing in one pass over its bytes, building the records
// as it goes: a large folder is parsed several times faster than through a
// JSON document. It takes only the common shape (a list of objects with plain
// values); for anything else, invalid input included, it answers nothing and
// the caller reads the answer the general way, so both agree on every input.
class ListingReader {
public:
    static std::optional<PathItemList> read(const QByteArray &body, const std::shared_ptr<Server> &server);
};

} // namespace varnok
