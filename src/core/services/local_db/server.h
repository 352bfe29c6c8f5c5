#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/core_enums.h"
#include "services/local_db/record_key.h"
#include "services/local_db/to_many.h"
#include "services/local_db/to_one.h"
#include "services/ssh/host_key.h"
#include "utilities/timestamp.h"

#include <QMetaObject>

#include <memory>
#include <optional>
#include <set>

class QWebSocket;

namespace varnok {

class LocalAcct;
class PathItem;

// One home server (collection "Server"), with the few connection fields that
// are never stored and start afresh whenever a record is read. The portal's
// figures and sticks live in the server's session (HostFigures).
class Server {
public:
    qint64 id = kUnassignedId;
    std::optional<QString> autoBoot;
    std::optional<QString> autoDown;
    std::optional<QString> bleMAC;
    std::optional<QString> bluetoothCounterpart;
    std::optional<QString> cpuInfo;
    std::optional<QString> eth0CidrV4;
    std::optional<QString> eth0CidrV6;
    std::optional<QString> eth0Mac;
    std::optional<QString> eth1CidrV4;
    std::optional<QString> eth1CidrV6;
    std::optional<QString> eth1Mac;
    std::optional<Timestamp> firstRegisterDate;
    std::optional<Timestamp> lastUpdateOnBle;
    std::optional<Timestamp> lastUpdateOnEth0;
    std::optional<Timestamp> lastUpdateOnEth1;
    std::optional<Timestamp> lastUpdateOnWlan0;
    std::optional<Timestamp> lastUpdateOnWwan0;
    std::optional<QString> name;
    std::optional<QString> portalHttp;
    std::optional<QString> portalHttpToken; // kept encrypted at rest
    std::optional<Timestamp> portalHttpTokenSetAt;
    std::optional<QString> portalPwd; // kept encrypted at rest
    std::optional<QString> portalSmb;
    std::optional<QString> portalSsh;
    std::optional<QString> portalUserName;
    std::optional<QString> portalWs;
    std::optional<QString> ramCapacity;
    std::optional<qint64> storageCapacity;
    std::optional<qint64> storageUsed;
    std::optional<QString> supabaseId;
    std::optional<double> totalUpTime;
    std::optional<QString> tsAuthKey;
    std::optional<QString> tsIp4;
    std::optional<QString> tsIp6;
    std::optional<QString> tsLocalHttpPort;
    std::optional<QString> tsLocalSmbPort;
    std::optional<QString> tsLocalSshPort;
    std::optional<QString> tsLocalWsPort;
    std::optional<QString> tsNamespace;
    std::optional<double> upTime;
    std::optional<QString> wlan0CidrV4;
    std::optional<QString> wlan0CidrV6;
    std::optional<QString> wlan0Counterpart;
    std::optional<QString> wlan0Mac;
    std::optional<QString> wwan0CidrV4;
    std::optional<QString> wwan0CidrV6;
    std::optional<QString> wwan0Mac;

    // The reverse of LocalAcct.server: the account through which the user reaches this server.
    ToOne<LocalAcct> localAcct{links::localAcctServer, LinkSide::reverse};
    ToMany<PathItem> files{links::serverFiles, LinkSide::forward};

    // Not stored.
    std::optional<bool> online;
    std::set<ServerState> states;
    std::optional<QString> lanAddress;
    bool tsRunning = false;
    // The SSH host key the server presented on the path in use, when it is not
    // the one kept for it: nothing secret goes to the server until the user
    // accepts the new key (or the kept one is presented again).
    std::optional<HostKey> changedHostKey;

    static const CollectionSchema<Server> &schema();
};

} // namespace varnok
