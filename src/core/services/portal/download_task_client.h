#pragma once

#include "services/portal/download_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace varnok {

class Server;

// The "/dl/" endpoints of one server's portal, with the bearer token of its
// session. Each call builds its request from the record as it is when called
// (address and token), so a renewed token is used by the next call. A call
// succeeds only with status 200; anything else throws.
namespace DownloadTaskClient {

// GET "/dl/list".
QCoro::Task<QList<DownloadItem>> list(const Server &server);
// POST "/dl/add_link" {"link"}.
QCoro::Task<> addLink(const Server &server, const QString &link);
// POST "/dl/start", "/dl/pause", "/dl/remove" {"gid"}.
QCoro::Task<> start(const Server &server, const QString &gid);
QCoro::Task<> pause(const Server &server, const QString &gid);
QCoro::Task<> remove(const Server &server, const QString &gid);

} // namespace DownloadTaskClient

} // namespace varnok
