/*
 * Wraps Qt's callback host lookup in an awaitable call with a time limit.
 */
#include "utilities/host_lookup.h"

#include "utilities/errors.h"

#include <QCoroSignal>

#include <optional>

namespace varnok {

QCoro::Task<QHostInfo> HostLookup::lookup(QString host, std::chrono::milliseconds limit)
{
    HostLookup carrier;
    std::optional<QHostInfo> answer;
    // carrier is the context object: once a timeout ends this frame, Qt drops the late callback
    // that points into it.
    QHostInfo::lookupHost(host, &carrier, [&carrier, &answer](const QHostInfo &info) {
        answer = info;
        emit carrier.finished(info);
    });
    // An answer already delivered has sent its signal, so waiting now would run into the limit.
    if (!answer) {
        const auto signalled = co_await qCoro(&carrier, &HostLookup::finished, limit);
        if (!signalled)
            throw NetworkError(NetworkError::Kind::Timeout, QStringLiteral("looking up %1 took too long").arg(host));
    }
    if (answer->error() != QHostInfo::NoError)
        throw NetworkError(NetworkError::Kind::Socket, answer->errorString());
    co_return *answer;
}

} // namespace varnok
