/*
 * Chooses a server's picture from its processor text; a server without that text gets the abstract
 * one.
 */
#include "models/server_image.h"

#include "services/local_db/server.h"

namespace varnok {

QString getServerImage(const Server &server)
{
    if (server.cpuInfo && server.cpuInfo->contains(QLatin1String("x6211E")))
        return QStringLiteral("assets/images/device1.png");
    return QStringLiteral("assets/images/device_abstract.png");
}

} // namespace varnok
