/*
 * Gives servers outside the local network a path over the overlay: an agent process forwards four
 * local ports per server, and the Server records receive those ports as portal addresses. bringUp
 * serves all such servers and followServer a single one; both take m_runs first, reuse the
 * forwards of an earlier agent where they can, and otherwise call launchAgent. That fetches a key,
 * picks free ports, starts the agent through startTs and waits until the ports accept. endAgents
 * raises m_epoch, and a run that finds another epoch after a suspension stops there.
 */
#include "services/ts_service.h"
#include "services/agent_location.h"

#include "durations.h"
#include "globals.h"
#include "services/server_texts.h"
#include "platform/agent_owner.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "utilities/child_lifetime.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/host_lookup.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QCoroAbstractSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace varnok {

namespace {

// The ports every server forwards, in this order: portal HTTP, websocket, SSH, SMB.
const QStringList remotePortOrder{QStringLiteral("8000"), QStringLiteral("8001"), QStringLiteral("22"), QStringLiteral("445")};
const QString forwardHost = QStringLiteral("127.0.0.1:");
// What an agent may write to our output over its life; the rest is dropped.
constexpr qint64 agentOutputCap = 1 << 20;

// QJsonDocument holds only an array or an object at its root, so the text is written as a
// one-element array and the two brackets are cut off again; quotes and control characters come out
// escaped.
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
        // The same detour for reading: the brackets make the lone string a valid document. A text
        // that starts with a quote but does not parse falls through and is returned trimmed, quote
        // included.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]");
        if (doc.isArray())
            return doc.array().at(0).toString();
    }
    return QString::fromUtf8(trimmed);
}

QUrl coordinationUrl(const Settings &settings, const QString &path)
{
    QUrl base = settings.coordinationApiUrl;
    // A base path of /api/ loses its last slash, so that /as/pub gives /api/as/pub and not a
    // double slash.
    QString p = base.path();
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    base.setPath(p + path);
    return base;
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Two records of one device: the same Bluetooth address and the same overlay
// address. A Bluetooth address alone is what a server's profile claims, and
// two missing ones are no device at all: either would hand one server's
// forwards, and the credentials sent through them, to another server.
bool sameDevice(const Server &a, const Server &b)
{
    return nonEmpty(a.bleMAC) && nonEmpty(a.tsIp4) && a.bleMAC == b.bleMAC && a.tsIp4 == b.tsIp4;
}

ServerList remoteServersOf(const ServerList &all)
{
    ServerList remote;
    for (const auto &s : all)
        if (!s->states.contains(ServerState::lan))
            remote << s;
    return remote;
}

// The ports lie in groups of four in the order of remote, each group in remotePortOrder. With two
// servers the second takes ports[4] to ports[7], so the list must hold at least four entries for
// each server.
void assignForwards(const ServerList &remote, const ServerList &all, const QList<int> &ports)
{
    for (int j = 0; j < remote.size(); ++j) {
        Server &s = *remote[j];
        s.tsLocalHttpPort = QString::number(ports[4 * j]);
        s.tsLocalWsPort = QString::number(ports[4 * j + 1]);
        s.tsLocalSshPort = QString::number(ports[4 * j + 2]);
        s.tsLocalSmbPort = QString::number(ports[4 * j + 3]);
        s.tsRunning = true;
    }
    // Records of one device share its forwards, a local-network record included.
    for (const auto &s : all) {
        // The record itself comes first: a remote server that just got ports must keep its own,
        // even when an earlier remote record is the same device.
        auto same = std::find_if(remote.cbegin(), remote.cend(), [&](const auto &r) { return r.get() == s.get(); });
        if (same == remote.cend())
            same = std::find_if(remote.cbegin(), remote.cend(), [&](const auto &r) { return sameDevice(*r, *s); });
        if (same == remote.cend())
            continue;
        const Server &r = **same;
        s->tsLocalHttpPort = r.tsLocalHttpPort;
        s->tsLocalWsPort = r.tsLocalWsPort;
        s->tsLocalSshPort = r.tsLocalSshPort;
        s->tsLocalSmbPort = r.tsLocalSmbPort;
        s->tsRunning = r.tsRunning;
        s->states.insert(ServerState::vpn);
        // Only records in all get the portal addresses; a server in remote that is missing from
        // all has just its port fields and tsRunning set.
        s->portalHttp = forwardHost + s->tsLocalHttpPort.value_or(QString());
        s->portalWs = forwardHost + s->tsLocalWsPort.value_or(QString());
        s->portalSsh = forwardHost + s->tsLocalSshPort.value_or(QString());
        s->portalSmb = forwardHost + s->tsLocalSmbPort.value_or(QString());
    }
}

// Whether every port on this machine takes a connection before the time is up.
QCoro::Task<bool> portsAccept(QList<int> ports, std::chrono::milliseconds within)
{
    // One clock for the whole list: the time is shared by all ports, not granted to each. It is
    // read only after a failed try, so a port reached late still gets one try, and the total can
    // run a little past the limit.
    QElapsedTimer clock;
    clock.start();
    for (int port : ports) {
        for (;;) {
            QTcpSocket socket;
            QCoro::Task<bool> connected = qCoro(socket).connectToHost(QHostAddress::LocalHost, quint16(port), QIODevice::ReadWrite, std::chrono::milliseconds(200));
            if (co_await std::move(connected))
                break;
            if (clock.elapsed() > within.count())
                co_return false;
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(100));
            co_await std::move(pause);
        }
    }
    co_return true;
}

