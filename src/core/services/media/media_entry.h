#pragma once

#include <QMetaType>

#include <memory>

namespace varnok {

class PathItem;
class Server;

// What the picture and video routes carry besides the file's address: the
// entry, and the server the address belongs to, whose token goes with it (not
// whichever server happens to be selected when the page opens).
struct MediaEntry {
    std::shared_ptr<PathItem> item;
    std::shared_ptr<Server> server;
};

} // namespace varnok

Q_DECLARE_METATYPE(varnok::MediaEntry)
