#pragma once

#include "ui_test.h"

#include "home_server_config.h"

#include <QTemporaryDir>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace devstack { class HomeServer; }
namespace varnok { class Server; }
namespace varnok::ui { class DownloaderPage; class DownloadTaskList; }

// The home page with one server, served by a simulated home server whose
// portal goes through the devstack (its request log and faults).
class DownloaderTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A server with the given task simulation; `demoTasks`: the demo's six tasks.
    HomeServer *startPeer(bool demoTasks, qint64 bytesPerSecond = 256 * 1024);
    // The user with one account on the peer's server, the server selected and reachable.
    std::shared_ptr<Server> showServer();
    // The home page at the tasks tab, once the first list has come.
    DownloaderPage *openTasksTab(QSize size = {900, 650}, bool waitForList = true);
    DownloaderPage *page() const;
    DownloadTaskList *list() const;

    QString addOnServer(const QString &link);
    QString statusOnServer(const QString &gid) const;
    bool onServer(const QString &gid) const;
    // Requests for the portal path, as the devstack logged them.
    int listRequests() const { return requestCount(QStringLiteral("/dl/list")); }
    void addPeerFault(const QString &path, int status, int lateAnswerMs = 0, int count = 1);
    int rowOf(const QString &gid) const;

    QTemporaryDir peerDir;
    std::unique_ptr<HomeServer> peer;
};
