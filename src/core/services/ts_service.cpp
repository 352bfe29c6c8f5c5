#include "services/ts_service.h"

#include "durations.h"
#include "globals.h"
#include "utilities/async.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/host_lookup.h"
#include "utilities/http_client.h"
#include "utilities/logger.h"
#include "utilities/retry.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>

#include <cstdio>

namespace varnok {

bool TsService::tsStarted = false;

namespace {

// The agents this process started, for the status query and the clean-up.
QList<QPointer<QProcess>> &agents()
{
    static QList<QPointer<QProcess>> list;
    return list;
}

QString jsonText(const QString &text)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Answers may come as a bare text or as a JSON string.
QString answerText(const QByteArray &body)
{
    const QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith('"')) {
        const QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]");
        if (doc.isArray())
            return doc.array().at(0).toString();
    }
    return QString::fromUtf8(trimmed);
}

// One request, retried as the options say, that counts only with status 200.
QCoro::Task<HttpResponse> sendExpecting200(HttpRequest request, RetryOptions options)
{
    const HttpClient client;
    auto attempt = [&client, &request]() -> QCoro::Task<HttpResponse> {
        QCoro::Task<HttpResponse> sent = client.send(request);
        HttpResponse r = co_await std::move(sent);
        r.expectStatus(200);
        co_return r;
    };
    QCoro::Task<HttpResponse> sent = retry(attempt, options);
    co_return co_await std::move(sent);
}

QUrl coordinationUrl(const QString &path)
{
    QUrl base = settings->coordinationApiUrl;
    QString p = base.path();
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    base.setPath(p + path);
    return base;
}

} // namespace

QString TsService::agentPath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("varnok-net.exe");
#else
    const QString name = QStringLiteral("varnok-net");
#endif
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("data/") + settings->assetBundleDir + QStringLiteral("/assets/exe/") + name);
}

QStringList TsService::agentArguments(const QString &key, const QString &localPorts, const QString &remotePorts,
                                      const QString &servers, const QString &controlUrl)
{
    return {QStringLiteral("-key"), key,
            QStringLiteral("-name"), QStringLiteral("windows-") + servers.section(QLatin1Char(':'), 0, 0),
            QStringLiteral("-localPorts"), localPorts,
            QStringLiteral("-remotePorts"), remotePorts,
            QStringLiteral("-servers"), servers,
            QStringLiteral("-ctrUrl"), controlUrl};
}

QByteArray TsService::preAuthHead(const QByteArray &pemPublicKey, const QByteArray &k1, const QByteArray &v1,
                                  const QByteArray &k2, const QByteArray &v2)
{
    // Keys in this order, plain ASCII: written by hand (a JSON object would sort them).
    const QByteArray json = "{\"k1\":\"" + k1.toBase64() + "\",\"v1\":\"" + v1.toBase64() + "\",\"k2\":\"" + k2.toBase64()
        + "\",\"v2\":\"" + v2.toBase64() + "\"}";
    return Crypto::rsaEncryptPkcs1(pemPublicKey, json).toBase64();
}

QByteArray TsService::preAuthBody(const QString &overlayNamespace, const QByteArray &k1, const QByteArray &v1)
{
    const QString json = QStringLiteral("{\"namespace\":") + jsonText(overlayNamespace) + QStringLiteral(",\"action\":\"preAuth\"}");
    return Crypto::salsa20Xor(k1, v1, json.toUtf8()).toBase64();
}

QCoro::Task<std::optional<QString>> TsService::getPreAuthKey(QString overlayNamespace)
{
    try {
        const RetryOptions eight = retryAttempts(8);
        const HttpRequest pubRequest = HttpRequest::get(coordinationUrl(QStringLiteral("/as/pub")), durations.backendTimeout);
        QCoro::Task<HttpResponse> pubTask = sendExpecting200(pubRequest, eight);
        const HttpResponse pub = co_await std::move(pubTask);
        const auto pem = QByteArray::fromBase64Encoding(answerText(pub.body).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!pem)
            throw FormatError(QStringLiteral("the public key is not Base64"));

        // Fresh keys and nonces for every request.
        const QByteArray k1 = Crypto::randomBytes(32), k2 = Crypto::randomBytes(32);
        const QByteArray v1 = Crypto::randomBytes(8), v2 = Crypto::randomBytes(8);
        QJsonObject payload;
        payload.insert(QStringLiteral("head"), QString::fromLatin1(preAuthHead(*pem, k1, v1, k2, v2)));
        payload.insert(QStringLiteral("body"), QString::fromLatin1(preAuthBody(overlayNamespace, k1, v1)));
        const HttpRequest keyRequest = HttpRequest::json("POST", coordinationUrl(QStringLiteral("/hs/preauth")), payload, durations.backendTimeout);
        QCoro::Task<HttpResponse> keyTask = sendExpecting200(keyRequest, eight);
        const HttpResponse answer = co_await std::move(keyTask);
        const auto sealed = QByteArray::fromBase64Encoding(answerText(answer.body).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!sealed)
            throw FormatError(QStringLiteral("the key answer is not Base64"));
        const QString key = QString::fromUtf8(Crypto::salsa20Xor(k2, v2, *sealed));
        if (key.isEmpty())
            throw FormatError(QStringLiteral("the coordination server sent an empty key"));
        registerSecret(key);
        logger->t(QStringLiteral("Get Auth Key: "));
        co_return key;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on getPreAuthKey"), e);
        co_return std::nullopt;
    }
}

