#pragma once

#include "devstack.h"
#include "durations.h"
#include "fixtures/test_support.h"
#include "globals.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"

#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

// The client's account layer against an in-process devstack: the globals
// eventBus, logger (shipping to the devstack's log store), localStore and
// supabase, all in a fresh documents folder. Time limits are short.
class AccountTest : public ::testing::Test {
protected:
    static constexpr auto demoEmail = "demo@varnok.test";
    static constexpr auto demoId = "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01";

    void SetUp() override;
    void TearDown() override;

    Devstack &devstack() { return *m_devstack; }
    QString documents() const { return m_documents.path(); }
    QString sessionFile() const;
    QString demoPassword() const { return m_devstack->options().demoPassword; }

    // A client on the session file in the documents folder (another file when given).
    std::unique_ptr<SupabaseClient> newClient(const QUrl &baseUrl = {}, const QString &file = {});
    // Replaces the global client by a new, initialised one on the same session file.
    void restartClient(const QUrl &baseUrl = {});
    // A loopback address where nothing listens.
    static QUrl deadBackendUrl();

    AuthUser signIn(const QString &email, const QString &password);
    AuthUser signInDemo() { return signIn(QString::fromLatin1(demoEmail), demoPassword()); }

    // Backend rows behind the client's back.
    QList<QVariantMap> backendRows(const QString &sql, const QVariantList &values = {});
    // Requests that reached the backend since the mark, by method and path prefix.
    qint64 requestMark() const;
    int requestCount(const QByteArray &method, const QString &pathPrefix, qint64 afterMark = 0) const;
    // Misbehaviours of the backend for `count` requests (-1: until cleared).
    void inject(const QString &prefix, const QByteArray &method, int count, const std::function<void(Fault &)> &misbehave);
    void addFault(const QString &prefix, const QByteArray &method, int status, int count = -1);
    void addDelay(const QString &prefix, const QByteArray &method, int delayMs, int count = -1);
    void addMalformed(const QString &prefix, const QByteArray &method, int count = -1);

    QStringList shippedLogLines();
    bool waitForLogLine(const QString &needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int countLogLines(const QString &needle);

    QTemporaryDir m_state;
    QTemporaryDir m_documents;
    std::unique_ptr<TestGlobals> m_globals;
    std::unique_ptr<Devstack> m_devstack;
    Durations m_savedDurations;
    QByteArray m_key = QByteArray(32, '\x37');
};

// Records the events of one type fired on the bus from now on.
template <typename E>
class EventRecorder : public QObject {
public:
    EventRecorder()
    {
        eventBus->on<E>(this, [this](const E &e) { events.append(e); });
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return waitUntil([&] { return events.size() >= count; }, timeout);
    }
    QList<E> events;
};
