#include "files_fixture.h"

#include "demo_data.h"
#include "devstack.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "peers_component.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/portal/portal_session.h"
#include "services/transfer_service.h"
#include "utilities/async.h"

#include <QDir>
#include <QFile>
#include "fixtures/test_namespaces.h"

FilesTest::FilesTest() = default;
FilesTest::~FilesTest() = default;

void FilesTest::SetUp()
{
    m_savedDurations = durations;
    durations.retryBase = std::chrono::milliseconds(20);
    durations.transferIdleTimeout = std::chrono::milliseconds(1500);
    m_globals = std::make_unique<TestGlobals>();
    setUncaughtHook([this](const QString &error) { m_uncaught << error; });

    m_state = std::make_unique<QTemporaryDir>();
    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = m_state->path();
    options.port = 0;
    m_devstack = std::make_unique<Devstack>(options);
    DemoPeersOptions peers;
    peers.anyFreePorts = true;
    peers.ssh = false;
    peers.demoVideo = false;
    m_devstack->addComponent(std::make_unique<PeersComponent>(peers));
    QString error;
    ASSERT_TRUE(m_devstack->start(&error)) << error.toStdString();

    localStore.set(LocalStore::open(m_documents.path(), QByteArray(32, '\x5a')));
    const demo::DemoServer &demoServer = demo::servers[0];
    m_server = std::make_shared<Server>();
    m_server->supabaseId = QString::fromLatin1(demoServer.id);
    m_server->name = QString::fromLatin1(demoServer.hostname);
    m_server->portalHttp = QStringLiteral("%1:%2").arg(peer().config().address.toString()).arg(peer().httpPort());
    m_server->portalUserName = QString::fromLatin1(demoServer.username);
    m_server->portalPwd = QString::fromLatin1(demoServer.password);
    localStore->writeTxn([&] { localStore->put(m_server); });
    PortalSession session(m_server);
    ASSERT_TRUE(blockOn(session.fetchToken()));
    ASSERT_TRUE(PortalSession::hasToken(*m_server));
}

void FilesTest::TearDown()
{
    m_transfers.reset();
    dbFileManager.resetForTests();
    m_server.reset();
    localStore.resetForTests();
    m_devstack.reset();
    setUncaughtHook({});
    m_globals.reset();
    durations = m_savedDurations;
}

HomeServer &FilesTest::peer() const
{
    return *m_devstack->component<PeersComponent>()->peers()->servers().first();
}

DbFileManager &FilesTest::files() const
{
    return dbFileManager.get();
}

TransferService &FilesTest::transfers()
{
    if (!m_transfers)
        m_transfers = std::make_unique<TransferService>(m_globals->downloadFolder(), files());
    return *m_transfers;
}

QString FilesTest::home()
{
    return QStringLiteral("/home/") + QString::fromLatin1(demo::userId).remove(QLatin1Char('-'));
}

QString FilesTest::local(const QString &serverPath) const
{
    return peer().treeRoot() + serverPath;
}

void FilesTest::writeFile(const QString &localPath, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(localPath).path());
    QFile file(localPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << localPath.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray FilesTest::readFile(const QString &localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray FilesTest::pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

HttpResponse FilesTest::control(const QByteArray &method, const QString &path, const QJsonValue &body)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(m_devstack->baseUrl().toString() + path);
    request.timeout = std::chrono::seconds(10);
    if (!body.isUndefined()) {
        request.body = jsonBytes(body);
        request.setHeader("Content-Type", "application/json");
    }
    const HttpClient client;
    return blockOn(client.send(request));
}

void FilesTest::addFault(const QJsonObject &fault)
{
    const HttpResponse r = control("POST", QStringLiteral("/__control/servers/varnok-home/faults"), fault);
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
}

void FilesTest::setLinkRate(qint64 bytesPerSecond)
{
    const HttpResponse r = control("POST", QStringLiteral("/__control/servers/varnok-home/link"),
                                   QJsonObject{{QStringLiteral("bytesPerSecond"), bytesPerSecond}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
}

QJsonArray FilesTest::requests(const QString &pathPrefix) const
{
    QJsonArray out;
    for (const QJsonValue &entry : peer().requestLog().toJson())
        if (entry.toObject().value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            out.append(entry);
    return out;
}

int FilesTest::attempts(const QString &pathPrefix) const
{
    const QString host = QStringLiteral("%1:%2").arg(peer().config().address.toString()).arg(peer().httpPort());
    int n = 0;
    for (const RequestLogEntry &entry : m_devstack->requestLog().entries())
        n += entry.host == host && entry.path.startsWith(pathPrefix);
    return n;
}

void FilesTest::clearAttempts()
{
    m_devstack->requestLog().clear();
}

bool FilesTest::waitForLog(const QString &needle, std::chrono::milliseconds timeout) const
{
    return m_globals->waitForLogLine(needle, timeout);
}

QStringList FilesTest::loggedLines() const
{
    return m_globals->loggedLines();
}