// Copies what the agent writes as it comes, up to the cap.
void relayOutput(QProcess *process, QProcess::ProcessChannel channel)
{
    // Counted per call, so standard output and standard error each have the full cap of 1 MiB. The
    // counter is shared because it must live on with the lambda after this function returns.
    auto written = std::make_shared<qint64>(0);
    auto relay = [process, channel, written] {
        process->setReadChannel(channel);
        // Read before the cap is checked: past the cap the bytes must still be taken out, or they
        // would pile up in the buffers of QProcess for as long as the agent runs.
        const QByteArray chunk = process->readAll();
        FILE *to = channel == QProcess::StandardOutput ? stdout : stderr;
        const qint64 room = agentOutputCap - *written;
        if (room <= 0)
            return;
        const qint64 n = std::min<qint64>(room, chunk.size());
        std::fwrite(chunk.constData(), 1, size_t(n), to);
        std::fflush(to);
        *written += n;
    };
    QObject::connect(process, channel == QProcess::StandardOutput ? &QProcess::readyReadStandardOutput
                                                                   : &QProcess::readyReadStandardError,
                     process, relay);
}

} // namespace

TsService::TsService(const Settings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
}

TsService::~TsService()
{
    // Ended here with a grace time; left to the QObject destructor, the child QProcess objects
    // would kill their programs at once.
    endAgents();
}

QString TsService::agentPath() const
{
    return agentProgramPath(QCoreApplication::applicationDirPath(), m_settings.assetBundleDir);
}

// The three lists are joined with colons and built in step by launchAgent, so entries at one index
// belong together and no entry may contain a colon itself. The name takes the first address:
// servers of A:A:B:B gives windows-A.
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

// The 32-byte keys become 44 Base64 characters each and the 8-byte nonces 12, which with the JSON
// around them makes 145 bytes. PKCS #1 v1.5 padding takes at least 11 more, so a single RSA block
// holds this only from a modulus of 156 bytes on; a 2048-bit key has room.
QByteArray TsService::preAuthHead(const QByteArray &pemPublicKey, const QByteArray &k1, const QByteArray &v1,
                                  const QByteArray &k2, const QByteArray &v2)
{
    // Keys in this order, plain ASCII: written by hand (a JSON object would sort them).
    const QByteArray json = "{\"k1\":\"" + k1.toBase64() + "\",\"v1\":\"" + v1.toBase64() + "\",\"k2\":\"" + k2.toBase64()
        + "\",\"v2\":\"" + v2.toBase64() + "\"}";
    return Crypto::rsaEncryptPkcs1(pemPublicKey, json).toBase64();
}

// Encrypted under the first key and nonce, which the server learns from the head. The namespace
// goes through jsonText, since a quote or backslash in it would otherwise break the hand-written
// object.
QByteArray TsService::preAuthBody(const QString &overlayNamespace, const QByteArray &k1, const QByteArray &v1)
{
    const QString json = QStringLiteral("{\"namespace\":") + jsonText(overlayNamespace) + QStringLiteral(",\"action\":\"preAuth\"}");
    return Crypto::salsa20Xor(k1, v1, json.toUtf8()).toBase64();
}

