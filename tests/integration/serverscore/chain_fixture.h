#pragma once

#include "demo_data.h"
#include "devstack.h"
#include "durations.h"
#include "fixtures/test_support.h"
#include "services/events.h"
#include "utilities/http_client.h"

#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace varnok { class DbServerManager; }
namespace varnok { struct HostFigures; }
namespace varnok { class TsService; }
namespace devstack { class DemoPeers; }
namespace devstack { class HomeServer; }
namespace varnok { class Server; }
namespace varnok { class User; }

// An in-process devstack with the demo peers moved to 127.0.K.x (portal on
// the fixed ports 8000 and 8001, as the client expects), the backend's server
// profiles rewritten to match, and the client's globals pointing at it: the
// settings it wrote, a backend client, a local store, short durations.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The peers' SSH (port 22 of their addresses), for tests of server identity.
    virtual bool withSsh() const { return false; }
    // The stored User of the demo account, signed in to the backend.
    std::shared_ptr<User> signedInUser();
    // Fires the two user events and waits until every server listed is started.
    void runChain(int expectedServers = 3);
    DbServerManager &manager();
    // What the server's portal last said of it (its figures, sticks and times).
    const HostFigures &heard(const std::shared_ptr<Server> &server);
    TsService &overlay() { return m_globals->overlay(); }
    // The manager's record of demo server `index` (0-based, in demo::servers).
    std::shared_ptr<Server> server(int index);

    HomeServer *peer(int index) const;
    DemoPeers *peers() const;
    QString moved(const char *address) const;
    HttpResponse control(const QByteArray &method, const QString &path, const QJsonValue &body = QJsonValue(QJsonValue::Undefined));
    // Runs SQL on the backend's data.
    void backendSql(const QString &sql, const QVariantList &values = {});
    bool logged(const QString &needle) const;
    bool waitForLog(const QString &needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::unique_ptr<TestGlobals> m_globals;
    QTemporaryDir m_documents;
    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<Devstack> m_devstack;
    int m_octet = 0; // the K of 127.0.K.x
    Durations m_savedDurations;
    std::unique_ptr<QObject> m_listenerContext;
    std::shared_ptr<User> m_user;

    // What the bus carried.
    QSet<QString> m_startupDone;
    int m_startupDoneEvents = 0;
    int m_tsnetStarts = 0;
    QStringList m_routes;
    QStringList m_uncaught;
};
