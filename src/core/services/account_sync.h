#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QSet>
#include <QString>

#include <memory>

namespace varnok {

class LocalStore;
class Server;
class SupabaseClient;
class User;
struct Settings;

// Brings the user's accounts on home servers and the servers' profiles up to
// date from the cloud backend and stores them. It touches only records and
// the store; the server holder decides what to publish. Failures are logged,
// never thrown. A call still waiting for the backend when this service goes
// (the wiring torn down) ends there without touching the store.
class AccountSync {
public:
    AccountSync(SupabaseClient &backend, LocalStore &store, const Settings &settings)
        : m_backend(backend), m_store(store), m_settings(settings)
    {
    }

    enum class Outcome { updated, emptied, failed };
    // The "account" rows of the user, minus those of servers the user unbound.
    // `emptied`: the backend lists no account; the user's link was emptied.
    QCoro::Task<Outcome> loadLocalAcctsFromSupabase(std::shared_ptr<User> user);
    QCoro::Task<> loadServerProfileFromSupabase(std::shared_ptr<Server> server);

    // The mail address a server signs in to the backend with.
    QString serverAccountEmail(const QString &bleMac) const;

private:
    QCoro::Task<QSet<QString>> unboundServerIds(QString userId);
    void applyAccountRows(const std::shared_ptr<User> &user, const QJsonArray &rows);

    SupabaseClient &m_backend;
    LocalStore &m_store;
    const Settings &m_settings;
    // Expires with this service; calls look at it after each wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace varnok
