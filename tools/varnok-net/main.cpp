// varnok-net: the overlay agent stand-in. It checks its pre-authorisation key
// with the control address, then forwards local ports to the peers' ports.

#include "agent_options.h"
#include "port_relay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace varnok_net;

namespace {
enum ExitCode { KeyRefused = 2, ControlUnreachable = 3, CannotListen = 4, BadArguments = 64 };

void say(const QString &text)
{
    std::fprintf(stderr, "varnok-net: %s\n", qPrintable(text));
}

// 200: the key is good. Else the exit code to end with.
int checkKey(const AgentOptions &options, QString *overlayNamespace)
{
    QNetworkAccessManager manager;
    QUrl url = options.controlUrl;
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QStringLiteral("/preauth/check"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("key"), options.key},
                                                      {QStringLiteral("name"), options.name}})
                                .toJson(QJsonDocument::Compact);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(5000);
        QNetworkReply *reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            *overlayNamespace = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("namespace")).toString();
            return 200;
        }
        if (status != 0) {
            const QString detail = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("detail")).toString();
            say(QStringLiteral("the control address refused the pre-authorisation key (HTTP %1%2)")
                    .arg(status).arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
            return KeyRefused;
        }
        say(QStringLiteral("cannot reach the control address %1: %2 (attempt %3 of 3)")
                .arg(options.controlUrl.toString(), reply->errorString()).arg(attempt));
        if (attempt < 3) {
            QEventLoop pause;
            QTimer::singleShot(500 * attempt, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
    return ControlUnreachable;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Ended by a signal is the normal end.
    for (int sig : {SIGINT, SIGTERM})
        std::signal(sig, [](int) { QCoreApplication::exit(0); });

    QString error;
    const auto options = AgentOptions::parse(app.arguments().mid(1), &error);
    if (!options) {
        say(error);
        say(QStringLiteral("usage: varnok-net -key KEY -name NAME -localPorts P1:P2 -remotePorts R1:R2 "
                           "-servers A1:A2 -ctrUrl http://HOST:PORT"));
        return BadArguments;
    }
    QString overlayNamespace;
    const int checked = checkKey(*options, &overlayNamespace);
    if (checked != 200)
        return checked;

    QList<PortRelay *> relays;
    for (const Forward &forward : options->forwards) {
        auto *relay = new PortRelay(forward, &app);
        if (!relay->listen(&error)) {
            say(error);
            return CannotListen;
        }
        relays.append(relay);
    }
    std::printf("varnok-net: %s joined namespace %s\n", qPrintable(options->name), qPrintable(overlayNamespace));
    for (const Forward &f : options->forwards)
        std::printf("varnok-net: 127.0.0.1:%u -> %s:%u\n", unsigned(f.localPort), qPrintable(f.server.toString()),
                    unsigned(f.remotePort));
    std::fflush(stdout);
    return app.exec();
}