// --- The overlay run ---

QCoro::Task<> TsService::bringUp(ServerList given, ServerSource servers)
{
    QPointer<TsService> self(this);
    // Read before waiting for the turn, so that a call still queued when endAgents runs gives up
    // instead of launching an agent for a session that is over.
    const quint64 epoch = m_epoch;
    // Runs overlapping in time would each launch an agent on ports of their own.
    AsyncMutex::Guard turn = co_await m_runs.lock();
    if (!self || self->m_epoch != epoch)
        co_return;
    try {
        // The source is asked only now, after the wait, so the run sees the records as the run
        // before it left them. Without a source the list is empty and the run ends without an
        // agent.
        QCoro::Task<> run = runBringUp(given, servers ? servers() : ServerList{}, epoch);
        co_await std::move(run);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

QCoro::Task<> TsService::runBringUp(ServerList servers, ServerList all, quint64 epoch)
{
    QPointer<TsService> self(this);
    // Whether the run still serves the session it began in.
    auto goesOn = [&self, epoch] { return self && self->m_epoch == epoch; };
    QElapsedTimer clock;
    clock.start();
    logger->i(QStringLiteral("Start Ts now"));
    for (const auto &s : servers)
        logger->d(bleAndStatesText(*s));
    const std::optional<QString> overlayNamespace = servers.isEmpty() ? std::nullopt : servers.first()->tsNamespace;
    const ServerList remote = remoteServersOf(all);
    for (const auto &s : remote)
        logger->d(bleAndStatesText(*s));
    // Also guards the dereferences below: a non-empty remote list passes only if overlayNamespace
    // and each tsIp4 are set. An empty list passes too and is caught by the next check.
    const bool complete = std::all_of(remote.cbegin(), remote.cend(), [&](const auto &s) {
        return nonEmpty(s->tsIp4) && nonEmpty(s->tsNamespace) && s->tsNamespace == overlayNamespace;
    });
    if (!complete) {
        logger->e(QStringLiteral("Tailscale all remote host ip and [shared]namespace should be specified."));
        co_return;
    }
    if (remote.isEmpty()) {
        logger->d(QStringLiteral("no server needs the overlay any more"));
        co_return;
    }

    try {
        // The flag only says that an agent was ready once. Whether one still runs is asked through
        // status(); if none does, the code below launches one for all remote servers.
        if (m_tsStarted) {
            QCoro::Task<> pause = QCoro::sleepFor(durations.agentStatusPause);
            co_await std::move(pause);
            if (!goesOn())
                co_return;
            bool running = false;
            try {
                QCoro::Task<bool> asked = status();
                running = co_await std::move(asked);
            } catch (...) {
                logger->e(QStringLiteral("Timeout on ts status inquery."));
                m_tsStarted = false;
            }
            if (running) {
                // A running agent serves only the addresses it forwards: each record of
                // those gets that agent's ports (a record read anew has none, or stored
                // ones of an agent long gone, whose port may be anyone's by now); the
                // others get an agent of their own.
                ServerList uncovered;
                for (const auto &s : remote) {
                    if (const std::optional<QList<int>> known = forwardsOf(*s->tsIp4))
                        assignForwards(ServerList{s}, all, *known);
                    else
                        uncovered << s;
                }
                if (uncovered.isEmpty())
                    co_return;
                QCoro::Task<bool> launched = launchAgent(*overlayNamespace, uncovered, all, epoch);
                if (!co_await std::move(launched))
                    co_return;
                logger->i(QStringLiteral("Ts Started, with Time ") + elapsedText(std::chrono::microseconds(clock.nsecsElapsed() / 1000)));
                co_return;
            }
        }

        QCoro::Task<bool> launched = launchAgent(*overlayNamespace, remote, all, epoch);
        const bool started = co_await std::move(launched);
        // False means the session ended during the launch, not that the launch failed; failures
        // arrive as exceptions.
        if (!started)
            co_return;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on startTs"), e);
        // Their links find no overlay path and show them offline.
        for (const auto &s : remote)
            s->tsRunning = false;
    }
    logger->i(QStringLiteral("Ts Started, with Time ") + elapsedText(std::chrono::microseconds(clock.nsecsElapsed() / 1000)));
}

QCoro::Task<> TsService::followServer(std::shared_ptr<Server> server, ServerSource servers)
{
    QPointer<TsService> self(this);
    const quint64 epoch = m_epoch;
    AsyncMutex::Guard turn = co_await m_runs.lock();
    if (!self || self->m_epoch != epoch)
        co_return;
    try {
        // Without a source the server itself is the whole list, so that assignForwards still
        // writes its portal addresses.
        QCoro::Task<> run = runFollow(server, servers ? servers() : ServerList{server}, epoch);
        co_await std::move(run);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

QCoro::Task<> TsService::runFollow(std::shared_ptr<Server> server, ServerList all, quint64 epoch)
{
    QPointer<TsService> self(this);
    // Whether the run still serves the session it began in.
    auto goesOn = [&self, epoch] { return self && self->m_epoch == epoch; };
    QElapsedTimer clock;
    clock.start();
    logger->i(QStringLiteral("Start Ts now for ") + server->supabaseId.value_or(QStringLiteral("null")));
    logger->d(bleAndStatesText(*server));
    if (!nonEmpty(server->tsIp4) || !nonEmpty(server->tsNamespace)) {
        logger->e(QStringLiteral("Tailscale all remote host ip and [shared]namespace should be specified."));
        co_return;
    }
    const ServerList remote{server};
    try {
        // An agent that forwards the address already: its ports, if they still take connections.
        if (const std::optional<QList<int>> known = forwardsOf(*server->tsIp4)) {
            // Known forwards do not prove that the agent still answers, so unlike runBringUp this
            // tests the ports before handing them out.
            QCoro::Task<bool> listening = portsAccept(*known, durations.agentReadyWait);
            const bool ready = co_await std::move(listening);
            if (!goesOn())
                co_return;
            if (ready) {
                assignForwards(remote, all, *known);
                co_return;
            }
            // Not answering: an agent of this server alone is replaced, not kept beside the new one.
            retireAgentsOnlyFor(*server->tsIp4);
        }
        QCoro::Task<bool> launched = launchAgent(*server->tsNamespace, remote, all, epoch);
        const bool started = co_await std::move(launched);
        if (!started)
            co_return;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on startTs"), e);
        server->tsRunning = false;
    }
    logger->i(QStringLiteral("Ts Started, with Time ") + elapsedText(std::chrono::microseconds(clock.nsecsElapsed() / 1000)));
}

// Completes with true once the ports accept, with false if the session ended meanwhile, and throws
// when there is no key or the ports stay shut. The records and m_tsStarted are written last, so a
// failed or abandoned launch puts no new ports into a record.
QCoro::Task<bool> TsService::launchAgent(QString overlayNamespace, ServerList remote, ServerList all, quint64 epoch)
{
    QPointer<TsService> self(this);
    auto goesOn = [&self, epoch] { return self && self->m_epoch == epoch; };
    QCoro::Task<std::optional<QString>> keyTask = getPreAuthKey(overlayNamespace);
    const std::optional<QString> key = co_await std::move(keyTask);
    if (!goesOn())
        co_return false;
    if (!key)
        throw StateError(QStringLiteral("no pre-authorisation key"));
    QCoro::Task<QList<int>> portsTask = getXUnusedPorts(int(remote.size() * remotePortOrder.size()));
    const QList<int> ports = co_await std::move(portsTask);
    if (!goesOn())
        co_return false;
    QStringList localPorts;
    for (int port : ports)
        localPorts << QString::number(port);
    QStringList remotePorts;
    QStringList addresses;
    // The lists grow in step, so one index means one forward. For servers A and B the addresses
    // are A four times and then B four times, next to 8000, 8001, 22, 445 twice.
    for (const auto &s : remote) {
        remotePorts << remotePortOrder;
        for (int i = 0; i < remotePortOrder.size(); ++i)
            addresses << *s->tsIp4;
    }
    // Not awaited: startTs completes only when its agent ends, and waiting for that here would
    // hold the turn in m_runs for as long as the agent runs.
    startDetached(startTs(*key, localPorts.join(QLatin1Char(':')), remotePorts.join(QLatin1Char(':')), addresses.join(QLatin1Char(':'))));
    // Ready once its forwarded ports take connections, not merely after a while.
    QCoro::Task<> launchPause = QCoro::sleepFor(durations.agentLaunchPause);
    co_await std::move(launchPause);
    if (!goesOn())
        co_return false;
    QCoro::Task<bool> listening = portsAccept(ports, durations.agentReadyWait);
    const bool ready = co_await std::move(listening);
    if (!goesOn())
        co_return false;
    if (!ready)
        throw StateError(QStringLiteral("the agent's forwarded ports do not take connections"));
    m_tsStarted = true;
    assignForwards(remote, all, ports);
    co_return true;
}

// --- Coordination server ---

QCoro::Task<std::optional<QString>> TsService::getPreAuthKey(QString overlayNamespace)
{
    // The request travels in two parts: the head carries two fresh key and nonce pairs under the
    // server's public key, and the body is encrypted with the first pair. The answer is opened
    // with the second pair. A std::exception on the way is logged and ends as nullopt, which
    // launchAgent turns into an error of its own.
    const Settings &settings = m_settings;
    try {
        const RetryOptions eight = retryAttempts(8);
        const HttpRequest pubRequest = HttpRequest::get(coordinationUrl(settings, QStringLiteral("/as/pub")), durations.backendTimeout);
        QCoro::Task<HttpResponse> pubTask = sendWithRetry(HttpClient(), pubRequest, eight, ExpectStatus::exactly(200));
        const HttpResponse pub = co_await std::move(pubTask);
        // By default Qt skips characters that are not Base64 and decodes the rest; aborting makes
        // an unexpected text an error here rather than a broken key later.
        const auto pem = QByteArray::fromBase64Encoding(answerText(pub.body).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!pem)
            throw FormatError(QStringLiteral("the public key is not Base64"));

        // Fresh keys and nonces for every request.
        const QByteArray k1 = Crypto::randomBytes(32), k2 = Crypto::randomBytes(32);
        const QByteArray v1 = Crypto::randomBytes(8), v2 = Crypto::randomBytes(8);
        QJsonObject payload;
        payload.insert(QStringLiteral("head"), QString::fromLatin1(preAuthHead(*pem, k1, v1, k2, v2)));
        payload.insert(QStringLiteral("body"), QString::fromLatin1(preAuthBody(overlayNamespace, k1, v1)));
        const HttpRequest keyRequest = HttpRequest::json("POST", coordinationUrl(settings, QStringLiteral("/hs/preauth")), payload,
                                                         durations.backendTimeout);
        QCoro::Task<HttpResponse> keyTask = sendWithRetry(HttpClient(), keyRequest, eight, ExpectStatus::exactly(200));
        const HttpResponse answer = co_await std::move(keyTask);
        const auto sealed = QByteArray::fromBase64Encoding(answerText(answer.body).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!sealed)
            throw FormatError(QStringLiteral("the key answer is not Base64"));
        // Salsa20 xors a key stream onto the data, so the call that encrypts also decrypts.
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
        // Port 0 lets the system choose a port that is free on all IPv4 interfaces. The probe is
        // closed again below, since the agent must be able to bind the port itself.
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
    const QString control = m_settings.coordinationControlUrl.toString();
    try {
        // The host is the text after "://" up to the next ":".
        const int start = control.indexOf(QStringLiteral("://"));
        const QString rest = start >= 0 ? control.mid(start + 3) : control;
        const QString host = rest.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('/'), 0, 0);
        auto lookup = [host]() { return HostLookup::lookup(host, std::chrono::milliseconds(3000)); };
        const RetryOptions eight = retryOnNetworkErrors(8);
        QCoro::Task<QHostInfo> lookupTask = retry(lookup, eight);
        const QHostInfo info = co_await std::move(lookupTask);
        if (info.addresses().isEmpty())
            co_return std::nullopt;
        QString replaced = control;
        // Only the host's own length of text is replaced, so the port and path after it stay as
        // configured.
        replaced.replace(replaced.indexOf(host), host.size(), info.addresses().first().toString());
        co_return replaced;
    } catch (const std::exception &) {
        logger->e(QStringLiteral("err on parseHostToAddressIpv4: ") + control);
        co_return std::nullopt;
    }
}

// Unlike the key request this lets the error out to the caller once the retries are used up, and
// it accepts any successful status, not 200 alone.
QCoro::Task<> TsService::reportNamespace(QString userId, QStringList serverIds)
{
    QJsonArray ids;
    for (const QString &id : serverIds)
        ids.append(id);
    QJsonObject payload;
    payload.insert(QStringLiteral("u"), userId);
    payload.insert(QStringLiteral("s"), ids);
    const HttpRequest request = HttpRequest::json("POST", coordinationUrl(m_settings, QStringLiteral("/hs/nsreport")), payload,
                                                  durations.backendTimeout);
    QCoro::Task<HttpResponse> reported = sendWithRetry(HttpClient(), request, retryAttempts(8), ExpectStatus::successful());
    co_await std::move(reported);
}

// --- The agent process ---

QCoro::Task<> TsService::startTs(QString key, QString localPorts, QString remotePorts, QString servers)
{
    QPointer<TsService> self(this);
    const quint64 epoch = m_epoch;
    logger->t(QStringLiteral("Ts for: ") + localPorts + QStringLiteral(" -> ") + remotePorts);
    QCoro::Task<std::optional<QString>> resolved = parseHostToAddressIpv4();
    const std::optional<QString> control = co_await std::move(resolved);
    // The lookup may take several tries, so the session may have ended meanwhile. An agent started
    // then would escape the endAgents call that already went by.
    if (!control || !self || self->m_epoch != epoch)
        co_return;
    // A child of this service: it ends with it, and with the client however the client ends.
    auto *process = new QProcess(this);
    process->setProgram(agentPath());
    process->setArguments(agentArguments(key, localPorts, remotePorts, servers, *control));
    // Tagged with its owner: a clean-up by name in another client leaves it alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(AgentOwner::variable), AgentOwner::selfTag());
    process->setProcessEnvironment(environment);
    bindBeforeStart(process);
    relayOutput(process, QProcess::StandardOutput);
    relayOutput(process, QProcess::StandardError);
    m_agents.append(QPointer<QProcess>(process));
    const QStringList ports = localPorts.split(QLatin1Char(':')), addresses = servers.split(QLatin1Char(':'));
    // One entry per forward: an address repeated four times collects its four ports in
    // remotePortOrder, the layout assignForwards expects.
    for (int i = 0; i < ports.size() && i < addresses.size(); ++i)
        m_forwards[process][addresses[i]].append(ports[i].toInt());
    process->start();
    // The key served this one start (the coordination server takes it once):
    // neither the process object nor this frame keeps it for the agent's life.
    process->setArguments({});
    key.fill(QChar(0));
    key.clear();
    adoptAfterStart(process);
    const qint64 pid = process->processId();
    if (pid > 0)
        emit agentStarted(pid);
    QPointer<QProcess> watched(process);
    // No time limit: the coroutine stays here for the agent's whole life and clears up after it.
    QCoro::Task<bool> finished = qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    co_await std::move(finished);
    logger->d(QStringLiteral("agent %1 ended").arg(pid));
    if (!self || !watched)
        co_return;
    m_forwards.remove(watched.data());
    m_agents.removeAll(watched);
    // Not deleted directly, because this may run inside the process's own finished signal.
    watched->deleteLater();
}

void TsService::stopTs()
{
    m_tsStarted = false;
    logger->i(QStringLiteral("Ts Stopped."));
}

void TsService::endAgents()
{
    // Raised before any waiting, so a run that resumes while an agent is ending already sees
    // another epoch and stops.
    ++m_epoch;
    // A copy: an agent that ends resumes its watcher, which takes it off the list.
    const QList<QPointer<QProcess>> agents = m_agents;
    for (const auto &p : agents) {
        if (!p || p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        // Blocks the calling thread for up to about two seconds per agent, one after the polite
        // request and one after the kill. On Windows terminate() only posts a close message, which
        // a console program without a message loop does not act on, so such a program ends by
        // kill().
        if (!p->waitForFinished(1000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

QCoro::Task<bool> TsService::status()
{
    co_return !runningAgents().isEmpty();
}

// An agent that is only starting, or has ended but is still listed, does not count; status() takes
// an empty list as no agent running.
QList<qint64> TsService::runningAgents() const
{
    QList<qint64> pids;
    for (const auto &p : m_agents)
        if (p && p->state() == QProcess::Running)
            pids << p->processId();
    return pids;
}

} // namespace varnok
