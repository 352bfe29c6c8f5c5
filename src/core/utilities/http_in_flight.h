#pragma once

#include <QString>
#include <QStringList>

namespace varnok {

// HTTP exchanges under way on this thread, all or those to one "host:port":
// a coroutine stuck at an answer that never comes still counts.
int httpExchangesInFlight(const QString &hostPort = {});

// Ends every exchange under way on this thread to one of the "host:port"s;
// each fails with HttpCancelledError. Answers how many were ended.
int cancelHttpExchangesTo(const QStringList &hostPorts);

} // namespace varnok