QCoro::Task<QList<int>> TsService::getXUnusedPorts(int count)
{
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, 0))
            throw NetworkError(NetworkError::Kind::Socket, probe.errorString());
        const int port = probe.serverPort();
        probe.close();
        logger->t(QStringLiteral("Found unused port: %1").arg(port));
        ports << port;
    }
    co_return ports;
}

QCoro::Task<std::optional<QString>> TsService::parseHostToAddressIpv4()
{
    const QString control = settings->coordinationControlUrl.toString();
    try {
        // The host is the text after "://" up to the next ":".
        const int start = control.indexOf(QStringLiteral("://"));
        const QString rest = start >= 0 ? control.mid(start + 3) : control;
        const QString host = rest.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('/'), 0, 0);
        auto lookup = [&host]() { return HostLookup::lookup(host, std::chrono::milliseconds(3000)); };
        const RetryOptions eight = retryOnNetworkErrors(8);
        QCoro::Task<QHostInfo> lookupTask = retry(lookup, eight);
        const QHostInfo info = co_await std::move(lookupTask);
        if (info.addresses().isEmpty())
            co_return std::nullopt;
        QString replaced = control;
        replaced.replace(replaced.indexOf(host), host.size(), info.addresses().first().toString());
        co_return replaced;
    } catch (const std::exception &) {
        logger->e(QStringLiteral("err on parseHostToAddressIpv4: ") + control);
        co_return std::nullopt;
    }
}

QCoro::Task<> TsService::startTs(QString key, QString localPorts, QString remotePorts, QString servers)
{
    logger->t(QStringLiteral("Ts for: ") + localPorts + QStringLiteral(" -> ") + remotePorts);
    QCoro::Task<std::optional<QString>> resolved = parseHostToAddressIpv4();
    const std::optional<QString> control = co_await std::move(resolved);
    if (!control)
        co_return;
    auto *process = new QProcess;
    process->setProgram(agentPath());
    process->setArguments(agentArguments(key, localPorts, remotePorts, servers, *control));
    agents().append(QPointer<QProcess>(process));
    process->start();
    const qint64 pid = process->processId();
    QCoro::Task<bool> finished = qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    co_await std::move(finished);
    logger->d(QStringLiteral("agent %1 ended").arg(pid));
    const QByteArray out = process->readAllStandardOutput();
    const QByteArray err = process->readAllStandardError();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    agents().removeAll(QPointer<QProcess>(process));
    process->deleteLater();
}

void TsService::stopTs()
{
    tsStarted = false;
    logger->i(QStringLiteral("Ts Stopped."));
}

void TsService::endAgents()
{
    for (const auto &p : agents())
        if (p && p->state() != QProcess::NotRunning)
            p->terminate();
}

QCoro::Task<bool> TsService::status()
{
    co_return !runningAgents().isEmpty();
}

QList<qint64> TsService::runningAgents()
{
    QList<qint64> pids;
    for (const auto &p : agents())
        if (p && p->state() == QProcess::Running)
            pids << p->processId();
    return pids;
}

QCoro::Task<> TsService::reportNamespace(QString userId, QStringList serverIds)
{
    QJsonArray ids;
    for (const QString &id : serverIds)
        ids.append(id);
    QJsonObject payload;
    payload.insert(QStringLiteral("u"), userId);
    payload.insert(QStringLiteral("s"), ids);
    const HttpRequest request = HttpRequest::json("POST", coordinationUrl(QStringLiteral("/hs/nsreport")), payload, durations.backendTimeout);
    const HttpClient client;
    auto attempt = [&client, &request]() -> QCoro::Task<> {
        QCoro::Task<HttpResponse> sent = client.send(request);
        const HttpResponse r = co_await std::move(sent);
        r.expectSuccess();
    };
    const RetryOptions eight = retryAttempts(8);
    QCoro::Task<> reported = retry(attempt, eight);
    co_await std::move(reported);
}

} // namespace varnok
