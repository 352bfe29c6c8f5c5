#pragma once

#include "http/mini_http_server.h"
#include "peer_responder.h"
#include "peer_request_log.h"
#include "rsa_key_pair.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace devstack {

struct CoordinationConfig {
    QHostAddress address = QHostAddress(QStringLiteral("127.0.0.2"));
    quint16 apiPort = 8000;     // 0: any free port
    quint16 controlPort = 8080;
    QString stateDir;
    qint64 keyLifetimeSeconds = 24 * 3600;
};

// The overlay's coordination server. Its API hands out pre-authorisation keys
// through a hybrid exchange (RSA PKCS #1 v1.5 around two Salsa20 key/nonce
// pairs) and records namespace reports; its control address issues keys and
// checks the key an agent starts with.
class CoordinationServer : public QObject {
    Q_OBJECT
public:
    explicit CoordinationServer(CoordinationConfig config, QObject *parent = nullptr);
    ~CoordinationServer() override;

    bool start();
    void stop();
    QString errorString() const { return m_error; }
    quint16 apiPort() const { return m_config.apiPort; }
    quint16 controlPort() const { return m_config.controlPort; }
    const CoordinationConfig &config() const { return m_config; }

    QByteArray publicKeyPem() const { return m_keys ? m_keys->publicKeyPem() : QByteArray(); }
    QString issueKey(const QString &overlayNamespace);
    // The namespace of a valid key. A key is good for one agent start: the
    // check that accepts it uses it up, and a second check refuses it.
    std::optional<QString> checkKey(const QString &key, const QString &nodeName);
    // Not the key: a digest that tells keys apart in the records.
    static QString keyId(const QString &key);

    QJsonArray reports() const { return m_reports; }
    PeerRequestLog &requestLog() { return *m_log; }

    // Wraps both listeners' handlers (a devstack's request log and faults); set before start().
    using Instrument = std::function<MiniHttpServer::Handler(MiniHttpServer::Handler)>;
    void setInstrument(Instrument instrument) { m_instrument = std::move(instrument); }

    // Control routes below "/__control/coordination": `rest` is what follows.
    void handleControl(const QString &rest, const HttpServerRequest &request, PeerResponder responder);

    static QByteArray salsa20(const QByteArray &data, const QByteArray &key, const QByteArray &nonce);

private:
    struct IssuedKey {
        QString overlayNamespace;
        qint64 issuedAtMs = 0;
        qint64 expiresAtMs = 0;
        int checks = 0;
        qint64 usedAtMs = 0; // 0: not used yet
    };

    void onApi(const HttpServerRequest &request, PeerResponder responder);
    void onControl(const HttpServerRequest &request, PeerResponder responder);
    void preAuth(const HttpServerRequest &request, PeerResponder &responder);
    void nsReport(const HttpServerRequest &request, PeerResponder &responder);
    void loadKeys();
    void saveKeys();

    CoordinationConfig m_config;
    std::optional<RsaKeyPair> m_keys;
    std::unique_ptr<MiniHttpServer> m_api;
    std::unique_ptr<MiniHttpServer> m_control;
    Instrument m_instrument;
    std::shared_ptr<PeerRequestLog> m_log;
    QMap<QString, IssuedKey> m_issued;
    QJsonArray m_reports;
    QJsonArray m_agentChecks;
    QString m_error;
};

} // namespace devstack
