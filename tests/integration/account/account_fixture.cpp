/*
 * Puts a client and its backend into one process for each test and takes both down again. SetUp
 * shortens the global time limits, starts a devstack, then fills the process-wide holders: logger,
 * local store, Supabase client. The other methods work on either end: some make or replace clients
 * on the session file, some put faults into the devstack, some read its request log, tables and
 * received log lines. TearDown empties the holders first, since they outlive the fixture and would
 * otherwise keep talking to a stopped devstack.
 */
#include "account_fixture.h"

#include "backend/backend.h"
#include "backend/backend_store.h"
#include "log_store.h"
#include "models/db_notification_manager.h"
#include "models/db_user_manager.h"
#include "services/backend/session_storage.h"
#include "services/local_db/local_store.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QDir>
#include <QTcpServer>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

void AccountTest::SetUp()
{
    // A failed assertion leaves SetUp at once. The test body is then skipped but TearDown still
    // runs, so it has to cope with members that were not made yet.
    ASSERT_TRUE(m_state.isValid());
    ASSERT_TRUE(m_documents.isValid());
    m_savedDurations = durations;
    // This limit tells the delays used in the tests apart: an answer held for 2000 ms becomes a
    // time-out, one held for 300 ms still arrives.
    durations.backendTimeout = 600ms;
    durations.retryBase = 5ms;

    m_globals = std::make_unique<TestGlobals>(TestGlobals::Options{false, {}});
    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = m_state.path();
    options.port = 0;
    m_devstack = std::make_unique<Devstack>(options);
    QString error;
    ASSERT_TRUE(m_devstack->start(&error)) << error.toStdString();

    // Log lines go where the real program sends them: the devstack's log store.
    const ClientSettings &client = m_devstack->clientSettings();
    m_globals->settingsRef() = Settings::load(m_devstack->settingsPath());
    logger.resetForTests();
    auto output = std::make_unique<AutoLoggerOutput>(QMap<QString, QString>{{QStringLiteral("application"), QStringLiteral("varnok_desk")}},
                                                     LogStoreConfig{client.logStoreBaseUrl, client.logStoreUser, client.logStorePassword});
    output->retryBase = 5ms;
    logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{}, std::move(output)));
    logger->setConsoleEcho(qEnvironmentVariableIntValue("VARNOK_LOG_CONSOLE") == 1);
    logger->redactor().addSecret(client.logStorePassword);

    localStore.set(LocalStore::open(documents(), m_key));
    supabase.set(newClient());
    blockOn(supabase->initialize());
}

void AccountTest::TearDown()
{
    dbNotificationManager.resetForTests();
    dbUserManager.resetForTests();
    // Background work (acknowledgements, profile writes) ends before the peers go.
    spinFor(50ms);
    supabase.resetForTests();
    localStore.resetForTests();
    // The last queued lines go to the devstack's log store, so they are drained before it stops.
    if (logger.isSet() && logger->output())
        logger->output()->drain(3s);
    if (m_devstack)
        m_devstack->stop();
    m_devstack.reset();
    m_globals.reset();
    durations = m_savedDurations;
}

QString AccountTest::sessionFile() const
{
    return QDir(documents()).filePath(QStringLiteral("varnok_desk_session.bin"));
}

// Each argument falls back on its own: an empty address means the devstack, an empty file name the
// usual session file. The client comes back uninitialised, so a test can still set its intervals
// before calling initialize.
std::unique_ptr<SupabaseClient> AccountTest::newClient(const QUrl &baseUrl, const QString &file)
{
    BackendConfig config{baseUrl.isEmpty() ? m_devstack->baseUrl() : baseUrl, m_devstack->anonKey()};
    auto storage = std::make_unique<EncryptedFileSessionStorage>(file.isEmpty() ? sessionFile() : file, m_key);
    return std::make_unique<SupabaseClient>(config, std::move(storage));
}

void AccountTest::restartClient(const QUrl &baseUrl)
{
    // The holders keep the client they were made with: those that exist go
    // first and are made again with the new one, listening as before.
    const bool users = dbUserManager.exists();
    const bool notifications = dbNotificationManager.exists();
    dbUserManager.resetForTests();
    dbNotificationManager.resetForTests();
    supabase.resetForTests();
    supabase.set(newClient(baseUrl));
    blockOn(supabase->initialize());
    if (users)
        (void)*dbUserManager;
    if (notifications)
        (void)*dbNotificationManager;
}

// Port 0 makes the system pick a free port; closing the probe leaves a number on which connections
// are refused.
QUrl AccountTest::deadBackendUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

AuthUser AccountTest::signIn(const QString &email, const QString &password)
{
    const BackendCall call = BackendCall::upToOnNetworkErrors(3);
    QCoro::Task<AuthResponse> task = supabase->signInWithPassword(email, password, call);
    const AuthResponse answer = blockOn(std::move(task));
    EXPECT_TRUE(answer.session.has_value());
    return answer.user.value_or(AuthUser{});
}

// Goes straight to the store, so it adds nothing to the request log and meets no injected fault.
// Tests also insert and update rows with it.
QList<QVariantMap> AccountTest::backendRows(const QString &sql, const QVariantList &values)
{
    return m_devstack->backend().store().query(sql, values);
}

// If the last entry has number 41, the mark is 41 and requestCount starts at 42, because it
// compares with a strict greater-than. An empty log gives 0.
qint64 AccountTest::requestMark() const
{
    const auto &entries = m_devstack->requestLog().entries();
    return entries.isEmpty() ? 0 : entries.last().seq;
}

int AccountTest::requestCount(const QByteArray &method, const QString &pathPrefix, qint64 afterMark) const
{
    int count = 0;
    for (const auto &e : m_devstack->requestLog().entries())
        if (e.seq > afterMark && e.method == QLatin1String(method) && e.path.startsWith(pathPrefix))
            ++count;
    return count;
}

void AccountTest::inject(const QString &prefix, const QByteArray &method, int count, const std::function<void(Fault &)> &misbehave)
{
    Fault fault;
    fault.prefix = prefix;
    fault.method = QString::fromLatin1(method);
    fault.remaining = count;
    misbehave(fault);
    m_devstack->faults().add(fault);
}

void AccountTest::addFault(const QString &prefix, const QByteArray &method, int status, int count)
{
    inject(prefix, method, count, [status](Fault &f) { f.status = status; });
}

void AccountTest::addDelay(const QString &prefix, const QByteArray &method, int delayMs, int count)
{
    inject(prefix, method, count, [delayMs](Fault &f) { f.delayMs = delayMs; });
}

void AccountTest::addMalformed(const QString &prefix, const QByteArray &method, int count)
{
    inject(prefix, method, count, [](Fault &f) { f.malformedJson = true; });
}

QStringList AccountTest::shippedLogLines()
{
    QStringList lines;
    for (const auto &e : m_devstack->logStore().entries())
        lines << e.line;
    return lines;
}

// Lines are shipped in the background, so one just logged may not have arrived yet; this polls the
// devstack's log store until it has.
bool AccountTest::waitForLogLine(const QString &needle, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return countLogLines(needle) > 0; }, timeout);
}

int AccountTest::countLogLines(const QString &needle)
{
    int n = 0;
    for (const QString &line : shippedLogLines())
        if (line.contains(needle))
            ++n;
    return n;
}
