#pragma once

#include <QString>

namespace varnok {

class Server;

// The picture of a server on its dashboard card: our drawing of the model with
// the x6211E processor, or an abstract device for any other.
QString getServerImage(const Server &server);

} // namespace varnok
