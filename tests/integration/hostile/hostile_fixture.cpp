/*
 * Drives the home server's control routes to switch its hostile modes on and off, and judges
 * recovery by the update times the client keeps for that server. A refused control call is
 * recorded as a test failure, yet the test runs on.
 */
#include "hostile_fixture.h"

#include "home_server.h"
#include "services/local_db/server.h"

#include "fixtures/test_namespaces.h"
#include "services/portal/host_figures.h"

QJsonObject HostileTest::hostile(const QJsonObject &modes)
{
    const HttpResponse r = control("POST", homeControl() + QStringLiteral("/hostile"), modes);
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    return r.status == 200 ? r.json().object() : QJsonObject{};
}

void HostileTest::calm()
{
    for (const char *route : {"/hostile", "/faults", "/link"}) {
        const int status = control("DELETE", homeControl() + QLatin1String(route)).status;
        EXPECT_TRUE(status == 200 || status == 204) << route << ": " << status;
    }
}

bool HostileTest::recovered(std::chrono::milliseconds timeout)
{
    const auto s = server(0);
    if (!s)
        return false;
    // Both old times are kept so that only later updates count: each must be set and differ from
    // its old value, which also covers one that was unset before.
    const auto hostBefore = heard(s).hostUpdatedAt;
    const auto wsBefore = heard(s).wsUpdatedAt;
    return waitUntil([&] {
        return heard(s).hostUpdatedAt && heard(s).hostUpdatedAt != hostBefore && heard(s).wsUpdatedAt && heard(s).wsUpdatedAt != wsBefore;
    }, timeout);
}

QHostAddress HostileTest::homeAddress() const
{
    return peer(0)->config().address;
}

HostileMeter HostileTest::meterForPortal()
{
    return HostileMeter(homeAddress(), peer(0)->httpPort());
}
