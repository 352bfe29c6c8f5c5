#pragma once

#include "fixtures/test_support.h"
#include "durations.h"
#include "models/remote_files.h"
#include "utilities/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace devstack { class Devstack; class HomeServer; }
namespace varnok { class DbFileManager; class Server; class TransferService; }

// An in-process devstack whose demo peers listen on free ports, and a stored
// Server record of the first one ("varnok-home") signed in to its portal, as
// the server holder would have it after the start-up chain. Short waits.
class FilesTest : public ::testing::Test {
protected:
    FilesTest();
    ~FilesTest() override;
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<Server> server() const { return m_server; }
    HomeServer &peer() const;
    DbFileManager &files() const;
    // The transfers, leaving their records with files(); made on first use.
    TransferService &transfers();
    // The remote file operations as the pages are handed them.
    const RemoteFiles &remote() const { return m_remote; }
    // The demo account's home on the server.
    static QString home();
    // The file on disk behind a server path.
    QString local(const QString &serverPath) const;
    static void writeFile(const QString &localPath, const QByteArray &data);
    static QByteArray readFile(const QString &localPath);
    // Bytes that differ at every offset, so a misplaced piece shows.
    static QByteArray pattern(qint64 size);

    HttpResponse control(const QByteArray &method, const QString &path, const QJsonValue &body = QJsonValue(QJsonValue::Undefined));
    // A devstack fault aimed at this server's portal.
    void addFault(const QJsonObject &fault);
    // A slow link to the portal, both ways; 0 lifts it.
    void setLinkRate(qint64 bytesPerSecond);
    // The requests the portal answered itself (method, path, query, status,
    // range), oldest first.
    QJsonArray requests(const QString &pathPrefix = {}) const;
    // Every request that reached this server, injected faults included.
    int attempts(const QString &pathPrefix) const;
    void clearAttempts();
    bool waitForLog(const QString &needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    QStringList loggedLines() const;

    std::unique_ptr<TestGlobals> m_globals;
    QTemporaryDir m_documents;
    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<Devstack> m_devstack;
    std::shared_ptr<Server> m_server;
    RemoteFiles m_remote;
    std::unique_ptr<TransferService> m_transfers;
    Durations m_savedDurations;
    QStringList m_uncaught;
};
