#pragma once

#include "services/local_db/path_item.h"

#include <memory>

namespace varnok {

class Server;

// Where the transfers leave their records: the file holder keeps them
// (stored, shown, sorted); TransferService only tells it what happened.
class TransferRecords {
public:
    virtual ~TransferRecords() = default;
    // A download arrived whole: the item is stored for the server.
    virtual void storeTransfer(const std::shared_ptr<Server> &server, const std::shared_ptr<PathItem> &item) = 0;
    // Uploads begin: the items are shown with the records, replacing records of the same paths.
    virtual void showTransfers(const PathItemList &items) = 0;
};

} // namespace varnok
