#pragma once

#include "utilities/log_event.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <array>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace varnok {

struct LogStoreConfig {
    QUrl baseUrl;
    QString user;
    QString password;
};

// Pushes each kept event on its own to a Loki-compatible store, labelled with
// the device labels and the event's level. Returns at once; the push runs in
// the background (3 attempts of 5 s) and its failures are swallowed.
class AutoLoggerOutput : public QObject {
    Q_OBJECT
public:
    AutoLoggerOutput(QMap<QString, QString> labels, LogStoreConfig config, QObject *parent = nullptr);

    // Safe from any thread; never throws.
    void output(const QStringList &lines, const LogEvent &event) noexcept;

    // Builds the push body for the given labels (the level already set).
    static QByteArray pushBody(const QMap<QString, QString> &labels, qint64 timeMicros, const QString &text);

    const QMap<QString, QString> &labels() const { return m_labels; }

    // Pushes still in flight; a hard ceiling keeps an unreachable store from
    // piling up memory when the program logs in bursts.
    int inFlight() const { return m_shared->inFlight.loadRelaxed(); }
    qint64 dropped() const { return m_shared->dropped.loadRelaxed(); }
    static constexpr int maxInFlight = 256;

    // At exit: lets pushes under way finish, for at most `limit`.
    void drain(std::chrono::milliseconds limit);

    // Test hooks: shorter waits and time limits.
    std::chrono::milliseconds attemptTimeout{5000};
    std::chrono::milliseconds retryBase{200};

private:
    // Pushes may outlive the output (at shutdown); they share only this.
    struct Shared {
        QAtomicInt inFlight{0};
        QAtomicInteger<qint64> dropped{0};
    };
    struct Push {
        QUrl url;
        QByteArray authorization;
        QByteArray body;
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds retryBase;
        std::shared_ptr<Shared> shared;
    };
    static QCoro::Task<> push(Push push);

    static int levelIndex(LogLevel level) { return int(level) / 1000 - 1; }
    const QByteArray &streamFor(LogLevel level) const;

    QMap<QString, QString> m_labels;
    LogStoreConfig m_config;
    QUrl m_pushUrl;
    QByteArray m_authorization;
    std::array<QByteArray, 6> m_streams;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace varnok
