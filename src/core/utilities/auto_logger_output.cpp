#include "utilities/auto_logger_output.h"

#include "utilities/async.h"
#include "utilities/http_client.h"
#include "utilities/http_retry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>

namespace varnok {

namespace {

// A JSON string literal for the text, quotes included.
void appendJsonString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

QByteArray labelsJson(const QMap<QString, QString> &labels)
{
    QByteArray out = "{";
    for (auto it = labels.begin(); it != labels.end(); ++it) {
        if (out.size() > 1)
            out += ',';
        appendJsonString(out, it.key());
        out += ':';
        appendJsonString(out, it.value());
    }
    out += '}';
    return out;
}

QByteArray bodyWithStream(const QByteArray &stream, qint64 timeMicros, const QString &text)
{
    // Written by hand: this runs on the caller's time for every kept line.
    QByteArray body;
    body.reserve(stream.size() + text.size() + 96);
    body += "{\"streams\":[{\"stream\":";
    body += stream;
    body += ",\"values\":[[\"";
    body += QByteArray::number(timeMicros * 1000);
    body += "\",";
    appendJsonString(body, text);
    body += "]]}]}";
    return body;
}

} // namespace

AutoLoggerOutput::AutoLoggerOutput(QMap<QString, QString> labels, LogStoreConfig config, QObject *parent)
    : QObject(parent), m_labels(std::move(labels)), m_config(std::move(config))
{
    m_authorization = "Basic " + (m_config.user + QLatin1Char(':') + m_config.password).toUtf8().toBase64();
    m_pushUrl = m_config.baseUrl;
    QString path = m_pushUrl.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_pushUrl.setPath(path + QStringLiteral("/loki/api/v1/push"));
    // The labels are fixed at start and only "level" changes, so each level's
    // label object is encoded once, here (read-only afterwards: any thread may log).
    for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::fatal}) {
        QMap<QString, QString> labels = m_labels;
        labels.insert(QStringLiteral("level"), logLevelName(level));
        m_streams[levelIndex(level)] = labelsJson(labels);
    }
}

QByteArray AutoLoggerOutput::pushBody(const QMap<QString, QString> &labels, qint64 timeMicros, const QString &text)
{
    return bodyWithStream(labelsJson(labels), timeMicros, text);
}

const QByteArray &AutoLoggerOutput::streamFor(LogLevel level) const
{
    return m_streams[levelIndex(level)];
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
        // Each push carries its own event's level.
        Push job{m_pushUrl, m_authorization, bodyWithStream(streamFor(event.level), event.timeMicros, lines.join(QLatin1Char('\n'))),
                 attemptTimeout, retryBase, m_shared};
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
        QCoro::Task<HttpResponse> pushed = sendWithRetry(HttpClient(), request, options, ExpectStatus::successful());
        co_await std::move(pushed);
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
    if (inFlight() == 0)
        return;
    // An event loop sleeps until something happens; processEvents with a time
    // limit never waits, and spun a core for the whole limit at every exit
    // while the store did not answer.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (inFlight() == 0 || deadline.hasExpired())
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

} // namespace varnok
