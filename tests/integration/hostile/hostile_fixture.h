#pragma once

#include "chain_fixture.h"
#include "hostile_meter.h"

#include <QJsonObject>

#include "fixtures/test_namespaces.h"

// The start-up chain against the demo peers, with the home server turned
// hostile on demand, and the means to tell whether the client came back.
class HostileTest : public ChainTest {
protected:
    bool withSsh() const override { return true; }

    // Sets the home server's hostile modes (see the devstack's README).
    QJsonObject hostile(const QJsonObject &modes);
    // Every hostile mode, fault and slow link of the home server cleared.
    void calm();
    // Waits for a fresh host status read and a fresh status message of the home server.
    bool recovered(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    HostileMeter meterForPortal();
    QString homeControl() const { return QStringLiteral("/__control/servers/varnok-home"); }
    QHostAddress homeAddress() const;
};
