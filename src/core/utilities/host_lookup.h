#pragma once

#include <QCoroTask>
#include <QHostInfo>
#include <QObject>

#include <chrono>

namespace varnok {

// Carries one QHostInfo answer as a signal, so it can be awaited.
class HostLookup : public QObject {
    Q_OBJECT
public:
    // Throws NetworkError: Timeout past the limit, Socket when the name does not resolve.
    static QCoro::Task<QHostInfo> lookup(QString host, std::chrono::milliseconds limit);

signals:
    void finished(const QHostInfo &info);
};

} // namespace varnok
