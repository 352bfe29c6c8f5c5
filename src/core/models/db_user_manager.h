#pragma once

#include "services/backend/auth_user.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnok {

class EventBus;
class LocalStore;
class SupabaseClient;
class User;

// The signed-in user's state holder: the local User record of the account
// signed in to the backend, or nothing. It creates the record on the first
// sign-in on this machine, merges the backend profile into it (or gives a new
// account its default profile) and announces both steps on the event bus.
// Signing out does not clear the state; the next sign-in replaces it.
//
// Uses the bus, store and backend client it is given (and the logger);
// subscribes to its events when constructed. Everything runs on the UI thread.
class DbUserManager : public QObject {
    Q_OBJECT
public:
    // Without a backend client (unit tests) nothing is asked of the backend.
    DbUserManager(EventBus &bus, LocalStore &store, SupabaseClient *backend, QObject *parent = nullptr);
    ~DbUserManager() override;

    // The published state; a new record object at every change.
    std::shared_ptr<User> state() const { return m_state; }
    // Publishes a new state (stateChanged fires even for the same record).
    void setState(std::shared_ptr<User> user);

    // Finds or creates the local record of the backend user and makes it the
    // state. Throws on a store failure or an unreadable creation time.
    void userLocallyLoad(const AuthUser &user);
    // Merges the backend profile into the local record, or sets up the default
    // profile of a new account. Never throws; failures are logged.
    QCoro::Task<> updateProfileFromSupabaseOrUpsertForNewUser(QString supabaseId);
    // The default profile of a newly registered account: name from the e-mail,
    // the default avatar. Only for the signed-in user; the backend write runs
    // in the background. Never throws.
    void setUserDefaultProfileWithId(const QString &supabaseId);
    // Writes the profile locally, then to the backend (5 s, up to 3 attempts),
    // then calls onSuccess or onFail and publishes the stored record. Nothing
    // happens without a state. Not a coroutine itself, so callers may pass
    // temporaries; still keep the returned task in a named local to await it.
    QCoro::Task<> updateState(std::optional<QString> displayName = std::nullopt,
                              std::optional<QString> profileImageUrl = std::nullopt,
                              std::function<void()> onSuccess = {}, std::function<void()> onFail = {});
    // The top folder of a home server that the path lies under.
    QString getUserPathRoot(const QString &path) const;

    // The backend's default avatar; also the fallback image of a user without one.
    static QString defaultAvatarUrl();

signals:
    void stateChanged();

private:
    void onSignedIn(const AuthUser &user, const char *eventName);
    QCoro::Task<> onUserLocallyLoaded(std::shared_ptr<User> user);
    void onUserLoadedFromSupabase(const std::shared_ptr<User> &user);
    QCoro::Task<> doUpdateState(std::optional<QString> displayName, std::optional<QString> profileImageUrl,
                                std::function<void()> onSuccess, std::function<void()> onFail);
    QCoro::Task<> upsertDefaultProfile(QString supabaseId, QString userName, QString updatedAt);
    SupabaseClient &backend() const;

    EventBus &m_bus;
    LocalStore &m_store;
    SupabaseClient *m_backend;
    std::shared_ptr<User> m_state;
};

} // namespace varnok
