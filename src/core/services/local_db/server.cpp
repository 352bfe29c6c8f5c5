/*
 * Maps a server record to its row and names its links to the account and the files. Members left
 * out of the list, such as online, states and changedHostKey, are neither written nor read through
 * this schema. The two links are opposite in kind: localAcct is the reverse side of a link that
 * the account holds, while files is the forward side of the one that PathItem sees as "server".
 */
#include "services/local_db/server.h"

#include "services/local_db/local_acct.h"
#include "services/local_db/path_item.h"
#include "services/local_db/schema_builders.h"

#include <QWebSocket>

namespace varnok {

// The schema is created on the first call and the same object is returned by reference every time,
// so callers may keep the reference for the life of the program.
const CollectionSchema<Server> &Server::schema()
{
    using namespace schema;
    // The order of the entries sets the column numbers: "portalHttpToken" is property 19, read
    // from column 20, and "portalPwd" is property 21, read from column 22. The names of these two
    // also go into the authenticated data of their sealed values, as "Server.portalHttpToken" and
    // "Server.portalPwd", so renaming either, or the collection, would make values already stored
    // read as absent.
    static const CollectionSchema<Server> schema = collection<Server>(
        "Server",
        {
            property("autoBoot", &Server::autoBoot),
            property("autoDown", &Server::autoDown),
            property("bleMAC", &Server::bleMAC),
            property("bluetoothCounterpart", &Server::bluetoothCounterpart),
            property("cpuInfo", &Server::cpuInfo),
            property("eth0CidrV4", &Server::eth0CidrV4),
            property("eth0CidrV6", &Server::eth0CidrV6),
            property("eth0Mac", &Server::eth0Mac),
            property("eth1CidrV4", &Server::eth1CidrV4),
            property("eth1CidrV6", &Server::eth1CidrV6),
            property("eth1Mac", &Server::eth1Mac),
            property("firstRegisterDate", &Server::firstRegisterDate),
            property("lastUpdateOnBle", &Server::lastUpdateOnBle),
            property("lastUpdateOnEth0", &Server::lastUpdateOnEth0),
            property("lastUpdateOnEth1", &Server::lastUpdateOnEth1),
            property("lastUpdateOnWlan0", &Server::lastUpdateOnWlan0),
            property("lastUpdateOnWwan0", &Server::lastUpdateOnWwan0),
            property("name", &Server::name),
            property("portalHttp", &Server::portalHttp),
            secret("portalHttpToken", &Server::portalHttpToken),
            property("portalHttpTokenSetAt", &Server::portalHttpTokenSetAt),
            secret("portalPwd", &Server::portalPwd),
            property("portalSmb", &Server::portalSmb),
            property("portalSsh", &Server::portalSsh),
            property("portalUserName", &Server::portalUserName),
            property("portalWs", &Server::portalWs),
            property("ramCapacity", &Server::ramCapacity),
            property("storageCapacity", &Server::storageCapacity),
            property("storageUsed", &Server::storageUsed),
            property("supabaseId", &Server::supabaseId),
            property("totalUpTime", &Server::totalUpTime),
            property("tsAuthKey", &Server::tsAuthKey),
            property("tsIp4", &Server::tsIp4),
            property("tsIp6", &Server::tsIp6),
            property("tsLocalHttpPort", &Server::tsLocalHttpPort),
            property("tsLocalSmbPort", &Server::tsLocalSmbPort),
            property("tsLocalSshPort", &Server::tsLocalSshPort),
            property("tsLocalWsPort", &Server::tsLocalWsPort),
            property("tsNamespace", &Server::tsNamespace),
            property("upTime", &Server::upTime),
            property("wlan0CidrV4", &Server::wlan0CidrV4),
            property("wlan0CidrV6", &Server::wlan0CidrV6),
            property("wlan0Counterpart", &Server::wlan0Counterpart),
            property("wlan0Mac", &Server::wlan0Mac),
            property("wwan0CidrV4", &Server::wwan0CidrV4),
            property("wwan0CidrV6", &Server::wwan0CidrV6),
            property("wwan0Mac", &Server::wwan0Mac),
        },
        {
            link("localAcct", &Server::localAcct),
            link("files", &Server::files),
        });
    return schema;
}

} // namespace varnok
