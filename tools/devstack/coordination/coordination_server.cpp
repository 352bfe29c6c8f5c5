/*
 * Runs two small HTTP listeners around one table of pre-authorisation keys: the API side hands
 * keys out in encrypted form and collects namespace reports, the control side issues keys in plain
 * JSON and uses them up. Both sides and handleControl go through issueKey and checkKey, which work
 * on m_issued and write it to the state folder after a change. The constructor loads the RSA key
 * and the saved table, and start() must succeed before a listener exists. stop() drops only the
 * listeners, so keys, reports and the request log outlive a stop and a new start.
 */
#include "coordination_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrlQuery>

#include <sodium.h>

namespace devstack {

namespace {
// libsodium reads exactly 32 key bytes and 8 nonce bytes through bare pointers, so preAuth
// compares the decoded sizes with these before it calls salsa20.
constexpr qsizetype keyBytes = 32;
constexpr qsizetype nonceBytes = 8;

// Decodes strictly: one character outside the Base64 alphabet gives no value instead of being
// skipped. toLatin1 turns characters beyond Latin-1 into "?", which is outside the alphabet too,
// so such texts are refused as well.
std::optional<QByteArray> base64(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Ten characters are the fixed "nskey-" plus four hex digits, enough to recognise a key in a list
// but not to use it.
QString maskKey(const QString &key)
{
    return key.left(10) + QStringLiteral("…");
}
} // namespace

// Keeps 16 hex digits, the first 8 bytes of the SHA-256 digest. The same key gives the same id in
// each run, so records can be matched without storing the key.
QString CoordinationServer::keyId(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

CoordinationServer::CoordinationServer(CoordinationConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_log(std::make_shared<PeerRequestLog>())
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        m_error = QStringLiteral("libsodium cannot start");
    // The folder has to exist before the RSA key is written into it and before saveKeys opens its
    // file there.
    QDir().mkpath(m_config.stateDir);
    QString error;
    m_keys = RsaKeyPair::loadOrCreate(m_config.stateDir + QStringLiteral("/rsa_private_key.pem"), &error);
    // Without a key pair the object still exists, but start() refuses and errorString() tells why.
    if (!m_keys)
        m_error = error;
    loadKeys();
}

CoordinationServer::~CoordinationServer()
{
    // Ends the listeners before member destruction begins. m_log and m_issued are declared after
    // them and would otherwise be destroyed first, while handlers that use them still existed.
    stop();
}

// Safe to repeat: m_api doubles as the running flag, so a second call while listening returns true
// and changes nothing. On failure both listeners are gone again and m_error holds the reason.
bool CoordinationServer::start()
{
    if (!m_keys)
        return false;
    if (m_api)
        return true;
    // Builds the handler for one listener from a member function. Each request gets its log entry
    // from begin() before the route runs, and the PeerResponder carries that entry's number along
    // with the log. The instrument, when set, wraps the whole of it and is read only here, which
    // is why it must be set before start().
    auto serve = [this](void (CoordinationServer::*route)(const HttpServerRequest &, PeerResponder)) {
        MiniHttpServer::Handler handler = [this, route](const HttpServerRequest &request, HttpResponder responder) {
            (this->*route)(request, PeerResponder(std::move(responder), m_log, m_log->begin(request)));
        };
        return m_instrument ? m_instrument(std::move(handler)) : handler;
    };
    m_api = std::make_unique<MiniHttpServer>();
    m_api->setHandler(serve(&CoordinationServer::onApi));
    m_control = std::make_unique<MiniHttpServer>();
    m_control->setHandler(serve(&CoordinationServer::onControl));
    const QString where = m_config.address.toString();
    // Both ports or neither: if the second listen fails, the first listener is closed too, so
    // m_api never stands for half a server.
    if (!m_api->listen(m_config.address, m_config.apiPort) || !m_control->listen(m_config.address, m_config.controlPort)) {
        m_error = QStringLiteral("the coordination server cannot listen on %1:%2 and :%3")
                      .arg(where).arg(m_config.apiPort).arg(m_config.controlPort);
        m_api.reset();
        m_control.reset();
        return false;
    }
    // A configured port of 0 is replaced by the one really bound. A later stop() and start() then
    // asks for that same port again, and clients keep their address.
    m_config.apiPort = m_api->port();
    m_config.controlPort = m_control->port();
    return true;
}

void CoordinationServer::stop()
{
    m_api.reset();
    m_control.reset();
}

// XORs the data with the Salsa20 key stream, so the same call encrypts and decrypts and the output
// is as long as the input. The key must hold 32 bytes and the nonce 8; neither is checked here.
QByteArray CoordinationServer::salsa20(const QByteArray &data, const QByteArray &key, const QByteArray &nonce)
{
    QByteArray out(data.size(), '\0');
    crypto_stream_salsa20_xor(reinterpret_cast<unsigned char *>(out.data()),
                              reinterpret_cast<const unsigned char *>(data.constData()), quint64(data.size()),
                              reinterpret_cast<const unsigned char *>(nonce.constData()),
                              reinterpret_cast<const unsigned char *>(key.constData()));
    return out;
}

// Makes a key of 54 characters: "nskey-" and 48 hex digits from 24 random bytes. It is saved
// before it is returned, so a restart still knows a key that a client already holds.
QString CoordinationServer::issueKey(const QString &overlayNamespace)
{
    unsigned char random[24];
    randombytes_buf(random, sizeof random);
    const QString key = QStringLiteral("nskey-") + QString::fromLatin1(QByteArray(reinterpret_cast<char *>(random), sizeof random).toHex());
    IssuedKey issued;
    issued.overlayNamespace = overlayNamespace;
    issued.issuedAtMs = QDateTime::currentMSecsSinceEpoch();
    // Seconds to milliseconds: the default lifetime of 86400 s puts the expiry 86400000 ms after
    // the issue time.
    issued.expiresAtMs = issued.issuedAtMs + m_config.keyLifetimeSeconds * 1000;
    m_issued.insert(key, issued);
    saveKeys();
    return key;
}

// Looks the key up, records the attempt and uses the key up if it is good. An expired key counts
// as unknown even when it is still in the table, so "reused" is noted only for a key that is
// unexpired and was accepted before.
std::optional<QString> CoordinationServer::checkKey(const QString &key, const QString &nodeName)
{
    auto it = m_issued.find(key);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool known = it != m_issued.end() && it->expiresAtMs > now;
    const bool used = known && it->usedAtMs != 0;
    const bool valid = known && !used;
    QJsonObject check{{QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {QStringLiteral("name"), nodeName},
                      {QStringLiteral("keyId"), keyId(key)},
                      {QStringLiteral("valid"), valid}};
    if (used)
        check.insert(QStringLiteral("reused"), true);
    if (valid) {
        ++it->checks;
        it->usedAtMs = now; // one start per key, as a one-off key of a real server
        check.insert(QStringLiteral("namespace"), it->overlayNamespace);
        // Saved at once, so that a used key stays used after a restart.
        saveKeys();
    }
    // Refused attempts are recorded as well, with the key's digest in place of the key. The list
    // lives in memory only.
    m_agentChecks.append(check);
    if (!valid)
        return std::nullopt;
    return it->overlayNamespace;
}

// Fills the table from the last run. A missing file or one that does not parse leaves it empty,
// and an entry without an expiry reads as 0 and is dropped as expired. The checks counter is not
// stored and starts at 0 again.
void CoordinationServer::loadKeys()
{
    QFile file(m_config.stateDir + QStringLiteral("/preauth_keys.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject keys = QJsonDocument::fromJson(file.readAll()).object();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        IssuedKey issued;
        issued.overlayNamespace = o.value(QStringLiteral("namespace")).toString();
        issued.issuedAtMs = o.value(QStringLiteral("issued_at_ms")).toInteger();
        issued.expiresAtMs = o.value(QStringLiteral("expires_at_ms")).toInteger();
        issued.usedAtMs = o.value(QStringLiteral("used_at_ms")).toInteger();
        if (issued.expiresAtMs > now)
            m_issued.insert(it.key(), issued);
    }
}

// Writes the whole table and removes expired keys from memory on the way. Apart from loading, this
// is the only place that drops them, so the key count and the key list can include expired keys
// until the next issue or accepted check.
void CoordinationServer::saveKeys()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject keys;
    for (auto it = m_issued.begin(); it != m_issued.end();) {
        if (it->expiresAtMs <= now) {
            // erase returns the following entry, so the loop must not advance again after it.
            it = m_issued.erase(it);
            continue;
        }
        keys.insert(it.key(), QJsonObject{{QStringLiteral("namespace"), it->overlayNamespace},
                                          {QStringLiteral("issued_at_ms"), it->issuedAtMs},
                                          {QStringLiteral("expires_at_ms"), it->expiresAtMs},
                                          {QStringLiteral("used_at_ms"), it->usedAtMs}});
        ++it;
    }
    // QSaveFile writes to a temporary file and replaces the old one on commit, so an interrupted
    // write leaves the previous table readable.
    QSaveFile file(m_config.stateDir + QStringLiteral("/preauth_keys.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(keys).toJson());
        file.commit();
        QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
}

void CoordinationServer::onApi(const HttpServerRequest &request, PeerResponder responder)
{
    if (request.path == QLatin1String("/as/pub") && (request.method == "GET" || request.method == "HEAD")) {
        // The PEM text is itself Base64-encoded once more, so a client decodes the answer first
        // and then reads the PEM.
        responder.respond(200, publicKeyPem().toBase64(), {{"Content-Type", "text/plain"}});
    } else if (request.path == QLatin1String("/hs/preauth") && request.method == "POST") {
        preAuth(request, responder);
    } else if (request.path == QLatin1String("/hs/nsreport") && request.method == "POST") {
        nsReport(request, responder);
    } else {
        responder.respondError(404, QStringLiteral("Not Found"));
    }
}

// The hybrid exchange: head is RSA-encrypted JSON with two key and nonce pairs, body is the
// request under the first pair, and the answer goes back under the second. A JSON head with these
// four Base64 values takes about 145 bytes, which fits the 245 that PKCS #1 v1.5 allows with a
// 2048-bit key. start() refuses to listen without m_keys, so it is set here.
void CoordinationServer::preAuth(const HttpServerRequest &request, PeerResponder &responder)
{
    QJsonObject envelope;
    if (!readJsonObject(request, responder, &envelope))
        return;
    const auto head = base64(envelope.value(QStringLiteral("head")));
    const auto body = base64(envelope.value(QStringLiteral("body")));
    if (!head || !body) {
        responder.respondError(400, QStringLiteral("head and body must be Base64 texts"));
        return;
    }
    const auto headPlain = m_keys->decrypt(*head);
    if (!headPlain) {
        responder.respondError(400, QStringLiteral("head does not decrypt with this server's key"));
        return;
    }
    const QJsonObject keys = QJsonDocument::fromJson(*headPlain).object();
    const auto k1 = base64(keys.value(QStringLiteral("k1")));
    const auto v1 = base64(keys.value(QStringLiteral("v1")));
    const auto k2 = base64(keys.value(QStringLiteral("k2")));
    const auto v2 = base64(keys.value(QStringLiteral("v2")));
    if (!k1 || !v1 || !k2 || !v2 || k1->size() != keyBytes || k2->size() != keyBytes || v1->size() != nonceBytes
        || v2->size() != nonceBytes) {
        responder.respondError(400, QStringLiteral("head must hold k1, k2 (32 bytes) and v1, v2 (8 bytes)"));
        return;
    }
    // Salsa20 does not report a wrong key. It yields noise, which does not parse as JSON, so the
    // object is empty and the test on the action below refuses it.
    const QJsonObject ask = QJsonDocument::fromJson(salsa20(*body, *k1, *v1)).object();
    const QString overlayNamespace = ask.value(QStringLiteral("namespace")).toString();
    if (ask.value(QStringLiteral("action")).toString() != QLatin1String("preAuth") || overlayNamespace.isEmpty()) {
        responder.respondError(400, QStringLiteral("body must ask {\"namespace\": ..., \"action\": \"preAuth\"}"));
        return;
    }
    const QString key = issueKey(overlayNamespace);
    // The second pair keeps the answer off the key stream that the request body has already used.
    responder.respond(200, salsa20(key.toUtf8(), *k2, *v2).toBase64(), {{"Content-Type", "text/plain"}});
}

// Checks the shape of a report before keeping it, with the sender's address and the time. Reports
// stay in memory until DELETE on "/reports" empties the list.
void CoordinationServer::nsReport(const HttpServerRequest &request, PeerResponder &responder)
{
    QJsonObject report;
    if (!readJsonObject(request, responder, &report))
        return;
    const QJsonValue servers = report.value(QStringLiteral("s"));
    // Starting from isArray matters because toArray() on another type gives an empty array and the
    // loop would find nothing wrong. An empty list passes, while ["a", 1] is refused for its
    // second item.
    bool textsOnly = servers.isArray();
    for (const QJsonValue &v : servers.toArray())
        textsOnly = textsOnly && v.isString();
    if (!report.value(QStringLiteral("u")).isString() || !textsOnly) {
        responder.respondError(400, QStringLiteral("a report is {\"u\": text, \"s\": [texts]}"));
        return;
    }
    m_reports.append(QJsonObject{{QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                 {QStringLiteral("u"), report.value(QStringLiteral("u"))},
                                 {QStringLiteral("s"), servers},
                                 {QStringLiteral("peer"), request.peerAddress.toString()}});
    responder.respondJson(200, QJsonObject{{QStringLiteral("ok"), true}});
}

void CoordinationServer::onControl(const HttpServerRequest &request, PeerResponder responder)
{
    if (request.path == QLatin1String("/preauth/check") && request.method == "POST") {
        QJsonObject body;
        if (!readJsonObject(request, responder, &body))
            return;
        // A missing "key" or "name" reads as empty text, so a request without a key ends as an
        // unknown key with 401, not as a malformed one with 400.
        const auto overlayNamespace = checkKey(body.value(QStringLiteral("key")).toString(), body.value(QStringLiteral("name")).toString());
        if (overlayNamespace)
            responder.respondJson(200, QJsonObject{{QStringLiteral("valid"), true}, {QStringLiteral("namespace"), *overlayNamespace}});
        else
            responder.respondJson(401, QJsonObject{{QStringLiteral("valid"), false},
                                                   {QStringLiteral("detail"), QStringLiteral("unknown, expired or already used pre-authorisation key")}});
    } else if (request.path == QLatin1String("/preauth/issue") && request.method == "POST") {
        QJsonObject body;
        if (!readJsonObject(request, responder, &body))
            return;
        const QString overlayNamespace = body.value(QStringLiteral("namespace")).toString();
        if (overlayNamespace.isEmpty()) {
            responder.respondError(400, QStringLiteral("namespace is required"));
            return;
        }
        // issueKey returns only the text, so the expiry in the answer is read back from the table.
        const QString key = issueKey(overlayNamespace);
        responder.respondJson(200, QJsonObject{{QStringLiteral("key"), key},
                                               {QStringLiteral("namespace"), overlayNamespace},
                                               {QStringLiteral("expiresAtMs"), m_issued.value(key).expiresAtMs}});
    } else if (request.path == QLatin1String("/health")) {
        responder.respondJson(200, QJsonObject{{QStringLiteral("ok"), true}});
    } else {
        responder.respondError(404, QStringLiteral("Not Found"));
    }
}

// Serves the control routes of the devstack, which work whether or not the two listeners run. That
// is what lets "/start" bring them back after "/stop".
void CoordinationServer::handleControl(const QString &rest, const HttpServerRequest &request, PeerResponder responder)
{
    QJsonObject body;
    if (!readControlBody(request, responder, &body))
        return;
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    const bool remove = request.method == "DELETE";
    const QJsonObject ok{{QStringLiteral("ok"), true}};
    if (rest.isEmpty() && get) {
        responder.respondJson(200, QJsonObject{{QStringLiteral("address"), m_config.address.toString()},
                                               {QStringLiteral("apiPort"), m_config.apiPort},
                                               {QStringLiteral("controlPort"), m_config.controlPort},
                                               {QStringLiteral("running"), bool(m_api)},
                                               {QStringLiteral("keys"), int(m_issued.size())},
                                               {QStringLiteral("publicKeyPem"), QString::fromLatin1(publicKeyPem())}});
    } else if (rest == QLatin1String("/reports") && get) {
        responder.respondJson(200, m_reports);
    } else if (rest == QLatin1String("/reports") && remove) {
        m_reports = {};
        responder.respond(204);
    } else if (rest == QLatin1String("/requests")) {
        serveRequestLog(*m_log, request, responder);
    } else if (rest == QLatin1String("/keys") && get) {
        // The list shows masked keys; a key is given out whole only in the answer that issues it.
        QJsonArray keys;
        for (auto it = m_issued.begin(); it != m_issued.end(); ++it)
            keys.append(QJsonObject{{QStringLiteral("key"), maskKey(it.key())},
                                    {QStringLiteral("namespace"), it->overlayNamespace},
                                    {QStringLiteral("expiresAtMs"), it->expiresAtMs},
                                    {QStringLiteral("checks"), it->checks},
                                    {QStringLiteral("used"), it->usedAtMs != 0}});
        responder.respondJson(200, keys);
    } else if (rest == QLatin1String("/keys") && post) {
        const QString overlayNamespace = body.value(QStringLiteral("namespace")).toString();
        if (overlayNamespace.isEmpty()) {
            responder.respondError(400, QStringLiteral("namespace is required"));
            return;
        }
        responder.respondJson(200, QJsonObject{{QStringLiteral("key"), issueKey(overlayNamespace)}});
    } else if (rest == QLatin1String("/agents") && get) {
        responder.respondJson(200, m_agentChecks);
    } else if (rest == QLatin1String("/stop") && post) {
        // Closes this server's own two listeners; the answer travels through the responder the
        // caller passed in.
        stop();
        responder.respondJson(200, ok);
    } else if (rest == QLatin1String("/start") && post) {
        if (start())
            responder.respondJson(200, ok);
        else
            responder.respondError(500, m_error);
    } else {
        responder.respondError(404, QStringLiteral("no such control route"));
    }
}

} // namespace devstack
