#include "utilities/auto_logger_output.h"

#include "utilities/async.h"
#include "utilities/http_client.h"
#include "utilities/retry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

AutoLoggerOutput::AutoLoggerOutput(QMap<QString, QString> labels, LogStoreConfig config, QObject *parent)
    : QObject(parent), m_labels(std::move(labels)), m_config(std::move(config))
{
    m_authorization = "Basic " + (m_config.user + QLatin1Char(':') + m_config.password).toUtf8().toBase64();
}

QByteArray AutoLoggerOutput::pushBody(const QMap<QString, QString> &labels, qint64 timeMicros, const QString &text)
{
    QJsonObject stream;
    for (auto it = labels.begin(); it != labels.end(); ++it)
        stream.insert(it.key(), it.value());
    const QJsonArray value{QString::number(timeMicros * 1000), text};
    const QJsonObject entry{{QStringLiteral("stream"), stream}, {QStringLiteral("values"), QJsonArray{value}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("streams"), QJsonArray{entry}}}).toJson(QJsonDocument::Compact);
}

void AutoLoggerOutput::output(const QStringList &lines, const LogEvent &event) noexcept
{
    try {
        if (!m_config.baseUrl.isValid() || m_config.baseUrl.isEmpty())
            return;
        if (m_shared->inFlight.fetchAndAddRelaxed(1) >= maxInFlight) {
            m_shared->inFlight.fetchAndSubRelaxed(1);
            m_shared->dropped.fetchAndAddRelaxed(1);
            return;
        }
        // The labels are copied with this event's level, so each push carries its own.
        QMap<QString, QString> labels = m_labels;
        labels.insert(QStringLiteral("level"), logLevelName(event.level));
        QUrl url = m_config.baseUrl;
        QString path = url.path();
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        url.setPath(path + QStringLiteral("/loki/api/v1/push"));
        Push job{url, m_authorization, pushBody(labels, event.timeMicros, lines.join(QLatin1Char('\n'))), attemptTimeout,
                 retryBase, m_shared};
        // The network part starts from the event loop: the caller never waits for it.
        QMetaObject::invokeMethod(
            this, [job = std::move(job)]() mutable { startDetached(push(std::move(job))); }, Qt::QueuedConnection);
    } catch (...) {
        // Logging never disturbs the program.
    }
}

QCoro::Task<> AutoLoggerOutput::push(Push job)
{
    struct Release {
        std::shared_ptr<Shared> shared;
        ~Release() { shared->inFlight.fetchAndSubRelaxed(1); }
    } release{job.shared};
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = job.url;
        request.body = job.body;
        request.timeout = job.timeout;
        request.setHeader("authorization", job.authorization);
        request.setHeader("Content-Type", "application/json");
        RetryOptions options = retryAttempts(3);
        options.baseDelay = job.retryBase;
        HttpClient client;
        co_await retry([&]() -> QCoro::Task<> { (co_await client.send(request)).expectSuccess(); }, options);
    } catch (...) {
        // Dropped after its last attempt, never reported: an unreachable store
        // must not produce further log events.
    }
}

void AutoLoggerOutput::drain(std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    // The queued starts run first, then the pushes themselves.
    QCoreApplication::processEvents();
    while (inFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}
